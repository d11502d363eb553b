// The virtual domain's lifecycle, its account registry and the per-account
// values with their fall-backs.
#include "engine/web/site/HttpDomainPermissions.h"

#include <cctype>

#include "common/AccountTexts.h"
#include "common/SettingsFiles.h"
#include "common/SettingsValues.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

}  // namespace

// Takes letters, digits, "-", "." and "*", but no two dots in a row: "*.site" passes, "a..b" does
// not. The unsigned char matters, as isalnum is undefined for negative values.
bool IsValidDomainName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '*') return false;
    return name.find("..") == std::string::npos;
}

// Account names are written as values into an INI file, where "=" and a leading "[" have a meaning
// of their own. Blanks and tabs are refused at either end only.
bool IsStorableWebAccountName(const std::string& name) {
    if (!IsStorableAccountName(name) || name.find('=') != std::string::npos || name.front() == '[') return false;
    return name.front() != ' ' && name.back() != ' ' && name.front() != '\t' && name.back() != '\t';
}

namespace {

// Names each domain object of the process once, for the threads' copies of
// its account lists.
std::atomic<uint64_t> domainInstances{0};

}  // namespace

// The instance number, not the object's address, marks the threads' copies: they can outlive a
// domain, and a later domain may get the same address. Relaxed order is enough because the number
// only has to be unique. The numbers start at 1.
httpDomainPermissions::httpDomainPermissions(std::string serverName, std::string domainName,
                                             BatchedLogFile::Clock clock)
    : serverName_(std::move(serverName)),
      domainName_(std::move(domainName)),
      instance_(domainInstances.fetch_add(1, std::memory_order_relaxed) + 1),
      log_("Web log", std::move(clock)) {
    // The fields a new domain writes before its settings are read.
    for (int n : {1, 2, 9, 10, 12}) logFields_[static_cast<size_t>(n)] = true;
}

// Closes the log and calls no save; storing the domain is up to SaveAll or SaveAndClear before
// this.
httpDomainPermissions::~httpDomainPermissions() { CloseLogFile(); }

// "Default" in any letter case uses the plain section name; a domain "shop" uses
// "HTTPServerData-shop".
std::string httpDomainPermissions::SettingsSection() const {
    return SameText(domainName_, "Default") ? std::string("HTTPServerData") : "HTTPServerData-" + domainName_;
}

// For the domain "shop" and the folder "/a" this gives "HTTPServerData-shop|/a", so equal folder
// paths of two domains stay apart.
std::string httpDomainPermissions::FolderSection(const std::string& folderPath) const {
    return SettingsSection() + "|" + folderPath;
}

// --- Lifecycle -------------------------------------------------------------------

void httpDomainPermissions::ReadNameList(StringList& list, std::mutex& lock, const char* section,
                                         const char* countKey, const char* itemKey, const char* builtIn) {
    // The names are gathered here first and put into the shared list in one step at the end, so no
    // lock is held while the file is read and other threads never see half a list.
    StringList names;
    {
        IniHandle ini(OpenAccountsIni(serverName_, true, domainName_));
        if (ini) {
            // A count that cannot be parsed becomes 0, and a negative one runs no loop. A count of
            // 2 reads the item keys ending in 0 and 1.
            const int32_t count = ParseInt32Or(ini->ReadString(section, countKey, "0"), 0);
            for (int32_t i = 0; i < count; ++i) {
                std::string name = ini->ReadString(section, itemKey + std::to_string(i), "");
                if (!IsStorableWebAccountName(name)) {
                    SystemLog(LogLevel::Warning, "Web accounts",
                              "domain " + domainName_ + ": the name \"" + name + "\" in " + section +
                                  " cannot name an account; it is passed over");
                    continue;
                }
                names.Add(name);
            }
        }
    }
    // The built-in name is present after each read, even when the file could not be opened or does
    // not list it.
    if (names.IndexOf(builtIn) < 0) names.Add(builtIn);
    Lock hold(lock);
    list = names;
}

void httpDomainPermissions::SaveNameList(const StringList& list, std::mutex& lock, const char* section,
                                         const char* countKey, const char* itemKey) {
    // Works on a copy, so the list's lock is not held during file access.
    StringList names;
    {
        Lock hold(lock);
        names = list;
    }
    IniHandle ini(OpenAccountsIni(serverName_, true, domainName_));
    if (!ini) return;
    // An IniError ends this save without telling the caller, so SaveAll and SaveAndClear go on
    // with their next step.
    try {
        // The old keys go in place, so the section keeps its place in the file.
        for (const auto& key : ini->ReadSection(section)) ini->DeleteKey(section, key);
        ini->WriteString(section, countKey, std::to_string(names.Count()));
        for (size_t i = 0; i < names.Count(); ++i) ini->WriteString(section, itemKey + std::to_string(i), names[i]);
        ini->UpdateFile();
    } catch (const IniError&) {
    }
}

// The new account is in no list yet, so no lookup finds it. The callers finish setting it up and
// then add it under the list's lock.
httpDomainPermissions::Account httpDomainPermissions::CreateAccount(const std::string& name, int kind) {
    auto account = std::make_shared<httpUserGroupPermissions>(*this);
    account->Init(name, kind);
    return account;
}

// The order matters: names are read before accounts are made from them, and groups are made before
// users, so that a user's group can already be found when SetGroup is called.
void httpDomainPermissions::LoadAll(bool firstRun) {
    LoadFolders(firstRun);
    ReadNameList(groupNames_, groupNamesLock_, "Groupnames", "GroupCount", "Group", kAllOthers);
    ReadNameList(userNames_, userNamesLock_, "Usernames", "UserCount", "User", kGuest);
    for (const auto& name : GetGroupNames()) {
        // Skips names that already have an account, so a name listed twice or a second load makes
        // no duplicate. The lookup sees groups added earlier in this loop because each addition
        // raises the version.
        if (FindGroup(name)) continue;
        auto group = CreateAccount(name, httpUserGroupPermissions::kGroup);
        Lock hold(groupsLock_);
        groups_.push_back(group);
        // Each change of a list raises its version while the lock is held. The release order pairs
        // with the acquire load in ThreadCopy; without the increase, threads would go on using
        // their old copies.
        groupsVersion_.fetch_add(1, std::memory_order_release);
    }
    StringList order;
    // Guest is made first, so lookups that fall back to it already succeed while the other users
    // are made. It is left out below to keep it from being added twice.
    order.Add(kGuest);
    for (const auto& name : GetUserNames())
        if (!SameText(name, kGuest)) order.Add(name);
    for (const auto& name : order) {
        if (FindUser(name)) continue;
        auto user = CreateAccount(name, httpUserGroupPermissions::kUser);
        if (user->GetGroup().empty()) user->SetGroup(kAllOthers);
        Lock hold(usersLock_);
        users_.push_back(user);
        usersVersion_.fetch_add(1, std::memory_order_release);
    }
    LoadSettings();
    // Comes after LoadSettings because the log mode is part of what is loaded; only mode 2 gets
    // the header.
    if (GetHTTPLogMode() == 2) WriteW3CLogHeader();
}

// Saves the domain and leaves it running. Accounts are reached through the name lists, so a name
// without an account is passed over.
void httpDomainPermissions::SaveAll() {
    SaveSettings();
    SaveFolders();
    SaveNameList(userNames_, userNamesLock_, "Usernames", "UserCount", "User");
    SaveNameList(groupNames_, groupNamesLock_, "Groupnames", "GroupCount", "Group");
    for (const auto& name : GetUserNames())
        if (auto user = FindUser(name)) user->Save();
    for (const auto& name : GetGroupNames())
        if (auto group = FindGroup(name)) group->Save();
}

// Stores the domain and then empties it. The name lists are written before any account goes, and
// they are not emptied here; only the accounts and folders are.
void httpDomainPermissions::SaveAndClear() {
    CloseLogFile();
    SaveSettings();
    SaveFolders();
    SaveNameList(userNames_, userNamesLock_, "Usernames", "UserCount", "User");
    SaveNameList(groupNames_, groupNamesLock_, "Groupnames", "GroupCount", "Group");
    const StringList users = GetUserNames();
    // With false, RemoveUser saves the account and takes it out of users_ but leaves the name list
    // and the folders alone. Counting down with i-- > 0 also handles an empty list.
    for (size_t i = users.Count(); i-- > 0;) RemoveUser(users[i], false);
    const StringList groups = GetGroupNames();
    for (size_t i = groups.Count(); i-- > 0;) {
        Account group;
        {
            Lock hold(groupsLock_);
            // Groups are taken out by hand because DeleteGroup would also remove the name from the
            // name list and the folders, which is meant for a real deletion.
            for (auto it = groups_.begin(); it != groups_.end(); ++it)
                if (SameText((*it)->GetName(), groups[i])) {
                    group = *it;
                    groups_.erase(it);
                    groupsVersion_.fetch_add(1, std::memory_order_release);
                    break;
                }
        }
        // Saved after the lock is released, so file access does not hold up other users of the
        // list; the shared pointer keeps the erased group alive until then.
        if (group) group->Save();
    }
    // Accounts that no name lists (none after a load) go as well.
    {
        Lock hold(usersLock_);
        users_.clear();
        usersVersion_.fetch_add(1, std::memory_order_release);
    }
    {
        Lock hold(groupsLock_);
        groups_.clear();
        groupsVersion_.fetch_add(1, std::memory_order_release);
    }
    {
        Lock hold(foldersLock_);
        folders_.clear();
    }
    ForgetResolvedFolders();
}

// --- Accounts ---------------------------------------------------------------------

void httpDomainPermissions::ForgetAccountCopies() {
    // For changes inside an account that the copies also hold, such as its name or group, where
    // neither list changes. Raising both counts makes the copies of both lists and the recorded
    // walks out of date.
    usersVersion_.fetch_add(1, std::memory_order_release);
    groupsVersion_.fetch_add(1, std::memory_order_release);
}

// Every request looks accounts up many times on every worker: each thread
// keeps a copy of each list (see ListCopy).
const httpDomainPermissions::ListCopy& httpDomainPermissions::ThreadCopy(int which) const {
    // Index 0 holds users and 1 groups, for one domain at a time: a thread that switches between
    // domains refills its copy at each switch. The returned reference keeps its contents until a
    // later call with the same index finds a change.
    thread_local ListCopy copies[2];
    ListCopy& copy = copies[which];
    const std::atomic<uint64_t>& version = which == 0 ? usersVersion_ : groupsVersion_;
    const uint64_t now = version.load(std::memory_order_acquire);
    if (copy.domain != instance_ || copy.version != now) {
        copy.accounts.clear();
        // The list's mutex is taken here and is not recursive, so FindUser, FindGroup and the
        // walks must not be called while usersLock_ or groupsLock_ is held.
        Lock hold(which == 0 ? usersLock_ : groupsLock_);
        // The copy shares ownership of the accounts, so one that is removed from the domain lives
        // on at least until this thread refreshes its copy.
        for (const auto& account : which == 0 ? users_ : groups_)
            copy.accounts.push_back({account->GetName(), account->GetGroup(), account->IsGroup(), account});
        // Views of the names held in the list, made once the list is whole.
        copy.byName.clear();
        // The index is built only for lists longer than kWalkedAccounts, the same bound FindCopied
        // tests. emplace keeps the first of two equal names, which is also the one a walk would
        // find.
        if (copy.accounts.size() > kWalkedAccounts)
            for (size_t i = 0; i < copy.accounts.size(); ++i) copy.byName.emplace(copy.accounts[i].name, i);
        // The count read before the copy: a change made meanwhile (a rename
        // takes no list lock) is seen by the next lookup.
        copy.version = now;
        copy.domain = instance_;
    }
    return copy;
}

// The result points into the copy and is valid until ThreadCopy refills it. Null means that the
// list has no such name.
const httpDomainPermissions::CopiedAccount* httpDomainPermissions::FindCopied(const ListCopy& copy,
                                                                             const std::string& name) {
    // A short list is walked: that costs less than hashing the name.
    if (copy.accounts.size() <= kWalkedAccounts) {
        for (const auto& held : copy.accounts)
            if (SameText(held.name, name)) return &held;
        return nullptr;
    }
    const auto found = copy.byName.find(std::string_view(name));
    return found == copy.byName.end() ? nullptr : &copy.accounts[found->second];
}

size_t httpDomainPermissions::FoldedHash::operator()(std::string_view name) const {
    uint64_t hash = 1469598103934665603ull;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters A to Z are hashed as a to z, so "Guest" and "guest" land in the same bucket. The
        // map needs this because FoldedEqual calls them equal; a change to one must be matched in
        // the other.
        hash = (hash ^ (byte >= 'A' && byte <= 'Z' ? byte + 32 : byte)) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool httpDomainPermissions::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return SameText(a, b);
}

// Returns shared ownership: the caller may keep using the account even if another thread removes
// it from the domain meanwhile.
httpDomainPermissions::Account httpDomainPermissions::FindUser(const std::string& name) const {
    const CopiedAccount* found = FindCopied(ThreadCopy(0), name);
    return found ? found->account : nullptr;
}

httpDomainPermissions::Account httpDomainPermissions::FindGroup(const std::string& name) const {
    const CopiedAccount* found = FindCopied(ThreadCopy(1), name);
    return found ? found->account : nullptr;
}

// The first account of a name's walk is the one the name finds.
httpUserGroupPermissions* httpDomainPermissions::FindAccountHere(const std::string& name) const {
    // The raw pointer is kept alive by the thread's recorded walk, which spares counting
    // references on each request. It must be used at once: later walks on this thread may reuse
    // the slot and release the account.
    const AccountWalk& walk = WalkOf(name, false);
    return walk.count > 0 ? walk.steps[0].account.get() : nullptr;
}

httpUserGroupPermissions* httpDomainPermissions::AccountOrGuestHere(const std::string& name) const {
    // The same, except that a name without an account gives Guest, and null remains only when
    // Guest is missing too.
    const AccountWalk& walk = WalkOf(name, true);
    return walk.count > 0 ? walk.steps[0].account.get() : nullptr;
}

// Groups come before users, as in the walks. AddUser and AddGroup both refuse a name that this
// finds, so the two kinds share one set of names.
httpDomainPermissions::Account httpDomainPermissions::FindAccount(const std::string& name) const {
    if (auto group = FindGroup(name)) return group;
    return FindUser(name);
}

bool httpDomainPermissions::GroupExists(const std::string& name) const { return FindGroup(name) != nullptr; }

// Callers get their own list and can remove accounts while they go through it.
std::vector<httpDomainPermissions::Account> httpDomainPermissions::Users() const {
    Lock hold(usersLock_);
    return users_;
}

std::vector<httpDomainPermissions::Account> httpDomainPermissions::Groups() const {
    Lock hold(groupsLock_);
    return groups_;
}

bool httpDomainPermissions::AddUser(const std::string& name, const std::string& password, const std::string& group) {
    if (!IsStorableWebAccountName(name) || !IsStorablePassword(password)) return false;
    if (FindAccount(name)) return false;
    // The account first reads what its section holds (a section left by a
    // removed account of that name included).
    auto user = CreateAccount(name, httpUserGroupPermissions::kUser);
    // Set after CreateAccount, so the given password replaces one read from an old section of the
    // same name.
    user->SetPassword(password);
    // When SetGroup refuses the group, the user goes to kAllOthers and is still added.
    if (!user->SetGroup(group)) user->SetGroup(kAllOthers);
    {
        Lock hold(userNamesLock_);
        userNames_.Add(name);
    }
    if (user->GetGroup().empty()) user->SetGroup(kAllOthers);
    // The account enters the list last, when its password and group are set, so other threads
    // cannot find it half made. The name list's lock is already released, so the two locks are
    // never held together.
    Lock hold(usersLock_);
    users_.push_back(user);
    usersVersion_.fetch_add(1, std::memory_order_release);
    return true;
}

bool httpDomainPermissions::AddGroup(const std::string& name, const std::string& password) {
    if (!IsStorableWebAccountName(name) || !IsStorablePassword(password)) return false;
    if (FindAccount(name)) return false;
    auto group = CreateAccount(name, httpUserGroupPermissions::kGroup);
    group->SetPassword(password);
    {
        Lock hold(groupNamesLock_);
        groupNames_.Add(name);
    }
    Lock hold(groupsLock_);
    groups_.push_back(group);
    groupsVersion_.fetch_add(1, std::memory_order_release);
    return true;
}

// With fromLists the user is deleted from the domain: its name leaves the folders and the name
// list. Without it the account is only unloaded and its name stays listed.
void httpDomainPermissions::RemoveUser(const std::string& name, bool fromLists) {
    auto user = FindUser(name);
    if (!user) return;
    if (fromLists) {
        for (const auto& folder : FolderList()) folder->RemoveName(user->GetName(), false);
        Lock hold(userNamesLock_);
        long i = userNames_.IndexOf(user->GetName());
        if (i >= 0) userNames_.Delete(static_cast<size_t>(i));
    }
    {
        Lock hold(usersLock_);
        // Compares the account itself and not its name, so another account of the same name would
        // stay. If a second thread has already taken it out, nothing is erased.
        for (auto it = users_.begin(); it != users_.end(); ++it)
            if (*it == user) {
                users_.erase(it);
                usersVersion_.fetch_add(1, std::memory_order_release);
                break;
            }
    }
    // The account is saved even when it is deleted, so its section stays in the file and a later
    // AddUser with this name reads it before setting its own values.
    user->Save();
}

// Users of the group are not moved to another one here. The group leaves the list first, so
// lookups stop finding it before its name is taken out of the folders.
void httpDomainPermissions::DeleteGroup(const std::string& name) {
    auto group = FindGroup(name);
    if (!group) return;
    {
        Lock hold(groupsLock_);
        for (auto it = groups_.begin(); it != groups_.end(); ++it)
            if (*it == group) {
                groups_.erase(it);
                groupsVersion_.fetch_add(1, std::memory_order_release);
                break;
            }
    }
    group->Save();
    {
        Lock hold(groupNamesLock_);
        long i = groupNames_.IndexOf(group->GetName());
        // When the name is not listed, the method ends here and the folders are left as they are.
        if (i < 0) return;
        groupNames_.Delete(static_cast<size_t>(i));
    }
    for (const auto& folder : FolderList()) folder->RemoveName(group->GetName(), true);
}

std::string httpDomainPermissions::GetUserGroup(const std::string& name) const {
    auto user = FindUser(name);
    // An unknown user gives the text "0", while a known one gives its group's name.
    return user ? user->GetGroup() : std::string("0");
}

// Changes nothing and answers false when either the user or the group is unknown.
bool httpDomainPermissions::SetUserGroup(const std::string& name, const std::string& group) {
    auto user = FindUser(name);
    if (!user || !GroupExists(group)) return false;
    return user->SetGroup(group);
}

void httpDomainPermissions::SetPassword(const std::string& name, const std::string& password) {
    if (auto account = FindAccount(name)) account->SetPassword(password);
}

StringList httpDomainPermissions::GetUserNames() const {
    Lock hold(userNamesLock_);
    return userNames_;
}

StringList httpDomainPermissions::GetGroupNames() const {
    Lock hold(groupNamesLock_);
    return groupNames_;
}

StringList httpDomainPermissions::GetUserGroupPairs() const {
    StringList pairs;
    // A listed name without an account still gets a pair, with "0" as its group.
    for (const auto& name : GetUserNames()) pairs.Add(StringList::JoinCommaText({name, GetUserGroup(name)}));
    return pairs;
}

std::string httpDomainPermissions::ExportGroupUsers(const std::string& group) const {
    std::string text;
    // A user "ann" with the password "x1" gives the line "ann x1" ended by CR and LF. A group
    // without users gives an empty text.
    for (const auto& user : Users())
        if (SameText(user->GetGroup(), group)) text += user->GetName() + " " + user->GetPassword() + "\r\n";
    return text;
}

void httpDomainPermissions::DeleteGroupUsers(const std::string& group) {
    // Works on a copy because RemoveUser erases from users_ during the loop.
    const auto users = Users();
    for (size_t i = users.size(); i-- > 0;)
        if (SameText(users[i]->GetGroup(), group)) RemoveUser(users[i]->GetName(), true);
}

// Makes the group's members match the text. Everything is checked before the first change, so a
// missing group or a text that fails to parse leaves the accounts as they were and puts the reason
// into errorText.
bool httpDomainPermissions::ImportUsers(const std::string& text, const std::string& group, std::string& errorText) {
    errorText.clear();
    if (!GroupExists(group)) {
        errorText = "Group \"" + group + "\" does not exist!";
        return false;
    }
    auto isMember = [&](const std::string& name) {
        auto user = FindUser(name);
        return user && SameText(user->GetGroup(), group);
    };
    AccountImportRules rules;
    rules.storable = IsStorableWebAccountName;
    // A member keeps its own password when its line gives none.
    rules.passwordOptional = isMember;
    // A name is taken when a group has it or when a user of another group does, so an import
    // cannot move users between groups.
    rules.takenElsewhere = [&](const std::string& name) {
        if (FindGroup(name)) return true;
        auto user = FindUser(name);
        return user && !SameText(user->GetGroup(), group);
    };
    std::vector<ImportedAccount> accounts;
    if (!ParseAccountImport(text, rules, accounts, errorText)) return false;
    // If the group holds ann and bob and the text lists bob and cy, then ann is removed, bob stays
    // and cy is added.
    StringList listed;
    for (const auto& account : accounts) listed.Add(account.name);
    // "Guest" answers every request without credentials: it is never removed.
    for (const auto& user : Users()) {
        const std::string name = user->GetName();
        if (SameText(user->GetGroup(), group) && listed.IndexOf(name) < 0 && !SameText(name, kGuest))
            RemoveUser(name, true);
    }
    for (const auto& account : accounts) {
        // An existing member changes its password only when the line gives one; its other values
        // stay. Any other name becomes a new user of the group.
        if (isMember(account.name)) {
            if (!account.password.empty()) SetPassword(account.name, account.password);
        } else {
            AddUser(account.name, account.password, group);
        }
    }
    return true;
}

// Only the users' list is searched, so a group's name never passes. Guest passes with any
// password, but its account must exist; for the others the password must match exactly.
bool httpDomainPermissions::VerifyAccount(const std::string& user, const std::string& password) const {
    const CopiedAccount* account = FindCopied(ThreadCopy(0), user);
    if (!account) return false;
    return SameText(user, kGuest) || account->account->GetPassword() == password;
}

// --- Per-account values -----------------------------------------------------------------

const httpDomainPermissions::AccountWalk& httpDomainPermissions::WalkOf(const std::string& name,
                                                                       bool toGuest) const {
    // Four walks are kept per thread, so a few names can alternate without being walked again.
    // When none fits, the one used longest ago is replaced; clock numbers the uses and needs no
    // lock, being the thread's own.
    constexpr size_t kKept = 4;
    thread_local std::array<AccountWalk, kKept> kept;
    thread_local uint64_t clock = 0;
    const uint64_t users = usersVersion_.load(std::memory_order_acquire);
    const uint64_t groups = groupsVersion_.load(std::memory_order_acquire);
    AccountWalk* oldest = &kept[0];
    for (AccountWalk& walk : kept) {
        // A walk is reused only for the same domain, unchanged lists and the same fall-back
        // choice. The name is compared exactly, so "Ann" and "ann" fill two slots with the same
        // accounts.
        if (walk.domain == instance_ && walk.users == users && walk.groups == groups && walk.toGuest == toGuest &&
            walk.name == name) {
            walk.used = ++clock;
            return walk;
        }
        if (walk.used < oldest->used) oldest = &walk;
    }
    // Recorded as the walk of the lists goes (WalkCopies with a value that
    // is always zero visits every account of the walk).
    AccountWalk& walk = *oldest;
    // Also releases the accounts that the replaced walk was keeping alive.
    walk.steps = {};
    walk.count = 0;
    walk.tooLong = false;
    const ListCopy& userCopy = ThreadCopy(0);
    // The two references name different elements of the thread's array, so this call leaves
    // userCopy as it is. The pointers below into both copies rely on no further ThreadCopy call
    // during the loop.
    const ListCopy& groupCopy = ThreadCopy(1);
    auto find = [&](const std::string& text) {
        const CopiedAccount* found = FindCopied(groupCopy, text);
        return found ? found : FindCopied(userCopy, text);
    };
    const std::string* current = &name;
    for (;;) {
        const CopiedAccount* account = find(*current);
        // The fall-back applies at each step, not just the first: a user whose group is gone goes
        // on to Guest.
        if (!account && toGuest) account = find(kGuest);
        if (!account) break;
        bool seen = false;
        for (size_t i = 0; i < walk.count; ++i) seen = seen || walk.steps[i].account == account->account;
        // Ends circles. If Guest's own group cannot be found, the fall-back leads to Guest again,
        // and the walk stops with Guest recorded once.
        if (seen) break;
        if (walk.count == kWalkSteps) {
            // The steps recorded so far stay usable for callers that need just the first account;
            // WalkAccounts sees the mark and walks the lists itself.
            walk.tooLong = true;
            break;
        }
        walk.steps[walk.count++] = {account->account, account->isGroup};
        // A group has nothing above it, so it is the last step of any walk.
        if (account->isGroup) break;
        current = &account->group;
    }
    // The counts read before the copies: a change made meanwhile is seen by
    // the next ask.
    walk.domain = instance_;
    walk.users = users;
    walk.groups = groups;
    walk.toGuest = toGuest;
    walk.name = name;
    walk.used = ++clock;
    return walk;
}

template <class IsZero>
const httpUserGroupPermissions* httpDomainPermissions::WalkAccounts(const std::string& name, bool repeat,
                                                                    bool toGuest, IsZero isZero) const {
    // Finds the account whose value counts for a name: the first with a value that is not zero, or
    // the group at the end even if its value is zero. A user with 0 whose group has 500 gives the
    // group. Null means no value, which the callers turn into 0.
    const AccountWalk& walk = WalkOf(name, toGuest);
    if (walk.tooLong) return WalkCopies(name, repeat, toGuest, isZero);
    for (size_t i = 0; i < walk.count; ++i) {
        const WalkStep& step = walk.steps[i];
        // The walk remembers which accounts to ask, not their values. isZero reads the account
        // now, so a changed quota or limit counts at once without a new walk.
        if (step.isGroup || !isZero(*step.account)) return step.account.get();
        // Without repeat the search goes one step past the named account and takes that one
        // whatever it holds.
        if (!repeat && i > 0) return step.account.get();
    }
    return nullptr;
}

template <class IsZero>
const httpUserGroupPermissions* httpDomainPermissions::WalkCopies(const std::string& name, bool repeat,
                                                                  bool toGuest, IsZero isZero) const {
    // Both copies are taken first and stay as they are for the whole walk:
    // the walk reads them without another lookup.
    const ListCopy& users = ThreadCopy(0);
    const ListCopy& groups = ThreadCopy(1);
    auto find = [&](const std::string& text) {
        const CopiedAccount* found = FindCopied(groups, text);
        return found ? found : FindCopied(users, text);
    };
    // A walk is a user and its group nearly always; a longer one (groups
    // removed and their names taken by users) goes on in the vector.
    const CopiedAccount* first[4];
    // The first four accounts fit in the array and the fifth goes to more[0], so a usual walk
    // allocates no memory.
    std::vector<const CopiedAccount*> more;
    size_t steps = 0;
    const std::string* current = &name;
    for (;;) {
        const CopiedAccount* account = find(*current);
        if (!account) {
            if (!toGuest) return nullptr;
            account = find(kGuest);
            if (!account) return nullptr;
        }
        for (size_t i = 0; i < steps; ++i)
            if ((i < 4 ? first[i] : more[i - 4]) == account) return nullptr;  // back where the walk was: no value
        if (steps < 4)
            first[steps] = account;
        else
            more.push_back(account);
        ++steps;
        if (account->isGroup || !isZero(*account->account)) return account->account.get();
        // The same rule as in WalkAccounts: steps is already raised, so above 1 means the second
        // account.
        if (!repeat && steps > 1) return account->account.get();
        current = &account->group;
    }
}

// Like AccountOrGuestHere, but with shared ownership, for the setters.
httpDomainPermissions::Account httpDomainPermissions::AccountOrGuest(const std::string& name) const {
    if (auto account = FindAccount(name)) return account;
    return FindAccount(kGuest);
}

int64_t httpDomainPermissions::GetMaximumQuota(const std::string& name) const {
    // repeat is false, so a quota of 0 passes to the next account once and no further; an unknown
    // name gets 0 and not Guest's quota.
    const auto* account = WalkAccounts(name, false, false, [](const httpUserGroupPermissions& a) { return a.GetMaximumQuota() == 0; });
    return account ? account->GetMaximumQuota() : 0;
}

// Usage is the named account's own and never falls back. A maximum taken from a group therefore
// applies to each member separately.
int64_t httpDomainPermissions::GetUsageQuota(const std::string& name) const {
    const auto* account = FindAccountHere(name);
    return account ? account->GetUsageQuota() : 0;
}

int64_t httpDomainPermissions::GetQuotaLeft(const std::string& name) const {
    const int64_t maximum = GetMaximumQuota(name);
    // 0 means both no limit and nothing left; HasMaximumQuota tells them apart.
    if (maximum == 0) return 0;
    int64_t left;
    // A maximum of 100 with 130 used gives -30, returned as 0. A difference that does not fit into
    // 64 bits also gives 0.
    if (__builtin_sub_overflow(maximum, GetUsageQuota(name), &left)) return 0;
    return left > 0 ? left : 0;
}

bool httpDomainPermissions::HasMaximumQuota(const std::string& name) const { return GetMaximumQuota(name) != 0; }

double httpDomainPermissions::GetUDRatio(const std::string& name) const {
    const auto* account = WalkAccounts(name, true, false, [](const httpUserGroupPermissions& a) {
        const double r = a.GetUDRatio();
        // Ratios strictly between -0.01 and 0.01 count as not set: 0.005 falls back to the group,
        // 0.01 does not.
        return r > -0.01 && r < 0.01;
    });
    return account ? account->GetUDRatio() : 0.0;
}

int64_t httpDomainPermissions::GetUploadBytes(const std::string& name) const {
    const auto* account = FindAccountHere(name);
    return account ? account->GetUploadBytes() : 0;
}

int64_t httpDomainPermissions::GetDownloadBytes(const std::string& name) const {
    const auto* account = FindAccountHere(name);
    return account ? account->GetDownloadBytes() : 0;
}

int64_t httpDomainPermissions::GetMaxDownloadRate(const std::string& name, bool useGroup) const {
    // Without useGroup the account's own rate is returned, so 0 here does not say whether the
    // group sets one.
    if (!useGroup) {
        const auto* account = FindAccountHere(name);
        return account ? account->GetMaxDownloadRate() : 0;
    }
    const auto* account = WalkAccounts(name, true, false, [](const httpUserGroupPermissions& a) { return a.GetMaxDownloadRate() == 0; });
    return account ? account->GetMaxDownloadRate() : 0;
}

int64_t httpDomainPermissions::GetMaxUploadRate(const std::string& name, bool useGroup) const {
    if (!useGroup) {
        const auto* account = FindAccountHere(name);
        return account ? account->GetMaxUploadRate() : 0;
    }
    const auto* account = WalkAccounts(name, true, false, [](const httpUserGroupPermissions& a) { return a.GetMaxUploadRate() == 0; });
    return account ? account->GetMaxUploadRate() : 0;
}

int32_t httpDomainPermissions::GetIdleTimeout(const std::string& name) const {
    const auto* account = WalkAccounts(name, true, false, [](const httpUserGroupPermissions& a) { return a.GetIdleTimeout() == 0; });
    return account ? account->GetIdleTimeout() : 0;
}

int32_t httpDomainPermissions::GetMaxAccountConnections(const std::string& name) const {
    // Here an unknown name falls back to Guest, in line with IncAccountConnections, which counts
    // such a name on Guest.
    const auto* account = WalkAccounts(name, true, true,
                                [](const httpUserGroupPermissions& a) { return a.GetMaxAccountConnections() == 0; });
    return account ? account->GetMaxAccountConnections() : 0;
}

int32_t httpDomainPermissions::GetMaxIPConnections(const std::string& name) const {
    const auto* account = WalkAccounts(name, true, true,
                                [](const httpUserGroupPermissions& a) { return a.GetMaxIPConnections() == 0; });
    return account ? account->GetMaxIPConnections() : 0;
}

void httpDomainPermissions::SetMaximumQuota(const std::string& name, int64_t bytes) {
    // The quota, rate, timeout and ratio setters write to the named account alone and ignore
    // unknown names. Setting a user's value to 0 makes the getters with a fall-back look to its
    // group again.
    if (auto a = FindAccount(name)) a->SetMaximumQuota(bytes);
}

void httpDomainPermissions::SetUsageQuota(const std::string& name, int64_t bytes) {
    if (auto a = FindAccount(name)) a->SetUsageQuota(bytes);
}

void httpDomainPermissions::SetIdleTimeout(const std::string& name, int32_t seconds) {
    if (auto a = FindAccount(name)) a->SetIdleTimeout(seconds);
}

void httpDomainPermissions::SetMaxDownloadRate(const std::string& name, int64_t value) {
    if (auto a = FindAccount(name)) a->SetMaxDownloadRate(value);
}

void httpDomainPermissions::SetMaxUploadRate(const std::string& name, int64_t value) {
    if (auto a = FindAccount(name)) a->SetMaxUploadRate(value);
}

// Without a maximum the answer is true and reserved stays false, so a caller can tell an accepted
// reservation from a case where nothing had to be reserved. False means no account or a refusal by
// ReserveUsage.
bool httpDomainPermissions::ReserveQuota(const std::string& name, int64_t bytes, bool& reserved) {
    reserved = false;
    const int64_t maximum = GetMaximumQuota(name);
    if (maximum == 0) return true;
    // The maximum may come from the group, but the bytes are reserved on the named account, the
    // same one GetUsageQuota reads.
    auto* account = FindAccountHere(name);
    if (!account || !account->ReserveUsage(maximum, bytes)) return false;
    reserved = true;
    return true;
}

void httpDomainPermissions::AddUsage(const std::string& name, int64_t delta) {
    if (auto* a = FindAccountHere(name)) a->AddUsage(delta);
}

void httpDomainPermissions::SetUDRatio(const std::string& name, double ratio) {
    if (auto a = FindAccount(name)) a->SetUDRatio(ratio);
}

void httpDomainPermissions::AddUploadBytes(const std::string& name, int64_t delta) {
    if (auto* a = FindAccountHere(name)) a->AddUploadBytes(delta);
}

void httpDomainPermissions::AddDownloadBytes(const std::string& name, int64_t delta) {
    if (auto* a = FindAccountHere(name)) a->AddDownloadBytes(delta);
}

void httpDomainPermissions::SetMaxAccountConnections(const std::string& name, int32_t value) {
    // An unknown name changes Guest's limit here, unlike the quota setters, which ignore it.
    if (auto a = AccountOrGuest(name)) a->SetMaxAccountConnections(value);
}

void httpDomainPermissions::SetMaxIPConnections(const std::string& name, int32_t value) {
    if (auto a = AccountOrGuest(name)) a->SetMaxIPConnections(value);
}

void httpDomainPermissions::IncAccountConnections(const std::string& name) {
    // The name is resolved anew in each call, so a request has to pass the same name to
    // DecAccountConnections for both to reach the same account.
    if (auto* a = AccountOrGuestHere(name)) a->IncAccountConnections();
}

void httpDomainPermissions::DecAccountConnections(const std::string& name) {
    if (auto* a = AccountOrGuestHere(name)) a->DecAccountConnections();
}

void httpDomainPermissions::IncIPConnections(const std::string& name, const std::string& address) {
    // The count is kept per address within the account; the matching DecIPConnections needs the
    // same address as well as the same name.
    if (auto* a = AccountOrGuestHere(name)) a->IncIPConnections(address);
}

void httpDomainPermissions::DecIPConnections(const std::string& name, const std::string& address) {
    if (auto* a = AccountOrGuestHere(name)) a->DecIPConnections(address);
}

bool httpDomainPermissions::CheckConnectionLimits(const std::string& name, const std::string& address) const {
    // A limit of 0 is none: the running requests are counted only against a
    // limit.
    if (const auto limit = static_cast<uint32_t>(GetMaxAccountConnections(name)); limit != 0) {
        // Limit and count are looked up by separate walks and may come from different accounts: a
        // user's count can be held against its group's limit. A user with no connections of its
        // own is judged by the next account's count.
        const auto* counted = WalkAccounts(name, true, true,
                                           [](const httpUserGroupPermissions& a) { return a.GetAccountConnections() == 0; });
        // A count equal to the limit passes: with a limit of 2, two connections are accepted and
        // three refused. If the walk finds no account, this check passes.
        if (counted && static_cast<uint32_t>(counted->GetAccountConnections()) > limit) return false;
    }
    if (const auto limit = static_cast<uint32_t>(GetMaxIPConnections(name)); limit != 0) {
        const auto* counted = WalkAccounts(
            name, true, true, [&](const httpUserGroupPermissions& a) { return a.GetIPConnections(address) == 0; });
        // The same comparison for this address alone; both checks must pass for a true answer.
        if (counted && static_cast<uint32_t>(counted->GetIPConnections(address)) > limit) return false;
    }
    return true;
}

}  // namespace tellar
