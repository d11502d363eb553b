// The admission rules that FTP and HTTP servers share: address patterns,
// countries and host names, each with a list, a mode (0: only what is listed
// is admitted; otherwise what is listed is refused) and, for countries and
// host names, a switch. The rules live in the server's settings file; each
// kind of server says in which sections through AdmissionKeys.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/IPFilterPatterns.h"
#include "platform/CountryLookup.h"
#include "platform/StringList.h"

namespace tellar {

// The entry test and coverage of address rules: common/IPFilterPatterns.h.

// Host names for the host-name rules come from forward-confirmed reverse DNS:
// the name the peer's address gave counts only when one of the addresses that
// name resolves to is the peer's address. Otherwise the answer is an
// "Error : " text, which the rules treat as a failed lookup.
std::string ConfirmedHostName(const std::string& peerAddress, const std::string& reverseName,
                              const std::vector<std::string>& forwardAddresses);
// Whether two address texts name one address (IPv6 forms compared as numbers,
// mapped IPv4 as IPv4).
bool SameAddress(const std::string& a, const std::string& b);

// The lookups a host-name check needs; the server runtime supplies them.
class HostNameResolver {
public:
    virtual ~HostNameResolver() = default;
    // The name the address resolves to; empty when there is none.
    virtual std::string ReverseLookup(const std::string& address) = 0;
    // The addresses the name resolves to.
    virtual std::vector<std::string> ForwardLookup(const std::string& hostName) = 0;
};
// ConfirmedHostName over the resolver's answers.
std::string ResolveConfirmedHostName(const std::string& peerAddress, HostNameResolver& resolver);

// Host-name patterns of the web side, compared label by label from the right
// without regard to case: a label without "*" must equal the host's label; in
// a label with "*" the text before the first "*" must begin the host's label
// and each text after a "*" must end it ("*" alone matches any label, also an
// empty one). The pattern matches when it runs out of labels, whatever labels
// of the host remain; when the host runs out first, only "*" labels are left
// to pass. So "example.com" and "*.example.com" both match "example.com" and
// "shop.example.com", and neither matches "example.com:8080".
bool MatchHostPattern(std::string_view host, std::string_view pattern);

// Where a server keeps its rules. The keys themselves are the same for every
// server ("IPListMode", "IPListCount", "IPListData" + N, "CountryListMode",
// ..., "DomainListData" + N, "CountryResolutionEnabled",
// "ReverseDNSCheckEnabled"). When the host-name list's keys are missing from
// their section and a fallback section is named, the list is read from there
// (rules kept where an older layout put them); saving writes only to the own
// section.
struct AdmissionKeys {
    std::string addressSection;
    std::string countrySection;
    std::string hostSection;
    std::string hostSwitchSection;
    std::string hostFallbackSection;  // empty: none
    // How a host-name rule is matched against a host name.
    bool (*matchHost)(std::string_view host, std::string_view pattern) = nullptr;
};

class admissionRules {
public:
    using CountryLookupFactory = std::function<std::shared_ptr<CountryLookup>()>;

    // kind: whether the rules belong to an HTTP server (names its settings file).
    admissionRules(std::string serverName, bool http, AdmissionKeys keys);
    virtual ~admissionRules() = default;
    admissionRules(const admissionRules&) = delete;
    admissionRules& operator=(const admissionRules&) = delete;

    // Address, then country, then host name; the first refusal ends it.
    bool IsConnectionAllowed(const std::string& address, const std::string& countryName, const std::string& hostName);
    bool IsIPAllowed(const std::string& address);
    bool IsCountryAllowed(const std::string& countryName, const std::string& address);
    bool IsHostAllowed(const std::string& hostName);
    // The country of the address by the lookup object, "-" without one.
    std::string LookUpCountry(const std::string& address);

    // The lookup object is made by the factory when the rules load; the
    // default factory reads the GeoIP data of CountryDataFolder().
    void SetCountryLookupFactory(CountryLookupFactory factory);
    void CreateCountryLookup();

    // False for an empty or invalid entry; true for a valid one, whether it
    // was appended or an equal one (ignoring case) was already listed.
    bool AddIPEntry(const std::string& entry);
    // False for an invalid entry; otherwise every listed entry equal to it
    // (ignoring case) goes, and the answer is true.
    bool RemoveIPEntry(const std::string& entry);
    void GetIPList(StringList& list) const;
    void ClearIPList();
    void SetIPListMode(int mode);
    int GetIPListMode() const;

    // Appends the name as given (repeats included); false only for a text
    // that a settings file cannot hold.
    bool AddCountry(const std::string& countryName);
    void GetCountryList(StringList& list) const;
    void ClearCountryList();
    void SetCountryListMode(int mode);
    int GetCountryListMode() const;
    void SetCountryResolutionEnabled(bool enabled);
    bool GetCountryResolutionEnabled() const;

    // False for an empty pattern or one already listed (ignoring case).
    bool AddDomainListEntry(const std::string& pattern);
    void GetDomainList(StringList& list) const;
    void ClearDomainList();
    void SetDomainListMode(int mode);
    int GetDomainListMode() const;
    void SetReverseDNSCheckEnabled(bool enabled);
    bool GetReverseDNSCheckEnabled() const;

    // Settings file. Loading appends (the lists are not emptied first) and
    // skips entries whose data key is missing; saving deletes the data keys
    // the file held and writes the lists.
    void LoadIPList();
    void LoadCountryList();
    void LoadDomainListFilter();
    void SaveIPList();
    void SaveCountryList();
    void SaveDomainListFilter();

protected:
    const std::string& RulesServerName() const { return rulesServerName_; }
    bool RulesAreHttp() const { return rulesHttp_; }

private:
    struct RuleList {
        mutable std::mutex lock;
        StringList items;
        int mode = 1;
        int storedCount = 0;
        // Whether items is empty, set under the lock after each change: an
        // empty list admits everyone without the lock.
        std::atomic<bool> empty{true};
        // Under the lock: at the end of a change (also one left by an error).
        struct Changing {
            RuleList& list;
            ~Changing() { list.empty.store(list.items.Empty(), std::memory_order_release); }
        };
    };
    void LoadList(RuleList& list, const std::string& section, const char* modeKey, const char* countKey,
                  const char* dataKey, const std::string& fallbackSection);
    void SaveList(RuleList& list, const std::string& section, const char* modeKey, const char* countKey,
                  const char* dataKey);
    bool LoadSwitch(const std::string& section, const char* key);
    void SaveSwitch(const std::string& section, const char* key, bool on);

    std::string rulesServerName_;
    bool rulesHttp_;
    AdmissionKeys keys_;
    RuleList ipList_;
    RuleList countryList_;
    RuleList domainList_;
    // Read by every connection's admission: without a lock.
    std::atomic<bool> countryResolutionEnabled_{false};
    std::atomic<bool> reverseDNSCheckEnabled_{false};
    mutable std::mutex lookupLock_;
    CountryLookupFactory lookupFactory_;
    std::shared_ptr<CountryLookup> countryLookup_;
};

}  // namespace tellar
