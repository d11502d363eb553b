// The thread of one running FTP server. It owns the server's event loop, the
// FTP protocol component with every socket of the server, the TLS context and
// the 100 ms timer that resumes paced transfers; it runs the server's rules
// for admission, login, access checks and command pre-processing, keeps the
// traffic totals and the MD5 index list, answers the housekeeping tick and
// reports counts and traffic to its host.
//
// Other threads reach it only through PostMessage (kick, disconnect all,
// tick, new passive address). Start and Stop are called by the server object
// on the service thread; Stop must never run on the server's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ftp/server/ActionsData.h"
#include "engine/ftp/server/FtpLogFiles.h"
#include "engine/ftp/server/FtpServerSettings.h"
#include "platform/EventLoop.h"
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
    // The port the listener really uses (the setting, or the system's choice for 0).
    uint16_t ListeningPort() const { return listeningPort_.load(); }
    int ClientCount() const { return clientCount_.load(); }
    // The sessions open right now, counted on the server's loop (never call
    // it on that loop); 0 while stopped.
    int OpenSessionCount();
    // Runs visit for each open session on the server's loop and waits (never
    // call it on that loop); nothing while stopped.
    void VisitSessions(const std::function<void(TFtpCtrlSocket& session)>& visit);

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

    // ---- event handlers (run on the server thread) --------------------------------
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
    void CheckIdleSessions();
    void ResumeThrottledTransfers();
    void ReportClientCount();
    void ReportTraffic();
    void StartIndexing();
    void StopIndexing();


private:
    class Component;

    bool StartListening();
    void CreateFtpServer();
    void FreeFtpServer();
    void Shutdown();
    // Greets or refuses the client by the admission rules; true when admitted.
    bool Admit(ftpServerClientClass& client);
    // Open sessions of the address that have not logged in (the new one included).
    int PendingLoginsFrom(const std::string& address);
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

    std::unique_ptr<Component> component_;
    std::shared_ptr<TlsContext> tls_;
    std::unique_ptr<LoopTimer> pacingTimer_;
    std::unique_ptr<FtpIndexer> indexer_;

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
