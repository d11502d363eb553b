// The dynamic-DNS client: keeps any number of host names pointed at the
// machine through two update services, service type 0 in the DynDNS style
// and type 1 in the No-IP style. A host follows the detected WAN address
// (auto-detect) or announces an address typed in by the administrator.
// Updates go out when the detected address changes, when a host's last
// update is 28 days old or more, after any failed attempt, and at once when
// a host's settings change. Every step and every service answer becomes a
// stamped status line of its host.
//
// Everything runs on the service loop. Requests never overlap: updates wait
// in a queue and each one ends (reply or failure handled) before the next
// host is looked at; a check asked for while another runs follows it.
//
// Settings: section "DynamicDNS" of the default server's settings file. The
// services' addresses and time-outs are settings of that section too (read,
// never written): "DynDNSUpdateURL" (scheme, host and optional port of the
// DynDNS-style service), "NoIPUpdateHost", "NoIPUpdatePort" and
// "NoIPFallbackPort" (the two ports the No-IP-style requests alternate
// between), "UpdateConnectTimeout" and "UpdateReceiveTimeout" (milliseconds).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/EventLoop.h"
#include "platform/StringList.h"

namespace tellar {

class HttpClient;
struct HttpReply;

class dynDNSInfo {
public:
    explicit dynDNSInfo(std::string hostName) : HostName(std::move(hostName)) {}

    std::string HostName;
    std::string UserName;
    std::string Password;  // plain in memory, scrambled in the file
    uint8_t ServiceType = 0;
    std::string ManualAddress;
    bool AutoDetect = false;
    StringList StatusLines;  // stamp + "*" + text, oldest first
    std::string StatusReadStamp = "0";
    TDateTime LastUpdate = 0;  // local date-time; 0 = never
};

class dynDNSInfoList {
public:
    static constexpr const char* kUserAgent = "Morvane Kavrin/Sundel";
    // Over TLS: this service takes the account as Basic authentication.
    static constexpr const char* kDefaultDynDnsUrl = "https://members.dyndns.org";
    static constexpr const char* kDefaultNoIpHost = "dynupdate.no-ip.com";
    static constexpr const char* kDefaultNoIpPort = "8245";
    static constexpr const char* kDefaultNoIpFallbackPort = "80";
    static constexpr size_t kMaxStatusLines = 1001;

    // Reads the settings; no host is in progress and no attempt has failed.
    explicit dynDNSInfoList(EventLoop& loop);
    // Saves the settings; a request in flight is abandoned.
    ~dynDNSInfoList();
    dynDNSInfoList(const dynDNSInfoList&) = delete;
    dynDNSInfoList& operator=(const dynDNSInfoList&) = delete;

    void LoadSettings();
    void SaveSettings();

    // The periodic check against the address now held.
    void CheckAll(const std::string& address);

    // Appends a new host; a name that is empty or holds a blank, a control
    // character, "," or a quote is refused (nothing happens).
    void AddDomain(const std::string& hostName);
    // Removes and frees the first host of that name. A request of that host
    // still in flight is credited to no host.
    void RemoveDomain(const std::string& hostName);
    // Stores the five values; updates the host at once when any differed.
    // Values holding a line break are refused (nothing is stored).
    void SetDomainParameters(const std::string& hostName, const std::string& userName,
                             const std::string& manualAddress, bool autoDetect,
                             const std::string& serviceType, const std::string& password);
    // One update of the host with the detected WAN address, or with its
    // manual address; queued behind a request in flight.
    void UpdateAutomatic(dynDNSInfo& host);
    void UpdateManual(dynDNSInfo& host);
    // Appends stamp + "*" + text to the host (null: dropped); a repeated
    // ">No change in DNS status" is not added twice in a row.
    void AddStatusLine(dynDNSInfo* host, const std::string& text);

    dynDNSInfo* FindDomain(const std::string& hostName) const;
    StringList GetDomainNames() const;
    std::string GetUserName(const std::string& hostName) const;
    std::string GetPassword(const std::string& hostName) const;
    std::string GetManualAddress(const std::string& hostName) const;
    std::string GetServiceType(const std::string& hostName) const;
    bool GetAutoDetect(const std::string& hostName) const;
    // Status texts newer than the read stamp as comma text; the read stamp
    // becomes now.
    std::string GetStatusSince(const std::string& hostName);
    void ResetStatusStamp(const std::string& hostName);

    // A request in flight, or updates waiting for one.
    bool IsBusy() const;
    size_t HostCount() const { return hosts_.size(); }
    const std::string& CurrentWanAddress() const { return currentWan_; }
    const std::string& PreviousWanAddress() const { return previousWan_; }
    const std::string& PortText() const { return portText_; }
    bool LastAttemptFailed() const { return lastAttemptFailed_; }
    // The checks asked for and the address of the last one.
    int CheckCount() const { return checks_; }
    const std::string& LastCheckedAddress() const { return lastChecked_; }

    // Service addresses (from the settings; tests set them here too).
    void SetDynDnsUrl(std::string url) { dynDnsUrl_ = std::move(url); }
    void SetNoIpHost(std::string host, std::string port, std::string fallbackPort);
    void SetTimeouts(int64_t connectMs, int64_t receiveMs);

private:
    struct Job {
        bool check = false;
        std::string address;  // check
        bool started = false;
        std::vector<std::weak_ptr<dynDNSInfo>> hosts;
        size_t next = 0;
        std::weak_ptr<dynDNSInfo> host;  // update
        bool automatic = false;
    };

    std::shared_ptr<dynDNSInfo> Shared(const dynDNSInfo* host) const;
    void Queue(dynDNSInfo& host, bool automatic);
    void Pump();
    bool CheckHost(dynDNSInfo& host);
    bool StartUpdate(dynDNSInfo& host, bool automatic);
    void OnUpdateDone(const HttpReply& reply);
    void JudgeDynDnsBody(dynDNSInfo* host, const std::string& body);
    void JudgeNoIpBody(dynDNSInfo* host, const std::string& body);
    void Succeeded(dynDNSInfo* host);
    void TogglePort();
    void ReadServiceSettings();

    std::vector<std::shared_ptr<dynDNSInfo>> hosts_;
    std::unique_ptr<HttpClient> client_;
    std::string currentWan_;
    std::string previousWan_;
    std::weak_ptr<dynDNSInfo> hostInProgress_;
    std::string portText_ = kDefaultNoIpPort;
    bool lastAttemptFailed_ = false;

    std::deque<Job> jobs_;
    uint8_t requestType_ = 0;
    std::string requestHost_;  // the service host named in failure lines
    std::string dynDnsUrl_ = kDefaultDynDnsUrl;
    std::string noIpHost_ = kDefaultNoIpHost;
    std::string noIpPort_ = kDefaultNoIpPort;
    std::string noIpFallbackPort_ = kDefaultNoIpFallbackPort;
    std::string lastChecked_;
    int checks_ = 0;
};

}  // namespace tellar
