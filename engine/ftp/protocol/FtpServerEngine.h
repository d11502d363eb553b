// The FTP protocol engine: listens on one address and port, accepts control
// connections, splits their command lines into keyword and parameters, runs
// the handler of the keyword from its command table, sends the answer, and
// carries the data connections of transfers and listings. Every point where
// an application decides something is an event. All its work runs on the
// event loop it was created on.
#pragma once

#include "engine/ftp/protocol/FtpCtrlSocket.h"
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/protocol/FtpPassivePorts.h"
#include "engine/ftp/protocol/FtpTypes.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/ClientList.h"
#include "platform/net/Listener.h"
#include "platform/EventLoop.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tellar {

class TFtpServer;

// Event types. Sender is the server; parameters passed by reference may be
// changed by the handler.
using TFtpSrvNotifyEvent = std::function<void(TFtpServer& sender)>;
using TFtpSrvClientConnectEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, int error)>;
using TFtpSrvAuthenticateEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& userName,
                       const std::string& password, bool& authenticated)>;
using TFtpSrvClientCommandEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& keyword,
                       std::string& params, std::string& answer)>;
using TFtpSrvAnswerToClientEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& answer)>;
using TFtpSrvValidateDirEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& directory, bool& allowed)>;
using TFtpSrvBuildDirectoryEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& directory, bool detailed)>;
using TFtpSrvValidateFileEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& filePath, bool& allowed)>;
using TFtpSrvDataSessionEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, AsyncSocket& data, int error)>;
using TFtpSrvDataAvailableEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, AsyncSocket& data, const char* buf,
                       int length, int error)>;
using TFtpSrvGetUniqueFileNameEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& fileName)>;
using TFtpSrvGetProcessingEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, bool& delayedSend)>;
using TFtpSrvBuildFilePathEvent =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& directory,
                       const std::string& fileName, std::string& newFileName)>;
using TFtpSrvCalculateMd5Event =
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& filePath,
                       std::string& md5Sum, bool& allowed)>;

class TFtpServer {
public:
    // A command handler: connection, keyword, parameters, answer.
    using CommandHandler =
        std::function<void(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer)>;
    // Makes the connection objects (the client class).
    using ClientFactory = std::function<std::unique_ptr<TFtpCtrlSocket>(EventLoop& loop)>;

    static constexpr int kMaxCommands = 41;
    // Message numbers of the component's own message target.
    static constexpr uint32_t WM_FTPSRV_CLOSE_REQUEST = 0x8101;
    static constexpr uint32_t WM_FTPSRV_CLIENT_CLOSED = 0x8102;
    static constexpr uint32_t WM_FTPSRV_ABORT_TRANSFER = 0x8103;
    static constexpr uint32_t WM_FTPSRV_CLOSE_DATA = 0x8104;
    static constexpr uint32_t WM_FTPSRV_START_SEND = 0x8105;
    // An active data connection that could not even start (lParam: error).
    static constexpr uint32_t WM_FTPSRV_CONNECT_FAILED = 0x8106;

    explicit TFtpServer(EventLoop& loop);
    virtual ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    EventLoop& Loop() { return loop_; }

    // ---- properties -------------------------------------------------------
    std::string Addr = "0.0.0.0";
    std::string Port = "ftp";  // a number, or "ftp" for 21
    std::string Banner = "220 ICS FTP Server ready.";
    int32_t UserData = 0;
    int32_t MaxClients = 0;  // 0 or less: no limit
    std::string PasvIpAddr;
    TFtpsOptions Options;

    int PasvPortRangeStart() const { return pasvPorts_->RangeStart(); }
    int PasvPortRangeSize() const { return pasvPorts_->RangeSize(); }
    void SetPasvPortRangeStart(int value) { pasvPorts_->SetRangeStart(value); }
    void SetPasvPortRangeSize(int value) { pasvPorts_->SetRangeSize(value); }
    const FtpPassivePortTable& PassivePorts() const { return *pasvPorts_; }
    // Servers whose sessions are spread over several loops (one component
    // per loop) share one passive port table and one session count, so the
    // range and MaxClients hold for all of them together. Set both before
    // the first connection.
    void SharePassivePorts(std::shared_ptr<FtpPassivePortTable> table) { pasvPorts_ = std::move(table); }
    void ShareSessionCount(std::shared_ptr<std::atomic<int>> count) { sessionCount_ = std::move(count); }
    // The sessions of every component sharing the count.
    int SessionCount() const { return sessionCount_->load(); }
    // The sessions of this component alone; readable on any thread (the
    // server thread leaves out loops without sessions from its tick).
    int OwnSessionCount() const { return ownSessions_.load(); }

    void SetClientClass(ClientFactory factory) { clientClass_ = std::move(factory); }
    // Where accepted connections go: by default this component takes them
    // on its own loop; a dispatcher hands each to another loop, whose
    // component takes it with AdoptClient.
    using AcceptDispatcher = std::function<void(SocketHandle handle)>;
    void SetAcceptDispatcher(AcceptDispatcher dispatcher) { acceptDispatcher_ = std::move(dispatcher); }
    // Takes an accepted connection as one of this component's sessions:
    // the connect handler runs, then the greeting (or the refusal when the
    // shared session count is over MaxClients). On this component's loop.
    void AdoptClient(SocketHandle handle) { AcceptClient(std::move(handle)); }

    // ---- events -------------------------------------------------------------
    TFtpSrvNotifyEvent OnStart;
    TFtpSrvNotifyEvent OnStop;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvValidateDirEvent OnChangeDirectory;
    TFtpSrvValidateDirEvent OnMakeDirectory;
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvValidateFileEvent OnValidatePut;
    TFtpSrvValidateFileEvent OnValidateSize;
    TFtpSrvValidateFileEvent OnValidateDele;
    TFtpSrvValidateFileEvent OnValidateRmd;
    TFtpSrvValidateFileEvent OnValidateRnFr;
    TFtpSrvValidateFileEvent OnValidateRnTo;
    TFtpSrvDataSessionEvent OnStorSessionConnected;
    TFtpSrvDataSessionEvent OnStorSessionClosed;
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    TFtpSrvValidateFileEvent OnValidateGet;
    TFtpSrvDataSessionEvent OnRetrSessionConnected;
    TFtpSrvDataSessionEvent OnRetrSessionClosed;
    TFtpSrvDataSessionEvent OnRetrDataSent;
    TFtpSrvGetUniqueFileNameEvent OnGetUniqueFileName;
    TFtpSrvGetProcessingEvent OnGetProcessing;
    TFtpSrvBuildFilePathEvent OnBuildFilePath;
    TFtpSrvValidateFileEvent OnValidateMfmt;
    TFtpSrvCalculateMd5Event OnCalculateMd5;

    // ---- control ------------------------------------------------------------
    // Listens on Addr and Port (nothing when already listening); raises
    // FtpServerException with the socket error on failure.
    void Start();
    void Stop();
    bool Active() const;
    void SetActive(bool active) { active ? Start() : Stop(); }
    // The port actually listened on (useful with port 0).
    uint16_t ListeningPort() const;
    void DisconnectAll();
    void Disconnect(TFtpCtrlSocket& client);
    int GetClientCount() const { return clients_.Count(); }
    TFtpCtrlSocket* GetClient(int index) const;
    bool IsClient(const TFtpCtrlSocket* client) const;
    TFtpCtrlSocket* FindClientById(uint32_t id) const;
    void AddCommand(const std::string& keyword, CommandHandler handler);
    int CommandCount() const { return commandCount_; }

    // The one answer to "is this connection logged in": PASS succeeded and
    // no new login has begun.
    static bool LoggedIn(const TFtpCtrlSocket& client) { return client.FtpState == TFtpCtrlState::ftpcReady; }

    // Sends an answer through the answer path (OnAnswerToClient first).
    virtual void SendAnswer(TFtpCtrlSocket& client, std::string answer);
    // Physical path of a file named by a command: the virtual folder and the
    // name resolved (".." never climbs above the root) below HomeDir.
    // Raises when the session has no home folder or the name is unusable.
    virtual std::string BuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName);
    // The virtual path that a folder argument names, from the current folder.
    static std::string ResolveVirtualPath(const std::string& directory, const std::string& argument);

    // Posts one of the engine's messages about a connection.
    bool PostClientMessage(uint32_t msg, TFtpCtrlSocket& client, intptr_t lParam = 0);

    // ---- passive ports --------------------------------------------------------
    std::string GetNextAvailablePasvPort() { return pasvPorts_->NextAvailable(); }
    void FreeCurrentPasvPort(TFtpCtrlSocket& client);

    // ---- data connections (used by the replacements of the runtime) ----------
    void PrepareStorDataSocket(TFtpCtrlSocket& client);
    void PreparePassiveStorDataSocket(TFtpCtrlSocket& client);
    void StartSendData(TFtpCtrlSocket& client);
    void PreparePassiveRetrDataSocket(TFtpCtrlSocket& client);
    virtual void DoStartSendData(TFtpCtrlSocket& client);

protected:
    // ---- socket events ----------------------------------------------------------
    virtual void ClientDataSent(TFtpCtrlSocket& client, int error);
    virtual void ClientPassiveSessionAvailable(TFtpCtrlSocket& client, int error);
    virtual void ClientStorDataAvailable(TFtpCtrlSocket& client, int error) = 0;
    virtual void ClientRetrSessionConnected(TFtpCtrlSocket& client, int error) = 0;
    virtual void SendNextDataChunk(TFtpCtrlSocket& client) = 0;
    void ClientStorSessionConnected(TFtpCtrlSocket& client, int error);
    void ClientStorSessionClosed(TFtpCtrlSocket& client, int error);
    void ClientRetrSessionClosed(TFtpCtrlSocket& client, int error);
    void ClientRetrDataSent(TFtpCtrlSocket& client, int error);
    // Whether a passive data connection from this address is taken.
    virtual bool AcceptPassivePeer(TFtpCtrlSocket& client, const std::string& peerAddress);
    // Whether a PORT target is acceptable before it is stored.
    virtual bool AcceptPortTarget(TFtpCtrlSocket& client, const std::string& address, int port);

    // ---- triggers -----------------------------------------------------------------
    virtual void TriggerServerStart();
    virtual void TriggerServerStop();
    virtual void TriggerAuthenticate(TFtpCtrlSocket& client, const std::string& userName,
                                     const std::string& password, bool& authenticated);
    virtual void TriggerChangeDirectory(TFtpCtrlSocket& client, std::string& directory, bool& allowed);
    virtual void TriggerMakeDirectory(TFtpCtrlSocket& client, std::string& directory, bool& allowed);
    virtual void TriggerBuildDirectory(TFtpCtrlSocket& client, std::string& directory, bool detailed);
    virtual void TriggerAlterDirectory(TFtpCtrlSocket& client, std::string& directory, bool detailed);
    virtual void TriggerSendAnswer(TFtpCtrlSocket& client, std::string& answer);
    virtual void TriggerClientConnect(TFtpCtrlSocket& client, int error);
    virtual void TriggerClientDisconnect(TFtpCtrlSocket& client, int error);
    virtual void TriggerClientCommand(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                      std::string& answer);
    virtual void TriggerStorSessionConnected(TFtpCtrlSocket& client, int error);
    virtual void TriggerStorSessionClosed(TFtpCtrlSocket& client, int error);
    virtual void TriggerValidatePut(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerValidateSize(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerValidateDele(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerValidateRmd(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerValidateRnFr(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerValidateRnTo(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerRetrSessionConnected(TFtpCtrlSocket& client, int error);
    virtual void TriggerRetrSessionClosed(TFtpCtrlSocket& client, int error);
    virtual void TriggerValidateGet(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerStorDataAvailable(TFtpCtrlSocket& client, const char* buf, int length, int error);
    virtual void TriggerRetrDataSent(TFtpCtrlSocket& client, int error);
    virtual void TriggerGetUniqueFileName(TFtpCtrlSocket& client, std::string& fileName);
    virtual void TriggerBuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName, std::string& newFileName);
    virtual void TriggerValidateMfmt(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    virtual void TriggerCalculateMd5(TFtpCtrlSocket& client, std::string& filePath, std::string& md5Sum,
                                     bool& allowed);

    // ---- message handlers ---------------------------------------------------------
    virtual void WMFtpSrvCloseRequest(TFtpCtrlSocket& client);
    virtual void WMFtpSrvClientClosed(TFtpCtrlSocket& client);
    virtual void WMFtpSrvAbortTransfer(TFtpCtrlSocket& client);
    virtual void WMFtpSrvCloseData(TFtpCtrlSocket& client);
    virtual void WMFtpSrvStartSend(TFtpCtrlSocket& client);

    // ---- command handlers -----------------------------------------------------------
    // kind: 0 names only (NLST), 1 detailed (LIST), 2 facts (MLSD).
    virtual void CommandDirectory(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                  std::string& answer, int kind) = 0;
    virtual void CommandUSER(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandPASS(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandQUIT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandNOOP(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandLIST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandNLST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandDELE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandSIZE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandREST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandRNFR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandRNTO(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandPORT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandSTOR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandRETR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandTYPE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandCWD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandChangeDir(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandMKD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandRMD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandCDUP(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandXPWD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandPWD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandSYST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandABOR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandPASV(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandAPPE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandSTRU(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandMDTM(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandMODE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandOverflow(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandSTOU(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandFEAT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandMLST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;
    virtual void CommandMLSD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandMFMT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandMD5(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) = 0;

    // Ends a dropped data connection before PORT or PASV sets up a new one.
    void DropDataConnection(TFtpCtrlSocket& client);

    static const char* const kLoginFirst;  // "530 Please login with USER and PASS."

private:
    struct Command {
        std::string keyword;
        CommandHandler handler;
    };

    void AcceptClient(SocketHandle handle);
    void ClientCommand(TFtpCtrlSocket& client, const char* line, int length);
    void ClientSessionClosed(TFtpCtrlSocket& client, int error);
    void HandleMessage(Message& message);
    void HookRetrEvents(TFtpCtrlSocket& client);
    void HookStorEvents(TFtpCtrlSocket& client);
    void ConnectActive(TFtpCtrlSocket& client);
    void FinishDataReset(TFtpCtrlSocket& client);

    EventLoop& loop_;
    std::unique_ptr<MessageTarget> target_;
    std::unique_ptr<Listener> listener_;
    ClientFactory clientClass_;
    AcceptDispatcher acceptDispatcher_;
    ClientList<TFtpCtrlSocket> clients_;
    std::array<Command, kMaxCommands> commands_;
    int commandCount_ = 0;
    std::shared_ptr<FtpPassivePortTable> pasvPorts_ = std::make_shared<FtpPassivePortTable>();
    std::shared_ptr<std::atomic<int>> sessionCount_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ownSessions_{0};
    bool destroying_ = false;
};

}  // namespace tellar
