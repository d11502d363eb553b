/*
 * Finds the machine's WAN address and hands it to the container, the dynamic-DNS client and the
 * running FTP servers that announce it. A routable local address settles the matter at once;
 * otherwise a query asks the directory for a list of sources when the known list is stale, then
 * asks the sources one at a time until one replies with a public IPv4 address. The steps are
 * chained through HTTP callbacks, which share the container pointer, the queue and the start index
 * set at the beginning of the query. Failed sources are paused for a growing time, and those
 * pauses outlast the query.
 */
#include "engine/service/WanAddress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "common/AddressHelpers.h"
#include "common/Messages.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/service/DynDns.h"
#include "engine/service/ServerContainer.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/net/HttpClient.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kServerData = "ServerData";
const char* const kDefaultFallback =
    "http://api.ipify.org/,http://checkip.amazonaws.com/,http://icanhazip.com/,http://ifconfig.me/ip";
constexpr double kListLifeHours = 6;

// Accepts http and https in either letter case, but not the bare prefix. A blank or control
// character anywhere refuses the text.
bool IsHttpUrl(const std::string& text) {
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        return text.size() > n && SameText(text.substr(0, n), prefix);
    };
    if (!starts("http://") && !starts("https://")) return false;
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

bool GoodStatus(const HttpReply& reply) {
    return reply.outcome == HttpReply::Outcome::Done && reply.status >= 200 && reply.status < 300;
}

// 0 to 32767, from a generator seeded once per process, so that engines
// started together do not all ask the same source first.
int32_t DrawStartIndex() {
    static std::minstd_rand generator(std::random_device{}());
    return static_cast<int32_t>(generator() % 32768);
}

std::string BestLocalAddress() {
    std::string address = "0.0.0.0";
    FindPublicLocalAddress(address);
    return address;
}

}  // namespace

// Without an HTTP client, IsBusy is false and QueryWanAddress returns at once.
wanAddressClient::wanAddressClient() = default;

// The defaults go in first, so ReadSettings can return early without a settings file and still
// leave usable timeouts and fallback sources.
wanAddressClient::wanAddressClient(EventLoop& loop) : client_(std::make_unique<HttpClient>(loop)) {
    fallbackUrls_.SetCommaText(kDefaultFallback);
    client_->SetUserAgent(kUserAgent);
    client_->SetConnectTimeout(std::chrono::milliseconds(kDefaultConnectTimeoutMs));
    client_->SetReceiveTimeout(std::chrono::milliseconds(kDefaultReceiveTimeoutMs));
    ReadSettings();
}

wanAddressClient::~wanAddressClient() = default;

void wanAddressClient::ReadSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    directoryUrl_ = ini->ReadString(kServerData, "IPGetterDirectoryURL", kDefaultDirectoryUrl);
    // The presence of the key decides: once it exists, its list replaces the built-in one
    // completely.
    if (ini->ValueExists(kServerData, "IPGetterFallbackURLList"))
        fallbackUrls_.SetCommaText(ini->ReadString(kServerData, "IPGetterFallbackURLList", ""));
    auto readMs = [&](const char* key, int64_t fallback) {
        int64_t value = ini->ReadInt64(kServerData, key, fallback);
        // Only 1 to 600000 ms (ten minutes) is accepted; zero, negative and larger values give the
        // default.
        return std::chrono::milliseconds(value > 0 && value <= 600000 ? value : fallback);
    };
    client_->SetConnectTimeout(readMs("IPGetterConnectTimeout", kDefaultConnectTimeoutMs));
    client_->SetReceiveTimeout(readMs("IPGetterReceiveTimeout", kDefaultReceiveTimeoutMs));
}

bool wanAddressClient::IsBusy() const { return client_ && client_->IsBusy(); }

// The local address is stored as the WAN address before any query, so it stands until a source
// answers. A query still running is left alone, because a second one would clear its queue.
void wanAddressClient::Refresh(serverContainer& container) {
    std::string candidate = BestLocalAddress();
    container.SetWanAddress(candidate);
    if (IsRoutableAddress(candidate)) {
        container.SetLanAddress("");
        container.SetAddressStatus("Real IP : " + candidate);
        return;
    }
    if (!IsBusy()) QueryWanAddress(container);
}

bool wanAddressClient::IsPublicDottedIPv4(const std::string& text) {
    int octets[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        int value = 0;
        // At most three digits are read, so value cannot overflow. In "1234.1.1.1" the "4" is left
        // over where a dot is due, and the text is refused.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255) return false;
        octets[i] = value;
    }
    if (pos != text.size()) return false;
    int a = octets[0], b = octets[1];
    // These ranges are never a host's public address: private networks, loopback, carrier-shared
    // 100.64 to 100.127, link-local 169.254, and multicast or reserved from 224 up.
    if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
    if (a == 100 && b >= 64 && b <= 127) return false;
    if (a == 169 && b == 254) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 192 && b == 168) return false;
    return IsRoutableAddress(text);
}

bool wanAddressClient::IsBackedOff(const std::string& url) const {
    auto it = backOff_.find(url);
    return it != backOff_.end() && it->second.until > MonotonicMs();
}

// Call this only while no request runs, as it resets the state the callbacks use. The container
// must outlive the request, since the callbacks reach it through the stored pointer.
void wanAddressClient::QueryWanAddress(serverContainer& container) {
    if (!client_) return;
    container_ = &container;
    startIndex_ = fixedStart_ >= 0 ? fixedStart_ : DrawStartIndex();
    lastFailureTimedOut_ = false;
    queue_.clear();
    // Without known sources the fallback list serves at once, before the
    // directory answers: what is saved does not depend on when it does.
    if (container.IpGetterUrlList().Empty()) container.IpGetterUrlList() = fallbackUrls_;
    double now = NowLocal();
    // Times are in days, and whole hours are compared: 6.9 hours truncates to 6 and keeps the
    // list, 7.2 becomes 7 and renews it. The absolute value lets a clock set far back renew it
    // too.
    double hours = std::trunc(std::fabs(now - container.IpGetterUrlTime()) * 24.0);
    if (container.IpGetterUrlTime() == 0 || hours > kListLifeHours) {
        // The time is taken when asking, so a directory that keeps failing is
        // asked only every few hours; the known sources serve meanwhile.
        container.SetIpGetterUrlTime(now);
        // Once the request has started, OnUrlListDone carries on; otherwise the known sources are
        // asked right away.
        if (client_->Get(directoryUrl_, [this](const HttpReply& reply) { OnUrlListDone(reply); })) return;
        SystemLog(LogLevel::Warning, "WAN address", "the address directory could not be asked");
    }
    AskSources();
}

// Good list or not, this ends in AskSources, so a failing directory never stops the query.
void wanAddressClient::OnUrlListDone(const HttpReply& reply) {
    StringList found;
    bool page = false;
    if (GoodStatus(reply)) {
        uint64_t position = 0;
        while (position < reply.body.size()) {
            std::string line = ReadStreamLine(position, reply.body);
            // The first blank line ends the list; anything after it is ignored.
            if (TrimBlanks(line).empty()) break;
            if (line[0] == '<') {
                page = true;  // an HTML page, not a list
                break;
            }
            line = TrimBlanks(line);
            if (IsHttpUrl(line) && !found.Contains(line)) found.Add(line);
        }
    }
    if (!page && !found.Empty()) {
        container_->IpGetterUrlList() = found;
    } else {
        SystemLog(LogLevel::Warning, "WAN address", "the address directory gave no sources; the known ones stay");
    }
    AskSources();
}

void wanAddressClient::AskSources() {
    StringList& list = container_->IpGetterUrlList();
    if (list.Empty()) list = fallbackUrls_;
    size_t count = list.Count();
    if (count == 0) {
        EndWithoutAnswer();
        return;
    }
    // In turn from the start index, passing over the sources that failed a
    // short while ago; when all of them did, the one whose pause ends first
    // is asked, so that a query always asks someone.
    // Sources the list no longer holds need no pause.
    for (auto it = backOff_.begin(); it != backOff_.end();) {
        if (list.Contains(it->first)) ++it;
        else it = backOff_.erase(it);
    }
    // With 4 sources and a start index of 32767, start is 3 and the order is 3, 0, 1, 2.
    size_t start = static_cast<size_t>(startIndex_) % count;
    uint64_t now = MonotonicMs();
    std::string soonest;
    uint64_t soonestUntil = UINT64_MAX;
    for (size_t k = 0; k < count; ++k) {
        const std::string& url = list[(start + k) % count];
        auto it = backOff_.find(url);
        if (it == backOff_.end() || it->second.until <= now) {
            queue_.push_back(url);
        } else if (it->second.until < soonestUntil) {
            soonestUntil = it->second.until;
            soonest = url;
        }
    }
    if (queue_.empty()) queue_.push_back(soonest);
    AskNextSource();
}

// Starts one request and returns; a failed reply comes back here through TryNextIpGetterUrl. The
// URL is copied and taken off the queue first, so each source is asked once per query.
void wanAddressClient::AskNextSource() {
    while (!queue_.empty()) {
        std::string url = queue_.front();
        queue_.erase(queue_.begin());
        if (client_->Get(url, [this, url](const HttpReply& reply) { OnWanAddressDone(url, reply); })) return;
        // An address libcurl cannot even start with counts as a failed source.
        MarkFailed(url);
    }
    EndWithoutAnswer();
}

void wanAddressClient::OnWanAddressDone(const std::string& url, const HttpReply& reply) {
    std::string answer = GoodStatus(reply) ? TrimBlanks(reply.body) : std::string();
    if (!IsPublicDottedIPv4(answer)) {
        TryNextIpGetterUrl(url, reply.outcome == HttpReply::Outcome::TimedOut);
        return;
    }
    // Success forgets earlier failures, so the next one starts again from the shortest pause.
    backOff_.erase(url);
    queue_.clear();
    Accept(answer);
}

void wanAddressClient::TryNextIpGetterUrl(const std::string& url, bool timedOut) {
    MarkFailed(url);
    lastFailureTimedOut_ = timedOut;
    AskNextSource();
}

// The pause doubles with each failure in a row: the third gives four times the first pause, up to
// kLongestBackOff. The loop stops at that limit, so a long run of failures cannot overflow it.
void wanAddressClient::MarkFailed(const std::string& url) {
    BackOff& state = backOff_[url];
    ++state.failures;
    int64_t pause = backOffFirst_.count();
    for (int i = 1; i < state.failures && pause < kLongestBackOff.count(); ++i) pause *= 2;
    pause = std::min<int64_t>(pause, kLongestBackOff.count());
    state.until = MonotonicMs() + static_cast<uint64_t>(std::max<int64_t>(pause, 0));
}

// The stored WAN address is left as it was; only the LAN address and the status text change. The
// text depends on the last request that failed.
void wanAddressClient::EndWithoutAnswer() {
    std::string lan = BestLocalAddress();
    container_->SetLanAddress(lan);
    container_->SetAddressStatus("LAN IP: " + lan + ", WAN IP: " +
                                 (lastFailureTimedOut_ ? "Connection timed out." : "unable to determine"));
}

// Both addresses are stored before the dynamic-DNS check and the server messages go out.
void wanAddressClient::Accept(const std::string& address) {
    serverContainer& container = *container_;
    container.SetWanAddress(address);
    std::string lan = BestLocalAddress();
    container.SetLanAddress(lan);
    container.SetAddressStatus("LAN IP: " + lan + ", WAN IP: " + address);
    container.DynDns().CheckAll(address);
    for (const auto& server : container.FtpServers()) {
        if (!server || !server->Thread) continue;
        // Only running servers with manual passive ports and the WAN address option are told.
        if (!server->Parameters.ManualPASVPortsEnabled || !server->Parameters.PASVWANIP) continue;
        // Each server thread gets its own pair, because the pointer is moved into the message.
        auto addresses = std::make_shared<FtpTextPair>();
        addresses->First = address;
        addresses->Second = lan;
        server->Thread->PostMessage(WM_FTP_SET_PASV_IP, 0, 0, std::move(addresses));
    }
}

}  // namespace tellar
