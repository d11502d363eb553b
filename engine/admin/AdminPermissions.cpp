/*
 * Keeps the list of administrator accounts in memory and in step with a settings file. Lookups
 * copy a shared pointer out under the list lock and work on the account after releasing it, so an
 * account can be used while the list changes. Changes raise a shared flag, and SaveIfChanged
 * writes the whole file when it is set. The list lock is not recursive and saving takes it, so it
 * must be released before any save.
 */
#include "engine/admin/AdminPermissions.h"

#include "common/PLData.h"
#include "common/SettingsFiles.h"
#include "platform/IniFile.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kSection = "Admin Server";
const char* const kUsersKey = "Users";

// Holds the process-wide settings lock for a private settings object.
class SettingsLock {
public:
    SettingsLock() { IniEnter(); }
    ~SettingsLock() { IniLeave(); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
};

}  // namespace

AdminPermissions::AdminPermissions(std::string filePath) : filePath_(std::move(filePath)) {
    LoadFromFile();
    SaveIfChanged();
}

AdminPermissions::~AdminPermissions() { SaveIfChanged(); }

// The caller must hold listLock_. Returns null when the name is already taken in any letter case,
// so names in the list stay unique.
std::shared_ptr<AdminUser> AdminPermissions::AddLocked(const std::string& name, const std::string& password) {
    for (const auto& user : users_)
        if (SameText(user->GetName(), name)) return nullptr;
    // The account may outlive this store, since callers can hold it, so its change callback keeps
    // only a weak reference to the flag and does nothing once the store is gone.
    std::weak_ptr<std::atomic<bool>> flag = changed_;
    auto user = std::make_shared<AdminUser>(name, password, [flag] {
        if (auto f = flag.lock()) f->store(true);
    });
    users_.push_back(user);
    changed_->store(true);
    return user;
}

// Fills the list from the file. When reading fails, names is still empty, so only root is created,
// and the fallback settings object keeps the Load calls below from meeting a null pointer.
void AdminPermissions::LoadFromFile() {
    std::vector<std::string> names;
    std::unique_ptr<IniFile> ini;
    try {
        SettingsLock lock;
        ini = std::make_unique<IniFile>(filePath_);
        names = FromCommaText(ini->ReadString(kSection, kUsersKey, ""));
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Admin server", "administrator accounts not read: " + std::string(e.what()));
        ini = std::make_unique<IniFile>(std::string());
    }
    bool migrated = false;
    std::lock_guard<std::mutex> guard(listLock_);
    for (const auto& name : names) {
        if (SameText(name, AdminUser::Root)) continue;
        // Load stands first in the condition so that it runs for every account; with migrated
        // first, the accounts after the first migrated one would be skipped. A name listed twice
        // yields null here and is ignored.
        if (auto user = AddLocked(name, "")) migrated = user->Load(*ini) || migrated;
    }
    // Root is added whether or not the file lists it, and after the others, so it ends the list
    // after a load.
    auto root = AddLocked(AdminUser::Root, "");
    if (!root) {
        // Cannot happen: "root" is skipped above.
        return;
    }
    migrated = root->Load(*ini) || migrated;
    // A fresh load matches the file unless a password was taken over from
    // the old form or an account had no password key.
    changed_->store(migrated);
}

bool AdminPermissions::SaveToFile() {
    std::vector<std::shared_ptr<AdminUser>> users;
    {
        // Only the copying of the list needs this lock; it is released before the settings lock is
        // taken, so lookups do not wait for the file.
        std::lock_guard<std::mutex> guard(listLock_);
        users = users_;
    }
    try {
        SettingsLock lock;
        IniFile ini(filePath_);
        std::vector<std::string> names;
        // Written in reverse, so that root, last after a load, comes first in the file.
        for (auto it = users.rbegin(); it != users.rend(); ++it) {
            names.push_back((*it)->GetName());
            (*it)->Save(ini);
        }
        ini.WriteString(kSection, kUsersKey, ToCommaText(names));
        // Erase the keys of accounts that no longer exist.
        for (const auto& key : ini.ReadSection(kSection)) {
            for (const auto& suffix : AdminUser::KeySuffixes()) {
                // The key must be longer than the suffix, so that an owner name remains: with the
                // suffix "-Paths", the key "bob-Paths" belongs to "bob". Keys without a known
                // suffix are left alone.
                if (key.size() <= suffix.size() || !SameText(key.substr(key.size() - suffix.size()), suffix)) continue;
                const std::string owner = key.substr(0, key.size() - suffix.size());
                bool current = false;
                for (const auto& name : names)
                    if (SameText(name, owner)) current = true;
                // This also clears the keys under the old name after a rename, since names holds
                // only the current ones.
                if (!current) ini.DeleteKey(kSection, key);
                break;
            }
        }
        ini.UpdateFile();
        return true;
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Admin server", "administrator accounts not saved: " + std::string(e.what()));
        return false;
    }
}

bool AdminPermissions::SaveIfChanged() {
    // The flag is cleared before writing, so a change made during the save sets it again and is
    // written by the next call. Clearing it afterwards would lose that change.
    if (!changed_->exchange(false)) return true;
    if (SaveToFile()) return true;
    // Puts the change back as pending, so a later call or the destructor tries again.
    changed_->store(true);
    return false;
}

std::shared_ptr<AdminUser> AdminPermissions::FindUser(const std::string& name) const {
    std::lock_guard<std::mutex> guard(listLock_);
    for (const auto& user : users_)
        if (SameText(user->GetName(), name)) return user;
    return nullptr;
}

bool AdminPermissions::CheckPassword(const std::string& name, const std::string& password) const {
    auto user = FindUser(name);
    // Runs without the list lock, so a slow password check does not hold up other lookups.
    return user && user->CheckPassword(password);
}

bool AdminPermissions::IsSuperUser(const std::string& name, const std::string& password) const {
    auto user = FindUser(name);
    return user && user->CheckPassword(password) && user->IsSuper();
}

bool AdminPermissions::AddUser(const std::string& name, const std::string& password) {
    // An account without a password could log in from this machine unasked.
    if (password.empty()) return false;
    bool added;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        auto user = AddLocked(name, password);
        added = user != nullptr;
    }
    // Runs after the block above has released listLock_; SaveToFile locks it again and would
    // deadlock otherwise. The result tells whether the account was added, not whether the file was
    // written.
    SaveIfChanged();
    return added;
}

bool AdminPermissions::RemoveUser(const std::string& name) {
    if (SameText(name, AdminUser::Root)) return false;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        bool found = false;
        for (auto it = users_.begin(); it != users_.end(); ++it)
            if (SameText((*it)->GetName(), name)) {
                // Drops only the list's reference; a caller that still holds the account can go on
                // using it.
                users_.erase(it);
                found = true;
                break;
            }
        if (!found) return false;
        changed_->store(true);
    }
    SaveIfChanged();
    return true;
}

bool AdminPermissions::SetNameAndPassword(const std::string& name, const std::string& newName,
                                          const std::string& newPassword) {
    auto user = FindUser(name);
    if (!user) return false;
    // Both names must be root or neither: "root" to "Root" passes, while "bob" to "root" and
    // "root" to "bob" are refused.
    if (SameText(user->GetName(), AdminUser::Root) != SameText(newName, AdminUser::Root)) return false;
    auto other = FindUser(newName);
    // Finding the same account is fine; it allows a change of letter case or of the password
    // alone.
    if (other && other != user) return false;
    user->SetNameAndPassword(newName, newPassword);
    SaveIfChanged();
    return true;
}

bool AdminPermissions::ResetPassword(const std::string& name) {
    auto user = FindUser(name);
    if (!user) return false;
    // Uses the caller's spelling, not the stored one: resetting "Bob" with "bob" makes the
    // password "bob", and passwords are case-sensitive.
    user->SetPassword(name);
    SaveIfChanged();
    return true;
}

std::vector<std::string> AdminPermissions::GetUserNames() const {
    std::lock_guard<std::mutex> guard(listLock_);
    std::vector<std::string> names;
    for (const auto& user : users_) names.push_back(user->GetName());
    return names;
}

std::vector<std::string> AdminPermissions::GetPaths(const std::string& name) const {
    auto user = FindUser(name);
    return user ? user->GetPaths() : std::vector<std::string>{};
}

void AdminPermissions::SetPaths(const std::string& name, const std::vector<std::string>& paths) {
    if (auto user = FindUser(name)) user->SetPaths(paths);
    SaveIfChanged();
}

// The path goes to the account by reference, so the account's check may rewrite it; for an unknown
// name it stays as it was.
bool AdminPermissions::IsPathAllowed(const std::string& name, std::string& path) const {
    auto user = FindUser(name);
    return user && user->IsPathAllowed(path);
}

bool AdminPermissions::HasFtpServer(const std::string& name, const std::string& server) const {
    auto user = FindUser(name);
    return user && user->HasFtpServer(server);
}

bool AdminPermissions::HasHttpServer(const std::string& name, const std::string& server) const {
    auto user = FindUser(name);
    return user && user->HasHttpServer(server);
}

bool AdminPermissions::HasHttpDomain(const std::string& name, const std::string& server,
                                     const std::string& domain) const {
    auto user = FindUser(name);
    return user && user->HasHttpDomain(server, domain);
}

bool AdminPermissions::AddFtpUserOwnership(const std::string& account, const std::string& server,
                                           const std::string& adminName) {
    auto user = FindUser(adminName);
    if (!user) return false;
    // The result is kept across the save, so false means the account did not add the entry, not
    // that writing failed.
    bool added = user->AddFtpUser(account, server);
    SaveIfChanged();
    return added;
}

void AdminPermissions::SetAdminSettings(const std::string& name, const std::vector<std::string>& ftpServers,
                                        const std::vector<std::string>& httpDomains, bool super,
                                        int32_t ftpUserLimit) {
    // The four settings are applied one by one and saved once at the end; an unknown name changes
    // nothing.
    if (auto user = FindUser(name)) {
        user->SetFtpServers(ftpServers);
        user->SetHttpDomains(httpDomains);
        user->SetSuper(super);
        user->SetFtpUserLimit(ftpUserLimit);
    }
    SaveIfChanged();
}

// Both "all" lists are taken by value and moved into the result unchanged, next to the account's
// own assignments.
std::optional<AdminPermissions::AdminSettings> AdminPermissions::GetAdminSettings(
    const std::string& name, std::vector<std::string> allHttpDomains, std::vector<std::string> allFtpServers) const {
    auto user = FindUser(name);
    if (!user) return std::nullopt;
    AdminSettings settings;
    settings.ftpServers = user->GetFtpServerNames();
    settings.super = user->IsSuper();
    settings.httpDomains = user->GetHttpDomains();
    settings.allHttpDomains = std::move(allHttpDomains);
    settings.ftpUserLimit = user->GetFtpUserLimit();
    settings.allFtpServers = std::move(allFtpServers);
    return settings;
}

void AdminPermissions::DecrementFtpUserCountAll(const std::string& server) {
    std::vector<std::shared_ptr<AdminUser>> users;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        users = users_;
    }
    // Works on the copied list with the lock released, then saves once for all accounts instead of
    // once for each.
    for (const auto& user : users) user->DecrementFtpUserCount(server);
    SaveIfChanged();
}

}  // namespace tellar
