// The whole web configuration of one HTTP server: its virtual domains in
// their order (the one named "Default" always present, last after a load),
// the choice of domain by a request's Host text, the admission rules of its
// clients, and the loading and saving of all of it in the server's settings
// file. Worker threads, the listener threads, the administration server and
// the container call in at the same time; each field group has its own lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/shared/AdmissionRules.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/StringList.h"

namespace tellar {

class httpServerPermissions : public admissionRules {
public:
    // Domains are shared with the requests that use them: one removed while a
    // request runs lives until that request lets it go.
    using Domain = std::shared_ptr<httpDomainPermissions>;

    explicit httpServerPermissions(std::string serverName);
    httpServerPermissions(const httpServerPermissions&) = delete;
    httpServerPermissions& operator=(const httpServerPermissions&) = delete;

    const std::string& ServerName() const { return serverName_; }

    // Appends a domain; with loadNow its files are read at once and it gets
    // its default folder. False (and nothing changes) for a name that is no
    // valid domain name or one already listed (letter case ignored).
    bool AddDomain(const std::string& domainName, bool loadNow);
    // Saves the domain and drops it from the list; its files stay on disk. A
    // name that no domain bears changes nothing.
    void RemoveDomain(const std::string& domainName);
    // The domain with that name (letter case ignored); null when none.
    Domain GetDomain(const std::string& domainName) const;
    // The first domain in list order whose name, as a host-name pattern,
    // matches the Host text (its port already dropped); null when none does.
    Domain FindDomainByHost(const std::string& host) const;
    // A new list of the domain names in list order.
    StringList GetDomainNames() const;
    // The physical folder "/" of the named domain maps to; empty when none.
    std::string GetDomainHomeFolder(const std::string& domainName) const;

    // Rules, then the domain list, then every domain; afterwards IsLoaded.
    // firstRun: the engine's first run (a domain without folders then gets
    // its default folder).
    void LoadAll(bool firstRun = false);
    // Writes everything without unloading anything.
    void SaveAll();
    // Writes the domain list, every domain and the rules, then unloads the
    // domains (they stay listed) and clears the loaded flag.
    void SaveAndClear();
    bool IsLoaded() const { return loaded_.load(); }
    // Writes the domains' waiting log lines (the housekeeping tick).
    void FlushDomainLogs();

    // The stored domain list: "Domain Count" and "Domain" + N in section
    // "HTTPServerData" (server "Default") or "HTTPServerData-" + server name.
    void LoadDomainList();
    void SaveDomainList();
    std::string DomainListSection() const;

private:
    std::string serverName_;
    std::atomic<bool> loaded_{false};
    mutable std::mutex domainsLock_;
    std::vector<Domain> domains_;
};

}  // namespace tellar
