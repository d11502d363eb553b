// The whole web configuration of one HTTP server: its virtual domains in
// their order (the one named "Default" always present, last after a load),
// the choice of domain by a request's Host text, the admission rules of its
// clients, and the loading and saving of all of it in the server's settings
// file. Worker threads, the listener threads, the administration server and
// the container call in at the same time; each field group has its own lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/shared/AdmissionRules.h"
#include "platform/StringList.h"

namespace tellar {

class httpServerPermissions : public admissionRules {
public:
    explicit httpServerPermissions(std::string serverName);
    httpServerPermissions(const httpServerPermissions&) = delete;
    httpServerPermissions& operator=(const httpServerPermissions&) = delete;

    const std::string& ServerName() const { return serverName_; }

    // Appends a domain; with loadNow its files are read at once. False (and
    // nothing changes) for a name that cannot be part of a file name or one
    // already listed (letter case ignored).
    bool AddDomain(const std::string& domainName, bool loadNow);
    // Saves the domain and drops it from the list; its files stay on disk. A
    // name that no domain bears changes nothing.
    void RemoveDomain(const std::string& domainName);
    // The listed name of the domain with that name (letter case ignored);
    // empty when there is none.
    std::string GetDomain(const std::string& domainName) const;
    // The first domain in list order whose name, as a host-name pattern,
    // matches the Host text (its port already dropped); empty when none does.
    std::string FindDomainByHost(const std::string& host) const;
    // A new list of the domain names in list order.
    StringList GetDomainNames() const;

    // Rules, then the domain list, then every domain; afterwards IsLoaded.
    void LoadAll();
    // Writes everything without unloading anything.
    void SaveAll();
    // Writes the domain list, every domain and the rules, then unloads the
    // domains (they stay listed) and clears the loaded flag.
    void SaveAndClear();
    bool IsLoaded() const { return loaded_.load(); }

    // The stored domain list: "Domain Count" and "Domain" + N in section
    // "HTTPServerData" (server "Default") or "HTTPServerData-" + server name.
    void LoadDomainList();
    void SaveDomainList();
    std::string DomainListSection() const;

private:
    std::string serverName_;
    std::atomic<bool> loaded_{false};
    mutable std::mutex domainsLock_;
    std::vector<std::string> domains_;
};

}  // namespace tellar
