/*
 * Holds one account of the store, a user or a group: its settings section, its folder file, the
 * rights on its folder entries, its home folder and the virtual folders worked out from them. Load
 * fixes name and kind, reads the folder file, then the settings; SaveAndFree writes them back or
 * deletes them and drops the entries. Home, group and alias rules go through the owning store,
 * where the group is looked up by name at each use. Plain fields, entry list, folder file and
 * alias building have separate locks, and the field lock is released before any call into the
 * store.
 */
#include "engine/ftp/accounts/FtpUserGroupPermissions.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/SettingsFiles.h"
#include "common/SettingsValues.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// An empty path becomes "/", so a search for "" looks for the root's entry.
void AddTrailingSlash(std::string& path) {
    if (path.empty() || path.back() != '/') path += '/';
}

// One level up: one trailing "/" dropped, then up to and including the last
// "/"; "" above the root.
std::string ParentLevel(std::string path) {
    // "/a/b/" gives "/a/", "/a/" gives "/" and "/" gives "", which ends the upward walk in
    // RightsAt.
    if (!path.empty() && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Indexed by IsGroup(), 0 for a user and 1 for a group. The texts are part of the file names on
// disk, so changing one leaves the existing folder files unread.
const char* const kFolderFileKinds[2] = {"user - ", "group - "};

}  // namespace

// Line breaks are refused because WriteFolderFile puts each entry on a line of its own; a break
// inside a path would split the entry at the next load.
bool IsStorableFolderPath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_of("*\r\n") == std::string::npos;
}

// The store is used without a null check throughout, so it must be there for as long as methods of
// the account are called.
ftpUserGroupPermissions::ftpUserGroupPermissions(ftpPermissions* owner) : owner_(owner) {}

ftpUserGroupPermissions::~ftpUserGroupPermissions() = default;

// --- Loading and saving ------------------------------------------------------

void ftpUserGroupPermissions::Load(const std::string& name, int kind) {
    {
        // Name and kind must be set before the two reads below: the folder file's name is built
        // from both, and the settings section is the name. The lock ends with this block because
        // the reads take it again through the getters.
        Lock hold(fieldsLock_);
        // A negative kind is the anonymous user, 0 an ordinary user, a positive one a group, whose
        // number is kept in isGroup_.
        anonymous_ = kind < 0;
        isGroup_ = kind > 0 ? kind : 0;
        name_ = name;
    }
    // Folders come before settings because a group with no stored home takes its first folder
    // entry as home, which SetHomeFolder can only find once the entries are loaded.
    ReadFolderFile();
    ReadSettings();
}

void ftpUserGroupPermissions::ReadSettings() {
    // The position of a key is its index in raw below, so raw[0] is "Group" and raw[9] "Maximum
    // Quota". A key inserted in the middle shifts every index after it.
    static const char* const keys[] = {"Group",        "Home Directory",          "Password",
                                       "UD Ratio",     "Max Account Connections", "Max IP Connections",
                                       "Idle Timeout", "Change Password Enabled", "Usage Quota",
                                       "Maximum Quota", "Max Download Rate",      "Max Upload Rate"};
    constexpr size_t kKeys = sizeof keys / sizeof keys[0];
    // A missing key stays without a value and gets its default where it is applied, for example
    // "300" for the idle timeout.
    std::optional<std::string> raw[kKeys];
    const std::string section = GetName();
    {
        IniHandle ini(OpenAccountsIni(owner_->ServerName(), false, "Default"));
        // Without an ini nothing is applied and the fields keep what they held.
        if (!ini) return;
        for (size_t k = 0; k < kKeys; ++k)
            if (ini->ValueExists(section, keys[k])) raw[k] = ini->ReadString(section, keys[k], "");
    }
    // Applied in reading order, outside the settings lock (the group and home
    // rules look into the store).
    SetGroup(raw[0].value_or(""));
    SetHomeFolder(raw[1].value_or(""));
    // The same function runs here and in WriteSettings, so the stored text turns back into the
    // password only while ScramblePassword is its own inverse. A result that SetPassword refuses
    // leaves the previous password in place.
    SetPassword(ScramblePassword(raw[2].value_or("")));
    // A value that is not a number keeps that key's previous value; the keys
    // after it are still read, so one typing error does not drop the
    // account's quota or limits, nor lose them at the next save.
    auto refused = [&](size_t k) {
        SystemLog(LogLevel::Warning, "FTP accounts",
                  "account " + section + ": \"" + keys[k] + "\" is not a number (" + raw[k].value_or("") +
                      "); the value stays as it was");
    };
    if (auto ratio = ParseRatio(raw[3].value_or("0")))
        SetUDRatio(*ratio);
    else
        refused(3);
    // The whole-number settings from here to the password switch name a fallback in the call, 0 or
    // 300, instead of going through refused.
    SetMaxAccountConnections(ParseInt32Or(raw[4].value_or("0"), 0));
    SetMaxIPConnections(ParseInt32Or(raw[5].value_or("0"), 0));
    SetIdleTimeout(ParseInt32Or(raw[6].value_or("300"), 300));
    // Any number other than 0 switches this on; it is saved again as "1".
    SetChangePasswordEnabled(ParseInt32Or(raw[7].value_or("0"), 0) != 0);
    if (auto usage = ParseWholeBytes(raw[8].value_or("0")))
        SetUsage(*usage);
    else
        refused(8);
    if (auto maximum = ParseWholeBytes(raw[9].value_or("0")))
        SetMaximumQuota(*maximum);
    else
        refused(9);
    if (auto download = ParseWholeBytes(raw[10].value_or("0")))
        SetMaxDownloadRate(*download);
    else
        refused(10);
    if (auto upload = ParseWholeBytes(raw[11].value_or("0")))
        SetMaxUploadRate(*upload);
    else
        refused(11);
}

// All values are copied under one hold of fieldsLock_, so the section shows a single moment of the
// account. The writing comes after the lock is released, so file work does not hold up threads
// that read the fields.
void ftpUserGroupPermissions::WriteSettings() {
    std::string section, home, group, password;
    std::string ratio, maxAccount, maxIP, idle, usage, maximum, download, upload, changePassword;
    {
        Lock hold(fieldsLock_);
        section = name_;
        home = homeFolder_;
        group = isGroup_ ? std::string() : groupName_;
        password = ScramblePassword(password_);
        ratio = FormatDouble(udRatio_);
        maxAccount = std::to_string(maxAccountConnections_);
        maxIP = std::to_string(maxIPConnections_);
        idle = std::to_string(idleTimeout_);
        usage = std::to_string(usage_);
        maximum = std::to_string(maximumQuota_);
        download = std::to_string(maxDownloadRate_);
        upload = std::to_string(maxUploadRate_);
        changePassword = changePasswordEnabled_ ? "1" : "0";
    }
    IniHandle ini(OpenAccountsIni(owner_->ServerName(), false, "Default"));
    // The settings are then skipped without an error, and SaveAndFree goes on to the folder file.
    if (!ini) return;
    try {
        ini->WriteString(section, "Home Directory", home);
        ini->WriteString(section, "Group", group);
        ini->WriteString(section, "Password", password);
        ini->WriteString(section, "UD Ratio", ratio);
        ini->WriteString(section, "Max Account Connections", maxAccount);
        ini->WriteString(section, "Max IP Connections", maxIP);
        ini->WriteString(section, "Idle Timeout", idle);
        ini->WriteString(section, "Usage Quota", usage);
        ini->WriteString(section, "Maximum Quota", maximum);
        ini->WriteString(section, "Max Download Rate", download);
        ini->WriteString(section, "Max Upload Rate", upload);
        ini->WriteString(section, "Change Password Enabled", changePassword);
        ini->UpdateFile();
    } catch (const IniError&) {
        // The section stays as far as it was written; the next save retries.
    }
}

void ftpUserGroupPermissions::SaveAndFree() {
    // This also runs for an account marked for purge; its section is erased again by
    // DeleteStoredData just below.
    WriteSettings();
    try {
        if (GetPurge())
            DeleteStoredData();
        else
            WriteFolderFile();
    } catch (...) {
        // The entries are dropped on the failing path too, so the account ends up without folders
        // whether or not its file was written. The error then goes on to the caller.
        ClearFolders();
        throw;
    }
    ClearFolders();
}

// Only the list's own references go; an entry that another thread still holds lives on through its
// shared_ptr.
void ftpUserGroupPermissions::ClearFolders() {
    Lock hold(foldersLock_);
    while (!folders_.empty()) folders_.pop_back();
}

void ftpUserGroupPermissions::DeleteStoredData() {
    {
        Lock fileHold(folderFileLock_);
        RemoveFile(FolderFilePath());
        // Forgets the state of the removed file, so that a later WriteFolderFile does not take its
        // text for unchanged and leave the file missing.
        folderFileState_ = KnownFileState{};
    }
    TMemIniFile* ini = OpenAccountsIni(owner_->ServerName(), false, "Default");
    if (ini) EraseIniSection(GetName(), ini);
}

// User "bob" on "Default" gives "user - bob.fcf"; group "staff" on a server "Main" gives "FTP -
// group - Main - staff.fcf".
std::string ftpUserGroupPermissions::FolderFileName() const {
    const std::string& server = owner_->ServerName();
    const char* kind = kFolderFileKinds[IsGroup() ? 1 : 0];
    if (SameText(server, "Default")) return std::string(kind) + GetName() + ".fcf";
    return std::string("FTP - ") + kind + server + " - " + GetName() + ".fcf";
}

std::string ftpUserGroupPermissions::FolderFilePath() const { return ExeFolder() + FolderFileName(); }

void ftpUserGroupPermissions::ReadFolderFile() {
    // The file lock is taken before the list lock here and in WriteFolderFile. Keep that order:
    // taking them the other way round elsewhere could deadlock.
    Lock fileHold(folderFileLock_);
    std::string text;
    // A folder file that cannot be read, as for a new account, leaves the entries as they are.
    if (ReadWholeFile(FolderFilePath(), text) != 0) return;
    // Remembering the text just read lets a save with no changes skip the write.
    RememberFileState(FolderFilePath(), text, folderFileState_);
    StringList lines;
    lines.SetText(text);
    // The list is not emptied first: lines are merged into the entries already held.
    Lock hold(foldersLock_);
    for (const std::string& line : lines) {
        auto entry = std::make_shared<ftpPath>();
        entry->FromLine(line);
        if (entry->GetPath().empty()) continue;  // a line without a folder names nothing
        // Compared with a final slash, so "/data" and "/data/" are one folder and leave one entry.
        std::string key = WithTrailingSlash(entry->GetPath());
        bool replaced = false;
        for (auto& held : folders_)
            if (WithTrailingSlash(held->GetPath()) == key) {
                held = entry;  // the later line wins, in the earlier one's place
                replaced = true;
                break;
            }
        if (!replaced) folders_.push_back(std::move(entry));
    }
}

void ftpUserGroupPermissions::WriteFolderFile() {
    Lock fileHold(folderFileLock_);
    std::string text;
    for (const auto& entry : FolderEntries()) {
        text += entry->ToLine();
        text += "\r\n";
    }
    // Written only when it changed since it was read or last written.
    int err = WriteFileIfChanged(FolderFilePath(), text, 0600, folderFileState_);
    // This error reaches the caller, while WriteSettings swallows its IniError.
    if (err != 0)
        throw FtpAccountFileError("cannot write " + FolderFilePath() + ": " + std::error_code(err, std::generic_category()).message());
}

// --- Folder entries ----------------------------------------------------------

std::shared_ptr<ftpPath> ftpUserGroupPermissions::FindFolderEntry(std::string& path) {
    // The slash is added to the caller's own text, which then has the form the entries are
    // compared in.
    AddTrailingSlash(path);
    // Three dots in a row anywhere in the path, even inside a name as in "/data/old.../", match no
    // entry. RightsAt passes over such levels by the same test.
    if (path.find("...") != std::string::npos) return nullptr;
    for (const auto& entry : FolderEntries())
        if (entry->EnsureTrailingSeparatorInPath() == path) return entry;
    return nullptr;
}

std::shared_ptr<ftpPath> ftpUserGroupPermissions::FindFolderEntry(const std::string& path) {
    std::string copy = path;
    return FindFolderEntry(copy);
}

// Does not look for an entry of the same folder; Grant searches first and calls this only when
// there is none. A path that cannot be stored gives null.
std::shared_ptr<ftpPath> ftpUserGroupPermissions::AddFolderEntry(const std::string& path) {
    if (!IsStorableFolderPath(path)) return nullptr;
    auto entry = std::make_shared<ftpPath>();
    std::string stored = WithTrailingSlash(path);
    entry->SetPath(stored);
    {
        // The list lock ends before the home rule runs, because that rule may look up the group in
        // the store.
        Lock hold(foldersLock_);
        folders_.push_back(entry);
    }
    ApplyNewFolderHomeRule(stored);
    return entry;
}

// The path must be exactly as the entry holds it, final slash included; none is added here, unlike
// in FindFolderEntry.
void ftpUserGroupPermissions::RemoveFolderEntry(const std::string& path) {
    {
        Lock hold(foldersLock_);
        for (auto it = folders_.begin(); it != folders_.end(); ++it)
            if ((*it)->GetPath() == path) {
                folders_.erase(it);
                break;
            }
    }
    // Must follow the erase, so that the first entry still left, and not the removed one, becomes
    // the home.
    ApplyRemovedFolderHomeRule(path);
}

size_t ftpUserGroupPermissions::FolderCount() const {
    Lock hold(foldersLock_);
    return folders_.size();
}

std::shared_ptr<ftpPath> ftpUserGroupPermissions::FolderAt(size_t index) const {
    Lock hold(foldersLock_);
    // Size check and access share one lock, so a list that shrinks meanwhile gives null and not a
    // bad index.
    return index < folders_.size() ? folders_[index] : nullptr;
}

std::vector<std::shared_ptr<ftpPath>> ftpUserGroupPermissions::FolderEntries() const {
    Lock hold(foldersLock_);
    // The list is copied but the entries are shared: callers can loop without the lock, and flag
    // changes still reach the stored entries.
    return folders_;
}

StringList ftpUserGroupPermissions::GetFolderPaths() const {
    StringList paths;
    for (const auto& entry : FolderEntries()) paths.Add(entry->GetPath());
    return paths;
}

bool ftpUserGroupPermissions::HasFolder(const std::string& path) { return FindFolderEntry(path) != nullptr; }

bool ftpUserGroupPermissions::GetFolderInherit(const std::string& path) {
    auto entry = FindFolderEntry(path);
    return entry && entry->GetFlag(FtpFlag::Inherit);
}

// --- Rights --------------------------------------------------------------------

bool ftpUserGroupPermissions::HasRight(const std::string& path, const std::string& key, bool ancestorStep) {
    // An unknown key gives false before the disk is touched.
    auto flag = FlagOfRightKey(key);
    return flag && HasRightIn(RightsAt(path, ancestorStep), *flag);
}

// The nearest matching entry decides alone; rights of several levels are not added up. For
// /srv/pub/in/ with Get on /srv/pub/ and Put on /srv/, both with Inherit, the walk stops at
// /srv/pub/ and the answer is Get only.
FtpRights ftpUserGroupPermissions::RightsAt(const std::string& path, bool ancestorStep) {
    if (path.empty()) return 0;
    std::error_code ec;
    // Resolves links and "..", so the walk climbs the real folder tree. A missing path or one that
    // is not a folder has no rights.
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_directory(canonical, ec) || ec) return 0;
    std::string level = WithTrailingSlash(canonical.string());

    // Each entry answers for its folder as written and for the folder it
    // resolves to on disk, so a granted link names its target.
    struct Candidate {
        std::shared_ptr<ftpPath> entry;
        std::string written, resolved;
    };
    // Every entry is resolved once before the walk, not again at each level. One that cannot be
    // resolved keeps an empty text, which never equals a level, and still matches as written.
    std::vector<Candidate> candidates;
    for (auto& entry : FolderEntries()) {
        Candidate c{entry, entry->EnsureTrailingSeparatorInPath(), {}};
        std::error_code e;
        auto real = std::filesystem::canonical(c.written, e);
        if (!e) c.resolved = WithTrailingSlash(real.string());
        candidates.push_back(std::move(c));
    }

    // With ancestorStep set, the starting folder counts as an ancestor as well, so even an entry
    // for exactly that folder needs Inherit.
    bool ancestor = ancestorStep;
    while (!level.empty()) {
        if (level.find("...") == std::string::npos) {
            for (const auto& c : candidates) {
                if (c.written != level && c.resolved != level) continue;
                // An entry passed over here does not end the search; other entries of this level
                // and then the higher levels are still tried.
                if (ancestor && !c.entry->GetFlag(FtpFlag::Inherit)) continue;
                FtpRights rights = 0;
                for (FtpFlag f : {FtpFlag::Get, FtpFlag::Put, FtpFlag::List, FtpFlag::CWD, FtpFlag::MkDir,
                                  FtpFlag::Dele, FtpFlag::Rmd})
                    if (c.entry->GetFlag(f)) rights |= RightBit(f);
                // An entry with none of these flags returns 0 and still ends the walk, so it shuts
                // out whatever a higher folder would pass down.
                return rights;
            }
        }
        level = ParentLevel(level);
        ancestor = true;
    }
    return 0;
}

// Creates the entry when there is none, which can also give the account its home folder. Null
// means the path cannot be stored.
std::shared_ptr<ftpPath> ftpUserGroupPermissions::Grant(const std::string& path, FtpFlag flag) {
    auto entry = FindFolderEntry(path);
    if (!entry) entry = AddFolderEntry(path);
    if (entry) entry->SetFlag(flag, true);
    return entry;
}

// Never creates or removes an entry. One left with no rights still counts in RightsAt and hides
// those of the folders above it.
std::shared_ptr<ftpPath> ftpUserGroupPermissions::Revoke(const std::string& path, FtpFlag flag) {
    auto entry = FindFolderEntry(path);
    if (entry) entry->SetFlag(flag, false);
    return entry;
}

// --- Home folder and virtual folders -------------------------------------------

std::shared_ptr<ftpUserGroupPermissions> ftpUserGroupPermissions::GroupAccount() const {
    // A group has no group of its own; this keeps the step from user to group in IsInsideHome one
    // level deep.
    if (IsGroup()) return nullptr;
    return owner_->FindGroup(GetGroup());
}

std::string ftpUserGroupPermissions::OwnHomeOfGroupAccount() const {
    auto group = GroupAccount();
    // Empty both when the group is not found and when it has no home.
    return group ? group->GetHomeFolder() : std::string();
}

void ftpUserGroupPermissions::ApplyNewFolderHomeRule(const std::string& path) {
    if (!GetHomeFolder().empty()) return;
    // A user whose group has a home keeps its own empty, and IsInsideHome then uses the group's.
    if (IsGroup() || OwnHomeOfGroupAccount().empty()) {
        Lock hold(fieldsLock_);
        // Checked again under the lock, since another thread may have set a home after the first
        // look.
        if (homeFolder_.empty()) homeFolder_ = path;
    }
}

void ftpUserGroupPermissions::ApplyRemovedFolderHomeRule(const std::string& path) {
    // Only removing the home folder itself has an effect. With home "/a/" removed and "/b/" and
    // "/c/" left, the home becomes "/b/"; with no entry left it becomes empty.
    if (GetHomeFolder() != path) return;
    auto first = FolderAt(0);
    Lock hold(fieldsLock_);
    homeFolder_ = first ? first->GetPath() : std::string();
}

bool ftpUserGroupPermissions::SetHomeFolder(const std::string& path) {
    // The home is saved as one ini value, which a line break would split.
    if (path.find_first_of("\r\n") != std::string::npos) return false;
    // A user's path is stored as given, even an empty one; only a group with an empty path goes on
    // to take its first folder.
    if (!IsGroup() || !path.empty()) {
        Lock hold(fieldsLock_);
        homeFolder_ = path;
        return true;
    }
    auto first = FolderAt(0);
    if (!first) {
        Lock hold(fieldsLock_);
        homeFolder_.clear();
        return true;
    }
    std::string firstPath = first->GetPath();
    {
        Lock hold(fieldsLock_);
        homeFolder_ = firstPath;
    }
    // The group's first folder has to be usable as a home, so it gets list, CWD and get. The field
    // lock is already released, because a grant that adds an entry runs the home rule, which takes
    // it.
    GrantList(firstPath);
    GrantCWD(firstPath);
    GrantGet(firstPath);
    return true;
}

std::string ftpUserGroupPermissions::GetHomeFolder() const {
    Lock hold(fieldsLock_);
    return homeFolder_;
}

void ftpUserGroupPermissions::EnsureHomeFolder() {
    if (IsGroup()) return;
    auto group = owner_->FindGroup(GetGroup());
    // Acts only for a user whose group exists and has no home, the case in which no home could
    // come from the group.
    if (!group || !group->GetHomeFolder().empty()) return;
    auto first = FolderAt(0);
    if (first) SetHomeFolder(first->GetPath());
}

bool ftpUserGroupPermissions::IsInsideHome(const std::string& path) {
    std::string home = GetHomeFolder();
    if (home.empty() && !IsGroup()) home = owner_->GetHomeFolder(GetGroup());
    // A group, or a user with folder entries of its own, is judged by the home found above. A user
    // without entries leaves the question to its group, even when it has a home itself.
    if (IsGroup() || FolderCount() > 0) return IsInsideFolder(path, home);
    auto group = GroupAccount();
    if (group && group.get() != this) return group->IsInsideHome(path);
    return IsInsideFolder(path, home);
}

// The callers hold generalLock_, so this must not take it.
std::vector<aliasData> ftpUserGroupPermissions::BuildAliasList() {
    std::vector<aliasData> aliases;
    auto entries = FolderEntries();
    // The group's folders follow the user's own, so the lookups below meet the user's first.
    if (auto group = GroupAccount(); group && group.get() != this) {
        auto more = group->FolderEntries();
        entries.insert(entries.end(), more.begin(), more.end());
    }
    for (const auto& entry : entries) {
        std::string path = entry->GetPath();
        // A folder inside the home is reached through the home and needs no alias.
        if (IsInsideHome(path)) continue;
        AppendAlias(aliases, path);
    }
    return aliases;
}

std::vector<aliasData> ftpUserGroupPermissions::GetAliasList() {
    Lock hold(generalLock_);
    // Built anew at each call, so the table follows changes to folders, home and group without
    // being told.
    return BuildAliasList();
}

std::string ftpUserGroupPermissions::AliasToPhysicalPath(const std::string& aliasName, const std::string& idText) {
    if (aliasName.empty()) return "";
    auto id = ParseInt64(idText);
    if (!id) return "";
    Lock hold(generalLock_);
    // Id and name must both fit the current table, so an alias whose folder has since been removed
    // gives "".
    for (const auto& alias : BuildAliasList())
        if (alias.Id == *id && SameText(alias.AliasName, aliasName)) return alias.PhysicalPath;
    return "";
}

std::string ftpUserGroupPermissions::PhysicalToVirtualPath(const std::string& path) {
    // Both sides are compared with a final slash. Only the alias folder itself matches, not a path
    // below it.
    std::string folder = WithTrailingSlash(path);
    Lock hold(generalLock_);
    for (const auto& alias : BuildAliasList())
        if (WithTrailingSlash(alias.PhysicalPath) == folder) return alias.Label();
    return "";
}

// --- Fields ----------------------------------------------------------------------

#define TELLAR_FIELD(Type, Get, Set, member)      \
    Type ftpUserGroupPermissions::Get() const {   \
        Lock hold(fieldsLock_);                   \
        return member;                            \
    }                                             \
    void ftpUserGroupPermissions::Set(Type v) {   \
        Lock hold(fieldsLock_);                   \
        member = v;                               \
    }

// Each line makes a getter and a setter that lock for one access only. Reading and then setting is
// therefore two steps; use AddUsage, ReserveUsage or the Change methods where threads may update
// the same count.
TELLAR_FIELD(int32_t, GetIsGroup, SetIsGroup, isGroup_)
TELLAR_FIELD(bool, GetAnonymous, SetAnonymous, anonymous_)
TELLAR_FIELD(double, GetUDRatio, SetUDRatio, udRatio_)
TELLAR_FIELD(int32_t, GetMaxAccountConnections, SetMaxAccountConnections, maxAccountConnections_)
TELLAR_FIELD(int32_t, GetMaxIPConnections, SetMaxIPConnections, maxIPConnections_)
TELLAR_FIELD(int64_t, GetMaxUploadRate, SetMaxUploadRate, maxUploadRate_)
TELLAR_FIELD(int64_t, GetMaxDownloadRate, SetMaxDownloadRate, maxDownloadRate_)
TELLAR_FIELD(int32_t, GetIdleTimeout, SetIdleTimeout, idleTimeout_)
TELLAR_FIELD(int64_t, GetUsage, SetUsage, usage_)
TELLAR_FIELD(int64_t, GetMaximumQuota, SetMaximumQuota, maximumQuota_)
TELLAR_FIELD(bool, GetChangePasswordEnabled, SetChangePasswordEnabled, changePasswordEnabled_)
#undef TELLAR_FIELD

std::string ftpUserGroupPermissions::GetName() const {
    Lock hold(fieldsLock_);
    return name_;
}

void ftpUserGroupPermissions::SetName(const std::string& name) {
    // The name also picks the settings section and the folder file, so later saves go to the new
    // ones and what is stored under the old name stays.
    Lock hold(fieldsLock_);
    name_ = name;
}

std::string ftpUserGroupPermissions::GetPassword() const {
    Lock hold(fieldsLock_);
    return password_;
}

bool ftpUserGroupPermissions::SetPassword(const std::string& password) {
    if (!IsStorablePassword(password)) return false;
    Lock hold(fieldsLock_);
    password_ = password;
    return true;
}

bool ftpUserGroupPermissions::SetGroup(const std::string& groupName) {
    // When a user's settings are loaded, the store must already know the group; otherwise the name
    // is refused and the previous one stays.
    if (IsGroup() || !owner_->GroupExists(groupName)) return false;
    SetGroupName(groupName);
    return true;
}

// Stores the name without asking the store; SetGroup is the checked way.
void ftpUserGroupPermissions::SetGroupName(const std::string& groupName) {
    Lock hold(fieldsLock_);
    groupName_ = groupName;
}

std::string ftpUserGroupPermissions::GetGroup() const {
    Lock hold(fieldsLock_);
    return isGroup_ ? std::string() : groupName_;
}

bool ftpUserGroupPermissions::GetPurge() const {
    Lock hold(fieldsLock_);
    return purge_;
}

void ftpUserGroupPermissions::SetPurge(bool purge) {
    Lock hold(fieldsLock_);
    purge_ = purge;
    // The home goes at once, and taking the purge mark back does not restore it.
    if (purge) homeFolder_.clear();
}

int32_t ftpUserGroupPermissions::GetAccountConnectionCount() const {
    Lock hold(fieldsLock_);
    return accountConnectionCount_;
}

void ftpUserGroupPermissions::SetAccountConnectionCount(int32_t value) {
    Lock hold(fieldsLock_);
    accountConnectionCount_ = value < 0 ? 0 : value;
}

int32_t ftpUserGroupPermissions::ChangeAccountConnectionCount(int32_t delta) {
    Lock hold(fieldsLock_);
    // Added in 64 bits so the sum cannot overflow before it is limited: 2147483647 plus 1 stays at
    // INT32_MAX, and 0 minus 1 stays at 0.
    int64_t v = static_cast<int64_t>(accountConnectionCount_) + delta;
    accountConnectionCount_ = v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
    return accountConnectionCount_;
}

void ftpUserGroupPermissions::AddUsage(int64_t bytes) {
    Lock hold(fieldsLock_);
    int64_t sum;
    // An overflowing sum stops at the end it ran towards, INT64_MAX or 0. Without overflow the
    // floor is still 0: usage 100 with -300 bytes gives 0.
    if (__builtin_add_overflow(usage_, bytes, &sum)) sum = bytes > 0 ? INT64_MAX : 0;
    usage_ = sum < 0 ? 0 : sum;
}

bool ftpUserGroupPermissions::ReserveUsage(int64_t bytes, int64_t maximum) {
    if (bytes < 0) return false;
    // Test and charge share one hold of the lock, so two uploads cannot both pass on the same
    // remaining space.
    Lock hold(fieldsLock_);
    int64_t sum;
    if (__builtin_add_overflow(usage_, bytes, &sum)) return false;
    // A maximum of 0 means no limit. Filling the quota exactly is allowed: with usage 900 and
    // maximum 1000, 100 bytes pass and 101 are refused.
    if (maximum != 0 && sum > maximum) return false;
    usage_ = sum;
    return true;
}

// Counts per address are kept apart from accountConnectionCount_ and no account lock is taken for
// them. A caller that must change both together needs a lock of its own around the two calls.
int32_t ftpUserGroupPermissions::GetIPConnectionCount(const std::string& address) const {
    return addressCounts_.Get(address);
}

void ftpUserGroupPermissions::SetIPConnectionCount(const std::string& address, int32_t count) {
    addressCounts_.Set(address, count);
}

int32_t ftpUserGroupPermissions::ChangeIPConnectionCount(const std::string& address, int32_t delta) {
    return addressCounts_.Change(address, delta);
}

StringList ftpUserGroupPermissions::GetIPConnectionLines() const { return addressCounts_.Lines(); }

}  // namespace tellar
