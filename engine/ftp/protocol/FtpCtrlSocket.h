// One FTP control connection: its socket, the command lines it assembles, and
// every piece of per-connection protocol state (login, folders, the data
// connection, the transfer and TLS). The session class of the FTP server
// runtime derives from it. Lives on the loop of the server that accepted it.
#pragma once

#include "engine/ftp/protocol/FtpDataStream.h"
#include "engine/ftp/protocol/FtpDateTime.h"
#include "engine/ftp/protocol/FtpLineAssembler.h"
#include "engine/ftp/protocol/FtpTypes.h"
#include "platform/LoopDeadlines.h"
#include "platform/net/AsyncSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tellar {

class TFtpCtrlSocket {
public:
    explicit TFtpCtrlSocket(EventLoop& loop);
    virtual ~TFtpCtrlSocket();
    TFtpCtrlSocket(const TFtpCtrlSocket&) = delete;
    TFtpCtrlSocket& operator=(const TFtpCtrlSocket&) = delete;

    EventLoop& Loop() { return loop_; }
    // The control connection's socket.
    AsyncSocket& Socket() { return *socket_; }
    const AsyncSocket& Socket() const { return *socket_; }
    // The data connection of this session (recreated for every data
    // connection; made on first use, so a session that transfers nothing
    // holds none).
    AsyncSocket& Data() {
        if (!DataSocket) DataSocket = std::make_unique<AsyncSocket>(loop_);
        return *DataSocket;
    }
    // A fresh data socket; the old one goes without raising events.
    void ResetDataSocket();

    // ---- receive buffer -------------------------------------------------
    int RcvSize() const { return lines_.RcvSize(); }
    int RcvCnt() const { return lines_.RcvCnt(); }
    // Raises EFtpCtrlSocketException while part of a line is held. The block
    // buffer of transfers (DataBuffer) follows the size.
    void SetRcvSize(int size);
    // Block buffer of the data transfers, RcvSize bytes (at least one),
    // taken on first use. Kept apart from the command-line buffer so that a
    // partial command line survives a transfer.
    char* DataBuffer();

    // ---- operations -----------------------------------------------------
    // Greets: ConnectedSince now, counters reset, state ftpcWaitingUserCode,
    // Banner + CR LF sent.
    virtual void StartConnection();
    // Answer + CR LF through the queued send.
    void SendAnswer(const std::string& answer);
    // Bytes below TLS (the clear-text AUTH reply).
    void SslSendPlain(const char* data, size_t length);
    void SetAbortingTransfer(bool flag) { AbortingTransfer = flag; }
    void SetRestartOffset(int64_t offset) { RestartPos = offset; }
    std::string GetPeerAddr() const { return peerAddr_; }
    std::string GetPeerPort() const;
    std::string GetLocalAddr() const;
    // Takes over an accepted connection; false when the handle is unusable.
    bool Dup(SocketHandle handle);
    // The current folder in virtual form ("\" separated, ending in "\").
    const std::string& Directory() const { return directory_; }
    // The only way Directory is written. The stock rule takes the folder as
    // given (with a trailing "\" added); a refusal raises an exception and
    // leaves Directory unchanged.
    virtual void SetDirectory(const std::string& folder);
    static bool IsUNC(const std::string& path);
    static void PatchIE5(std::string& path);

    // Stops reading commands (the anti-hammering pause) and starts again;
    // resuming first hands on the complete lines already held.
    void PauseInput();
    void ResumeInput();

    // Drops every command byte received but not yet handled (the lines held
    // and the socket's input): nothing sent before a TLS handshake is read
    // as if it came through TLS.
    void DiscardInput();

    // Hands one command line to OnCommand.
    virtual void TriggerCommand(const char* line, int length);

    // ---- fields, by concern ---------------------------------------------------
    // The control connection.
    std::string Name = "ClientWSocket";
    uint32_t ID = 0;
    int32_t UserData = 0;
    bool Busy = false;
    std::string Banner = "220-ICS FTP Server ready";
    FtpDateTime ConnectedSince = 0;
    FtpDateTime LastCommand = 0;
    int32_t CommandCount = 0;
    bool CloseRequest = false;
    TFtpOptions Options;
    std::function<void(TFtpCtrlSocket&, const std::string&)> OnDisplay;
    std::function<void(TFtpCtrlSocket&, const char* line, int length)> OnCommand;
    // Raised from the control socket's own events (the server hooks them).
    std::function<void(TFtpCtrlSocket&, int error)> OnSessionClosed;
    std::function<void(TFtpCtrlSocket&, int error)> OnDataSent;

    // The login (logged in: TFtpServer::LoggedIn).
    std::string UserName;
    std::string PassWord;
    TFtpCtrlState FtpState = TFtpCtrlState::ftpcInvalid;
    // Physical home folder with a trailing "/"; empty until a login sets it
    // (every file command is refused without one).
    std::string HomeDir;
    // Anti-hammering: when the pause after a refused login ends (monotonic
    // milliseconds) and whether the control connection's input is paused.
    uint64_t LoginPauseUntilMs = 0;
    bool LoginPaused = false;

    // The data connection.
    std::unique_ptr<AsyncSocket> DataSocket;
    std::string DataSocketName = "DataWSocket";
    std::string DataAddr;
    std::string DataPort = "ftp-data";
    bool DataSessionActive = false;
    bool PassiveMode = false;
    bool PassiveStart = false;
    bool PassiveConnected = false;
    // Port of the passive range held by this session, 0 when none.
    int PasvPortHeld = 0;

    // The transfer of the current command.
    uint8_t CurCmdType = FtpCmd::NOOP;
    bool BinaryMode = false;
    std::string FileName;
    std::string FilePath;
    // A transfer command was accepted and its closing reply is still due.
    // Only such a transfer answers when its data connection ends: a data
    // connection opened for a refused command closes without a reply.
    bool TransferPending = false;
    // Set by a command handler whose reply goes out later, from the code
    // that finishes the command (a listing built away from the loop): no
    // reply is sent when the handler returns, and the handler has paused
    // the input until then.
    bool ReplyDeferred = false;
    std::unique_ptr<FtpDataStream> DataStream;
    bool HasOpenedFile = false;
    bool EndOfData = false;
    bool AbortingTransfer = false;
    std::string TransferError;
    // The offset REST (or APPE) set for the next transfer; written only
    // through SetRestartOffset, cleared when a data connection ends.
    int64_t RestartPos = 0;
    std::string FromFileName;
    std::string ToFileName;

    // TLS.
    bool ProtP = false;
    bool CccRequested = false;
    TCurFtpSslType CurFtpSslType = TCurFtpSslType::curftpSslNone;

protected:
    // Line assembly on each data-available event of the control socket.
    virtual void TriggerDataAvailable();
    virtual void TriggerSessionClosed(int error);
    virtual void TriggerDataSent(int error);

private:
    void HookSocket();
    FtpLineAssembler::LineHandler LineHandler();
    // A command or a reply has just passed: once the session has been quiet
    // for kIdleRelease with nothing of a command held, its socket gives its
    // buffers' room back and waits in the loop's idle watch. Not at once: a
    // client sending commands one after another would pay the idle watch's
    // system calls on every command.
    void NoteActivity();
    static void IdleReleaseDue(void* self);
    static constexpr std::chrono::milliseconds kIdleRelease{250};

    EventLoop& loop_;
    LoopDeadline idleRelease_;
    std::unique_ptr<AsyncSocket> socket_;
    FtpLineAssembler lines_;
    std::vector<char> dataBuf_;
    std::string peerAddr_;
    std::string directory_ = "\\";
    std::shared_ptr<bool> alive_;
};

}  // namespace tellar
