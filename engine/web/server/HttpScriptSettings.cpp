// The script settings of one HTTP server: the CGI and extension-module
// time-outs, the interpreter rows and folder rows of both kinds, the lookups
// a request's script detection makes, and their keys in "HTTPServerData".
#include <algorithm>
#include <string_view>

#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::shared_mutex>;
// Every request asks whether its file is a script: readers share the lock.
using ReadLock = std::shared_lock<std::shared_mutex>;

constexpr const char* kSection = "HTTPServerData";

// The extensions part of a row (before its first "*") and what follows it.
std::string RowExtensions(const std::string& row) {
    const size_t star = row.find('*');
    return star == std::string::npos ? row : row.substr(0, star);
}

// The view points into the row's own text, so it is valid only while that row is unchanged. A row
// without "*" is given back whole; callers that need a real target test for the "*" themselves.
std::string_view RowTargetView(const std::string& row) {
    const size_t star = row.find('*');
    return star == std::string::npos ? std::string_view(row) : std::string_view(row).substr(star + 1);
}

std::string RowTarget(const std::string& row) { return std::string(RowTargetView(row)); }

bool RowNamesExtension(const std::string& row, std::string_view extension) {
    const size_t star = row.find('*');
    const std::string_view words = std::string_view(row).substr(0, star);
    size_t start = 0;
    while (start <= words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string_view::npos) end = words.size();
        // Two spaces in a row give an empty word (end == start), which is passed over; so an empty
        // extension matches no row.
        if (end > start && SameText(words.substr(start, end - start), extension)) return true;
        start = end + 1;
    }
    return false;
}

// A lone "/" is kept, so the root folder does not turn into an empty path.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether the folder holds the path, by whole components: "/a/cgi-bin" holds
// "/a/cgi-bin/" and "/a/cgi-bin/x/", not "/a/cgi-bin2/".
bool FolderHolds(std::string_view folder, std::string_view path) {
    std::string_view f = folder;
    while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
    if (f.empty()) return false;
    // The root needs its own case: the component test below would look for a "/" at position 1 and
    // so refuse "/a".
    if (f == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, f.size(), f) != 0) return false;
    // The text after the common start must be nothing or begin a new component; this is what keeps
    // "/a/cgi-bin2/" out of "/a/cgi-bin".
    return path.size() == f.size() || path[f.size()] == '/';
}

// The folder of a row with symbolic links resolved, "" when that is the
// folder as written (or it cannot be resolved).
std::string ResolvedRowFolder(const std::string& row) {
    const std::string folder = RowTarget(row);
    const std::string canonical = CanonicalPath(WithoutTrailingSlashes(folder));
    return canonical.empty() || canonical == folder ? std::string() : canonical;
}

// Gives exactly one entry for each row, "" included, because Executable pairs a row with its
// resolved folder by index.
std::vector<std::string> ResolvedRowFolders(const std::vector<std::string>& rows) {
    std::vector<std::string> resolved;
    resolved.reserve(rows.size());
    for (const std::string& row : rows) resolved.push_back(ResolvedRowFolder(row));
    return resolved;
}

// The first row that names the extension wins. The result is a view into the rows: a caller must
// copy it before it lets go of the lock or the snapshot that keeps them.
std::string_view Interpreter(const std::vector<std::string>& rows, std::string_view extension) {
    for (const std::string& row : rows) {
        if (row.find('*') == std::string::npos) continue;
        if (RowNamesExtension(row, extension)) return RowTargetView(row);
    }
    return {};
}

// The documents are canonical paths; a row may name its folder through a
// link, so its resolved folder counts as well.
bool Executable(const std::vector<std::string>& rows, const std::vector<std::string>& resolved,
                std::string_view folder, std::string_view extension) {
    if (extension.empty()) return false;
    for (size_t i = rows.size(); i-- > 0;) {
        const bool holds = FolderHolds(RowTargetView(rows[i]), folder) ||
                           (i < resolved.size() && !resolved[i].empty() && FolderHolds(resolved[i], folder));
        if (holds) return RowNamesExtension(rows[i], extension);
    }
    return false;
}

// The reverse of JoinRows: entry i of both lists comes from the same row. Rows without "*" are
// left out of both, so the lists stay in step. The entries are added to what the lists already
// hold.
void SplitRows(const std::vector<std::string>& rows, StringList& before, StringList& after) {
    for (const std::string& row : rows) {
        if (row.find('*') == std::string::npos) continue;
        before.Add(RowExtensions(row));
        after.Add(RowTarget(row));
    }
}

std::vector<std::string> JoinRows(const StringList& extensions, const StringList& targets) {
    std::vector<std::string> rows;
    // Pairs go as far as the shorter list; with three extensions and two targets, two rows are
    // made and the third extension is dropped.
    const size_t n = std::min(extensions.Count(), targets.Count());
    for (size_t i = 0; i < n; ++i) rows.push_back(extensions[i] + "*" + targets[i]);
    return rows;
}

// A missing key gives the default, and so does a stored zero or negative number.
int32_t ReadTimeout(TMemIniFile& ini, const char* key) {
    const int32_t seconds = ini.ReadInteger(kSection, key, httpServerPermissions::kDefaultScriptTimeout);
    return seconds > 0 ? seconds : httpServerPermissions::kDefaultScriptTimeout;
}

std::vector<std::string> ReadRows(TMemIniFile& ini, const std::string& stem) {
    std::vector<std::string> rows;
    const int count = ini.ReadInteger(kSection, stem + " Count", 0);
    // A row missing from the file is kept as "" so the others hold their positions; a zero or
    // negative count gives no rows.
    for (int i = 0; i < count; ++i) rows.push_back(ini.ReadString(kSection, stem + " " + std::to_string(i), ""));
    return rows;
}

// Keys are numbered from 0 up to the count. Rows left in the file from a longer list do no harm,
// since ReadRows stops at the count written here.
void WriteRows(TMemIniFile& ini, const std::string& stem, const std::vector<std::string>& rows) {
    ini.WriteString(kSection, stem + " Count", std::to_string(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) ini.WriteString(kSection, stem + " " + std::to_string(i), rows[i]);
}

// Every thread reads the rows again once a change is made (after the
// change's lock is let go: the object lives longer than the lock).
struct ScriptRowsChange {
    explicit ScriptRowsChange(threadSnapshot<httpServerPermissions::ScriptRows>& rows) : rows(rows) {}
    ~ScriptRowsChange() { rows.Changed(); }
    threadSnapshot<httpServerPermissions::ScriptRows>& rows;
};

// Negative seconds count as 0, so the conversion to unsigned cannot turn them into a huge wait; 60
// gives 60000.
uint32_t Milliseconds(int32_t seconds) { return static_cast<uint32_t>(std::max<int32_t>(seconds, 0)) * 1000u; }

}  // namespace

int32_t httpServerPermissions::GetCGITimeout() const {
    ReadLock hold(scriptLock_);
    return cgiTimeout_;
}

int32_t httpServerPermissions::GetISAPITimeout() const {
    ReadLock hold(scriptLock_);
    return isapiTimeout_;
}

// Stores the seconds as given and passes them on to the attached hosts under the same lock. A host
// attached at the same moment therefore gets this value either from the loop or from
// AttachCGIHost. The lock is taken here, so no caller may hold it already.
void httpServerPermissions::SetCGITimeout(int32_t seconds) {
    Lock hold(scriptLock_);
    cgiTimeout_ = seconds;
    for (TICSCGI* host : cgiHosts_) host->MaxCGIWait = Milliseconds(seconds);
}

void httpServerPermissions::SetISAPITimeout(int32_t seconds) {
    Lock hold(scriptLock_);
    isapiTimeout_ = seconds;
    for (extensionModuleHost* host : isapiHosts_) host->SetReadSocketTimeout(Milliseconds(seconds));
}

void httpServerPermissions::GetCGISettings(StringList& extensions, StringList& programs, StringList& folders,
                                           StringList& folderExtensions) const {
    Lock hold(scriptLock_);
    SplitRows(cgiRows_, extensions, programs);
    // A row begins with its extensions, so the extensions list goes first here, the other way
    // round from the parameter order.
    SplitRows(cgiFolderRows_, folderExtensions, folders);
}

void httpServerPermissions::SetCGISettings(const StringList& extensions, const StringList& programs,
                                           const StringList& folders, const StringList& folderExtensions) {
    // The rows are joined and their links resolved before the lock is taken, so requests that read
    // the settings do not wait for the file system. Rows and resolved folders are then replaced
    // together, as they are matched by index.
    auto rows = JoinRows(folderExtensions, folders);
    auto resolved = ResolvedRowFolders(rows);
    const ScriptRowsChange announce(scriptRows_);
    Lock hold(scriptLock_);
    cgiRows_ = JoinRows(extensions, programs);
    cgiFolderRows_ = std::move(rows);
    cgiFolderResolved_ = std::move(resolved);
}

void httpServerPermissions::GetISAPISettings(StringList& extensions, StringList& modules, StringList& folders,
                                             StringList& folderExtensions) const {
    Lock hold(scriptLock_);
    SplitRows(isapiRows_, extensions, modules);
    SplitRows(isapiFolderRows_, folderExtensions, folders);
}

void httpServerPermissions::SetISAPISettings(const StringList& extensions, const StringList& modules,
                                             const StringList& folders, const StringList& folderExtensions) {
    auto rows = JoinRows(folderExtensions, folders);
    auto resolved = ResolvedRowFolders(rows);
    const ScriptRowsChange announce(scriptRows_);
    Lock hold(scriptLock_);
    // Must come before isapiRows_ is replaced: the modules to unregister are read from the old
    // rows. The new ones are registered last.
    UnregisterModulesLocked();
    isapiRows_ = JoinRows(extensions, modules);
    isapiFolderRows_ = std::move(rows);
    isapiFolderResolved_ = std::move(resolved);
    RegisterModulesLocked(modules);
}

std::string httpServerPermissions::GetCGIInterpreter(const std::string& extension) const {
    ReadLock hold(scriptLock_);
    // Copied into a string while the lock is held; the view itself would point into rows that
    // another thread may replace.
    return std::string(Interpreter(cgiRows_, extension));
}

std::string httpServerPermissions::GetISAPIInterpreter(const std::string& extension) const {
    ReadLock hold(scriptLock_);
    return std::string(Interpreter(isapiRows_, extension));
}

bool httpServerPermissions::IsCGIExecutable(const std::string& folder, const std::string& extension) const {
    if (extension.empty()) return false;
    ReadLock hold(scriptLock_);
    return Executable(cgiFolderRows_, cgiFolderResolved_, folder, extension);
}

bool httpServerPermissions::IsISAPIExecutable(const std::string& folder, const std::string& extension) const {
    if (extension.empty()) return false;
    ReadLock hold(scriptLock_);
    return Executable(isapiFolderRows_, isapiFolderResolved_, folder, extension);
}

// The caller holds scriptLock_ for writing. To be called after each change of the folder rows that
// does not set the resolved lists itself, or Executable would pair rows with the folders of older
// ones.
void httpServerPermissions::ResolveFolderRowsLocked() {
    cgiFolderResolved_ = ResolvedRowFolders(cgiFolderRows_);
    isapiFolderResolved_ = ResolvedRowFolders(isapiFolderRows_);
}

// Tells how a file would run: 4 by a module folder, 5 by a module for its extension, 2 by a CGI
// folder, 3 by an interpreter, 0 not at all. The order of the tests settles conflicts, so an
// extension with both a module and an interpreter runs through the module. The module is filled in
// only for 5 and the interpreter only for 3. With the default rows, "a.pl" in the cgi-bin folder
// gives 2, and elsewhere 3 with "/usr/bin/perl".
int httpServerPermissions::ScriptKindOf(const std::string& physicalPath, std::string& interpreter,
                                        std::string& module) const {
    interpreter.clear();
    module.clear();
    if (physicalPath.empty() || physicalPath.back() == '/') return 0;
    const std::string_view path(physicalPath);
    const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
    const size_t dot = name.rfind('.');
    // A name without a dot has an empty extension, which none of the four tests accepts, so the
    // result is 0.
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const size_t slash = path.rfind('/');
    // The folder keeps its trailing "/"; FolderHolds takes it with or without one.
    const std::string_view folder = slash == std::string_view::npos ? path : path.substr(0, slash + 1);
    // The four tests on one consistent set of rows: the thread's snapshot.
    const ScriptRows& rows = scriptRows_.Read([this] {
        ReadLock hold(scriptLock_);
        // The values are placed by position, so their order must follow the order of the fields in
        // ScriptRows.
        return ScriptRows{cgiRows_, cgiFolderRows_, isapiRows_, isapiFolderRows_, cgiFolderResolved_,
                          isapiFolderResolved_};
    });
    if (Executable(rows.isapiFolders, rows.isapiResolved, folder, extension)) return 4;
    module = Interpreter(rows.isapi, extension);
    if (!module.empty()) return 5;
    if (Executable(rows.cgiFolders, rows.cgiResolved, folder, extension)) return 2;
    interpreter = Interpreter(rows.cgi, extension);
    return interpreter.empty() ? 0 : 3;
}

// With the script folder "/w/cgi-bin", the paths "/w" and "/w/cgi-bin" touch it whatever inside
// says, as they hold it or are it; "/w/cgi-bin/x" lies within it and counts only when inside is
// true.
bool httpServerPermissions::TouchesScriptFolder(const std::string& physicalPath, bool inside) const {
    const std::string path = WithoutTrailingSlashes(physicalPath);
    if (path.empty()) return false;
    auto touches = [&](const std::string& folder) {
        return !folder.empty() && (FolderHolds(path, WithoutTrailingSlashes(folder)) ||
                                   (inside && FolderHolds(folder, path)));
    };
    ReadLock hold(scriptLock_);
    for (const auto* rows : {&cgiFolderRows_, &isapiFolderRows_})
        for (const std::string& row : *rows)
            if (row.find('*') != std::string::npos && touches(RowTarget(row))) return true;
    // The resolved folders are tried too, so a script folder that its row names through a link is
    // also found under its real path.
    for (const auto* resolved : {&cgiFolderResolved_, &isapiFolderResolved_})
        for (const std::string& folder : *resolved)
            if (touches(folder)) return true;
    return false;
}

StringList httpServerPermissions::GetISAPIFilters() const {
    Lock hold(scriptLock_);
    return isapiFilters_;
}

// The caller holds scriptLock_ for writing. The rows are set whether or not the folders could be
// made.
void httpServerPermissions::ApplyDefaultScriptRows() {
    // The default folders are made one level deep; without their parent
    // nothing is made.
    const std::string root = ProgramFolder() + "PLRoot/";
    const std::string cgiFolder = root + "cgi-bin";
    const std::string moduleFolder = root + "isapi";
    if (!PathExists(cgiFolder)) MakeFolder(cgiFolder);
    if (!PathExists(moduleFolder)) MakeFolder(moduleFolder);
    cgiRows_ = {"php php3 php4*/usr/bin/php-cgi", "pl*/usr/bin/perl"};
    cgiFolderRows_ = {"cgi sh pl*" + cgiFolder};
    isapiFolderRows_ = {"so*" + moduleFolder};
    // Comes last, when the rows are set and the folders have been made, since links can be
    // resolved only in paths that exist.
    ResolveFolderRowsLocked();
}

// Without a settings file all values stay as they are. If "CGI/ISAPI Standard" is missing or not
// 0, the built-in rows and time-outs are used and the stored ones are not read;
// SaveCGIISAPISettings writes "0" there, so saved rows are read the next time.
void httpServerPermissions::LoadCGIISAPISettings() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    const ScriptRowsChange announce(scriptRows_);
    try {
        if (ini->ReadInteger(kSection, "CGI/ISAPI Standard", 1) != 0) {
            // Both setters take scriptLock_ themselves, so they must run before the lock below: a
            // shared_mutex may not be locked twice by one thread.
            SetCGITimeout(kDefaultScriptTimeout);
            SetISAPITimeout(kDefaultScriptTimeout);
            Lock hold(scriptLock_);
            ApplyDefaultScriptRows();
            return;
        }
        SetCGITimeout(ReadTimeout(*ini.get(), "CGI Timeout"));
        SetISAPITimeout(ReadTimeout(*ini.get(), "ISAPI Timeout"));
        Lock hold(scriptLock_);
        cgiRows_ = ReadRows(*ini.get(), "CGI Path");
        cgiFolderRows_ = ReadRows(*ini.get(), "CGIExecutable Path");
        // Done here as well as after the module folder rows: if one of the reads in between
        // throws, the CGI folder rows already have their matching resolved folders.
        ResolveFolderRowsLocked();
        // Has to run while isapiRows_ still holds the old rows, from which it takes the modules to
        // unregister.
        UnregisterModulesLocked();
        isapiRows_ = ReadRows(*ini.get(), "ISAPI Path");
        StringList modules;
        for (const std::string& row : isapiRows_)
            if (row.find('*') != std::string::npos) modules.Add(RowTarget(row));
        RegisterModulesLocked(modules);
        isapiFolderRows_ = ReadRows(*ini.get(), "ISAPIExecutable Path");
        ResolveFolderRowsLocked();
        isapiFilters_.SetCommaText(ini->ReadString(kSection, "ISAPI Filters", ""));
    } catch (const IniError&) {
        // What was read stays; the file is released.
    }
}

void httpServerPermissions::SaveCGIISAPISettings() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kSection, "CGI/ISAPI Standard", "0");
        // The time-outs are read through getters that take the lock for reading, so this has to be
        // finished before the lock for writing is taken below.
        ini->WriteString(kSection, "CGI Timeout", std::to_string(GetCGITimeout()));
        ini->WriteString(kSection, "ISAPI Timeout", std::to_string(GetISAPITimeout()));
        Lock hold(scriptLock_);
        WriteRows(*ini.get(), "CGI Path", cgiRows_);
        WriteRows(*ini.get(), "CGIExecutable Path", cgiFolderRows_);
        WriteRows(*ini.get(), "ISAPI Path", isapiRows_);
        WriteRows(*ini.get(), "ISAPIExecutable Path", isapiFolderRows_);
        ini->WriteString(kSection, "ISAPI Filters", isapiFilters_.CommaText());
        ini->UpdateFile();
    } catch (const IniError&) {
        // The file keeps its previous content; the next save tries again.
    }
}

// The caller holds scriptLock_ for writing. Each non-empty module is registered with every host
// attached at this moment; a host attached later gets none of them from AttachISAPIHost.
void httpServerPermissions::RegisterModulesLocked(const StringList& modules) {
    // Modules are loaded by full path: the process-wide current folder, which
    // every thread shares, is left alone.
    for (extensionModuleHost* host : isapiHosts_)
        for (const std::string& module : modules)
            if (!module.empty()) host->RegisterDLL(module);
}

// The caller holds scriptLock_ for writing. Works from isapiRows_, last row first, so modules
// registered from these rows go in the reverse order. Rows without "*" name no module and are
// passed over.
void httpServerPermissions::UnregisterModulesLocked() {
    for (extensionModuleHost* host : isapiHosts_)
        for (auto it = isapiRows_.rbegin(); it != isapiRows_.rend(); ++it)
            if (it->size() > 1 && it->find('*') != std::string::npos) host->UnRegisterDLL(RowTarget(*it));
}

// Takes the lock for callers that do not hold it; code that already does must use the Locked form.
// The rows themselves are not changed.
void httpServerPermissions::RegisterISAPIDLLs(const StringList& modules) {
    Lock hold(scriptLock_);
    RegisterModulesLocked(modules);
}

void httpServerPermissions::UnregisterISAPIDLLs() {
    Lock hold(scriptLock_);
    UnregisterModulesLocked();
}

void httpServerPermissions::ReleaseISAPIDLLs() { UnregisterISAPIDLLs(); }

// The list keeps a plain pointer and does not own the host, and SetCGITimeout writes through it;
// so a host must be detached before it is destroyed. Attaching twice keeps one entry but sets the
// current time-out again.
void httpServerPermissions::AttachCGIHost(TICSCGI* host) {
    if (!host) return;
    Lock hold(scriptLock_);
    if (std::find(cgiHosts_.begin(), cgiHosts_.end(), host) == cgiHosts_.end()) cgiHosts_.push_back(host);
    host->MaxCGIWait = Milliseconds(cgiTimeout_);
}

// A host that is not in the list, or null, changes nothing.
void httpServerPermissions::DetachCGIHost(TICSCGI* host) {
    Lock hold(scriptLock_);
    cgiHosts_.erase(std::remove(cgiHosts_.begin(), cgiHosts_.end(), host), cgiHosts_.end());
}

void httpServerPermissions::AttachISAPIHost(extensionModuleHost* host) {
    if (!host) return;
    Lock hold(scriptLock_);
    if (std::find(isapiHosts_.begin(), isapiHosts_.end(), host) == isapiHosts_.end()) isapiHosts_.push_back(host);
    // A new host takes over the current time-out at once; later changes reach it through
    // SetISAPITimeout.
    host->SetReadSocketTimeout(Milliseconds(isapiTimeout_));
}

// Removes only the pointer: modules registered with the host are not unregistered here, and later
// calls of UnregisterModulesLocked no longer reach it.
void httpServerPermissions::DetachISAPIHost(extensionModuleHost* host) {
    Lock hold(scriptLock_);
    isapiHosts_.erase(std::remove(isapiHosts_.begin(), isapiHosts_.end(), host), isapiHosts_.end());
}

}  // namespace tellar
