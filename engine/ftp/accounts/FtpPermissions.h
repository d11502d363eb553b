// The account store of one FTP server: every user and group account, the
// name indexes of its accounts file, the admission filters, the quota switch
// and the MODE Z compression classes.
//
// Accounts file: "usersgroups.ini" for the server "Default", else
// "FTP - " + server + " - usersgroups.ini", with one section per account and
// the index sections "Usernames" (UserCount, User0 ...) and "Groupnames"
// (GroupCount, Group0 ...). Account names compare without regard to case;
// "ftp" is another name of "anonymous"; "All Others" is the built-in group.
//
// Threads: loading, saving and every change run in the service thread; the
// server thread finds and reads accounts for logins, checks and listings.
// Lists are locked per step; a found account is a shared object and stays
// valid while the caller holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared/AliasData.h"
#include "engine/ftp/accounts/FtpAdmissionFilters.h"
#include "engine/ftp/accounts/FtpUserGroupPermissions.h"
#include "engine/ftp/accounts/ModeZCompression.h"
#include "platform/StringList.h"

namespace tellar {

class ftpPermissions : public ftpAdmissionFilters, public ftpCompressionTable {
public:
    using Account = std::shared_ptr<ftpUserGroupPermissions>;

    static constexpr const char* kAllOthers = "All Others";

    explicit ftpPermissions(std::string serverName);
    ~ftpPermissions() override;
    ftpPermissions(const ftpPermissions&) = delete;
    ftpPermissions& operator=(const ftpPermissions&) = delete;

    const std::string& ServerName() const { return serverName_; }

    // --- Lifecycle and files --------------------------------------------------
    // serverFirstRun: the container's "ServerFirstRun"; with an empty user
    // index it creates the user "anonymous" with the folder <home>/PLRoot/.
    void LoadAll(bool serverFirstRun = false);
    // Throws FtpAccountFileError or IniError when a folder file or the user
    // index cannot be written (every lock released).
    void SaveAll();
    void SaveAndClear();
    bool Loaded() const;

    // --- Finding accounts -----------------------------------------------------
    static std::string NormalizeUserName(const std::string& name);
    // The name text is replaced by its normal form ("ftp" -> "anonymous").
    Account FindUser(std::string& name);
    Account FindUser(const std::string& name);
    Account FindGroup(const std::string& name);
    // A group first, else a user (the text is normalised only then).
    Account FindAccount(std::string& name);
    Account FindAccount(const std::string& name);
    bool GroupExists(const std::string& name);

    // --- Accounts ---------------------------------------------------------------
    // False when a user of that name exists, or the name or password cannot
    // be stored (IsStorableAccountName, IsStorablePassword); a group name that
    // names no group gives "All Others".
    bool AddUser(std::string& name, const std::string& password, const std::string& groupName);
    bool AddUser(const std::string& name, const std::string& password, const std::string& groupName);
    bool AddGroup(const std::string& name, const std::string& password);
    void RemoveUser(std::string& name, bool purge);
    void RemoveUser(const std::string& name, bool purge);
    // With purge, the group's members leave the user index and the store with
    // it (their sections and folder files stay on disk).
    void RemoveGroup(const std::string& name, bool purge);
    void DeleteGroup(const std::string& name) { RemoveGroup(name, true); }
    // False for an unknown account or a password that cannot be stored.
    bool SetPassword(const std::string& name, const std::string& password);
    // Only users pass: the exact password, or any for the anonymous user.
    bool CheckPassword(std::string& name, const std::string& password);
    bool CheckPassword(const std::string& name, const std::string& password);
    // The user's group name; "0" for an unknown user.
    std::string GetUserGroup(std::string& name);
    std::string GetUserGroup(const std::string& name);
    bool SetUserGroup(std::string& name, const std::string& groupName);
    bool SetUserGroup(const std::string& name, const std::string& groupName);

    // --- Home folders and folders by account name -------------------------------
    std::string GetHomeFolder(const std::string& name);
    bool SetHomeFolder(const std::string& name, const std::string& path);
    bool IsHomeFolder(const std::string& name, const std::string& path);
    StringList GetFolders(const std::string& name);
    bool HasFolder(const std::string& name, const std::string& path);
    bool GetFolderInherit(const std::string& name, const std::string& path);
    void RemoveFolder(const std::string& name, const std::string& path);
    // Sorted, without repeats: "i" + path for inheriting entries, "-" + path
    // for the others, over every user and group.
    void GetAllFolders(StringList& list);

    // --- Rights with the group fall-back -----------------------------------------
    // Path: a physical folder (the folder that holds a file, for file commands).
    bool HasRight(const std::string& name, const std::string& path, const std::string& key);
    // Whether the physical folder lies in a folder granted to the account or
    // to its group (any right there); false outside them all.
    bool IsGrantedFolder(const std::string& name, const std::string& path);
    // Every right at the folder in one decision (the user's with its group's).
    FtpRights RightsAt(const std::string& name, const std::string& path);
    // How many rights decisions (HasRight or RightsAt, each a walk of the
    // folder's path) the store has made since it was made.
    uint64_t RightsDecisions() const { return rightsDecisions_.load(std::memory_order_relaxed); }
    bool CanGet(const std::string& name, const std::string& path) { return HasRight(name, path, "get"); }
    bool CanPut(const std::string& name, const std::string& path) { return HasRight(name, path, "put"); }
    bool CanList(const std::string& name, const std::string& path) { return HasRight(name, path, "list"); }
    bool CanCWD(const std::string& name, const std::string& path) { return HasRight(name, path, "CWD"); }
    bool CanMkDir(const std::string& name, const std::string& path) { return HasRight(name, path, "mkDir"); }
    bool CanDele(const std::string& name, const std::string& path) { return HasRight(name, path, "dele"); }
    bool CanRmd(const std::string& name, const std::string& path) { return HasRight(name, path, "rmd"); }
    bool CanRenameFrom(const std::string& name, const std::string& path) { return HasRight(name, path, "dele"); }
    bool CanRenameTo(const std::string& name, const std::string& path) { return HasRight(name, path, "put"); }

    void Grant(const std::string& name, const std::string& path, FtpFlag flag);
    void Revoke(const std::string& name, const std::string& path, FtpFlag flag);
    void GrantGet(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::Get); }
    void GrantPut(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::Put); }
    void GrantList(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::List); }
    void GrantCWD(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::CWD); }
    void GrantMkDir(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::MkDir); }
    void GrantDele(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::Dele); }
    void GrantRmd(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::Rmd); }
    void GrantInherit(const std::string& n, const std::string& p) { Grant(n, p, FtpFlag::Inherit); }
    void RevokeGet(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::Get); }
    void RevokePut(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::Put); }
    void RevokeList(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::List); }
    void RevokeCWD(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::CWD); }
    void RevokeMkDir(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::MkDir); }
    void RevokeDele(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::Dele); }
    void RevokeRmd(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::Rmd); }
    void RevokeInherit(const std::string& n, const std::string& p) { Revoke(n, p, FtpFlag::Inherit); }

    // --- Virtual folders -----------------------------------------------------------
    // The account's alias table; none for an unknown account.
    std::optional<std::vector<aliasData>> GetAliasList(const std::string& name);
    // The alias table as three parallel arrays; count 0 and empty arrays for an
    // unknown account.
    void GetAliasArrays(const std::string& name, int32_t& count, std::vector<std::string>& aliasNames,
                        std::vector<int32_t>& ids, std::vector<std::string>& physicalPaths);
    std::string AliasToPhysicalPath(const std::string& name, const std::string& aliasName, int32_t id);
    std::string PhysicalToVirtualPath(const std::string& name, const std::string& path);

    // --- Limits, ratios and quotas (a user's zero falls back to its group) --------
    int32_t GetMaxAccountConnections(const std::string& name);
    void SetMaxAccountConnections(const std::string& name, int32_t value);
    int32_t GetAccountConnectionCount(const std::string& name);
    void SetAccountConnectionCount(const std::string& name, int32_t value);
    int32_t GetMaxIPConnections(const std::string& name);
    void SetMaxIPConnections(const std::string& name, int32_t value);
    int32_t GetIPConnectionCount(const std::string& name, const std::string& address);
    void SetIPConnectionCount(const std::string& name, const std::string& address, int32_t value);
    int32_t GetIdleTimeout(const std::string& name);
    void SetIdleTimeout(const std::string& name, int32_t seconds);
    double GetUDRatio(const std::string& name);
    void SetUDRatio(const std::string& name, double ratio);
    int64_t GetMaximumQuota(const std::string& name);
    void SetMaximumQuota(const std::string& name, int64_t bytes);
    bool HasMaximumQuota(const std::string& name);
    int64_t GetUsageQuota(const std::string& name);
    void SetUsageQuota(const std::string& name, int64_t bytes);
    void AddUsage(const std::string& name, int64_t bytes);
    // Charges bytes about to be stored to the account's usage when they fit
    // in its quota (with the group's maximum when its own is 0): false
    // changes nothing. One step, so uploads of one account running at the
    // same time never pass the quota together.
    bool ReserveUsage(const std::string& name, int64_t bytes);
    int64_t GetQuotaLeft(const std::string& name);
    int64_t GetMaxDownloadRate(const std::string& name, bool fallBack);
    int64_t GetMaxUploadRate(const std::string& name, bool fallBack);
    void SetMaxDownloadRate(const std::string& name, int64_t value);
    void SetMaxUploadRate(const std::string& name, int64_t value);
    bool GetChangePasswordEnabled(const std::string& name);
    void SetChangePasswordEnabled(const std::string& name, bool enabled);
    // Admits one login of the account from the address against both maxima
    // and counts it; false changes nothing. Logins checked at the same time
    // (sessions on different loops) are admitted one after the other.
    bool ReserveConnection(const std::string& name, const std::string& address);
    // The logout of a session that had logged in: both counts lowered by one,
    // never below 0.
    void ReleaseConnection(const std::string& name, const std::string& address);

    // --- Import and export -----------------------------------------------------------
    // One line per user of the group: name, blank, password, CR LF.
    std::string ExportGroupUsers(const std::string& groupName);
    // Checks every line first and changes nothing when one is refused (error
    // text with its line number); then makes the group's users those of the
    // text: listed members stay (a line with a password sets it), new names
    // are added, members not listed are removed unless keepUnlisted says to
    // keep them. A new name needs a password; a member's line may omit it.
    bool ImportUsers(const std::string& text, const std::string& groupName, std::string& errorText,
                     const std::function<bool(const std::string&)>& keepUnlisted = {});
    void RemoveGroupUsers(const std::string& groupName);
    StringList GetUserNames();
    StringList GetGroupNames();
    int32_t GetGroupCount();
    // Per name of the user index: the comma text of name and group.
    StringList GetUserGroupPairs();

    // Copies of the lists (in creation order).
    std::vector<Account> Users() const;
    std::vector<Account> Groups() const;

private:
    Account CreateGroup(const std::string& name, const std::string& password, bool indexStep);
    Account CreateUser(std::string& name, const std::string& password, bool indexStep, const std::string& groupName);
    void GiveDefaultRoot(const Account& user);
    void ReadIndex(StringList& index, std::mutex& lock, const char* section, const char* countKey,
                   const char* itemKey);
    void WriteIndex(const StringList& index, const char* section, const char* countKey, const char* itemKey,
                    bool failuresReachCaller);
    void FreeAll();
    void TakeOutUser(const Account& user);
    // The value of a user, or of its group when the user's own is zero.
    Account GroupOf(const Account& account);

    std::string serverName_;
    mutable std::mutex usersLock_;
    std::vector<Account> users_;
    mutable std::mutex groupsLock_;
    std::vector<Account> groups_;
    mutable std::mutex userIndexLock_;
    StringList userIndex_;
    mutable std::mutex groupIndexLock_;
    StringList groupIndex_;
    mutable std::mutex loadedLock_;
    bool loaded_ = false;
    // Held while a login is admitted or given back.
    std::mutex connectionLock_;
    std::atomic<uint64_t> rightsDecisions_{0};
};

}  // namespace tellar
