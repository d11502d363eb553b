// The three admission filters of an FTP server, applied to every new control
// connection before the banner: address patterns, countries and host-name
// masks, each with a mode (0: only what is listed is admitted; otherwise what
// is listed is refused). Kept in section "ServerData" of the server's
// settings file together with the server-wide "quotaChoice" switch.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CountryLookup.h"
#include "platform/StringList.h"

namespace tellar {

// "::ffff:1.2.3.4" (an IPv4 client on an IPv6 socket) as "1.2.3.4"; any
// other text unchanged.
std::string UnmappedAddress(const std::string& address);

// Address-pattern entries: four "."-separated fields, each a number pattern of
// up to three digits or "x" (one "x" stands for one digit, the field is taken
// as zero-padded on the left), or a range "low-high" of two such patterns.
// Ranges compare numbers: "10-20" covers 10 to 20, "12x-14x" 120 to 149.
bool IsValidIPFilterEntry(const std::string& entry);
// Whether the entry covers the dotted IPv4 address (mapped "::ffff:" forms
// count as IPv4). A missing field counts as "000"; a field that does not
// read as a pattern covers nothing.
bool IPFilterEntryCovers(const std::string& entry, const std::string& address);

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

class ftpAdmissionFilters {
public:
    using CountryLookupFactory = std::function<std::shared_ptr<CountryLookup>()>;

    explicit ftpAdmissionFilters(std::string serverName);
    virtual ~ftpAdmissionFilters() = default;

    // Address, then country, then host name; the first refusal ends it.
    bool IsConnectionAllowed(const std::string& address, const std::string& countryName, const std::string& hostName);
    bool IsAddressAllowed(const std::string& address);
    bool IsCountryAllowed(const std::string& countryName, const std::string& address);
    bool IsHostAllowed(const std::string& hostName);
    // The country of the address by the lookup object, "-" without one.
    std::string LookUpCountry(const std::string& address);

    // The lookup object is made by the factory when the store loads; the
    // default factory reads the GeoIP data of CountryDataFolder().
    void SetCountryLookupFactory(CountryLookupFactory factory);
    void CreateCountryLookup();

    // False for an empty or invalid entry; true for a valid one, whether it
    // was appended or an equal one (ignoring case) was already listed.
    bool AddIPEntry(const std::string& entry);
    void GetIPList(StringList& list) const;
    void ClearIPList();
    void SetIPListMode(int mode);
    int GetIPListMode() const;

    bool AddCountry(const std::string& countryName);
    void GetCountryList(StringList& list) const;
    void ClearCountryList();
    void SetCountryListMode(int mode);
    int GetCountryListMode() const;
    void SetCountryResolutionEnabled(bool enabled);
    bool GetCountryResolutionEnabled() const;

    // False for an empty mask or one already listed (ignoring case).
    bool AddDomain(const std::string& mask);
    void GetDomainList(StringList& list) const;
    void ClearDomainList();
    void SetDomainListMode(int mode);
    int GetDomainListMode() const;
    void SetReverseDNSCheckEnabled(bool enabled);
    bool GetReverseDNSCheckEnabled() const;

    // Uploads stored under names decorated with the uploader's account.
    void SetQuotaChoice(bool on);
    bool GetQuotaChoice() const;

    // Settings file, section "ServerData". Readers append (the lists are not
    // emptied first); writers delete the old data keys and write the lists.
    void ReadIPList();
    void ReadCountryList();
    void ReadDomainList();
    void WriteIPList();
    void WriteCountryList();
    void WriteDomainList();

private:
    struct FilterList {
        mutable std::mutex lock;
        StringList items;
        int mode = 1;
        int storedCount = 0;
    };
    void ReadList(FilterList& list, const char* modeKey, const char* countKey, const char* dataKey);
    void WriteList(FilterList& list, const char* modeKey, const char* countKey, const char* dataKey);

    std::string filterServerName_;
    FilterList ipList_;
    FilterList countryList_;
    FilterList domainList_;
    mutable std::mutex switchesLock_;
    bool countryResolutionEnabled_ = false;
    bool reverseDNSCheckEnabled_ = false;
    bool quotaChoice_ = false;
    mutable std::mutex lookupLock_;
    CountryLookupFactory lookupFactory_;
    std::shared_ptr<CountryLookup> countryLookup_;
};

}  // namespace tellar
