/*
 * Holds the name of one server and its domain list, which starts with "Default"; one mutex guards
 * the list, and readers get a copy they can walk while names are added.
 */
#include "engine/web/HttpServerPermissions.h"

namespace tellar {

httpServerPermissions::httpServerPermissions(std::string serverName) : serverName_(std::move(serverName)) {
    domains_.Add("Default");
}

void httpServerPermissions::LoadAll() {}

void httpServerPermissions::SaveAll() {}

void httpServerPermissions::SaveAndClear() { SaveAll(); }

StringList httpServerPermissions::GetDomainNames() const {
    std::lock_guard<std::mutex> guard(domainsLock_);
    return domains_;
}

void httpServerPermissions::AddDomainName(const std::string& domain) {
    std::lock_guard<std::mutex> guard(domainsLock_);
    domains_.Add(domain);
}

}  // namespace tellar
