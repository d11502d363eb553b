// The web configuration of one HTTP server as the server container sees it:
// its domain names, loading, saving, and saving with unloading. Domains,
// accounts, folders and rights come with the full configuration; until then
// a server has its one domain "Default" and nothing to write.
#pragma once

#include <mutex>
#include <string>

#include "platform/StringList.h"

namespace tellar {

class httpServerPermissions {
public:
    explicit httpServerPermissions(std::string serverName);
    httpServerPermissions(const httpServerPermissions&) = delete;
    httpServerPermissions& operator=(const httpServerPermissions&) = delete;

    const std::string& ServerName() const { return serverName_; }

    void LoadAll();
    // Writes the whole configuration without unloading anything.
    void SaveAll();
    // Writes it, then unloads it (the server stops).
    void SaveAndClear();
    // A new list of the domain names in list order.
    StringList GetDomainNames() const;
    // Appends a domain (used by the administration commands that create one).
    void AddDomainName(const std::string& domain);

private:
    std::string serverName_;
    mutable std::mutex domainsLock_;
    StringList domains_;
};

}  // namespace tellar
