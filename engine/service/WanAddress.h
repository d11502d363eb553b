// The address client of the server container: finds the engine's WAN and LAN
// addresses. A machine with a routable address of its own needs no request;
// otherwise the client asks address sources (web addresses that answer a GET
// with the caller's public address) over HTTP, which is what makes it busy:
// the housekeeping tick waits while it is.
//
// The sources come from an address directory, fetched again once the list is
// older than 6 hours; a directory that fails or answers nonsense leaves the
// known sources in place. Sources are asked in turn from a random start; a
// source that fails or answers anything but a routable dotted IPv4 address is
// passed over for a while (longer after each failure in a row), never
// dropped for good. A found address goes to the dynamic-DNS client, to the
// FTP servers that announce it for passive mode, and into the administration
// server's address status text.
//
// Settings in "ServerData" of the default server's settings file (read when
// the client is made; none is written): "IPGetterDirectoryURL" (the
// directory), "IPGetterFallbackURLList" (comma text: the sources used while
// neither the directory nor the settings give any), "IPGetterConnectTimeout"
// and "IPGetterReceiveTimeout" (milliseconds).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/StringList.h"

namespace tellar {

class serverContainer;
class HttpClient;
struct HttpReply;

class wanAddressClient {
public:
    static constexpr const char* kUserAgent = "Morvane Kavrin/Sundel";
    static constexpr const char* kDefaultDirectoryUrl = "http://directory.morvane.com/Ferrolinkv3/";
    static constexpr int64_t kDefaultConnectTimeoutMs = 10000;
    static constexpr int64_t kDefaultReceiveTimeoutMs = 5000;
    static constexpr std::chrono::milliseconds kDefaultBackOff{300000};
    static constexpr std::chrono::milliseconds kLongestBackOff{6 * 3600 * 1000};

    // The client with its HTTP client on the service loop; reads its settings.
    explicit wanAddressClient(EventLoop& loop);
    virtual ~wanAddressClient();
    wanAddressClient(const wanAddressClient&) = delete;
    wanAddressClient& operator=(const wanAddressClient&) = delete;

    // True while a request to the directory or an address source is in flight.
    virtual bool IsBusy() const;
    // One refresh of the container's WAN address: the machine's own best
    // address first; when that is not routable and no request is in flight,
    // a query of the address sources. The container must outlive the query
    // (it owns this client).
    virtual void Refresh(serverContainer& container);

    const std::string& DirectoryUrl() const { return directoryUrl_; }
    void SetDirectoryUrl(std::string url) { directoryUrl_ = std::move(url); }
    const StringList& FallbackUrls() const { return fallbackUrls_; }
    void SetFallbackUrls(StringList urls) { fallbackUrls_ = std::move(urls); }
    // A source's first failure passes it over for this long; each further
    // failure in a row doubles it, up to kLongestBackOff.
    void SetBackOff(std::chrono::milliseconds first) { backOffFirst_ = first; }
    // Whether the source is being passed over now.
    bool IsBackedOff(const std::string& url) const;
    // The source asked start index modulo the number of sources first; the
    // next query draws a new one unless one is fixed here (-1: draw).
    void FixStartIndex(int32_t index) { fixedStart_ = index; }

    // A dotted IPv4 address (four decimal numbers 0 to 255) that can be
    // reached from the Internet: not in 0/8, 10/8, 100.64/10, 127/8,
    // 169.254/16, 172.16/12, 192.168/16 or 224/3.
    static bool IsPublicDottedIPv4(const std::string& text);

protected:
    // For stand-ins: a client that makes no requests.
    wanAddressClient();
    // Starts a query of the address sources.
    virtual void QueryWanAddress(serverContainer& container);

private:
    struct BackOff {
        int failures = 0;
        uint64_t until = 0;  // monotonic milliseconds
    };

    void OnUrlListDone(const HttpReply& reply);
    void AskSources();
    void AskNextSource();
    void OnWanAddressDone(const std::string& url, const HttpReply& reply);
    void TryNextIpGetterUrl(const std::string& url, bool timedOut);
    void MarkFailed(const std::string& url);
    void EndWithoutAnswer();
    void Accept(const std::string& address);
    void ReadSettings();

    std::unique_ptr<HttpClient> client_;
    serverContainer* container_ = nullptr;
    std::string directoryUrl_ = kDefaultDirectoryUrl;
    StringList fallbackUrls_;
    std::chrono::milliseconds backOffFirst_ = kDefaultBackOff;
    int32_t fixedStart_ = -1;
    int32_t startIndex_ = 0;
    std::vector<std::string> queue_;  // sources still to ask in this query
    bool lastFailureTimedOut_ = false;
    std::map<std::string, BackOff> backOff_;
};

}  // namespace tellar
