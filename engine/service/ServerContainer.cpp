#include "engine/service/ServerContainer.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "common/AddressHelpers.h"
#include "common/Messages.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/DynDns.h"
#include "engine/service/DynDnsAdminAccess.h"
#include "engine/service/WanAddress.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerThread.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kServerData = "ServerData";
const char* const kHttpServers = "HTTP Servers";
const char* const kFtpServers = "FTP Servers";
constexpr int64_t kDefaultCacheMiB = 128;
constexpr int32_t kDefaultCacheMode = 1;
constexpr uint64_t kMiB = 1048576;

serverContainer* theContainer = nullptr;

// A "1"/"0" flag: any number but 0 is true; a text that is no number gives
// the default.
bool ReadFlag(const IniFile& ini, const char* key, bool fallback) {
    auto value = ParseInt64(ini.ReadString(kServerData, key, fallback ? "1" : "0"));
    return value ? *value != 0 : fallback;
}

template <typename List>
auto FindLastByName(List& list, const std::string& name) -> decltype(list.begin()) {
    for (auto it = list.end(); it != list.begin();) {
        --it;
        if (*it && SameText((*it)->Name, name)) return it;
    }
    return list.end();
}

// Clears the busy flag however the tick ends.
struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

}  // namespace

serverContainer::serverContainer(EventLoop& serviceLoop)
    : loop_(serviceLoop), ipGetter_(std::make_unique<wanAddressClient>(serviceLoop)) {
    // Dates and numbers have no process-wide format here: every formatter is
    // given its own.
    window_ = std::make_unique<MessageTarget>(loop_, [this](Message& m) { WndProc(m); });
    timer_ = std::make_unique<LoopTimer>(loop_, kTickInterval, [this] { OnTimer(); });
    LoadSettings();
    dynDns_ = std::make_unique<dynDNSInfoList>(loop_);
    dynDnsAdmin_ = std::make_unique<dynDnsAdminAccess>(*dynDns_);
}

serverContainer::~serverContainer() {
    timer_.reset();
    dynDnsAdmin_.reset();
    dynDns_.reset();
    ipGetter_.reset();
    ftpStartQueue_.clear();
    httpStartQueue_.clear();
    while (!ftpServers_.empty()) ftpServers_.pop_back();
    while (!httpServers_.empty()) httpServers_.pop_back();
    window_.reset();
}

// --- settings ----------------------------------------------------------------

void serverContainer::ReadServerList(IniFile& ini, const std::string& section, bool http) {
    int64_t count = ini.ReadInt64(section, "Count", -1);
    if (count == -1) {
        if (http) AddHttpServer("Default", false);
        else AddFtpServer("Default", false);
        return;
    }
    // Keys "0" to Count-1 in number order. Only keys that are there are
    // taken, so a number whose key is missing or empty names no server, and
    // a huge count costs no more than the keys the section holds.
    std::vector<int64_t> numbers;
    for (const auto& key : ini.ReadSection(section)) {
        auto number = ParseInt64(key);
        if (number && *number >= 0 && *number < count && std::to_string(*number) == key) numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (int64_t number : numbers) {
        std::string name = ini.ReadString(section, std::to_string(number), "");
        if (name.empty()) continue;
        if (http) AddHttpServer(name, false);
        else AddFtpServer(name, false);
    }
}

void serverContainer::LoadSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        serverFirstRun_ = ReadFlag(*ini.get(), "ServerFirstRun", true);
        SetDirectoryCacheEnabled(ReadFlag(*ini.get(), "DirectoryCacheEnabled", true));
        SetFileCacheEnabled(ReadFlag(*ini.get(), "FileCacheEnabled", true));
        int64_t mode = ini->ReadInt64(kServerData, "FileCacheMode", kDefaultCacheMode);
        SetCacheMode(mode >= 0 && mode <= 3 ? static_cast<int32_t>(mode) : kDefaultCacheMode);
        // MiB in 64 bits: a limit of 4096 MiB or more keeps its value.
        int64_t mib = ini->ReadInt64(kServerData, "CacheSize", kDefaultCacheMiB);
        if (mib < 0 || static_cast<uint64_t>(mib) > (static_cast<uint64_t>(INT64_MAX) >> 20)) mib = kDefaultCacheMiB;
        SetCacheSize(static_cast<uint64_t>(mib) * kMiB);
        ipGetterUrls_.SetCommaText(ini->ReadString(kServerData, "IPGetterURLList", ""));
        ipGetterUrlTime_ = ParseDouble(ini->ReadString(kServerData, "IPGetterURLTime", "0")).value_or(0.0);
        ReadServerList(*ini.get(), kHttpServers, true);
        ReadServerList(*ini.get(), kFtpServers, false);
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Server container", std::string("settings read only in part: ") + e.what());
    }
}

void serverContainer::SaveSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kServerData, "ServerFirstRun", "0");
        ini->WriteString(kServerData, "FileCacheEnabled", GetFileCacheEnabled() ? "1" : "0");
        ini->WriteString(kServerData, "DirectoryCacheEnabled", GetDirectoryCacheEnabled() ? "1" : "0");
        ini->WriteString(kServerData, "FileCacheMode", std::to_string(GetCacheMode()));
        ini->WriteString(kServerData, "CacheSize", std::to_string(GetCacheSize() >> 20));
        ini->WriteString(kServerData, "IPGetterURLList", ipGetterUrls_.CommaText());
        ini->WriteString(kServerData, "IPGetterURLTime", FormatDouble(ipGetterUrlTime_));
        ini->WriteString(kFtpServers, "Count", std::to_string(ftpServers_.size()));
        for (size_t i = 0; i < ftpServers_.size(); ++i)
            ini->WriteString(kFtpServers, std::to_string(i), ftpServers_[i]->Name);
        ini->WriteString(kHttpServers, "Count", std::to_string(httpServers_.size()));
        for (size_t i = 0; i < httpServers_.size(); ++i)
            ini->WriteString(kHttpServers, std::to_string(i), httpServers_[i]->Name);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Server container", std::string("settings not saved: ") + e.what());
    }
}

// --- servers -----------------------------------------------------------------

bool serverContainer::AddFtpServer(const std::string& name, bool startNow) {
    if (!IsSafeNamePart(name) || FindFtpServer(name)) return false;
    ftpServers_.push_back(std::make_unique<ftpServer>(name, this));
    ftpServer* server = ftpServers_.back().get();
    if (startNow) server->LoadAndStart();
    else ftpStartQueue_.push_back(server);
    return true;
}

void serverContainer::RemoveFtpServer(const std::string& name) {
    auto it = FindLastByName(ftpServers_, name);
    if (it == ftpServers_.end()) return;
    ftpServer* server = it->get();
    server->StopAndSave();
    ftpStartQueue_.erase(std::remove(ftpStartQueue_.begin(), ftpStartQueue_.end(), server), ftpStartQueue_.end());
    std::unique_ptr<ftpServer> owned = std::move(*it);
    ftpServers_.erase(it);
    owned.reset();  // saves its settings
}

ftpServer* serverContainer::FindFtpServer(const std::string& name) const {
    auto it = FindLastByName(ftpServers_, name);
    return it == ftpServers_.end() ? nullptr : it->get();
}

StringList serverContainer::GetFtpServerNames() const {
    StringList names;
    for (auto it = ftpServers_.rbegin(); it != ftpServers_.rend(); ++it) names.Add((*it)->Name);
    return names;
}

bool serverContainer::AddHttpServer(const std::string& name, bool startNow) {
    if (!IsSafeNamePart(name) || FindHttpServer(name)) return false;
    httpServers_.push_back(std::make_unique<httpServer>(name, this));
    httpServer* server = httpServers_.back().get();
    if (startNow) server->LoadAndStart();
    else httpStartQueue_.push_back(server);
    return true;
}

void serverContainer::RemoveHttpServer(const std::string& name) {
    auto it = FindLastByName(httpServers_, name);
    if (it == httpServers_.end()) return;
    httpServer* server = it->get();
    server->StopAndSave();
    httpStartQueue_.erase(std::remove(httpStartQueue_.begin(), httpStartQueue_.end(), server),
                          httpStartQueue_.end());
    std::unique_ptr<httpServer> owned = std::move(*it);
    httpServers_.erase(it);
    owned.reset();
}

httpServer* serverContainer::FindHttpServer(const std::string& name) const {
    auto it = FindLastByName(httpServers_, name);
    return it == httpServers_.end() ? nullptr : it->get();
}

StringList serverContainer::GetHttpServerNames() const {
    StringList names;
    for (auto it = httpServers_.rbegin(); it != httpServers_.rend(); ++it) names.Add((*it)->Name);
    return names;
}

StringList serverContainer::GetAllHttpDomains() const {
    StringList all;
    for (auto it = httpServers_.rbegin(); it != httpServers_.rend(); ++it)
        for (const auto& domain : (*it)->Permissions().GetDomainNames()) all.Add((*it)->Name + "*" + domain);
    return all;
}

void serverContainer::StartAllServers() {
    for (ftpServer* server : ftpStartQueue_) server->LoadAndStart();
    for (httpServer* server : httpStartQueue_) server->LoadAndStart();
    // The queues serve this one start; servers added later start by their
    // own start-now flag.
    ftpStartQueue_.clear();
    httpStartQueue_.clear();
    RefreshWanAddress();
    std::string wan = WanAddress();
    if (IsRoutableAddress(wan)) dynDns_->CheckAll(wan);
    timer_->SetEnabled(true);
}

void serverContainer::StopAllServers() {
    timer_->SetEnabled(false);
    for (auto& server : ftpServers_) server->StopAndSave();
    for (auto& server : httpServers_) server->StopAndSave();
    SaveSettings();
}

// --- cache -------------------------------------------------------------------

void serverContainer::SetDirectoryCacheEnabled(bool on) { cache_.SetDirectoryCacheEnabled(on); }
bool serverContainer::GetDirectoryCacheEnabled() const { return cache_.GetDirectoryCacheEnabled(); }
void serverContainer::SetFileCacheEnabled(bool on) { cache_.SetFileCacheEnabled(on); }
bool serverContainer::GetFileCacheEnabled() const { return cache_.GetFileCacheEnabled(); }
void serverContainer::SetCacheMode(int32_t mode) { cache_.SetMode(mode); }
int32_t serverContainer::GetCacheMode() const { return cache_.GetMode(); }

void serverContainer::SetCacheSize(uint64_t bytes) {
    cache_.SetMaxSize(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
    // A limit of 0 drops every entry not in use; any other limit evicts until
    // what is held fits under it.
    cache_.MakeRoom(true, bytes == 0 ? 0 : 1);
}

uint64_t serverContainer::GetCacheSize() const { return static_cast<uint64_t>(cache_.GetMaxSize()); }

void serverContainer::ClearCache(bool directoryCacheOn, bool fileCacheOn) {
    cache_.ClearDisabled(directoryCacheOn, fileCacheOn);
}

// --- saving after commands ---------------------------------------------------

void serverContainer::SaveAfterCommand(const std::string& serverName, AdminSaves saves) {
    if (saves == AdminSaves::Nothing) return;
    if (serverName != "notFound") {
        if (saves == AdminSaves::HttpServer)
            for (auto it = httpServers_.rbegin(); it != httpServers_.rend(); ++it)
                if (SameText((*it)->Name, serverName)) {
                    (*it)->SaveSettings();
                    (*it)->Permissions().SaveAll();
                }
        if (saves == AdminSaves::FtpServer)
            for (auto it = ftpServers_.rbegin(); it != ftpServers_.rend(); ++it)
                if (SameText((*it)->Name, serverName)) {
                    (*it)->SaveSettings();
                    (*it)->SaveAccounts();
                }
    }
    dynDns_->SaveSettings();
    SaveSettings();
}

void serverContainer::PostAdminRestart() { window_->PostMessage(WM_ADMIN_RESTART, 0, 0); }

// --- window and tick ---------------------------------------------------------

bool serverContainer::ContainsFtp(const ftpServer* server) const {
    for (const auto& s : ftpServers_)
        if (s.get() == server) return true;
    return false;
}

bool serverContainer::ContainsHttp(const httpServer* server) const {
    for (const auto& s : httpServers_)
        if (s.get() == server) return true;
    return false;
}

void serverContainer::WndProc(Message& message) {
    // lParam names the reporting server. It is only used once it is found in
    // a server list: a report can still be queued when its server was
    // deleted. A traffic record is the payload and goes with the message.
    auto* http = reinterpret_cast<httpServer*>(message.lParam);
    auto* ftp = reinterpret_cast<ftpServer*>(message.lParam);
    const auto* record = message.Payload<ServerTrafficRecord>();
    switch (message.msg) {
        case WM_HTTP_CLIENT_COUNT:
            if (ContainsHttp(http)) http->ClientCount = static_cast<int32_t>(message.wParam);
            break;
        case WM_HTTPS_CLIENT_COUNT:
            if (ContainsHttp(http)) http->SecureClientCount = static_cast<int32_t>(message.wParam);
            break;
        case WM_HTTP_TRAFFIC:
            if (record && ContainsHttp(http)) http->SetHttpTraffic(record->Received(), record->Sent());
            break;
        case WM_HTTPS_TRAFFIC:
            if (record && ContainsHttp(http)) http->SetHttpsTraffic(record->Received(), record->Sent());
            break;
        case WM_SERVER_CLIENT_COUNT:
            if (ContainsFtp(ftp)) ftp->Parameters.ClientCount = static_cast<int32_t>(message.wParam);
            break;
        case WM_FTP_TRAFFIC:
            if (record && ContainsFtp(ftp)) ftp->SetTrafficCounters(record->Received(), record->Sent());
            break;
        case WM_ADMIN_RESTART:
            if (AdminServer* admin = GetAdminServer()) admin->RestartListeners();
            break;
        default:
            break;
    }
    message.payload.reset();
}

bool serverContainer::TimerEnabled() const { return timer_->Enabled(); }

bool serverContainer::IsIpGetterBusy() const { return ipGetter_ && ipGetter_->IsBusy(); }

void serverContainer::RefreshWanAddress() {
    if (ipGetter_) ipGetter_->Refresh(*this);
}

void serverContainer::OnTimer() {
    if (tickBusy_) return;
    if (IsIpGetterBusy()) return;
    BusyGuard busy(tickBusy_);
    seconds_ += 3;
    const auto low = static_cast<uintptr_t>(static_cast<uint32_t>(seconds_));
    for (auto it = ftpServers_.rbegin(); it != ftpServers_.rend() && *it; ++it) {
        ftpServer& server = **it;
        if (server.IsRunning()) server.Thread->PostMessage(WM_FTP_TICK, low, 0);
    }
    for (auto it = httpServers_.rbegin(); it != httpServers_.rend() && *it; ++it) {
        httpServer& server = **it;
        server.ClearClientStatus();
        server.Permissions().FlushDomainLogs();
        if (server.IsHttpRunning()) server.HttpThread->PostMessage(WM_HTTP_TICK, low, 0);
        if (server.IsHttpsRunning()) server.HttpsThread->PostMessage(WM_HTTP_TICK, low, 0);
    }
    if (seconds_ % kWanRefreshSeconds == 0) {
        RefreshWanAddress();
        std::string wan = WanAddress();
        if (IsRoutableAddress(wan)) dynDns_->CheckAll(wan);
    }
}

// --- addresses ---------------------------------------------------------------

std::string serverContainer::WanAddress() const {
    std::lock_guard<std::mutex> guard(addressLock_);
    return wanAddress_;
}

void serverContainer::Report(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    window_->PostMessage(msg, wParam, lParam, std::move(payload));
}

std::string serverContainer::LanAddress() const {
    std::lock_guard<std::mutex> guard(addressLock_);
    return lanAddress_;
}

void serverContainer::SetWanAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(addressLock_);
    wanAddress_ = address;
}

void serverContainer::SetLanAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(addressLock_);
    lanAddress_ = address;
}

void serverContainer::SetAddressStatus(const std::string& text) {
    if (AdminServer* admin = GetAdminServer()) admin->IPStatusString = text;
}

void serverContainer::SetIpGetter(std::unique_ptr<wanAddressClient> client) {
    if (client) ipGetter_ = std::move(client);
}

// --- the process's container -------------------------------------------------

void CreateServerContainer(EventLoop& serviceLoop) {
    if (!theContainer) theContainer = new serverContainer(serviceLoop);
}

void FreeServerContainer() {
    serverContainer* container = theContainer;
    theContainer = nullptr;
    delete container;
}

serverContainer* GetServerContainer() { return theContainer; }

}  // namespace tellar
