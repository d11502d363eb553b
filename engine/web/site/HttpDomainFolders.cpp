// The web folders of a virtual domain: finding the folder that governs a
// path, the effective rights and the authorization check, the home folder
// and the alias table, and the folder records of the settings file.
#include <filesystem>
#include <system_error>

#include "common/SettingsFiles.h"
#include "common/SettingsValues.h"
#include "common/TextHelpers.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The full form of a folder path with its trailing "/".
std::string NormalFolder(const std::string& path) { return WithTrailingSlash(FullPath(path)); }

// The path with every symbolic link of its existing part resolved.
std::string CanonicalFolder(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    // The error form of the call does not throw. On failure the plain full path is used, so the
    // caller still gets a comparable path that ends with "/", only with its links unresolved.
    if (ec) return NormalFolder(path);
    // The tail that does not exist yet is kept as written: if /srv/www links to /data/web, then
    // /srv/www/new gives /data/web/new/.
    return WithTrailingSlash(canonical.string());
}

// The canonical form of a folder and the identity of the folder it names:
// the folder the written path leads to before and the entry of the resolved
// form after it was resolved must be one and the same folder (else none).
std::string ResolveFolder(const std::string& written, std::optional<EntryIdentity>& identity) {
    EntryIdentity before, after;
    // Read before the path is resolved, so that a link changed in between shows up as two
    // different folders below.
    const bool led = ReadEntryIdentity(written, true, before) == 0 && before.isFolder;
    std::string resolved = CanonicalFolder(written);
    identity.reset();
    // The resolved form should hold no more links, so an entry that is a link here means the disk
    // changed meanwhile. The identity then stays empty, while the resolved text is returned all
    // the same.
    if (led && ReadEntryIdentity(resolved, false, after) == 0 && !after.isLink && SameEntry(before, after))
        identity = after;
    return resolved;
}

// Puts a text of several lines into one settings value: "bob\r\nann" becomes "bob?|ann". Decoded
// turns it back, so the two must change together.
std::string Encoded(std::string text) {
    for (char& c : text) {
        if (c == '\r')
            c = '?';
        else if (c == '\n')
            c = '|';
    }
    return text;
}

// Turns each "|" and "?" into a line break character, wherever it came from. A folder path must
// therefore not contain them, which IsStorableWebFolderPath ensures.
std::string Decoded(std::string text) {
    for (char& c : text) {
        if (c == '|')
            c = '\n';
        else if (c == '?')
            c = '\r';
    }
    return text;
}

}  // namespace

// A path goes into a folder record and into the name of a settings section. "*" separates the
// fields of the record, "|" and "?" are what Encoded writes for line breaks, and "]" closes a
// section header, so a path with one of them would not read back as it was saved.
bool IsStorableWebFolderPath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_of("*|?]\r\n") == std::string::npos;
}

// --- The folder list ------------------------------------------------------------------

std::vector<httpDomainPermissions::Folder> httpDomainPermissions::FolderList() const {
    // The caller gets a copy of the list, so it can walk it without the lock while folders are
    // added or removed. The shared pointers keep a removed folder alive until the caller is done.
    Lock hold(foldersLock_);
    return folders_;
}

size_t httpDomainPermissions::GetFolderCount() const {
    Lock hold(foldersLock_);
    return folders_.size();
}

// The bounds test and the access share one lock, because the list may shrink after a caller asked
// for the count. An index past the end gives null.
httpDomainPermissions::Folder httpDomainPermissions::GetFolder(size_t index) const {
    Lock hold(foldersLock_);
    return index < folders_.size() ? folders_[index] : nullptr;
}

// Searches by the written path alone; links on disk are not followed, unlike in
// FindGoverningFolders. The normal form is written back into the caller's string, and
// SetHomeFolderFlag compares with it afterwards.
httpDomainPermissions::Folder httpDomainPermissions::FindFolder(std::string& path, bool walkUp) const {
    if (path.empty()) return nullptr;
    path = NormalFolder(path);
    const auto folders = FolderList();
    // With walkUp, each round tries the whole list against one level, so the deepest match is
    // found first. For /srv/web/a/ a folder /srv/web/ is returned before /srv/. The walk ends when
    // ParentFolder gives an empty string.
    for (std::string level = path; !level.empty(); level = ParentFolder(level)) {
        for (const auto& folder : folders)
            if (WithTrailingSlash(folder->GetPath()) == level) return folder;
        if (!walkUp) break;
    }
    return nullptr;
}

httpDomainPermissions::Folder httpDomainPermissions::FindFolder(const std::string& path, bool walkUp) const {
    // The overload above changes its argument, so it works on a copy here.
    std::string copy = path;
    return FindFolder(copy, walkUp);
}

// --- Resolved folders ----------------------------------------------------------------

std::shared_ptr<const httpDomainPermissions::ResolvedFolders> httpDomainPermissions::GetResolvedFolders() const {
    if (auto table = resolved_.load(std::memory_order_acquire)) return table;
    // Read before the folders and the home. If it were read after them, a change made in between
    // would go unnoticed and an outdated table would be kept.
    const uint64_t changes = FolderChangeCount();
    // Resolved outside the lock: links on disk can take a while to read.
    auto made = std::make_shared<ResolvedFolders>();
    // FolderList returns a copy, so foldersLock_ is free again while the disk is read.
    for (const auto& folder : FolderList()) {
        std::string written = WithTrailingSlash(folder->GetPath());
        std::optional<EntryIdentity> identity;
        std::string resolved = ResolveFolder(written, identity);
        made->folders.push_back({folder, std::move(written), std::move(resolved), identity});
    }
    const std::string home = GetHomeFolder();
    if (!home.empty()) {
        made->home = WithTrailingSlash(home);
        made->homeResolved = ResolveFolder(made->home, made->homeIdentity);
    }
    std::shared_ptr<const ResolvedFolders> table = std::move(made);
    Lock hold(resolvedLock_);
    // ForgetResolvedFolders raises the count and clears the table under the same lock, so no
    // change can slip between this test and the store. If the count moved, the table serves this
    // caller alone and the next call builds a new one.
    if (changes == folderChanges_.load(std::memory_order_relaxed)) resolved_.store(table, std::memory_order_release);
    return table;
}

// Must be called after the change to the folders or the home, not before it: a table built in
// between would hold the old state under the new count and be kept.
void httpDomainPermissions::ForgetResolvedFolders() {
    Lock hold(resolvedLock_);
    // The raised count makes a table that is being built right now fail its test in
    // GetResolvedFolders. Clearing the pointer alone would let that table be stored afterwards.
    folderChanges_.fetch_add(1, std::memory_order_release);
    resolved_.store(nullptr, std::memory_order_release);
}

httpDomainPermissions::GoverningFolders httpDomainPermissions::FindGoverningFolders(
    const std::string& canonicalFolder) const {
    if (canonicalFolder.empty()) return {};
    return FindGoverningFolders(*GetResolvedFolders(), canonicalFolder);
}

// Works on text only and expects a folder whose links are already resolved, as CanonicalFolder
// gives it. The result may name two different folders: the one that is exactly the target, and the
// nearest one at or above it.
httpDomainPermissions::GoverningFolders httpDomainPermissions::FindGoverningFolders(
    const ResolvedFolders& table, std::string_view canonicalFolder) {
    GoverningFolders found;
    if (canonicalFolder.empty()) return found;
    // The target is the folder with a trailing "/", compared without making
    // it: the folder's own characters, then the "/" it may lack.
    const std::string_view folder = canonicalFolder;
    // The size counts the "/" that may be missing: /srv/web has 8 characters and gives 9, the same
    // as /srv/web/.
    const size_t targetSize = folder.back() == '/' ? folder.size() : folder.size() + 1;
    auto targetStartsWith = [&](std::string_view form) {
        // With the target /srv/web the form /srv/ is a plain prefix. The form /srv/web/ is one
        // longer than the given text and is compared by its first 8 characters and its final "/".
        // The form /srv/web2/ has 10 characters and is turned down here.
        if (form.size() > targetSize) return false;
        if (form.size() <= folder.size()) return folder.starts_with(form);
        return form.back() == '/' && form.substr(0, folder.size()) == folder;  // the whole target
    };
    // Each folder answers for its path as written and for the folder it
    // resolves to on disk, so a folder given through a link names its target
    // and a link inside a folder that leads elsewhere is not covered by it.
    // The nearest is the longest such form at the start of the target (both
    // end with "/", so whole components); on a tie the earlier folder wins.
    size_t nearest = 0;
    for (const auto& entry : table.folders) {
        for (const std::string* form : {&entry.resolved, &entry.written}) {
            if (!found.exact && form->size() == targetSize && targetStartsWith(*form)) found.exact = entry.folder;
            // The strict comparison is what lets the earlier folder keep a tie; with ">=" the
            // later one would take over.
            if (form->size() > nearest && targetStartsWith(*form)) {
                nearest = form->size();
                found.nearest = entry.folder;
            }
        }
    }
    return found;
}

// Resolves the path on disk at each call. Callers with several questions about one path should
// keep the result and use the overloads that take GoverningFolders.
httpDomainPermissions::GoverningFolders httpDomainPermissions::GoverningFoldersOfPath(const std::string& path) const {
    if (path.empty()) return {};
    return FindGoverningFolders(CanonicalFolder(FullPath(path)));
}

httpDomainPermissions::Folder httpDomainPermissions::FindFolderForAccount(const std::string& path, bool walkUp,
                                                                         const std::string& account) const {
    // An unknown account gets no folder, so a null result does not tell whether the account or the
    // folder is missing.
    if (!FindAccount(account)) return nullptr;
    const auto found = GoverningFoldersOfPath(path);
    return walkUp ? found.nearest : found.exact;
}

// Adds a folder without touching the home, which TakeProtection relies on. Null means that the
// path is empty, cannot be stored or is already in the list.
httpDomainPermissions::Folder httpDomainPermissions::NewFolder(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string normal = NormalFolder(path);
    if (!IsStorableWebFolderPath(normal)) return nullptr;
    // The path is set before the folder joins the list, so another thread cannot find it half
    // made.
    auto folder = std::make_shared<httpPath>();
    folder->SetPath(normal);
    {
        // The search for a duplicate and the insertion share one lock; otherwise two threads could
        // both add the same path.
        Lock hold(foldersLock_);
        for (const auto& held : folders_)
            if (WithTrailingSlash(held->GetPath()) == normal) return nullptr;
        folders_.push_back(folder);
    }
    ForgetResolvedFolders();
    return folder;
}

httpDomainPermissions::Folder httpDomainPermissions::AddFolder(const std::string& path) {
    auto folder = NewFolder(path);
    if (!folder) return nullptr;
    // A domain with folders needs a home, so the first folder takes that role. A sole folder takes
    // it even if a home is set, since that home cannot be another folder of the list.
    if (GetHomeFolder().empty() || GetFolderCount() == 1) SetHomeFolder(folder->GetPath());
    return folder;
}

void httpDomainPermissions::RemoveFolder(const std::string& path) {
    // Only the trailing "/" is evened out here, where FindFolder makes the full path. The caller
    // has to pass the path as the folder holds it, for instance from GetFolders.
    const std::string wanted = WithTrailingSlash(path);
    std::string firstLeft;
    bool removed = false;
    {
        Lock hold(foldersLock_);
        for (auto it = folders_.begin(); it != folders_.end(); ++it)
            if (WithTrailingSlash((*it)->GetPath()) == wanted) {
                folders_.erase(it);
                removed = true;
                break;
            }
        // Taken under the same lock as the removal, so it is a folder that was really left. With
        // none left it stays empty, and the home below becomes empty too.
        if (!folders_.empty()) firstLeft = folders_.front()->GetPath();
    }
    if (!removed) return;
    ForgetResolvedFolders();
    // Runs outside the block above, so foldersLock_ is not held while the home and the resolved
    // table are changed.
    if (WithTrailingSlash(GetHomeFolder()) == wanted) SetHomeFolder(firstLeft);
}

// The name must belong to an account of the domain and the path must name the folder itself, not
// something inside it. The last argument of AddName picks the list: false for users, true for
// groups.
bool httpDomainPermissions::AddFolderUser(const std::string& path, const std::string& name) {
    if (!FindAccount(name)) return false;
    auto folder = FindFolder(path, false);
    return folder && folder->AddName(name, false);
}

bool httpDomainPermissions::AddFolderGroup(const std::string& path, const std::string& name) {
    if (!FindAccount(name)) return false;
    auto folder = FindFolder(path, false);
    return folder && folder->AddName(name, true);
}

void httpDomainPermissions::RemoveFolderUser(const std::string& path, const std::string& name) {
    if (auto folder = FindFolder(path, false)) folder->RemoveName(name, false);
}

void httpDomainPermissions::RemoveFolderGroup(const std::string& path, const std::string& name) {
    if (auto folder = FindFolder(path, false)) folder->RemoveName(name, true);
}

StringList httpDomainPermissions::GetFolders() const {
    StringList paths;
    for (const auto& folder : FolderList()) paths.Add(folder->GetPath());
    return paths;
}

// No value means that there is no such folder; an empty list means a folder with no users.
std::optional<StringList> httpDomainPermissions::GetFolderUsers(const std::string& path) const {
    auto folder = FindFolder(path, false);
    if (!folder) return std::nullopt;
    StringList names;
    names.SetText(folder->GetUsersText());
    return names;
}

std::optional<StringList> httpDomainPermissions::GetFolderGroups(const std::string& path) const {
    auto folder = FindFolder(path, false);
    if (!folder) return std::nullopt;
    StringList names;
    names.SetText(folder->GetGroupsText());
    return names;
}

// Changes a folder only if the path names it as written, while the getters below look for the
// governing folder, with links resolved.
void httpDomainPermissions::SetRequireAuthorization(const std::string& path, bool flag) {
    if (auto folder = FindFolder(path, false)) folder->SetRequireAuthorization(flag);
}

bool httpDomainPermissions::GetRequireAuthorization(const std::string& path) const {
    return GetRequireAuthorization(GoverningFoldersOfPath(path));
}

bool httpDomainPermissions::GetRequireAuthorization(const GoverningFolders& found) const {
    // False also when no folder governs the path. That does not open the path: CheckAuthorization
    // refuses it on its own.
    return found.nearest && found.nearest->GetRequireAuthorization();
}

bool httpDomainPermissions::IsHomeFolder(const std::string& path) const {
    auto folder = FindFolder(path, false);
    return folder && WithTrailingSlash(folder->GetPath()) == WithTrailingSlash(GetHomeFolder());
}

void httpDomainPermissions::SetHomeFolderFlag(const std::string& path, bool flag) {
    std::string normal = path;
    // This overload turns normal into the full form with its "/", which the comparison with the
    // home below needs.
    auto folder = FindFolder(normal, false);
    if (!folder) return;
    if (flag) {
        SetHomeFolder(folder->GetPath());
        return;
    }
    // Clearing the flag of a folder that is not the home changes nothing.
    if (WithTrailingSlash(GetHomeFolder()) != normal) return;
    const auto folders = FolderList();
    if (folders.empty()) return;
    // The role passes to the first folder, or to the last one if the first is giving it up. With a
    // single folder both are the same, so it stays the home.
    SetHomeFolder(folders.front() == folder ? folders.back()->GetPath() : folders.front()->GetPath());
}

bool httpDomainPermissions::HasFolder(const std::string& path, const std::string& account, bool walkUp) const {
    return FindFolderForAccount(path, walkUp, account) != nullptr;
}

// Serves callers that already hold the governing folders and spares them another look at the disk.
// The folder is tested first, so the account is looked up only when there is one.
bool httpDomainPermissions::HasFolder(const GoverningFolders& found, const std::string& account, bool walkUp) const {
    if (!(walkUp ? found.nearest : found.exact)) return false;
    return FindAccount(account) != nullptr;
}

bool httpDomainPermissions::CheckAuthorization(const std::string& user, const std::string& password,
                                               const std::string& path) const {
    return CheckAuthorization(user, password, GoverningFoldersOfPath(path));
}

// The user must be an account of the domain, guest included, and some folder must govern the path;
// otherwise the answer is no, whatever the password.
bool httpDomainPermissions::CheckAuthorization(const std::string& user, const std::string& password,
                                               const GoverningFolders& found) const {
    auto account = FindUser(user);
    if (!account) return false;
    const auto& folder = found.nearest;
    if (!folder) return false;
    const bool isGuest = SameText(user, kGuest);
    // A protected folder asks for two things: the user or the user's group is on its list, and the
    // password matches. Guest is refused even if it is listed.
    if (folder->GetRequireAuthorization()) {
        if (isGuest) return false;
        return folder->HasName(user, account->GetGroup()) && account->GetPassword() == password;
    }
    // In an open folder guest needs no password, but a named user still has to give the right one.
    return isGuest || account->GetPassword() == password;
}

std::optional<perDirectoryPermissions> httpDomainPermissions::GetVerifiedPermissions(const std::string& path,
                                                                                    const std::string& user) const {
    // Rights belong to folders, so a file is judged by the folder that holds it.
    return GetVerifiedPermissions(GoverningFoldersOfPath(FolderOfPath(path)), user);
}

// Checks no password: the caller must have verified the user, as GetPermissions does. No value
// means that no folder governs the path, the user is unknown, or neither the user nor the group
// has rights there.
std::optional<perDirectoryPermissions> httpDomainPermissions::GetVerifiedPermissions(const GoverningFolders& found,
                                                                                    const std::string& user) const {
    const auto& folder = found.nearest;
    if (!folder) return std::nullopt;
    // The thread's copies: the user's group without the account's lock.
    const CopiedAccount* account = FindCopied(ThreadCopy(0), user);
    if (!account && !FindCopied(ThreadCopy(1), user)) return std::nullopt;  // no account of the domain
    auto rights = folder->GetRights(user);
    std::optional<perDirectoryPermissions> groupRights;
    if (account) {
        const std::string& group = account->group;
        // The group counts only if the folder has an entry for it as a group. A user found only in
        // the second copy skips this step and gets no group rights.
        if (!group.empty() && folder->HasEntry(group, true)) groupRights = folder->GetRights(group);
    }
    // The two sets are added up: a user with List whose group has Upload gets both. A right
    // missing from the user's entry therefore does not take away what the group grants. A new
    // right needs its own line here.
    if (rights && groupRights) {
        rights->Mkdir |= groupRights->Mkdir;
        rights->Rmdir |= groupRights->Rmdir;
        rights->Upload |= groupRights->Upload;
        rights->Delete |= groupRights->Delete;
        rights->Download |= groupRights->Download;
        rights->Inherit |= groupRights->Inherit;
        rights->List |= groupRights->List;
        return rights;
    }
    return groupRights ? groupRights : rights;
}

std::optional<perDirectoryPermissions> httpDomainPermissions::GetPermissions(const std::string& path,
                                                                            const std::string& user,
                                                                            const std::string& password) const {
    // A failed check does not end in a refusal: the caller gets what guest may do in that folder.
    return GetVerifiedPermissions(path, VerifyAccount(user, password) ? user : std::string(kGuest));
}

// --- Aliases ----------------------------------------------------------------------------

std::vector<aliasData> httpDomainPermissions::BuildAliasList() const {
    std::vector<aliasData> aliases;
    const std::string home = GetHomeFolder();
    if (home.empty()) return aliases;
    for (const auto& folder : FolderList()) {
        const std::string path = folder->GetPath();
        // Folders inside the home are reached through the home itself, so only those outside it
        // need an alias. Without a home there is nothing to compare with and the list stays empty.
        if (IsInsideFolder(path, home)) continue;
        AppendAlias(aliases, path);
    }
    return aliases;
}

std::vector<aliasData> httpDomainPermissions::GetAliasList() const { return BuildAliasList(); }

std::string httpDomainPermissions::AliasToPhysicalPath(const std::string& alias, int32_t id) const {
    if (alias.empty()) return "";
    Lock hold(aliasLock_);
    // The table is built anew from the current folders at each call. The number and the name must
    // both match; an empty result means that there is no such alias.
    for (const auto& entry : BuildAliasList())
        if (entry.Id == id && SameText(entry.AliasName, alias)) return entry.PhysicalPath;
    return "";
}

// The path must lead to the folder itself, but links are resolved, so it may be written
// differently from the stored one. An entry that exists is left as it is, with its rights.
void httpDomainPermissions::AddFolderPermissionEntry(const std::string& path, const std::string& account,
                                                     bool isGroup) {
    auto folder = FindFolderForAccount(path, false, account);
    if (folder && !folder->FindEntry(account, isGroup)) folder->AddEntry(account, isGroup);
}

void httpDomainPermissions::SetFolderPermission(const std::string& path, const std::string& account, int right,
                                                bool value) {
    if (auto folder = FindFolderForAccount(path, false, account)) folder->SetRight(account, right, value);
}

// --- Records -------------------------------------------------------------------------------

httpDomainPermissions::PathData httpDomainPermissions::ParsePathData(const std::string& record) {
    PathData data;
    data.requireAuthorization = !record.empty() && record[0] == 'a';
    const size_t first = record.find('*');
    const size_t last = record.rfind('*');
    const std::string rest = record.size() > 2 ? record.substr(2) : std::string();
    if (first == std::string::npos) {
        data.path = rest;
        return data;
    }
    // The test keeps first - 2 from wrapping around when a star stands within the two leading
    // characters.
    data.path = first >= 2 ? record.substr(2, first - 2) : std::string();
    // With a single star first and last are equal: the users stay empty and the rest of the record
    // goes to the groups.
    if (last > first) data.usersText = record.substr(first + 1, last - first - 1);
    data.groupsText = record.substr(last + 1);
    return data;
}

// The order of the fields and the two leading characters are fixed by ParsePathData. The path
// itself holds no star, because NewFolder turns such paths down.
std::string httpDomainPermissions::FormatPathData(const httpPath& folder) {
    std::string record = folder.GetRequireAuthorization() ? "a" : "-";
    record += "-";
    record += folder.GetPath();
    record += "*";
    record += folder.GetUsersText();
    record += "*";
    record += folder.GetGroupsText();
    return record;
}

// Adds to the folders already held and does not clear them. Each record gives the folder first,
// then its lists, then the rights from the folder's section.
void httpDomainPermissions::LoadFolders(bool firstRun) {
    // A reload resolves the folders again: their links may lead elsewhere now.
    ForgetResolvedFolders();
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    const std::string section = SettingsSection();
    const int32_t count = ParseInt32Or(ini->ReadString(section, "PathsCount", "0"), 0);
    // A count that is missing or is not a number reads as 0, so it too leads to the default folder
    // on a first run.
    if (count == 0 && firstRun) CreateDefaultFolder();
    for (int32_t i = 0; i < count; ++i) {
        const std::string record = Decoded(ini->ReadString(section, "PathData" + std::to_string(i), ""));
        if (record.size() < 2) continue;  // names no folder
        const PathData data = ParsePathData(record);
        // The first folder added becomes the home for now; a home mark in the rights letters below
        // replaces it.
        auto folder = AddFolder(data.path);
        if (!folder) {
            SystemLog(LogLevel::Warning, "Web folders",
                      "domain " + domainName_ + ": folder record " + std::to_string(i) +
                          " names a folder the domain has or cannot hold; the records from it on are not read");
            break;
        }
        folder->SetRequireAuthorization(data.requireAuthorization);
        // A protected folder's record lists its users last to first; read
        // back in that order, so every save writes the same record again.
        if (data.requireAuthorization) {
            StringList users;
            users.SetText(data.usersText);
            std::string reversed;
            // The index is unsigned, so it is tested before it is lowered: 3 users are visited as
            // 2, 1, 0, and an empty list is not entered.
            for (size_t u = users.Count(); u-- > 0;) reversed += users[u] + "\r\n";
            folder->SetUsersText(reversed);
        } else {
            folder->SetUsersText(data.usersText);
        }
        folder->SetGroupsText(data.groupsText);
        const std::string path = folder->GetPath();
        // Sections named by the path alone are the older, shared form.
        std::string entries = FolderSection(path);
        // The folder's own section comes first, then one named by the path exactly as the record
        // has it, then one named by the normal path.
        if (!ini->SectionExists(entries)) entries = ini->SectionExists(data.path) ? data.path : path;
        const int32_t n = ParseInt32Or(ini->ReadString(entries, "UserCount", "0"), 0);
        for (int32_t j = 0; j < n; ++j) {
            const std::string key = ini->ReadString(entries, "User" + std::to_string(j), "");
            if (key.size() < 2) continue;
            // The last two characters tell the kind: "bob*u" is the user bob and "staff*g" the
            // group staff.
            const std::string name = key.substr(0, key.size() - 2);
            httpPath::Entry entry;
            if (key.back() == 'g') {
                if (!folder->FindEntry(name, true)) folder->AddEntry(name, true);
                entry = folder->FindEntry(name, true);
            } else {
                // Guest is not added from the file. Its letters take effect only if the folder
                // already has a guest entry.
                if (!SameText(name, kGuest) && !folder->FindEntry(name, false)) folder->AddEntry(name, false);
                entry = folder->FindEntry(name, false);
            }
            const std::string letters = ini->ReadString(entries, key, kDefaultPermissionLetters);
            if (entry) entry->ParseLetters(letters);
            // The eighth letter marks the home folder. If several folders carry the mark, the last
            // one read wins; shorter texts have no mark.
            if (letters.size() >= 8 && letters[7] == 'h') SetHomeFolder(path);
        }
    }
}

// Works on copies of the folder list and the home, so the count and the records agree even if a
// folder is added during the save.
void httpDomainPermissions::SaveFolders() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    const std::string section = SettingsSection();
    const auto folders = FolderList();
    const std::string home = WithTrailingSlash(GetHomeFolder());
    try {
        ini->WriteString(section, "PathsCount", std::to_string(folders.size()));
        for (size_t i = 0; i < folders.size(); ++i) {
            const auto& folder = folders[i];
            ini->WriteString(section, "PathData" + std::to_string(i), Encoded(FormatPathData(*folder)));
            const std::string path = folder->GetPath();
            const std::string entries = FolderSection(path);
            const auto list = folder->Entries();
            ini->WriteString(entries, "UserCount", std::to_string(list.size()));
            for (size_t j = 0; j < list.size(); ++j) {
                const auto& entry = list[j];
                const std::string key = entry->GetName() + (entry->IsGroup() ? "*g" : "*u");
                ini->WriteString(entries, "User" + std::to_string(j), key);
                // Two entries with the same name and kind share one key. Writing the rights of the
                // one FindEntry returns gives that key the same value each time.
                auto first = folder->FindEntry(entry->GetName(), entry->IsGroup());
                ini->WriteString(entries, key, (first ? first : entry)->FormatLetters(WithTrailingSlash(path) == home));
            }
        }
        // Inside the try block, so that a failed write of the file is caught like a failed value.
        ini->UpdateFile();
    } catch (const IniError&) {
        // The save ends here; the file keeps what it had on disk.
    }
}

// The model is optional; with one, its protection is carried over to the new folder. AddFolder
// comes first, because TakeProtection looks the folder up in this domain.
void httpDomainPermissions::CreateDefaultFolder(const httpDomainPermissions* model) {
    const std::string path = ExeFolder() + "PLRoot/";
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    auto folder = AddFolder(path);
    if (!folder) return;  // already a folder of the domain: left as it is
    folder->SetRequireAuthorization(false);
    folder->SetUsersText(kGuest);
    SetHomeFolder(path);
    if (model && model != this) TakeProtection(*model, path);
}

void httpDomainPermissions::TakeProtection(const httpDomainPermissions& model, const std::string& path) {
    // The model's accounts are not ours: a folder protected here lists
    // nobody, so it admits no one until one of our accounts is assigned.
    auto protect = [](httpPath& folder) {
        // A folder that is already protected keeps its own users and groups.
        if (folder.GetRequireAuthorization()) return;
        folder.SetRequireAuthorization(true);
        folder.SetUsersText("");
        folder.SetGroupsText("");
    };
    const std::string written = NormalFolder(path);
    const GoverningFolders governing = model.GoverningFoldersOfPath(written);
    // Covers a model that protects this path or a folder above it; the loop below finds only
    // folders at or under the path.
    if (model.GetRequireAuthorization(governing))
        if (auto own = FindFolder(written, false)) protect(*own);
    // Every protected folder of the model inside this one, by its written
    // path or by the folder it leads to on disk.
    const std::string resolved = CanonicalFolder(written);
    const auto table = model.GetResolvedFolders();
    for (const auto& entry : table->folders) {
        if (!entry.folder->GetRequireAuthorization()) continue;
        // All these forms end with "/", so a prefix covers whole components: /srv/web/ does not
        // take in /srv/web2/.
        if (!entry.written.starts_with(written) && !entry.resolved.starts_with(resolved)) continue;
        auto own = FindFolder(entry.written, false);
        // NewFolder rather than AddFolder, so that a folder added for its protection does not
        // become the home.
        if (!own) own = NewFolder(entry.written);
        if (own) protect(*own);
    }
}

// --- Domain fields -----------------------------------------------------------------------

// Every request reads the home folder and often the default pages: each
// thread keeps a copy, taken again when they changed.
const httpDomainPermissions::FieldsCopy& httpDomainPermissions::ThreadFields() const {
    thread_local FieldsCopy copy;
    const uint64_t now = fieldsVersion_.load(std::memory_order_acquire);
    // Both parts are needed: two domains may have reached the same version number, and the copy
    // must not pass from one to the other.
    if (copy.domain != instance_ || copy.version != now) {
        Lock hold(fieldsLock_);
        copy.homeFolder = homeFolder_;
        copy.defaultPages = defaultPages_;
        // The count read before the copy: a change made meanwhile is seen
        // by the next read.
        copy.version = now;
        copy.domain = instance_;
    }
    return copy;
}

std::string httpDomainPermissions::GetHomeFolder() const { return ThreadFields().homeFolder; }

// Returns the thread's copy itself to save making a string. Use it before the next call that may
// read the fields; to keep the value, take GetHomeFolder.
const std::string& httpDomainPermissions::HomeFolderHere() const { return ThreadFields().homeFolder; }

void httpDomainPermissions::SetHomeFolder(const std::string& path) {
    {
        Lock hold(fieldsLock_);
        homeFolder_ = path;
        // Raised under the lock that guards the copying, so a thread that sees the new number also
        // gets the new path.
        fieldsVersion_.fetch_add(1, std::memory_order_release);
    }
    // The resolved table contains the home as well, so it has to be built again, and only after
    // the new path is in place.
    ForgetResolvedFolders();
}

}  // namespace tellar
