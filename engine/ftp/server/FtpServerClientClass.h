// One FTP session of a running FTP server: the control connection of the
// protocol engine plus what the server adds to it (its thread and account
// store, host and country names, ratio credit, activity, the online-users
// row, the listing and cache state of the current transfer, pacing and login
// pause state). Everything runs on the thread of the server that owns it;
// nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/ftp/server/ActionsData.h"
#include "engine/ftp/protocol/FtpCtrlSocket.h"
#include "engine/ftp/server/ModeZStream.h"
#include "engine/ftp/server/VirtualPaths.h"
#include "engine/shared/Throttle.h"
#include "platform/DateTime.h"

namespace tellar {

class TFtpServer;
class ftpServerThread;
class ftpPermissions;
class fileCache;
class ReverseDnsLookup;

class ftpServerClientClass : public TFtpCtrlSocket {
public:
    // What a refused or pending admission does to the greeting.
    enum class Greeting { Normal, Held, Refused };

    ftpServerClientClass(EventLoop& loop, TFtpServer* owner);
    ~ftpServerClientClass() override;

    // The virtual-folder rule of every change of Directory; never refuses.
    void SetDirectory(const std::string& folder) override;
    // Greets unless the admission holds the greeting (a lookup runs) or has
    // refused the client. A "421" banner (server full) always goes out.
    void StartConnection() override;

    // Directory = the virtual form of a physical folder.
    void SetVirtualDirectory(const std::string& physicalFolder);
    // Replaces the first alias marker of a root-relative virtual path:
    // kNoAliasMarker, kUnknownAlias or kAliasResolved.
    int ResolveVirtualFolders(std::string& path);
    // The alias lookup of this session's account.
    AliasResolver Resolver();

    // Whether a host name is the text of a failed (or unconfirmed) lookup.
    static bool IsFailedHostName(const std::string& hostName);
    // The host name of the peer. With a stored name (not an error) done runs
    // at once with it; else a lookup starts and done runs on this session's
    // loop when it ends: the name when it resolves back to the peer's
    // address, else an "Error : " text (also for the 10060 time-out).
    // Dropping the session cancels it: done never runs then.
    void ReverseDnsLookupPeer(std::chrono::milliseconds timeout, std::function<void(const std::string&)> done);
    bool LookupRunning() const { return DnsLookupStatus == 0 && lookup_ != nullptr; }
    // Stops and resumes reading command lines (around an admission lookup).
    void SuspendDataEvents();
    void ResumeDataEvents();

    // Admission control of the greeting.
    void HoldGreeting() { greeting_ = Greeting::Held; }
    // Lets a held greeting go out now (or as soon as the engine asks).
    void ReleaseGreeting();
    // Sends text + CR LF directly and closes once it has gone out; the
    // greeting never follows.
    void Refuse(const std::string& text);
    Greeting GreetingState() const { return greeting_; }

    // The online-users row of this session, handed to its server.
    void ReportStatus();
    std::unique_ptr<actionsData> BuildStatus();

    void AddSessionBytes(int64_t amount) { SessionBytes += amount; }
    int64_t GetSessionBytes() const { return SessionBytes; }
    void TouchActivity();
    TDateTime GetLastActivity() const { return LastActivity; }
    // Whole seconds since the last activity.
    int64_t IdleSeconds() const;
    // Whole seconds since the connection came (the login time-out runs
    // from there: commands before a login do not extend it).
    int64_t SecondsConnected() const;

    // ---- fields, by concern ---------------------------------------------------
    // Where the session belongs.
    ftpServerThread* ServerThread = nullptr;
    ftpPermissions* Accounts = nullptr;
    TFtpServer* OwnerServer = nullptr;

    // The peer: host name lookup, country, public or LAN address.
    int DnsLookupStatus = 0x10000;  // 0 while a lookup runs; 0x10000 + error when done
    std::string HostName;
    std::string CountryName;
    bool PublicClient = false;

    // Login and activity.
    // Counted among its address's sessions waiting for a login (the
    // server's MaxPendingLoginsPerIP); cleared by the login or the end.
    bool PendingLoginCounted = false;
    // The account's connection reservation is held (taken by the login,
    // released when the session ends); whether the session is logged in is
    // TFtpServer::LoggedIn.
    bool LoggedIn = false;
    TDateTime LastActivity = 0;
    int ActivityCode = 0;
    int64_t SessionBytes = 0;
    std::string LastCommandLine;
    // The keyword and parameters of this session's last command line, for
    // its log lines (parameters of PASS and CHPWD masked).
    std::string LastKeyword;
    std::string LastParams;

    // The transfer (the bytes moved are TransferDone; the restart offset is
    // the control connection's RestartPos).
    int64_t ReadPosition = 0;
    int64_t TransferSize = 0;
    int64_t TransferDone = 0;
    // The physical file of the current download and the offset the
    // transfer began at (the start of the range a cache fill writes).
    std::string DownloadPath;
    int64_t TransferStart = 0;

    // Pacing: the session's speed limiter (owned) and its pause.
    std::unique_ptr<TSMThrottle> SpeedLimiter;
    int64_t MaxDownloadRate = 0;
    int64_t MaxUploadRate = 0;
    bool ThrottlePaused = false;
    uint64_t PausedAtMs = 0;
    int PauseMs = 0;

    // The shared cache: the entry of the current file or listing.
    std::string ListingFolder;
    std::string ListingKind;
    std::shared_ptr<fileCache> CacheEntry;
    int CacheMode = 0;

    // MODE Z: on or off, and the streams of the current download and
    // upload (owned).
    bool ModeZActive = false;
    std::unique_ptr<ModeZDeflater> DeflateStream;
    std::unique_ptr<ModeZInflater> InflateStream;

private:
    uint64_t lastActivityMs_ = 0;
    uint64_t connectedAtMs_ = 0;
    Greeting greeting_ = Greeting::Normal;
    bool greetingAsked_ = false;
    std::unique_ptr<ReverseDnsLookup> lookup_;
};

// The one downcast from a control connection to its session: every
// connection of the server's component is one; null for a bare connection.
ftpServerClientClass* FtpSessionOf(TFtpCtrlSocket& client);
ftpServerClientClass* FtpSessionOf(TFtpCtrlSocket* client);
// The account store of the connection's session (its own, else its
// server's); null for a bare connection.
ftpPermissions* AccountsOf(TFtpCtrlSocket& client);

}  // namespace tellar
