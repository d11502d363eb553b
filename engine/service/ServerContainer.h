// The engine's one owner of every configured FTP and HTTP server, the shared
// content cache, the WAN/LAN addresses and their client, and the dynamic-DNS
// client. It keeps the server lists in "PelliforServer.ini", starts and stops
// all servers, adds, removes and finds them by name (letter case ignored),
// saves after administration commands, receives the status messages of the
// server threads on its window and runs the 3-second housekeeping tick.
//
// Everything here runs on the service loop's thread, except the few readers
// named below (ServerFirstRun, LanAddress) and the window, to which any
// thread may post.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/admin/AdminHost.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/ServerHost.h"
#include "platform/EventLoop.h"
#include "platform/StringList.h"

namespace tellar {

class ftpServer;
class httpServer;
class dynDNSInfoList;
class wanAddressClient;
class IniFile;

class serverContainer : public serverHost, public adminHost {
public:
    static constexpr std::chrono::milliseconds kTickInterval{3000};
    static constexpr uint64_t kWanRefreshSeconds = 300;

    // Creates the cache, window and timer (off), loads the settings and
    // creates every listed server (queued, not started), then the address
    // client and the dynamic-DNS client.
    explicit serverContainer(EventLoop& serviceLoop);
    // Timer, dynamic-DNS client (saves), address client, FTP servers last to
    // first (each saves its settings), HTTP servers last to first, window.
    ~serverContainer();
    serverContainer(const serverContainer&) = delete;
    serverContainer& operator=(const serverContainer&) = delete;

    void LoadSettings();
    void SaveSettings();

    // False (and nothing changes) when a server of that name exists or the
    // name cannot be part of a file name.
    bool AddFtpServer(const std::string& name, bool startNow) override;
    void RemoveFtpServer(const std::string& name) override;
    ftpServer* FindFtpServer(const std::string& name) const override;
    StringList GetFtpServerNames() const override;  // last to first
    bool AddHttpServer(const std::string& name, bool startNow) override;
    void RemoveHttpServer(const std::string& name) override;
    httpServer* FindHttpServer(const std::string& name) const override;
    StringList GetHttpServerNames() const override;  // last to first
    // server + "*" + domain, servers last to first, domains in their order.
    StringList GetAllHttpDomains() const override;

    void StartAllServers();
    void StopAllServers();

    void SetDirectoryCacheEnabled(bool on);
    bool GetDirectoryCacheEnabled() const;
    void SetFileCacheEnabled(bool on);
    bool GetFileCacheEnabled() const;
    void SetCacheMode(int32_t mode);
    int32_t GetCacheMode() const;
    // Sets the limit in bytes, then makes room under it.
    void SetCacheSize(uint64_t bytes) override;
    uint64_t GetCacheSize() const;
    void ClearCache(bool directoryCacheOn, bool fileCacheOn) override;
    serverCache& Cache() override { return cache_; }

    // The persist rule after an administration command.
    void SaveAfterCommand(const std::string& serverName, AdminSaves saves) override;
    // Posts WM_ADMIN_RESTART to the window.
    void PostAdminRestart() override;

    // The window: server threads post their counts and traffic records here.
    MessageTarget& Window() { return *window_; }
    // A server thread's report, posted to the window.
    void Report(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) override;
    void WndProc(Message& message);
    // One housekeeping tick (the timer calls it every 3000 ms while on).
    void OnTimer();
    bool TimerEnabled() const;
    uint64_t Seconds() const { return seconds_; }
    bool IsIpGetterBusy() const;
    void RefreshWanAddress();

    // Read by the server start-up code of other threads.
    bool ServerFirstRun() const override { return serverFirstRun_; }
    std::string WanAddress() const;
    std::string LanAddress() const override;
    void SetWanAddress(const std::string& address);
    void SetLanAddress(const std::string& address);
    // The address status text of the administration server.
    void SetAddressStatus(const std::string& text);

    StringList& IpGetterUrlList() { return ipGetterUrls_; }
    double IpGetterUrlTime() const { return ipGetterUrlTime_; }
    void SetIpGetterUrlTime(double time) { ipGetterUrlTime_ = time; }

    dynDNSInfoList& DynDns() { return *dynDns_; }
    adminDynDns& DynDnsHosts() override { return *dynDnsAdmin_; }
    wanAddressClient& IpGetter() { return *ipGetter_; }
    // Replaces the address client (the previous one must not be busy).
    void SetIpGetter(std::unique_ptr<wanAddressClient> client);

    // The server lists as they are, first created first.
    const std::vector<std::unique_ptr<ftpServer>>& FtpServers() const { return ftpServers_; }
    const std::vector<std::unique_ptr<httpServer>>& HttpServers() const { return httpServers_; }

private:
    bool ContainsFtp(const ftpServer* server) const;
    bool ContainsHttp(const httpServer* server) const;
    void ReadServerList(IniFile& ini, const std::string& section, bool http);

    EventLoop& loop_;
    StringList ipGetterUrls_;
    double ipGetterUrlTime_ = 0;
    bool tickBusy_ = false;
    uint64_t seconds_ = 0;
    std::vector<std::unique_ptr<ftpServer>> ftpServers_;
    std::vector<std::unique_ptr<httpServer>> httpServers_;
    std::vector<httpServer*> httpStartQueue_;
    std::vector<ftpServer*> ftpStartQueue_;
    std::unique_ptr<wanAddressClient> ipGetter_;
    std::unique_ptr<MessageTarget> window_;
    std::unique_ptr<LoopTimer> timer_;
    serverCache cache_;
    bool serverFirstRun_ = true;
    mutable std::mutex addressLock_;
    std::string wanAddress_;
    std::string lanAddress_;
    std::unique_ptr<dynDNSInfoList> dynDns_;
    std::unique_ptr<adminDynDns> dynDnsAdmin_;
};

// The process's one container.
void CreateServerContainer(EventLoop& serviceLoop);
void FreeServerContainer();
serverContainer* GetServerContainer();

}  // namespace tellar
