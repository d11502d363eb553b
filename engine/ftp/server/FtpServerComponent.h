// The program's FTP server component: the TLS-capable engine with the
// server's own login (login check and anti-hammering), SYST, TYPE, QUIT and
// AUTH rules, the PORT check against site-to-site transfers, the choice of
// the passive address per client, and the five events through which the FTP
// server thread decides logins, folder changes, listings, PORT targets and the
// pre-processing of every command line.
#pragma once

#include "engine/ftp/protocol/SslFtpServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tellar {

class TFTPServer;
class ftpServerClientClass;

// Raised by PASS. The answer is the reply buffer itself.
using TFtpLoginCheckEvent =
    std::function<void(TFTPServer& sender, TFtpCtrlSocket& client, const std::string& userName,
                       const std::string& password, bool& authenticated, std::string& answer,
                       bool& antiHammering, bool& answerFinal)>;
// Raised after a folder change was applied; false undoes it.
using TFtpChangeDirCheckEvent =
    std::function<void(TFTPServer& sender, TFtpCtrlSocket& client, const std::string& directory,
                       std::string& physicalPath, bool& allowed)>;
// Raised for every command line before the command table. A non-empty answer
// is sent and the table is skipped; an emptied keyword is not understood.
using TFtpCommandFilterEvent =
    std::function<void(TFTPServer& sender, TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                       std::string& answer)>;
// Raised by the listing commands. listKind: 0 NLST, 1 LIST, 2 MLSD and MLST.
using TFtpListDirectoryCheckEvent =
    std::function<void(TFTPServer& sender, TFtpCtrlSocket& client, std::string& params, uint8_t listKind,
                       bool& allowed, std::string& physicalPath)>;
// Raised by PORT with the argument as received.
using TFtpPortCheckEvent =
    std::function<void(TFTPServer& sender, TFtpCtrlSocket& client, const std::string& portArgument, bool& allowed)>;

// Per peer address: when the pauses of its failed logins end (monotonic
// milliseconds). One table serves every session loop of a server; each call
// locks it.
class FtpLoginPauseTable {
public:
    // Queues a pause of pauseMs behind the pauses the address already
    // waits for and answers when it ends; finished entries go.
    uint64_t Add(const std::string& address, uint64_t now, uint64_t pauseMs);

private:
    std::mutex lock_;
    std::map<std::string, uint64_t> until_;
};

class TFTPServer : public TSslFtpServer {
public:
    explicit TFTPServer(EventLoop& loop);

    TFtpLoginCheckEvent OnLoginCheck;
    TFtpChangeDirCheckEvent OnChangeDirCheck;
    TFtpCommandFilterEvent OnCommandFilter;
    TFtpListDirectoryCheckEvent OnListDirectoryCheck;
    TFtpPortCheckEvent OnPortCheck;

    // The components of one server's session loops share the pauses of
    // failed logins (set before the first connection).
    void ShareLoginPauses(std::shared_ptr<FtpLoginPauseTable> table) { loginPauses_ = std::move(table); }

    // Guards PasvIpAddr (and PasvLanAddr) against the server thread's
    // updates while a PASV reply chooses its address.
    std::mutex PasvLock;
    // The LAN address kept beside PasvIpAddr.
    std::string PasvLanAddr;

    // Copies of the owning server's settings, set before Start.
    std::string GoodByeMessage = "Good Bye!";
    bool SslEnabled = false;
    // PORT must name the client's own address, and a passive data
    // connection is taken only from the control connection's peer.
    bool FxpDisabled = true;

    // Ends an anti-hammering pause that is over (2 seconds per failed login
    // of the address, on the monotonic clock): reading resumes and "530
    // Login incorrect." completes the reply. The server runs it for every
    // session on each housekeeping tick.
    void CheckDelayedLoginReply(TFtpCtrlSocket& client);
    static constexpr uint64_t kLoginPauseMs = 2000;

    virtual void TriggerLoginCheck(TFtpCtrlSocket& client, const std::string& userName, const std::string& password,
                           bool& authenticated, std::string& answer, bool& antiHammering, bool& answerFinal);
    virtual void TriggerChangeDirCheck(TFtpCtrlSocket& client, const std::string& directory, std::string& physicalPath,
                               bool& allowed);
    virtual void TriggerListDirectoryCheck(TFtpCtrlSocket& client, std::string& params, uint8_t listKind, bool& allowed,
                                   std::string& physicalPath);
    virtual void TriggerPortCheck(TFtpCtrlSocket& client, const std::string& portArgument, bool& allowed);

    // The feature lines of FEAT, each with CR LF, before "211 END": MODE Z
    // when the client may use it, the TLS commands when TLS is on.
    static std::string FeatureList(bool modeZ, bool tls);

    // The PORT rule with FXP disabled: six numbers whose first four are the
    // client's own address.
    static bool PortNamesClient(const std::string& portArgument, const std::string& peerAddress);

    // Where LIST, NLST and MLSD build their listings: on this loop when
    // none is set; else on the worker, while the session waits (its input
    // paused) and the other sessions of this loop go on. Set before the
    // first connection; the owner stops the worker before this object goes.
    void SetListingWorker(std::shared_ptr<EventLoop> worker) { listingWorker_ = std::move(worker); }

protected:
    // A transfer of the session has just paused for its speed limit: its
    // data socket waits until the owner's pacing timer resumes it.
    virtual void TriggerTransferPaused(TFtpCtrlSocket& client) { (void)client; }
    void TriggerClientCommand(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                              std::string& answer) override;
    bool AcceptPassivePeer(TFtpCtrlSocket& client, const std::string& peerAddress) override;
    bool AcceptPortTarget(TFtpCtrlSocket& client, const std::string& address, int port) override;

    void CommandPASS(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandSYST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandTYPE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandQUIT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandAUTH(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandPORT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandPASV(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandChangeDir(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandFEAT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandMD5(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandDirectory(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer,
                          int kind) override;

    // Whether the path leads to a FIFO, a device or a socket: then the
    // answer is code + " \"" + name + "\": not a regular file." and no file
    // command touches it.
    static bool RefusedAsSpecialFile(const std::string& path, const std::string& name, std::string& answer,
                                     const char* code = "550");

    // Listings (ListingCommands.cpp) and file and folder commands
    // (FileCommands.cpp).
    void CommandMLST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandDELE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandRNFR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandRNTO(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandMKD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandRMD(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandMDTM(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;

    // Downloads, uploads and their commands (FtpTransfers.cpp).
    void ClientRetrSessionConnected(TFtpCtrlSocket& client, int error) override;
    void SendNextDataChunk(TFtpCtrlSocket& client) override;
    void ClientStorDataAvailable(TFtpCtrlSocket& client, int error) override;
    void CommandRETR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandSTOR(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandAPPE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandREST(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandSIZE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;
    void CommandMODE(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) override;

public:
    // Reads the next block of the current download or listing, by the
    // session's cache state; answers the bytes read.
    int64_t ReadDownloadBlock(TFtpCtrlSocket& client, char* buffer, int64_t count);

private:
    // Stores received (and inflated) upload bytes: the quota is checked
    // before each write and charged with what was written; raises when it
    // is exceeded.
    void WriteUploadBytes(TFtpCtrlSocket& client, const char* data, size_t count);
    void FailTransfer(TFtpCtrlSocket& client, const std::string& reason);
    // Asks the session's limiter whether the transfer must wait before its
    // next block; a pause parks the data socket (TriggerTransferPaused).
    bool PauseForLimit(ftpServerClientClass& session, int64_t rate);
    // The end of a listing command (ListingCommands.cpp): a listing ready
    // to send (built: just made, so it may fill the cache) answers its
    // "150"; a failure drops what the command held and answers "451".
    std::string ListingReady(TFtpCtrlSocket& client, std::unique_ptr<FtpMemoryStream> listing, bool built);
    std::string ListingFailed(TFtpCtrlSocket& client, const std::string& reason);
    // Builds the listing on the listing worker; the reply follows when the
    // listing comes back to this loop (FinishListingAway).
    void BuildListingAway(TFtpCtrlSocket& client, const std::string& params, const std::string& path, int kind,
                          bool allowed);
    void FinishListingAway(uint32_t clientId, std::unique_ptr<FtpMemoryStream> listing, const std::string& error);
    std::shared_ptr<EventLoop> listingWorker_;
    // Lives as long as this object: work that comes back to the loop later
    // checks it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Queues the next run of a plain, unpaced, uncompressed download from a
    // file for the system to send (sendfile); false when the download takes
    // the block path (MODE Z, a limit, TLS, the cache, a listing, the end).
    bool SendFileRun(TFtpCtrlSocket& client);
    // One buffer for every download block of this component's sessions
    // (they all run on its loop).
    std::vector<char> blockBuffer_;
    std::shared_ptr<FtpLoginPauseTable> loginPauses_ = std::make_shared<FtpLoginPauseTable>();
};

}  // namespace tellar
