#include "engine/web/server/HttpServerPermissions.h"

#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;
// Every request looks its domain up: readers share the domain list's lock.
using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::lock_guard<std::shared_mutex>;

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
    Domain domain;
    {
        WriteLock hold(domainsLock_);
        if (!Append(domains_, domainName)) return false;
        domain = domains_.back();
    }
    domainsCopy_.Changed();
    if (loadNow) {
        domain->LoadAll();
        // The default folder comes with the protection "Default" gives it.
        const Domain model = GetDomain("Default");
        domain->CreateDefaultFolder(model.get());
    }
    return true;
}

void httpServerPermissions::RemoveDomain(const std::string& domainName) {
    Domain removed;
    {
        WriteLock hold(domainsLock_);
        for (auto it = domains_.begin(); it != domains_.end(); ++it)
            if (SameText((*it)->DomainName(), domainName)) {
                removed = *it;
                domains_.erase(it);
                break;
            }
    }
    if (removed) domainsCopy_.Changed();
    // Its settings and accounts are written and its log closed; its files
    // stay on disk for a domain of that name added later.
    if (removed) removed->SaveAndClear();
}

// Every request chooses its domain: from the thread's copy of the list.
const std::vector<httpServerPermissions::Domain>& httpServerPermissions::DomainsHere() const {
    return domainsCopy_.Read([this] { return Domains(); });
}

const httpServerPermissions::Domain* httpServerPermissions::GetDomainHere(const std::string& domainName) const {
    for (const Domain& d : DomainsHere())
        if (SameText(d->DomainName(), domainName)) return &d;
    return nullptr;
}

const httpServerPermissions::Domain* httpServerPermissions::FindDomainByHostHere(const std::string& host) const {
    for (const Domain& d : DomainsHere())
        if (MatchHostPattern(host, d->DomainName())) return &d;
    return nullptr;
}

httpServerPermissions::Domain httpServerPermissions::GetDomain(const std::string& domainName) const {
    const Domain* found = GetDomainHere(domainName);
    return found ? *found : nullptr;
}

httpServerPermissions::Domain httpServerPermissions::FindDomainByHost(const std::string& host) const {
    const Domain* found = FindDomainByHostHere(host);
    return found ? *found : nullptr;
}

StringList httpServerPermissions::GetDomainNames() const {
    ReadLock hold(domainsLock_);
    StringList names;
    for (const Domain& d : domains_) names.Add(d->DomainName());
    return names;
}

std::string httpServerPermissions::GetDomainHomeFolder(const std::string& domainName) const {
    Domain domain = GetDomain(domainName);
    return domain ? domain->GetHomeFolder() : std::string();
}

std::vector<httpServerPermissions::Domain> httpServerPermissions::Domains() const {
    ReadLock hold(domainsLock_);
    return domains_;
}

void httpServerPermissions::FlushDomainLogs() {
    for (const Domain& d : Domains()) d->FlushLogBatch();
}

std::string httpServerPermissions::DomainListSection() const {
    return SameText(serverName_, "Default") ? std::string("HTTPServerData") : "HTTPServerData-" + serverName_;
}

StringList httpServerPermissions::StoredDomainNames() const {
    StringList names;
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return names;
    const std::string section = DomainListSection();
    int count = ini->ReadInteger(section, "Domain Count", 0);
    for (int i = 0; i < count; ++i) {
        std::string key = "Domain" + std::to_string(i);
        if (!ini->ValueExists(section, key)) continue;
        names.Add(ini->ReadString(section, key, ""));
    }
    return names;
}

bool httpServerPermissions::Append(std::vector<Domain>& list, const std::string& domainName) {
    if (!IsValidDomainName(domainName)) return false;
    for (const Domain& d : list)
        if (SameText(d->DomainName(), domainName)) return false;
    auto domain = std::make_shared<httpDomainPermissions>(serverName_, domainName);
    domain->SetOwner(this);
    list.push_back(std::move(domain));
    return true;
}

std::vector<httpServerPermissions::Domain> httpServerPermissions::LoadDomainList() {
    std::vector<Domain> domains;
    for (const std::string& name : StoredDomainNames())
        if (!SameText(name, "Default")) Append(domains, name);
    // The default domain always exists, and comes last.
    Append(domains, "Default");
    return domains;
}

void httpServerPermissions::SaveDomainList() {
    std::vector<std::string> names;
    for (const Domain& d : Domains()) names.push_back(d->DomainName());
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    try {
        const std::string section = DomainListSection();
        ini->WriteString(section, "Domain Count", std::to_string(names.size()));
        for (size_t i = 0; i < names.size(); ++i) ini->WriteString(section, "Domain" + std::to_string(i), names[i]);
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
    CreateCountryLookup();
    LoadIPList();
    LoadCountryList();
    LoadDomainListFilter();
    // The domains are read and loaded in a list of their own, which then
    // takes the old list's place at once: a request or a save meanwhile sees
    // the old list or the loaded one, never a part of one.
    std::vector<Domain> loaded = LoadDomainList();
    for (const Domain& d : loaded) d->LoadAll(firstRun);
    {
        WriteLock hold(domainsLock_);
        domains_.swap(loaded);
    }
    domainsCopy_.Changed();
    LoadCGIISAPISettings();
    loaded_ = true;
}

void httpServerPermissions::SaveAll() {
    for (const Domain& d : Domains()) d->SaveAll();
    SaveDomainList();
    SaveIPList();
    SaveDomainListFilter();
    SaveCountryList();
    SaveCGIISAPISettings();
}

void httpServerPermissions::SaveAndClear() {
    SaveDomainList();
    for (const Domain& d : Domains()) d->SaveAndClear();
    SaveIPList();
    SaveCountryList();
    SaveDomainListFilter();
    SaveCGIISAPISettings();
    loaded_ = false;
}

}  // namespace tellar
