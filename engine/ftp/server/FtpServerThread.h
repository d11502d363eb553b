// The thread of one running FTP server. It owns the server's listener, the
// TLS context and the session loops: every accepted session goes to one of
// a pool of loops (one per core by default, the setting "SessionLoops"),
// where its control and data connections, the protocol component that
// carries them and the 100 ms timer that resumes paced transfers (it runs
// only while a transfer of the loop waits) live until they close. A loop
// without sessions sleeps: the housekeeping tick passes it by. The thread
// runs the server's rules for admission, login, access checks and command
// pre-processing (their handlers run on the loop
// of the session they serve and share the server's state through locks:
// traffic, log, index, pending logins, the account store's own), keeps the
// traffic totals and the MD5 index list, answers the housekeeping tick and
// reports counts and traffic to its host.
//
// Other threads reach it only through PostMessage (kick, disconnect all,
// tick, new passive address); the thread passes what concerns sessions on
// to every session loop. Start and Stop are called by the server object on
// the service thread; Stop must never run on the server's own thread or a
// session loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ftp/server/ActionsData.h"
#include "engine/ftp/server/FtpLogFiles.h"
#include "engine/ftp/server/FtpServerSettings.h"
#include "platform/EventLoop.h"
#include "platform/net/AsyncSocket.h"
#include "platform/StringList.h"

namespace tellar {

class ftpServer;
class ftpPermissions;
class ftpServerClientClass;
class serverCache;
class TFtpServer;
class TFtpCtrlSocket;
class TlsContext;
class LoopTimer;
class LoopPool;
class FtpPassivePortTable;
class FtpLoginPauseTable;
class ftpServerThread;

// Two texts carried by WM_FTP_KICK_USER (peer address, peer port) and by
// WM_FTP_SET_PASV_IP (passive address, LAN address) as the message payload.
struct FtpTextPair {
    std::string First;
    std::string Second;
};

// The running MD5 indexing of a server, made by the index module.
class FtpIndexer {
public:
    virtual ~FtpIndexer() = default;
    // Asks the indexing to end and waits for it.
    virtual void Stop() = 0;
};
// Makes the indexer for a thread and the folders of every account ("i" or
// "-" + path). Set once by the index module; without one no index is kept.
using FtpIndexerFactory = std::function<std::unique_ptr<FtpIndexer>(ftpServerThread& thread, const StringList& folders)>;
void SetFtpIndexerFactory(FtpIndexerFactory factory);

// The server settings one running thread works with, copied when it starts.
struct FtpThreadSettings {
    std::string ServerName;
    std::string Address = "0.0.0.0";
    uint16_t Port = 21;
    uint32_t MaxClients = 512;
    bool ManualPasvPorts = false;
    int PasvPortRangeStart = 0;
    int PasvPortRangeSize = 0;
    std::string PasvIpAddr;   // "" unless manual passive ports
    std::string PasvLanAddr;  // the LAN address kept beside it
    std::string Banner = "220 Morvane Tellar FTP Server Ready";
    std::string AfterLoginText;  // "230-" + line + CR LF per line
    std::string GoodByeText = "Good Bye!";
    bool IndexWithMD5 = false;
    bool FXPDisabled = true;
    bool AntiHammeringEnabled = true;
    int LoginTimeOut = 60;
    int MaxPendingLoginsPerIP = 50;
    bool ModeZEnabled = true;
    bool ModeZDisabledForLAN = true;
    bool SslEnabled = false;
    EncryptionSettings Encryption;
    // Loops the sessions are spread over (resolved: at least 1).
    int SessionLoops = 1;
};

class ftpServerThread {
public:
    // The time a session has from its connection to a successful login
    // (the setting "LoginTimeOut", copied at start; commands before the
    // login do not extend it), and the longest wait for an admission lookup
    // of the peer's host name.
    static constexpr int kLoginIdleSeconds = 60;
    std::atomic<int> LoginIdleSeconds{kLoginIdleSeconds};
    static constexpr std::chrono::milliseconds kReverseDnsTimeout{10000};

    // Reports to the host: (message, wParam, lParam, payload).
    using ReportSink = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void>)>;

    ftpServerThread(ftpServer& server, serverCache* cache);
    // Stops the thread when it still runs.
    ~ftpServerThread();
    ftpServerThread(const ftpServerThread&) = delete;
    ftpServerThread& operator=(const ftpServerThread&) = delete;

    // The message thread this server runs on: every message posted to it is
    // handled here. The server object owns it (its Thread) beside this object.
    std::unique_ptr<MessageThread> MakeMessageThread();
    // Copies the settings (on the calling thread: the server object's owner),
    // starts the thread's loop and waits until the listener has started or
    // failed. False when it failed: the loop has been stopped by then.
    bool Start(MessageThread& thread);
    // Stops the component, the indexing and the loop, then joins. Never on
    // the server's own thread.
    void Stop();
    // The loop runs and the listener started.
    bool IsRunning() const;
    // One attempt; false when the thread does not run (never retried).
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, std::shared_ptr<void> payload = nullptr);
    // The handler of every message of the thread.
    void HandleThreadMessage(Message& message);

    // Where counts and traffic go; the default is the server's host.
    void SetReportSink(ReportSink sink) { reportSink_ = std::move(sink); }
    // The settings copy (the loop's own view once started).
    const FtpThreadSettings& Settings() const { return settings_; }
    static FtpThreadSettings CopySettings(const ftpServer& server);
    // The session loops a setting asks for: 0 is one per core; the result
    // lies in 1 to kMaxSessionLoops.
    static constexpr int kMaxSessionLoops = 64;
    static int ResolveSessionLoops(int setting);
    // The port the listener really uses (the setting, or the system's choice for 0).
    uint16_t ListeningPort() const { return listeningPort_.load(); }
    int ClientCount() const { return clientCount_.load(); }
    // The sessions open right now on every session loop (never call it on
    // the server's loop or a session loop); 0 while stopped.
    int OpenSessionCount();
    // Runs visit for each open session on that session's loop and waits,
    // loop after loop (never call it on the server's loop or a session
    // loop); nothing while stopped.
    void VisitSessions(const std::function<void(TFtpCtrlSocket& session)>& visit);
    // The session loops running now (0 while stopped).
    int SessionLoopCount() const { return sessionLoopCount_.load(); }

    // ---- used by the sessions and the protocol component ---------------------
    ftpServer& Server() { return server_; }
    ftpPermissions& Accounts() { return accounts_; }
    serverCache* Cache() { return cache_; }
    EventLoop& Loop();
    void UpdateOnlineUser(std::unique_ptr<actionsData> record);
    const std::string& GoodByeText() const { return settings_.GoodByeText; }
    bool SslEnabled() const { return settings_.SslEnabled; }
    bool ModeZEnabled() const { return settings_.ModeZEnabled; }
    bool ModeZDisabledForLAN() const { return settings_.ModeZDisabledForLAN; }
    bool IndexWithMD5() const { return settings_.IndexWithMD5; }

    // ---- traffic ----------------------------------------------------------------
    void AddSent(uint64_t bytes);
    void AddReceived(uint64_t bytes);
    uint64_t SentTotal() const;
    uint64_t ReceivedTotal() const;

    // ---- MD5 index (the indexer fills it from its own thread) --------------------
    void ClearIndex();
    void AddIndexEntry(const std::string& entry);
    size_t GetIndexCount() const;
    std::string GetIndexEntry(size_t index) const;
    // The digest of a physical file for the account, by its own folder rights
    // (no group fall-back); "" when not allowed or not indexed.
    std::string LookUpMd5(const std::string& userName, const std::string& path);

    // ---- log (the server's log files; OpenLogFile and CloseLogFile may also be
    // called by the server object's log setters on another thread) -------------
    void OpenLogFile();
    void CloseLogFile();
    void WriteELFFHeader();
    void WriteNativeLine(const std::string& text);
    void WriteW3CLine(const std::string& text);
    void BuildW3CLine(ftpServerClientClass& client, const std::string& status, uint64_t clientToServer,
                      uint64_t serverToClient, const std::string& uriQuery, const std::string& uriStem);
    // " (" + host or address + ") : " + port
    static std::string SessionTag(ftpServerClientClass& client);
    // The local date and time of native lines, "dd-mm-yyyy hh:nn:ss".
    std::string NativeDateTime() const;

    // ---- event handlers (each runs on the loop of the session it serves) ---------
    void FtpServerClientConnect(TFtpCtrlSocket& client);
    void FtpServerClientDisconnect(TFtpCtrlSocket& client);
    void FtpServerLoginCheck(TFtpCtrlSocket& client, const std::string& userName, const std::string& password,
                             bool& authenticated, std::string& answer, bool& antiHammering, bool& answerFinal);
    void FtpServerCommandFilter(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer);
    void FtpServerAnswerToClient(TFtpCtrlSocket& client, std::string& answer);
    void FtpServerChangeDirCheck(TFtpCtrlSocket& client, const std::string& directory, std::string& physicalPath,
                                 bool& allowed);
    void FtpServerListDirectoryCheck(TFtpCtrlSocket& client, std::string& params, uint8_t listKind, bool& allowed,
                                     std::string& physicalPath);
    void FtpServerPortCheck(TFtpCtrlSocket& client, const std::string& portArgument, bool& allowed);
    void FtpServerMakeDirectory(TFtpCtrlSocket& client, std::string& directory, bool& allowed);
    void FtpServerValidateGet(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidatePut(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateDele(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateRmd(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateRnFr(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateRnTo(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateSize(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);
    void FtpServerValidateMfmt(TFtpCtrlSocket& client, std::string& filePath, bool& allowed);

    // ---- transfer accounting (FtpTransferAccounting.cpp) ----------------------------
    void FtpServerRetrSessionConnected(TFtpCtrlSocket& client, int error);
    void FtpServerRetrDataSent(TFtpCtrlSocket& client, int error);
    void FtpServerRetrSessionClosed(TFtpCtrlSocket& client, int error);
    void FtpServerStorSessionConnected(TFtpCtrlSocket& client, int error);
    void FtpServerStorDataAvailable(TFtpCtrlSocket& client, const char* buffer, int length, int error);
    void FtpServerStorSessionClosed(TFtpCtrlSocket& client, int error);
    // Opens the cache entry of a file (listing kind empty) or of a listing
    // of the folder (path empty or "\": the home folder) and gives the
    // session its cache state and entry.
    void OpenCacheEntry(const std::string& path, ftpServerClientClass& session, const std::string& listingKind,
                        const std::vector<std::string>* aliasFolders);
    // Ends the read or the fill of the session's cache entry; a failed
    // listing fill drops its entry.
    void EndTransferCache(ftpServerClientClass& session, bool failed);
    // The ratio cost of downloading size bytes: -(size x ratio), truncated.
    static int64_t RatioCost(uint64_t size, double ratio);

    // ---- periodic work --------------------------------------------------------------
    void Tick(uint32_t value);
    void ReportClientCount();
    void ReportTraffic();
    void StartIndexing();
    void StopIndexing();


private:
    class Component;
    struct SessionLoop;

    bool StartListening();
    void CreateFtpServer();
    void FreeFtpServer();
    void Shutdown();
    // The component settings every component of the server gets.
    void Configure(Component& component);
    // Starts the session loops, each with its component.
    void StartSessionLoops();
    // Ends every session of every loop (through the disconnect handler),
    // frees the loops' components and ends the loops.
    void StopSessionLoops();
    // Hands an accepted connection to the next session loop (server thread).
    void DispatchSession(SocketHandle handle);
    // Runs task for the component of every session loop (with
    // withSessionsOnly, of those with a session now), on its loop; waits for
    // each when wait is set.
    void ForEachSessionLoop(const std::function<void(Component& component)>& task, bool wait,
                            bool withSessionsOnly = false);
    // Closes, on every loop, the sessions that match (the first one only
    // with onlyOne), without waiting for the loops.
    void CloseSessions(const std::function<bool(TFtpCtrlSocket& session)>& matches, bool onlyOne);
    // The tick's work on one session loop.
    void TickSessions(Component& component, bool reportStatus);
    void CheckIdleSessions(Component& component);
    // The pacing timer's pass: resumes the paused transfers whose pause is
    // over; the timer stops when none is left waiting.
    void ResumeThrottledTransfers(Component& component);
    // Greets or refuses the client by the admission rules; true when admitted.
    bool Admit(ftpServerClientClass& client);
    // Sessions of an address that have not logged in yet, over every loop:
    // counted at connect (false, uncounted, when the address is over
    // MaxPendingLoginsPerIP with this one), given back at the first login or
    // the end of the session.
    bool CountPendingLogin(ftpServerClientClass& client);
    void ReleasePendingLogin(ftpServerClientClass& client);
    void Invalidate(const std::string& path);
    bool RatioAllows(ftpServerClientClass& client, uint64_t size);
    void Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload);

    ftpServer& server_;
    ftpPermissions& accounts_;
    serverCache* cache_;
    FtpThreadSettings settings_;
    MessageThread* thread_ = nullptr;
    std::atomic<bool> listening_{false};
    std::atomic<uint16_t> listeningPort_{0};
    std::atomic<int> clientCount_{0};
    ReportSink reportSink_;

    // On the server's loop: the listening component (it keeps no sessions)
    // and the session loops (the list changes only while the thread starts
    // and stops).
    std::unique_ptr<Component> component_;
    // Where the session loops' listings are built (with the session loops).
    std::shared_ptr<EventLoop> listingWorker_;
    std::shared_ptr<TlsContext> tls_;
    std::unique_ptr<LoopPool> loopPool_;
    std::vector<std::unique_ptr<SessionLoop>> sessionLoops_;
    size_t nextLoop_ = 0;
    std::atomic<int> sessionLoopCount_{0};
    // Shared by the components of every session loop.
    std::shared_ptr<FtpPassivePortTable> pasvPorts_;
    std::shared_ptr<std::atomic<int>> sessionCount_;
    std::shared_ptr<FtpLoginPauseTable> loginPauses_;
    std::unique_ptr<FtpIndexer> indexer_;

    std::mutex pendingLock_;
    std::map<std::string, int> pendingLogins_;

    mutable std::mutex trafficLock_;
    uint64_t sentTotal_ = 0;
    uint64_t receivedTotal_ = 0;
    uint64_t lastDownload_ = 0;
    uint64_t lastUpload_ = 0;

    mutable std::mutex indexLock_;
    StringList index_;

    // The log reads the server's settings live; the options outlive it.
    std::unique_ptr<FtpLogOptions> logOptions_;
    FtpLogFiles log_;
};

}  // namespace tellar
