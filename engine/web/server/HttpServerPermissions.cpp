#include "engine/web/server/HttpServerPermissions.h"

#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The web side keeps every rule in "HTTPServerData". Host-name rules were
// once kept in "ServerData", which the server "Default" shares with the
// default FTP server: they are read from there only until the web side has
// written its own.
AdmissionKeys WebAdmissionKeys() {
    return AdmissionKeys{"HTTPServerData", "HTTPServerData", "HTTPServerData", "HTTPServerData", "ServerData",
                         &MatchHostPattern};
}

}  // namespace

httpServerPermissions::httpServerPermissions(std::string serverName)
    : admissionRules(serverName, true, WebAdmissionKeys()), serverName_(std::move(serverName)) {}

bool httpServerPermissions::AddDomain(const std::string& domainName, bool loadNow) {
    if (!IsValidDomainName(domainName)) return false;
    auto domain = std::make_shared<httpDomainPermissions>(serverName_, domainName);
    domain->SetOwner(this);
    {
        Lock hold(domainsLock_);
        for (const Domain& d : domains_)
            if (SameText(d->DomainName(), domainName)) return false;
        domains_.push_back(domain);
    }
    if (loadNow) {
        domain->LoadAll();
        domain->CreateDefaultFolder();
    }
    return true;
}

void httpServerPermissions::RemoveDomain(const std::string& domainName) {
    Domain removed;
    {
        Lock hold(domainsLock_);
        for (auto it = domains_.begin(); it != domains_.end(); ++it)
            if (SameText((*it)->DomainName(), domainName)) {
                removed = *it;
                domains_.erase(it);
                break;
            }
    }
    // Its settings and accounts are written and its log closed; its files
    // stay on disk for a domain of that name added later.
    if (removed) removed->SaveAndClear();
}

httpServerPermissions::Domain httpServerPermissions::GetDomain(const std::string& domainName) const {
    Lock hold(domainsLock_);
    for (const Domain& d : domains_)
        if (SameText(d->DomainName(), domainName)) return d;
    return nullptr;
}

httpServerPermissions::Domain httpServerPermissions::FindDomainByHost(const std::string& host) const {
    Lock hold(domainsLock_);
    for (const Domain& d : domains_)
        if (MatchHostPattern(host, d->DomainName())) return d;
    return nullptr;
}

StringList httpServerPermissions::GetDomainNames() const {
    Lock hold(domainsLock_);
    StringList names;
    for (const Domain& d : domains_) names.Add(d->DomainName());
    return names;
}

std::string httpServerPermissions::GetDomainHomeFolder(const std::string& domainName) const {
    Domain domain = GetDomain(domainName);
    return domain ? domain->GetHomeFolder() : std::string();
}

void httpServerPermissions::FlushDomainLogs() {
    std::vector<Domain> all;
    {
        Lock hold(domainsLock_);
        all = domains_;
    }
    for (const Domain& d : all) d->FlushLogBatch();
}

std::string httpServerPermissions::DomainListSection() const {
    return SameText(serverName_, "Default") ? std::string("HTTPServerData") : "HTTPServerData-" + serverName_;
}

void httpServerPermissions::LoadDomainList() {
    std::vector<std::string> stored;
    {
        IniHandle ini(OpenServerIni(serverName_, true, "Default"));
        if (ini) {
            const std::string section = DomainListSection();
            int count = ini->ReadInteger(section, "Domain Count", 0);
            for (int i = 0; i < count; ++i) {
                std::string key = "Domain" + std::to_string(i);
                if (!ini->ValueExists(section, key)) continue;
                stored.push_back(ini->ReadString(section, key, ""));
            }
        }
    }
    for (const std::string& name : stored)
        if (!SameText(name, "Default")) AddDomain(name, false);
    // The default domain always exists, and comes last.
    AddDomain("Default", false);
}

void httpServerPermissions::SaveDomainList() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    Lock hold(domainsLock_);
    try {
        const std::string section = DomainListSection();
        ini->WriteString(section, "Domain Count", std::to_string(domains_.size()));
        for (size_t i = 0; i < domains_.size(); ++i)
            ini->WriteString(section, "Domain" + std::to_string(i), domains_[i]->DomainName());
        ini->UpdateFile();
    } catch (const IniError&) {
        // The file keeps its previous content; the next save tries again.
    }
}

void httpServerPermissions::LoadAll(bool firstRun) {
    // A load starts from nothing, so a server loaded a second time does not
    // list its rules and domains twice.
    ClearIPList();
    ClearCountryList();
    ClearDomainList();
    {
        Lock hold(domainsLock_);
        domains_.clear();
    }
    CreateCountryLookup();
    LoadIPList();
    LoadCountryList();
    LoadDomainListFilter();
    LoadDomainList();
    {
        Lock hold(domainsLock_);
        for (const Domain& d : domains_) d->LoadAll(firstRun);
    }
    LoadCGIISAPISettings();
    loaded_ = true;
}

void httpServerPermissions::SaveAll() {
    {
        Lock hold(domainsLock_);
        for (const Domain& d : domains_) d->SaveAll();
    }
    SaveDomainList();
    SaveIPList();
    SaveDomainListFilter();
    SaveCountryList();
    SaveCGIISAPISettings();
}

void httpServerPermissions::SaveAndClear() {
    SaveDomainList();
    {
        Lock hold(domainsLock_);
        for (const Domain& d : domains_) d->SaveAndClear();
    }
    SaveIPList();
    SaveCountryList();
    SaveDomainListFilter();
    SaveCGIISAPISettings();
    loaded_ = false;
}

}  // namespace tellar
