// Country of a client address: one interface, LookUpFullName(address) giving
// the country's full name or "-" when none is known. The engine's lookup reads
// the GeoLite country data through libGeoIP; tests give a table instead.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tellar {

class CountryLookup {
public:
    virtual ~CountryLookup() = default;
    // Never resolves host names: a text that is no IPv4 or IPv6 address gives "-".
    virtual std::string LookUpFullName(const std::string& address) = 0;
};

// Folder of the country data files "GeoIP.dat" and "GeoIPv6.dat".
inline constexpr const char* kDefaultCountryDataFolder = "/usr/share/GeoIP/";
// The folder new lookups read from (a setting; the default above until set).
void SetCountryDataFolder(const std::string& folder);
std::string CountryDataFolder();

// The lookup over libGeoIP; answers "-" for everything when the library or
// the data files are missing.
std::unique_ptr<CountryLookup> MakeCountryLookup(const std::string& dataFolder);
std::unique_ptr<CountryLookup> MakeCountryLookup();

// Whether libGeoIP could open the IPv4 data of the folder.
bool CountryDataAvailable(const std::string& dataFolder);

// A fixed table of address -> country name; addresses not in it give "-".
class TableCountryLookup : public CountryLookup {
public:
    TableCountryLookup() = default;
    explicit TableCountryLookup(std::map<std::string, std::string> table) : table_(std::move(table)) {}
    void Set(const std::string& address, const std::string& country);
    std::string LookUpFullName(const std::string& address) override;

private:
    std::mutex lock_;
    std::map<std::string, std::string> table_;
};

}  // namespace tellar
