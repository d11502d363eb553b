// The three admission filters of an FTP server, applied to every new control
// connection before the banner: address patterns, countries and host-name
// masks (the rules every server shares), all kept in section "ServerData" of
// the server's settings file together with the server-wide "quotaChoice"
// switch.
#pragma once

#include <string>

#include "engine/shared/AdmissionRules.h"

namespace tellar {

class ftpAdmissionFilters : public admissionRules {
public:
    explicit ftpAdmissionFilters(std::string serverName);

    bool IsAddressAllowed(const std::string& address) { return IsIPAllowed(address); }
    // False for an empty mask or one already listed (ignoring case).
    bool AddDomain(const std::string& mask) { return AddDomainListEntry(mask); }

    // Uploads stored under names decorated with the uploader's account.
    void SetQuotaChoice(bool on);
    bool GetQuotaChoice() const;

    // Settings file, section "ServerData". Readers append (the lists are not
    // emptied first); writers delete the old data keys and write the lists.
    void ReadIPList();
    void ReadCountryList() { LoadCountryList(); }
    void ReadDomainList() { LoadDomainListFilter(); }
    void WriteIPList();
    void WriteCountryList() { SaveCountryList(); }
    void WriteDomainList() { SaveDomainListFilter(); }

private:
    mutable std::mutex quotaLock_;
    bool quotaChoice_ = false;
};

}  // namespace tellar
