/*
 * Holds the accounts of one server as shared objects in a user list and a group list, with two
 * separate name indexes that decide which accounts are loaded, listed and saved. LoadAll reads the
 * filters and indexes and builds the accounts from them; SaveAll writes everything back and
 * FreeAll empties the store. Most other methods find an account by name and pass the work on to
 * it, often asking the group when the user has no answer. Lists and indexes each have their own
 * mutex, and a found account stays alive through its shared pointer after it leaves the store.
 */
#include "engine/ftp/accounts/FtpPermissions.h"

#include <filesystem>
#include <system_error>

#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Compares every byte whatever the first difference, so the time a refused
// password takes tells nothing about how much of it was right.
bool SamePassword(const std::string& a, const std::string& b) {
    // Different lengths already count as a difference. Without this, a password followed by zero
    // bytes would match the shorter one, because missing characters are compared as 0.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace

// Both bases are built before the member, so they copy the name first and only the last use moves
// it.
ftpPermissions::ftpPermissions(std::string serverName)
    : ftpAdmissionFilters(serverName), ftpCompressionTable(serverName), serverName_(std::move(serverName)) {}

ftpPermissions::~ftpPermissions() = default;

// --- Lifecycle ------------------------------------------------------------------

bool ftpPermissions::Loaded() const {
    Lock hold(loadedLock_);
    return loaded_;
}

// Collects the names in a local list and replaces the index at the end, so the lock is not held
// while the file is read. Missing numbers are skipped: a count of 3 with only entries 0 and 2
// present gives two names. A file that does not open leaves the index empty.
void ftpPermissions::ReadIndex(StringList& index, std::mutex& lock, const char* section, const char* countKey,
                               const char* itemKey) {
    StringList names;
    {
        IniHandle ini(OpenAccountsIni(serverName_, false, "Default"));
        if (ini) {
            int count = ini->ReadInteger(section, countKey, 0);
            for (int i = 0; i < count; ++i) {
                std::string key = itemKey + std::to_string(i);
                if (!ini->ValueExists(section, key)) continue;
                std::string name = ini->ReadString(section, key, "");
                // Names become parts of file names; one index line per account.
                if (!IsStorableAccountName(name) || names.IndexOf(name) >= 0) continue;
                names.Add(name);
            }
        }
    }
    Lock hold(lock);
    index = names;
}

// Numbers the entries from 0 again, which closes the gaps left by removed accounts. With
// failuresReachCaller an IniError is passed on, otherwise it ends here; a file that does not open
// is passed over silently in both cases.
void ftpPermissions::WriteIndex(const StringList& index, const char* section, const char* countKey,
                                const char* itemKey, bool failuresReachCaller) {
    IniHandle ini(OpenAccountsIni(serverName_, false, "Default"));
    if (!ini) return;
    try {
        // The old entries go and the new ones come in one write of the file.
        ini->EraseSection(section);
        ini->WriteString(section, countKey, std::to_string(index.Count()));
        for (size_t i = 0; i < index.Count(); ++i) ini->WriteString(section, itemKey + std::to_string(i), index[i]);
        ini->UpdateFile();
    } catch (const IniError&) {
        if (failuresReachCaller) throw;
    }
}

void ftpPermissions::LoadAll(bool serverFirstRun) {
    // A store that is already loaded is saved and emptied first, so a reload neither loses changes
    // made in memory nor keeps the old account objects.
    if (Loaded()) SaveAndClear();
    {
        Lock hold(loadedLock_);
        loaded_ = true;
    }
    CreateCountryLookup();
    // FreeAll does not touch the filter lists and their readers append, so a reload without these
    // clears would add to the old entries.
    ClearIPList();
    ClearCountryList();
    ClearDomainList();
    ReadIPList();
    ReadCountryList();
    ReadDomainList();

    ReadIndex(groupIndex_, groupIndexLock_, "Groupnames", "GroupCount", "Group");
    {
        Lock hold(groupIndexLock_);
        // Users without a usable group are put into this one, so it must exist even when the file
        // does not list it.
        if (groupIndex_.IndexOf(kAllOthers) < 0) groupIndex_.Add(kAllOthers);
    }
    ReadIndex(userIndex_, userIndexLock_, "Usernames", "UserCount", "User");

    // Groups come before users, so the default group is already in the store when the anonymous
    // user is added to it below.
    for (const std::string& name : GetGroupNames())
        if (!FindGroup(name)) CreateGroup(name, "", false);
    StringList users = GetUserNames();
    // The name is a copy because FindUser and CreateUser rewrite it to its normalized form. An
    // index listing both "ftp" and "anonymous" therefore builds a single account.
    for (std::string name : users)
        if (!FindUser(name)) CreateUser(name, "", false, "");
    // Only a first run with an empty index gets the anonymous user; on later runs an empty index
    // is kept, so a removed anonymous user does not come back.
    if (users.Empty() && serverFirstRun) AddUser(std::string("anonymous"), "", kAllOthers);

    SetCompressionTypes(StringList(), StringList());
    ReadCompressionTypes();
}

void ftpPermissions::SaveAll() {
    WriteCompressionTypes();
    WriteCountryList();
    WriteIPList();
    WriteDomainList();
    const StringList users = GetUserNames();
    const StringList groups = GetGroupNames();
    // The user index is the one whose write failure is passed on. When that happens, the group
    // index and the account files after it are not written.
    WriteIndex(users, "Usernames", "UserCount", "User", true);
    WriteIndex(groups, "Groupnames", "GroupCount", "Group", false);
    for (const std::string& name : users) {
        if (auto user = FindUser(name)) {
            user->WriteSettings();
            user->WriteFolderFile();
        }
    }
    for (const std::string& name : groups) {
        if (auto group = FindGroup(name)) {
            group->WriteSettings();
            group->WriteFolderFile();
        }
    }
}

void ftpPermissions::FreeAll() {
    // Works on copies of the indexes. Without purge the removals leave the indexes themselves
    // unchanged, so the names stay listed until the next LoadAll replaces them.
    StringList users = GetUserNames();
    for (size_t i = users.Count(); i-- > 0;) RemoveUser(users[i], false);
    StringList groups = GetGroupNames();
    for (size_t i = groups.Count(); i-- > 0;) RemoveGroup(groups[i], false);
    // Accounts outside the indexes are not saved; they go with the rest.
    {
        Lock hold(usersLock_);
        users_.clear();
    }
    Lock hold(groupsLock_);
    groups_.clear();
}

void ftpPermissions::SaveAndClear() {
    // When the save throws, the accounts are not freed and the store still counts as loaded, so
    // the changes remain in memory.
    SaveAll();
    FreeAll();
    Lock hold(loadedLock_);
    loaded_ = false;
}

// --- Finding accounts --------------------------------------------------------------

std::string ftpPermissions::NormalizeUserName(const std::string& name) {
    // Both login names lead to the one account stored as "anonymous"; other names pass through
    // unchanged.
    if (SameText(name, "anonymous") || SameText(name, "ftp")) return "anonymous";
    return name;
}

// Writes the normalized name back into the caller's string, so a login as "ftp" continues as
// "anonymous". The const overload works on a copy and leaves the caller's name alone.
ftpPermissions::Account ftpPermissions::FindUser(std::string& name) {
    name = NormalizeUserName(name);
    Lock hold(usersLock_);
    for (const auto& user : users_)
        if (SameText(user->GetName(), name)) return user;
    return nullptr;
}

ftpPermissions::Account ftpPermissions::FindUser(const std::string& name) {
    std::string copy = name;
    return FindUser(copy);
}

ftpPermissions::Account ftpPermissions::FindGroup(const std::string& name) {
    Lock hold(groupsLock_);
    for (const auto& group : groups_)
        if (SameText(group->GetName(), name)) return group;
    return nullptr;
}

// A group hides a user of the same name. The name is normalized only when no group matches.
ftpPermissions::Account ftpPermissions::FindAccount(std::string& name) {
    if (auto group = FindGroup(name)) return group;
    return FindUser(name);
}

ftpPermissions::Account ftpPermissions::FindAccount(const std::string& name) {
    std::string copy = name;
    return FindAccount(copy);
}

bool ftpPermissions::GroupExists(const std::string& name) { return FindGroup(name) != nullptr; }

// Answers a copy of the list, so callers can loop over it and remove users, which takes usersLock_
// again, without blocking themselves.
std::vector<ftpPermissions::Account> ftpPermissions::Users() const {
    Lock hold(usersLock_);
    return users_;
}

std::vector<ftpPermissions::Account> ftpPermissions::Groups() const {
    Lock hold(groupsLock_);
    return groups_;
}

ftpPermissions::Account ftpPermissions::GroupOf(const Account& account) {
    // A group has no group of its own, which limits every fallback to one level.
    if (!account || account->IsGroup()) return nullptr;
    return FindGroup(account->GetGroup());
}

// --- Accounts ------------------------------------------------------------------------

ftpPermissions::Account ftpPermissions::CreateGroup(const std::string& name, const std::string& password,
                                                    bool indexStep) {
    auto group = std::make_shared<ftpUserGroupPermissions>(this);
    group->Load(name, 1);
    // Set for new accounts only. LoadAll builds accounts from names already in the index and
    // passes an empty password, which must neither add the name twice nor replace the account's
    // password.
    if (indexStep) {
        group->SetPassword(password);
        Lock hold(groupIndexLock_);
        groupIndex_.Add(name);
    }
    Lock hold(groupsLock_);
    groups_.push_back(group);
    return group;
}

ftpPermissions::Account ftpPermissions::CreateUser(std::string& name, const std::string& password, bool indexStep,
                                                   const std::string& groupName) {
    name = NormalizeUserName(name);
    bool anonymous = name == "anonymous";
    auto user = std::make_shared<ftpUserGroupPermissions>(this);
    // The second argument gives the kind of account: -1 for the anonymous user, 0 for other users
    // and, in CreateGroup, 1 for a group.
    user->Load(name, anonymous ? -1 : 0);
    if (indexStep) {
        if (!anonymous) user->SetPassword(password);
        // A group that SetGroup refuses does not stop the creation; the user goes to the default
        // group instead.
        if (!user->SetGroup(groupName)) user->SetGroupName(kAllOthers);
        Lock hold(userIndexLock_);
        userIndex_.Add(name);
    }
    // Also covers users built from the index whose settings name no group, so the fallbacks to a
    // group have one to look for.
    if (user->GetGroup().empty()) user->SetGroupName(kAllOthers);
    {
        // The user joins the list only after its password and group are set, so no other thread
        // finds it without them.
        Lock hold(usersLock_);
        users_.push_back(user);
    }
    if (indexStep && anonymous) GiveDefaultRoot(user);
    return user;
}

void ftpPermissions::GiveDefaultRoot(const Account& user) {
    std::string root = JoinPath(ExeFolder(), "PLRoot/");
    std::error_code ec;
    // The error code overload reports a failure without throwing, and the rights below are granted
    // whether or not the folder could be created.
    std::filesystem::create_directories(root, ec);
    // Grants get, list, CWD and inherit only; put, mkDir, dele and rmd are not given, so the
    // anonymous user starts without rights to change files.
    user->GrantGet(root);
    user->GrantList(root);
    user->GrantCWD(root);
    user->GrantInherit(root);
    user->EnsureHomeFolder();
}

bool ftpPermissions::AddUser(std::string& name, const std::string& password, const std::string& groupName) {
    // FindUser also normalizes the name, so adding "ftp" is refused while "anonymous" exists. It
    // runs last, after the name and password have passed their checks.
    if (!IsStorableAccountName(name) || !IsStorablePassword(password) || FindUser(name)) return false;
    CreateUser(name, password, true, groupName);
    return true;
}

bool ftpPermissions::AddUser(const std::string& name, const std::string& password, const std::string& groupName) {
    std::string copy = name;
    return AddUser(copy, password, groupName);
}

bool ftpPermissions::AddGroup(const std::string& name, const std::string& password) {
    if (!IsStorableAccountName(name) || !IsStorablePassword(password) || GroupExists(name)) return false;
    CreateGroup(name, password, true);
    return true;
}

void ftpPermissions::TakeOutUser(const Account& user) {
    Lock hold(usersLock_);
    for (auto it = users_.begin(); it != users_.end(); ++it)
        if (*it == user) {
            users_.erase(it);
            return;
        }
}

void ftpPermissions::RemoveUser(std::string& name, bool purge) {
    auto user = FindUser(name);
    if (!user) return;
    // With purge the name also leaves the index and is not loaded again; without it the account
    // only leaves memory. FindUser has already normalized the name, so the search uses the form
    // under which it was added.
    if (purge) {
        Lock hold(userIndexLock_);
        long i = userIndex_.IndexOf(name);
        if (i >= 0) userIndex_.Delete(static_cast<size_t>(i));
    }
    // Taken out of the list before it is saved and freed, so no new lookup can reach it. The local
    // pointer keeps the object alive until the end.
    TakeOutUser(user);
    user->SetPurge(purge);
    user->SaveAndFree();
}

void ftpPermissions::RemoveUser(const std::string& name, bool purge) {
    std::string copy = name;
    RemoveUser(copy, purge);
}

void ftpPermissions::RemoveGroup(const std::string& name, bool purge) {
    auto group = FindGroup(name);
    if (!group) return;
    {
        Lock hold(groupsLock_);
        for (auto it = groups_.begin(); it != groups_.end(); ++it)
            if (*it == group) {
                groups_.erase(it);
                break;
            }
    }
    group->SetPurge(purge);
    group->SaveAndFree();
    // Without purge the group only leaves memory, so its members and its index entry stay as they
    // are.
    if (!purge) return;
    // The members go with their group: out of the index and out of the store,
    // so no one logs in under a group that no longer exists.
    for (const auto& user : Users())
        if (SameText(user->GetGroup(), name)) TakeOutUser(user);
    {
        Lock hold(userIndexLock_);
        // Runs backwards because a deletion shifts the entries behind it. Every name without a
        // user in the store goes, which includes the members taken out above. FindUser takes
        // usersLock_ while userIndexLock_ is held, so taking the two in the opposite order
        // elsewhere could deadlock.
        for (size_t i = userIndex_.Count(); i-- > 0;) {
            std::string member = userIndex_[i];
            if (!FindUser(member)) userIndex_.Delete(i);
        }
    }
    Lock hold(groupIndexLock_);
    long i = groupIndex_.IndexOf(name);
    if (i >= 0) groupIndex_.Delete(static_cast<size_t>(i));
}

bool ftpPermissions::SetPassword(const std::string& name, const std::string& password) {
    auto account = FindAccount(name);
    return account && account->SetPassword(password);
}

bool ftpPermissions::CheckPassword(std::string& name, const std::string& password) {
    // Searches users only, so a group's name and password do not pass as a login. An anonymous
    // account accepts any password.
    auto user = FindUser(name);
    if (!user) return false;
    if (user->GetAnonymous()) return true;
    return SamePassword(user->GetPassword(), password);
}

bool ftpPermissions::CheckPassword(const std::string& name, const std::string& password) {
    std::string copy = name;
    return CheckPassword(copy, password);
}

std::string ftpPermissions::GetUserGroup(std::string& name) {
    auto user = FindUser(name);
    // An unknown user answers the text "0", not an empty string, so callers must test for it
    // before using the result as a group name.
    return user ? user->GetGroup() : std::string("0");
}

std::string ftpPermissions::GetUserGroup(const std::string& name) {
    std::string copy = name;
    return GetUserGroup(copy);
}

bool ftpPermissions::SetUserGroup(std::string& name, const std::string& groupName) {
    auto user = FindUser(name);
    return user && user->SetGroup(groupName);
}

bool ftpPermissions::SetUserGroup(const std::string& name, const std::string& groupName) {
    std::string copy = name;
    return SetUserGroup(copy, groupName);
}

// --- Home folders and folders ----------------------------------------------------------

std::string ftpPermissions::GetHomeFolder(const std::string& name) {
    auto account = FindAccount(name);
    if (!account) return "";
    std::string home = account->GetHomeFolder();
    if (account->IsGroup()) return home;
    // A user's own home folder comes first, then the group's. Only when both are empty is the
    // account asked to set one up, so this getter can change the account.
    if (home.empty()) {
        auto group = GroupOf(account);
        home = group ? group->GetHomeFolder() : std::string();
    }
    if (home.empty()) {
        account->EnsureHomeFolder();
        home = account->GetHomeFolder();
    }
    return home;
}

bool ftpPermissions::SetHomeFolder(const std::string& name, const std::string& path) {
    auto account = FindAccount(name);
    return account && account->SetHomeFolder(path);
}

bool ftpPermissions::IsHomeFolder(const std::string& name, const std::string& path) {
    // An unknown account has the home folder "", which would otherwise match an empty path. The
    // comparison below is exact, so letter case and a trailing "/" count.
    if (!FindAccount(name)) return false;
    return path == GetHomeFolder(name);
}

StringList ftpPermissions::GetFolders(const std::string& name) {
    auto account = FindAccount(name);
    return account ? account->GetFolderPaths() : StringList();
}

bool ftpPermissions::HasFolder(const std::string& name, const std::string& path) {
    auto account = FindAccount(name);
    return account && account->HasFolder(path);
}

bool ftpPermissions::GetFolderInherit(const std::string& name, const std::string& path) {
    auto account = FindAccount(name);
    return account && account->GetFolderInherit(path);
}

void ftpPermissions::RemoveFolder(const std::string& name, const std::string& path) {
    if (auto account = FindAccount(name)) account->RemoveFolderEntry(path);
}

void ftpPermissions::GetAllFolders(StringList& list) {
    list.SetCaseSensitive(true);  // physical paths keep their case
    list.SetSorted(true);
    // Gathers the entries of users and groups alike. The first character of each item tells
    // whether the entry has the inherit flag, as in "i/srv/pub/" or "-/srv/pub/", and the path
    // begins after it.
    std::vector<Account> accounts = Users();
    for (const auto& group : Groups()) accounts.push_back(group);
    for (const auto& account : accounts)
        for (const auto& entry : account->FolderEntries())
            list.Add((entry->GetFlag(FtpFlag::Inherit) ? "i" : "-") + entry->GetPath());
}

// --- Rights --------------------------------------------------------------------------

bool ftpPermissions::HasRight(const std::string& name, const std::string& path, const std::string& key) {
    // Relaxed order is enough because the counter only counts decisions and no other data depends
    // on it.
    rightsDecisions_.fetch_add(1, std::memory_order_relaxed);
    auto account = FindAccount(name);
    if (!account) return false;
    // No user under this name means it belongs to a group, which is judged alone. For a user its
    // own and its group's rights add up: the group can grant what the user lacks, but neither can
    // take away what the other grants.
    auto user = FindUser(name);
    if (!user) return account->HasRight(path, key);
    if (user->HasRight(path, key)) return true;
    auto group = GroupOf(user);
    return group && group->HasRight(path, key);
}

bool ftpPermissions::IsGrantedFolder(const std::string& name, const std::string& path) {
    return RightsAt(name, path) != 0;
}

FtpRights ftpPermissions::RightsAt(const std::string& name, const std::string& path) {
    rightsDecisions_.fetch_add(1, std::memory_order_relaxed);
    auto account = FindAccount(name);
    if (!account) return 0;
    auto user = FindUser(name);
    if (!user) return account->RightsAt(path);
    auto group = GroupOf(user);
    // Joins the rights as HasRight does, but for all flags at once: a user with get (bit value 1)
    // in a group with list (bit value 4) gets 5.
    return user->RightsAt(path) | (group ? group->RightsAt(path) : 0);
}

void ftpPermissions::Grant(const std::string& name, const std::string& path, FtpFlag flag) {
    if (auto account = FindAccount(name)) account->Grant(path, flag);
}

void ftpPermissions::Revoke(const std::string& name, const std::string& path, FtpFlag flag) {
    if (auto account = FindAccount(name)) account->Revoke(path, flag);
}

// --- Virtual folders ---------------------------------------------------------------------

std::optional<std::vector<aliasData>> ftpPermissions::GetAliasList(const std::string& name) {
    auto account = FindAccount(name);
    // No value means there is no such account, while an empty list means an account without
    // virtual folders.
    if (!account) return std::nullopt;
    return account->GetAliasList();
}

// Fills three parallel lists in which the same position describes the same virtual folder. They
// are cleared first, so an unknown account leaves a count of 0 and no entries from an earlier
// call.
void ftpPermissions::GetAliasArrays(const std::string& name, int32_t& count, std::vector<std::string>& aliasNames,
                                    std::vector<int32_t>& ids, std::vector<std::string>& physicalPaths) {
    count = 0;
    aliasNames.clear();
    ids.clear();
    physicalPaths.clear();
    auto aliases = GetAliasList(name);
    if (!aliases) return;
    count = static_cast<int32_t>(aliases->size());
    for (const auto& alias : *aliases) {
        aliasNames.push_back(alias.AliasName);
        ids.push_back(alias.Id);
        physicalPaths.push_back(alias.PhysicalPath);
    }
}

std::string ftpPermissions::AliasToPhysicalPath(const std::string& name, const std::string& aliasName, int32_t id) {
    auto account = FindAccount(name);
    if (!account) return "";
    std::string path = account->AliasToPhysicalPath(aliasName, std::to_string(id));
    // An empty path means the user has no such alias, and only then is the group asked, so a
    // user's own alias wins over its group's.
    if (!path.empty() || account->IsGroup()) return path;
    auto group = GroupOf(account);
    return group ? group->AliasToPhysicalPath(aliasName, std::to_string(id)) : std::string();
}

std::string ftpPermissions::PhysicalToVirtualPath(const std::string& name, const std::string& path) {
    auto account = FindAccount(name);
    if (!account) return "";
    std::string label = account->PhysicalToVirtualPath(path);
    // The reverse lookup keeps the same order: the user's own label first, then the group's, and
    // an empty text when neither knows the path.
    if (!label.empty() || account->IsGroup()) return label;
    auto group = GroupOf(account);
    return group ? group->PhysicalToVirtualPath(path) : std::string();
}

}  // namespace tellar
