/*
 * Holds one administrator account: its name, password digest, super flag and limit, and the paths,
 * servers, domains and FTP users assigned to it. Fields are read and changed under lock_, and
 * setters call Changed once the lock is released. The server, domain and user lists keep
 * "first*second" texts, which SplitStarEntry takes apart wherever they are compared. A password is
 * checked in three steps: CheckPasswordQuickly under the lock, the digest without it, then
 * RememberVerifiedPassword, which makes the next check quick.
 */
#include "engine/admin/AdminUser.h"

#include "common/PLData.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminPasswords.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kSection = "Admin Server";
// A key is the account's name with one of these suffixes, all in one section: the digest of "joe"
// is under "joe-PasswordHash".
const char* const kSuperKey = "-SuperUser";
const char* const kHashKey = "-PasswordHash";
const char* const kOldPasswordKey = "-Password";
const char* const kLimitKey = "-FTPUserLimit";
const char* const kPathsKey = "-Paths";
const char* const kServersKey = "-FTPServers";
const char* const kDomainsKey = "-HTTPDomains";
const char* const kUsersKey = "-FTPUsers";
// OwnsLocked treats this account name as owned by every administrator, on any server.
const char* const kAllOthers = "All Others";

std::string ServerPart(const std::string& entry) {
    std::string first, second;
    SplitStarEntry(entry, first, second);
    return first;
}

// Reads the number after the star: "main*3" gives 3. An entry without a star, text that is no
// number and a value outside 32 bits give 0.
int32_t CountOf(const std::string& entry) {
    std::string first, second;
    SplitStarEntry(entry, first, second);
    auto n = ParseInt64(second);
    return n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int32_t>(*n) : 0;
}

}  // namespace

// Splits at the first star, so "a*b*c" becomes "a" and "b*c". Without a star both halves get the
// whole text, so a plain "main" still yields its server name.
void SplitStarEntry(const std::string& entry, std::string& first, std::string& second) {
    size_t star = entry.find('*');
    if (star == std::string::npos) {
        first = second = entry;
        return;
    }
    first = entry.substr(0, star);
    second = entry.substr(star + 1);
}

// Creating an account does not call Changed; whoever adds it has to see to the saving.
AdminUser::AdminUser(std::string name, std::string password, std::function<void()> changed)
    : changed_(std::move(changed)), name_(std::move(name)) {
    passwordHash_ = HashAdminPassword(password);
    super_ = SameText(name_, Root);
}

// Lists each suffix that Load or Save uses, the old password key included. A key added to those
// two belongs here as well.
const std::vector<std::string>& AdminUser::KeySuffixes() {
    static const std::vector<std::string> suffixes = {kSuperKey, kHashKey,    kOldPasswordKey, kLimitKey,
                                                      kPathsKey, kServersKey, kDomainsKey,     kUsersKey};
    return suffixes;
}

// Must be called without lock_: the callback may come back to this account, and the mutex cannot
// be taken twice by one thread.
void AdminUser::Changed() const {
    if (changed_) changed_();
}

// The result tells the caller that the digest was made here and is not in the file yet, so the
// account should be saved.
bool AdminUser::Load(const IniFile& ini) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool root = SameText(name_, Root);
    // Root is super whatever the file says.
    super_ = root || ini.ReadInteger(kSection, name_ + kSuperKey, 0) != 0;
    bool migrated = false;
    // The digest key wins over an old password key, even if its value is empty; an empty digest
    // stands for an empty password.
    if (ini.ValueExists(kSection, name_ + kHashKey)) {
        passwordHash_ = ini.ReadString(kSection, name_ + kHashKey, "");
    } else if (ini.ValueExists(kSection, name_ + kOldPasswordKey)) {
        passwordHash_ = HashAdminPassword(ScramblePassword(ini.ReadString(kSection, name_ + kOldPasswordKey, "")));
        migrated = true;
    } else {
        passwordHash_ = HashAdminPassword(root ? std::string() : name_);
        migrated = !root;
    }
    // The memo belongs to the digest held before, and would let the former password through if it
    // stayed.
    memo_.clear();
    ftpUserLimit_ = ini.ReadInteger(kSection, name_ + kLimitKey, 1);
    paths_ = FromCommaText(ini.ReadString(kSection, name_ + kPathsKey, ""));
    ftpServers_ = FromCommaText(ini.ReadString(kSection, name_ + kServersKey, ""));
    httpDomains_ = FromCommaText(ini.ReadString(kSection, name_ + kDomainsKey, ""));
    ftpUsers_ = FromCommaText(ini.ReadString(kSection, name_ + kUsersKey, ""));
    return migrated;
}

// Writes what Load reads and drops the old password key, so a migrated account is left with its
// digest alone. Writing the file out is up to the caller.
void AdminUser::Save(IniFile& ini) const {
    std::lock_guard<std::mutex> guard(lock_);
    ini.WriteString(kSection, name_ + kSuperKey, super_ ? "1" : "0");
    ini.WriteString(kSection, name_ + kHashKey, passwordHash_);
    ini.DeleteKey(kSection, name_ + kOldPasswordKey);
    ini.WriteString(kSection, name_ + kLimitKey, std::to_string(ftpUserLimit_));
    ini.WriteString(kSection, name_ + kPathsKey, ToCommaText(paths_));
    ini.WriteString(kSection, name_ + kServersKey, ToCommaText(ftpServers_));
    ini.WriteString(kSection, name_ + kDomainsKey, ToCommaText(httpDomains_));
    ini.WriteString(kSection, name_ + kUsersKey, ToCommaText(ftpUsers_));
}

std::string AdminUser::GetName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

// The caller holds lock_. Digest and memo change together; otherwise CheckPasswordQuickly would go
// on accepting the previous password by its memo.
void AdminUser::SetPasswordLocked(const std::string& password) {
    passwordHash_ = HashAdminPassword(password);
    memo_.clear();
}

void AdminUser::SetNameAndPassword(const std::string& name, const std::string& password) {
    {
        // Both values change under one lock, so no reader sees the new name with the old password.
        std::lock_guard<std::mutex> guard(lock_);
        name_ = name;
        SetPasswordLocked(password);
    }
    Changed();
}

void AdminUser::SetPassword(const std::string& password) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        SetPasswordLocked(password);
    }
    Changed();
}

// The digest is computed on a copy and without the lock, so other users of the account do not wait
// for it. If the password changes meanwhile, no memo is stored, and the result holds for the
// digest that was copied.
bool AdminUser::CheckPassword(const std::string& password) const {
    std::string storedHash;
    switch (CheckPasswordQuickly(password, storedHash)) {
        case QuickCheck::Right: return true;
        case QuickCheck::Wrong: return false;
        case QuickCheck::NeedsDigest: break;
    }
    if (!VerifyAdminPassword(storedHash, password)) return false;
    RememberVerifiedPassword(storedHash, password);
    return true;
}

AdminUser::QuickCheck AdminUser::CheckPasswordQuickly(const std::string& password, std::string& storedHash) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Without a digest the answer is known at once; this is the only case that yields Wrong here.
    if (passwordHash_.empty()) return password.empty() ? QuickCheck::Right : QuickCheck::Wrong;
    // A memo that does not match proves nothing by itself, so the check goes on to the digest
    // instead of failing.
    if (!memo_.empty() && SameSecret(AdminPasswordMemo(password), memo_)) return QuickCheck::Right;
    storedHash = passwordHash_;
    return QuickCheck::NeedsDigest;
}

bool AdminUser::RememberVerifiedPassword(const std::string& storedHash, const std::string& password) const {
    std::lock_guard<std::mutex> guard(lock_);
    // The digest just verified must still be the current one. If SetPassword ran in between, the
    // memo of the old password is not stored and the caller learns of it.
    if (passwordHash_.empty() || !SameSecret(storedHash, passwordHash_)) return false;
    memo_ = AdminPasswordMemo(password);
    return true;
}

bool AdminUser::HasEmptyPassword() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passwordHash_.empty();
}

bool AdminUser::IsSuper() const {
    std::lock_guard<std::mutex> guard(lock_);
    return super_;
}

void AdminUser::SetSuper(bool super) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Root cannot lose the flag: SetSuper(false) on it leaves super_ true.
        super_ = super || SameText(name_, Root);
    }
    Changed();
}

int32_t AdminUser::GetFtpUserLimit() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ftpUserLimit_;
}

void AdminUser::SetFtpUserLimit(int32_t limit) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ftpUserLimit_ = limit;
    }
    Changed();
}

// The list getters return copies, which stay valid after the lock is released.
std::vector<std::string> AdminUser::GetPaths() const {
    std::lock_guard<std::mutex> guard(lock_);
    return paths_;
}

void AdminUser::SetPaths(const std::vector<std::string>& paths) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        paths_ = paths;
    }
    Changed();
}

std::vector<std::string> AdminUser::GetHttpDomains() const {
    std::lock_guard<std::mutex> guard(lock_);
    return httpDomains_;
}

void AdminUser::SetHttpDomains(const std::vector<std::string>& domains) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        httpDomains_ = domains;
    }
    Changed();
}

std::vector<std::string> AdminUser::GetFtpServers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ftpServers_;
}

std::vector<std::string> AdminUser::GetFtpServerNames() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const auto& entry : ftpServers_) names.push_back(ServerPart(entry));
    return names;
}

std::vector<std::string> AdminUser::GetFtpUsers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ftpUsers_;
}

// Except for a super administrator, path is rewritten to its canonical form with a closing slash,
// and that happens even if the answer is then false. Callers should go on with the rewritten path.
bool AdminUser::IsPathAllowed(std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (super_) return true;
    std::string canonical = CanonicalPath(path);
    if (canonical.empty()) return false;
    path = canonical;
    if (path.back() != '/') path += '/';
    for (const auto& entry : paths_) {
        std::string folder = CanonicalPath(entry);
        // An entry that has no canonical form grants nothing.
        if (folder.empty()) continue;
        // The slash is part of the comparison, so "/data/a" allows "/data/a/x" but not "/data/ab".
        // The folder "/" needs its own test, since adding a slash to it gives "//".
        if (folder == "/" || canonical == folder || canonical.compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    }
    return false;
}

bool AdminUser::HasFtpServer(const std::string& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string wanted = LowerAscii(server);
    for (const auto& entry : ftpServers_)
        if (LowerAscii(ServerPart(entry)) == wanted) return true;
    return false;
}

// One assigned domain on the server is enough.
bool AdminUser::HasHttpServer(const std::string& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string wanted = LowerAscii(server);
    for (const auto& entry : httpDomains_)
        if (LowerAscii(ServerPart(entry)) == wanted) return true;
    return false;
}

bool AdminUser::HasHttpDomain(const std::string& server, const std::string& domain) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string s = LowerAscii(server), d = LowerAscii(domain);
    for (const auto& entry : httpDomains_) {
        std::string first, second;
        SplitStarEntry(entry, first, second);
        // Both halves must come from the same entry: "s1*a" and "s2*b" do not grant domain b on
        // s1.
        if (LowerAscii(first) == s && LowerAscii(second) == d) return true;
    }
    return false;
}

// The caller holds lock_, which lets AddFtpUser test and add in one step.
bool AdminUser::OwnsLocked(const std::string& account, const std::string& server) const {
    if (SameText(account, kAllOthers)) return true;
    for (const auto& entry : ftpUsers_) {
        std::string first, second;
        SplitStarEntry(entry, first, second);
        if (SameText(first, server) && SameText(second, account)) return true;
    }
    return false;
}

bool AdminUser::OwnsFtpUser(const std::string& account, const std::string& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    return OwnsLocked(account, server);
}

// A positive result means there is room for another user; super administrators get a fixed 1.
// SetFtpServers starts a count at 1, which the + 1 makes up for: with a limit of 5, "main*1"
// leaves 5, "main*5" leaves 1 and "main*6" leaves 0.
int32_t AdminUser::GetRemainingFtpUsers(const std::string& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (super_) return 1;
    int32_t count = 0;
    for (const auto& entry : ftpServers_)
        if (SameText(ServerPart(entry), server)) {
            count = CountOf(entry);
            break;
        }
    return ftpUserLimit_ - count + 1;
}

// The caller holds lock_. The first matching entry is rebuilt with its server name as spelled
// there: "Main*2" with delta 1 becomes "Main*3". An unlisted server changes nothing and gives 0.
int32_t AdminUser::AddToCountLocked(const std::string& server, int32_t delta) {
    for (auto& entry : ftpServers_) {
        std::string part = ServerPart(entry);
        if (!SameText(part, server)) continue;
        int32_t count = CountOf(entry) + delta;
        entry = part + "*" + std::to_string(count);
        return count;
    }
    return 0;
}

int32_t AdminUser::IncrementFtpUserCount(const std::string& server) {
    int32_t count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        count = AddToCountLocked(server, 1);
    }
    Changed();
    return count;
}

// A result of 0 can mean that the count reached 0 or that the server is not listed.
int32_t AdminUser::DecrementFtpUserCount(const std::string& server) {
    int32_t count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        count = AddToCountLocked(server, -1);
    }
    Changed();
    return count;
}

// Merges instead of replacing, so that servers kept in the list keep their counts. With "a*3" and
// "b*2" held and b and c wanted, c is added as "c*1", a is removed, and "b*2" and "c*1" remain.
void AdminUser::SetFtpServers(const std::vector<std::string>& servers) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> wanted;
        for (const auto& item : servers) wanted.push_back(ServerPart(item));
        // New servers are appended in reverse order: x and y, both new, end up as "y*1", "x*1". A
        // name given twice is added once, since the second pass finds the first one's entry.
        for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
            bool held = false;
            for (const auto& entry : ftpServers_)
                if (SameText(ServerPart(entry), *it)) {
                    held = true;
                    break;
                }
            if (!held) ftpServers_.push_back(*it + "*1");
        }
        // Walks backwards so that an erase does not shift the entries still to be visited.
        for (size_t i = ftpServers_.size(); i-- > 0;) {
            bool named = false;
            for (const auto& w : wanted)
                if (SameText(ServerPart(ftpServers_[i]), w)) {
                    named = true;
                    break;
                }
            if (!named) ftpServers_.erase(ftpServers_.begin() + static_cast<long>(i));
        }
    }
    Changed();
}

// Starts the server afresh: its entry moves to the end with a count of 0 and a lower-case name,
// and all its user entries go. "Main*4" becomes "main*0".
void AdminUser::ResetFtpServer(const std::string& server) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = ftpServers_.size(); i-- > 0;)
            if (SameText(ServerPart(ftpServers_[i]), server)) {
                ftpServers_.erase(ftpServers_.begin() + static_cast<long>(i));
                break;
            }
        ftpServers_.push_back(LowerAscii(server) + "*0");
        for (size_t i = ftpUsers_.size(); i-- > 0;)
            if (SameText(ServerPart(ftpUsers_[i]), server)) ftpUsers_.erase(ftpUsers_.begin() + static_cast<long>(i));
    }
    Changed();
}

bool AdminUser::AddFtpUser(const std::string& account, const std::string& server) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Also true for "All Others", which is therefore never stored. The server's count is not
        // touched here; IncrementFtpUserCount does that.
        if (OwnsLocked(account, server)) return false;
        ftpUsers_.push_back(LowerAscii(server) + "*" + LowerAscii(account));
    }
    Changed();
    return true;
}

// Removes every matching entry, ignoring case, and calls Changed only if there was one. The count
// is left to DecrementFtpUserCount.
bool AdminUser::RemoveFtpUser(const std::string& account, const std::string& server) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = ftpUsers_.size(); i-- > 0;) {
            std::string first, second;
            SplitStarEntry(ftpUsers_[i], first, second);
            if (SameText(first, server) && SameText(second, account)) {
                ftpUsers_.erase(ftpUsers_.begin() + static_cast<long>(i));
                removed = true;
            }
        }
    }
    if (removed) Changed();
    return removed;
}

// Changes the first matching entry only; an unlisted server is not added and Changed is not
// called.
void AdminUser::SetFtpUserCount(const std::string& server, int32_t count) {
    bool set = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& entry : ftpServers_) {
            std::string part = ServerPart(entry);
            if (!SameText(part, server)) continue;
            entry = part + "*" + std::to_string(count);
            set = true;
            break;
        }
    }
    if (set) Changed();
}

std::vector<std::string> AdminUser::GetFtpUsersOfServer(const std::string& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> accounts;
    for (const auto& entry : ftpUsers_) {
        std::string first, second;
        SplitStarEntry(entry, first, second);
        // Only the account half is returned, in lower case if AddFtpUser stored it.
        if (SameText(first, server)) accounts.push_back(second);
    }
    return accounts;
}

}  // namespace tellar
