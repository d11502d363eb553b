// The whole web configuration of one HTTP server: its virtual domains in
// their order (the one named "Default" always present, last after a load),
// the choice of domain by a request's Host text, the admission rules of its
// clients, the script settings (which files run as CGI programs, through an
// interpreter or as extension modules), and the loading and saving of all of
// it in the server's settings file. Worker threads, the listener threads, the administration server and
// the container call in at the same time; each field group has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/shared/AdmissionRules.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/StringList.h"

namespace tellar {

class TICSCGI;

// What the script settings need of a listener's extension-module host.
class extensionModuleHost {
public:
    virtual ~extensionModuleHost() = default;
    // Loads the module ahead of its first request (a full path).
    virtual void RegisterDLL(const std::string& path) = 0;
    // Unloads a module loaded before.
    virtual void UnRegisterDLL(const std::string& path) = 0;
    // How long a module's read from the client may wait.
    virtual void SetReadSocketTimeout(uint32_t milliseconds) = 0;
};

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
    // The same in the thread's copy of the list, without a copy of the
    // domain's pointer (none: null): valid until the next read of a
    // server's list on the calling thread.
    const Domain* FindDomainByHostHere(const std::string& host) const;
    const Domain* GetDomainHere(const std::string& domainName) const;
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
    // Loading gives new, unloaded domains of the stored list, "Default" last.
    std::vector<Domain> LoadDomainList();
    void SaveDomainList();
    std::string DomainListSection() const;

    // ---- script settings, under their own lock. Rows are extensions
    // (blank-separated, no ".") + "*" + program, module or folder.
    static constexpr int32_t kDefaultScriptTimeout = 15;
    int32_t GetCGITimeout() const;
    int32_t GetISAPITimeout() const;
    // Seconds; the attached CGI hosts wait that long for a run.
    void SetCGITimeout(int32_t seconds);
    // Seconds; the attached extension hosts' read time-out.
    void SetISAPITimeout(int32_t seconds);
    // Appends the parts of every row that holds a "*".
    void GetCGISettings(StringList& extensions, StringList& programs, StringList& folders,
                        StringList& folderExtensions) const;
    // Rows from the pairs both lists have (the shorter list decides).
    void SetCGISettings(const StringList& extensions, const StringList& programs, const StringList& folders,
                        const StringList& folderExtensions);
    void GetISAPISettings(StringList& extensions, StringList& modules, StringList& folders,
                          StringList& folderExtensions) const;
    // Unloads the modules of the current rows, replaces the rows, then loads
    // the given modules.
    void SetISAPISettings(const StringList& extensions, const StringList& modules, const StringList& folders,
                          const StringList& folderExtensions);
    // The program or module of the first row naming the extension (letter
    // case ignored); empty when none does.
    std::string GetCGIInterpreter(const std::string& extension) const;
    std::string GetISAPIInterpreter(const std::string& extension) const;
    // Whether files of that extension in that folder run directly: the last
    // row whose folder holds the path (whole components) decides. A row's
    // folder counts as written and as it resolved when the rows were set.
    bool IsCGIExecutable(const std::string& folder, const std::string& extension) const;
    bool IsISAPIExecutable(const std::string& folder, const std::string& extension) const;
    // The script kind of a file by the tests above, in their order (module
    // folder 4, module by extension 5, CGI folder 2, interpreter 3; 0 none),
    // with the module or interpreter it names.
    int ScriptKindOf(const std::string& physicalPath, std::string& interpreter, std::string& module) const;
    // Whether the canonical path is a CGI or module folder of a row or holds
    // one, or (inside) lies in one: whatever reaches such a place may run.
    // A row's folder counts as written and as it resolved.
    bool TouchesScriptFolder(const std::string& physicalPath, bool inside) const;
    StringList GetISAPIFilters() const;
    void LoadCGIISAPISettings();
    void SaveCGIISAPISettings();
    // Loads the modules into every attached extension host.
    void RegisterISAPIDLLs(const StringList& modules);
    // Unloads the modules of the rows (last row first).
    void UnregisterISAPIDLLs();
    void ReleaseISAPIDLLs();
    // A listener's hosts while it runs; detaching forgets only that host.
    void AttachCGIHost(TICSCGI* host);
    void DetachCGIHost(TICSCGI* host);
    void AttachISAPIHost(extensionModuleHost* host);
    void DetachISAPIHost(extensionModuleHost* host);

    // The rows a request's script detection reads, as one snapshot.
    struct ScriptRows {
        std::vector<std::string> cgi, cgiFolders, isapi, isapiFolders, cgiResolved, isapiResolved;
    };

private:
    // A copy of the list, for work on the domains outside the list's lock.
    std::vector<Domain> Domains() const;
    // The thread's copy of the list, taken again after a change of it; valid
    // until the next read of a server's list on the thread.
    const std::vector<Domain>& DomainsHere() const;
    // The names of the stored list, as they stand.
    StringList StoredDomainNames() const;
    // A new, unloaded domain at the end of the list; false (nothing added)
    // for a name that is no valid domain name or one the list has.
    bool Append(std::vector<Domain>& list, const std::string& domainName);
    void ApplyDefaultScriptRows();
    // Under the script settings lock, after the folder rows changed.
    void ResolveFolderRowsLocked();
    void RegisterModulesLocked(const StringList& modules);
    void UnregisterModulesLocked();

    mutable std::shared_mutex scriptLock_;
    int32_t cgiTimeout_ = kDefaultScriptTimeout;
    int32_t isapiTimeout_ = kDefaultScriptTimeout;
    std::vector<std::string> cgiRows_, cgiFolderRows_, isapiRows_, isapiFolderRows_;
    // Per folder row, its folder with symbolic links resolved ("" when that
    // is the folder as written), made whenever the folder rows change.
    std::vector<std::string> cgiFolderResolved_, isapiFolderResolved_;
    // Taken again by each thread after a change of the rows.
    threadSnapshot<ScriptRows> scriptRows_;
    StringList isapiFilters_;
    std::vector<TICSCGI*> cgiHosts_;
    std::vector<extensionModuleHost*> isapiHosts_;

    std::string serverName_;
    std::atomic<bool> loaded_{false};
    // Held only to read or change the list itself, never while calling into
    // a domain or opening a settings file.
    mutable std::shared_mutex domainsLock_;
    std::vector<Domain> domains_;
    threadSnapshot<std::vector<Domain>> domainsCopy_;
};

}  // namespace tellar
