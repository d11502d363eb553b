#include "platform/CountryLookup.h"

#include <arpa/inet.h>
#include <cstring>

#ifdef TELLAR_HAVE_GEOIP
#include <GeoIP.h>
#endif

namespace tellar {

namespace {

// A static inside the function is made at first use, so the setting also works when another static
// object asks for it before main.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

// Returns a reference to the shared string: hold FolderLock for as long as it is used.
std::string& FolderSetting() {
    static std::string folder = kDefaultCountryDataFolder;
    return folder;
}

// An empty folder becomes "/", the root.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// "::ffff:1.2.3.4" is the IPv4 address 1.2.3.4.
std::string UnmappedAddress(const std::string& address) {
    if (address.size() > 7 && strncasecmp(address.c_str(), "::ffff:", 7) == 0 &&
        address.find('.') != std::string::npos)
        return address.substr(7);
    return address;
}

#ifdef TELLAR_HAVE_GEOIP
class GeoIpCountryLookup : public CountryLookup {
public:
    explicit GeoIpCountryLookup(const std::string& folder) {
        std::string base = WithSlash(folder);
        // The memory cache flag loads the file whole, so lookups do not touch the disk. A file
        // that cannot be opened leaves a null pointer, and its address family then answers "-".
        v4_ = GeoIP_open((base + "GeoIP.dat").c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
        v6_ = GeoIP_open((base + "GeoIPv6.dat").c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    }
    ~GeoIpCountryLookup() override {
        if (v4_) GeoIP_delete(v4_);
        if (v6_) GeoIP_delete(v6_);
    }
    GeoIpCountryLookup(const GeoIpCountryLookup&) = delete;
    GeoIpCountryLookup& operator=(const GeoIpCountryLookup&) = delete;

    std::string LookUpFullName(const std::string& address) override {
        std::string text = UnmappedAddress(address);
        unsigned char buffer[16];
        const char* name = nullptr;
        // One lock for both databases: lookups on the same object run one after another.
        std::lock_guard<std::mutex> hold(lock_);
        // inet_pton serves as the test of the address family; its binary result is not used.
        if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
            if (v4_) name = GeoIP_country_name_by_addr(v4_, text.c_str());
        } else if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
            if (v6_) name = GeoIP_country_name_by_addr_v6(v6_, text.c_str());
        }
        return name && *name ? std::string(name) : std::string("-");
    }

    bool Opened() const { return v4_ != nullptr; }

private:
    std::mutex lock_;
    GeoIP* v4_ = nullptr;
    GeoIP* v6_ = nullptr;
};
#else
class NoCountryLookup : public CountryLookup {
public:
    std::string LookUpFullName(const std::string&) override { return "-"; }
};
#endif

}  // namespace

void SetCountryDataFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(FolderLock());
    FolderSetting() = folder.empty() ? std::string(kDefaultCountryDataFolder) : folder;
}

std::string CountryDataFolder() {
    // The copy is made before the lock is released, so the caller's text does not change under a
    // later SetCountryDataFolder.
    std::lock_guard<std::mutex> hold(FolderLock());
    return FolderSetting();
}

std::unique_ptr<CountryLookup> MakeCountryLookup(const std::string& dataFolder) {
#ifdef TELLAR_HAVE_GEOIP
    return std::make_unique<GeoIpCountryLookup>(dataFolder);
#else
    (void)dataFolder;
    return std::make_unique<NoCountryLookup>();
#endif
}

std::unique_ptr<CountryLookup> MakeCountryLookup() { return MakeCountryLookup(CountryDataFolder()); }

bool CountryDataAvailable(const std::string& dataFolder) {
#ifdef TELLAR_HAVE_GEOIP
    // Opens both files just to see whether it works and closes them on return, so this is no cheap
    // call.
    GeoIpCountryLookup lookup(dataFolder);
    return lookup.Opened();
#else
    (void)dataFolder;
    return false;
#endif
}

void TableCountryLookup::Set(const std::string& address, const std::string& country) {
    std::lock_guard<std::mutex> hold(lock_);
    table_[address] = country;
}

std::string TableCountryLookup::LookUpFullName(const std::string& address) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = table_.find(UnmappedAddress(address));
    // An entry with an empty country counts as unknown.
    return it == table_.end() || it->second.empty() ? std::string("-") : it->second;
}

}  // namespace tellar
