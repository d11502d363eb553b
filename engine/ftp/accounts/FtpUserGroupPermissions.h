// One FTP account of one FTP server: a user, the anonymous user or a group.
// It holds its folder entries with their rights, its password, a user's group,
// its home folder, ratio, limits, idle time-out, quota and speed limits, and
// the live login counts the login check keeps in it.
//
// Accounts live in their store (ftpPermissions) as shared objects: a lookup
// keeps the account it found alive even when the administration side removes
// it meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/AccountTexts.h"
#include "engine/shared/AddressCounts.h"
#include "engine/shared/AliasData.h"
#include "engine/ftp/accounts/FtpPath.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace tellar {

class ftpPermissions;

// A folder file that cannot be written; it ends the save in progress.
class FtpAccountFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the account files can hold and give back unchanged (names and
// passwords: common/AccountTexts.h): a folder path is absolute and holds
// neither "*" (it ends a folder rights line) nor a line break.
bool IsStorableFolderPath(const std::string& path);

class ftpUserGroupPermissions {
public:
    explicit ftpUserGroupPermissions(ftpPermissions* owner);
    ~ftpUserGroupPermissions();
    ftpUserGroupPermissions(const ftpUserGroupPermissions&) = delete;
    ftpUserGroupPermissions& operator=(const ftpUserGroupPermissions&) = delete;

    // --- Loading and saving --------------------------------------------------
    // Kind: negative makes the anonymous user, 0 a user, positive a group.
    // Reads the folder file, then the account's section of the accounts file.
    void Load(const std::string& name, int kind);
    void ReadSettings();
    // Writes the twelve keys and the accounts file; a write failure ends the
    // section quietly.
    void WriteSettings();
    // Writes the section, then deletes (purge) or writes the folder file, then
    // frees the folder entries. Throws FtpAccountFileError when the folder file
    // cannot be written.
    void SaveAndFree();
    void DeleteStoredData();
    // "user - anna.fcf", "FTP - group - Web1 - staff.fcf" ... (name only).
    std::string FolderFileName() const;
    std::string FolderFilePath() const;
    void ReadFolderFile();
    void WriteFolderFile();  // throws FtpAccountFileError

    // --- Folder entries ------------------------------------------------------
    // Both the entry's path and path get their trailing "/"; they must then be
    // equal (with case) and path may not contain "...".
    std::shared_ptr<ftpPath> FindFolderEntry(std::string& path);
    std::shared_ptr<ftpPath> FindFolderEntry(const std::string& path);
    // Null when the path cannot be stored (IsStorableFolderPath).
    std::shared_ptr<ftpPath> AddFolderEntry(const std::string& path);
    // Removes the first entry whose path equals path as text, then applies
    // the removed-folder home rule.
    void RemoveFolderEntry(const std::string& path);
    size_t FolderCount() const;
    std::shared_ptr<ftpPath> FolderAt(size_t index) const;
    std::vector<std::shared_ptr<ftpPath>> FolderEntries() const;
    StringList GetFolderPaths() const;
    bool HasFolder(const std::string& path);
    bool GetFolderInherit(const std::string& path);

    // --- Rights (no group fall-back) -----------------------------------------
    // Path is a physical folder; it is checked in its canonical form (symlinks
    // resolved), so a link out of every granted folder is denied.
    bool HasRight(const std::string& path, const std::string& key, bool ancestorStep = false);
    // Every right at the folder in one decision: the entry that decides (the
    // folder's own, else the nearest inheriting one above it) gives them all.
    // 0 when no entry decides or the folder is not there. Inherit is no right.
    FtpRights RightsAt(const std::string& path, bool ancestorStep = false);
    // Whether path lies in a folder granted to the account: its answering
    // entry gives at least one right (inheriting alone is none).
    bool GrantsAnyRight(const std::string& path) { return RightsAt(path) != 0; }
    bool CanGet(const std::string& path) { return HasRight(path, "get"); }
    bool CanPut(const std::string& path) { return HasRight(path, "put"); }
    bool CanList(const std::string& path) { return HasRight(path, "list"); }
    bool CanCWD(const std::string& path) { return HasRight(path, "CWD"); }
    bool CanMkDir(const std::string& path) { return HasRight(path, "mkDir"); }
    bool CanDele(const std::string& path) { return HasRight(path, "dele"); }
    bool CanRmd(const std::string& path) { return HasRight(path, "rmd"); }
    bool CanRenameFrom(const std::string& path) { return HasRight(path, "dele"); }
    bool CanRenameTo(const std::string& path) { return HasRight(path, "put"); }

    // Sets the flag, creating the entry when the account has none for path;
    // null when no entry could be made.
    std::shared_ptr<ftpPath> Grant(const std::string& path, FtpFlag flag);
    // Clears the flag; null when there is no entry.
    std::shared_ptr<ftpPath> Revoke(const std::string& path, FtpFlag flag);
    std::shared_ptr<ftpPath> GrantGet(const std::string& p) { return Grant(p, FtpFlag::Get); }
    std::shared_ptr<ftpPath> GrantPut(const std::string& p) { return Grant(p, FtpFlag::Put); }
    std::shared_ptr<ftpPath> GrantList(const std::string& p) { return Grant(p, FtpFlag::List); }
    std::shared_ptr<ftpPath> GrantCWD(const std::string& p) { return Grant(p, FtpFlag::CWD); }
    std::shared_ptr<ftpPath> GrantMkDir(const std::string& p) { return Grant(p, FtpFlag::MkDir); }
    std::shared_ptr<ftpPath> GrantDele(const std::string& p) { return Grant(p, FtpFlag::Dele); }
    std::shared_ptr<ftpPath> GrantRmd(const std::string& p) { return Grant(p, FtpFlag::Rmd); }
    std::shared_ptr<ftpPath> GrantInherit(const std::string& p) { return Grant(p, FtpFlag::Inherit); }
    std::shared_ptr<ftpPath> RevokeGet(const std::string& p) { return Revoke(p, FtpFlag::Get); }
    std::shared_ptr<ftpPath> RevokePut(const std::string& p) { return Revoke(p, FtpFlag::Put); }
    std::shared_ptr<ftpPath> RevokeList(const std::string& p) { return Revoke(p, FtpFlag::List); }
    std::shared_ptr<ftpPath> RevokeCWD(const std::string& p) { return Revoke(p, FtpFlag::CWD); }
    std::shared_ptr<ftpPath> RevokeMkDir(const std::string& p) { return Revoke(p, FtpFlag::MkDir); }
    std::shared_ptr<ftpPath> RevokeDele(const std::string& p) { return Revoke(p, FtpFlag::Dele); }
    std::shared_ptr<ftpPath> RevokeRmd(const std::string& p) { return Revoke(p, FtpFlag::Rmd); }
    std::shared_ptr<ftpPath> RevokeInherit(const std::string& p) { return Revoke(p, FtpFlag::Inherit); }

    // --- Home folder and virtual folders -------------------------------------
    // Whole path components: /srv/ftpdata/ is not inside /srv/ftp/.
    bool IsInsideHome(const std::string& path);
    std::vector<aliasData> GetAliasList();
    std::string AliasToPhysicalPath(const std::string& aliasName, const std::string& idText);
    // The alias label of the folder ("Music", "Music:2"), or "".
    std::string PhysicalToVirtualPath(const std::string& path);

    // False (nothing changed) for a path with a line break.
    bool SetHomeFolder(const std::string& path);
    std::string GetHomeFolder() const;
    void EnsureHomeFolder();

    // --- Fields ----------------------------------------------------------------
    std::string GetName() const;
    void SetName(const std::string& name);
    std::string GetPassword() const;
    // False (nothing changed) for a password that cannot be stored.
    bool SetPassword(const std::string& password);
    int32_t GetIsGroup() const;
    void SetIsGroup(int32_t isGroup);
    bool IsGroup() const { return GetIsGroup() != 0; }
    // False for a group or when the store has no such group.
    bool SetGroup(const std::string& groupName);
    std::string GetGroup() const;
    // Sets the group name without the existence check (store bookkeeping).
    void SetGroupName(const std::string& groupName);
    bool GetPurge() const;
    void SetPurge(bool purge);  // true also clears the home folder
    bool GetAnonymous() const;
    void SetAnonymous(bool anonymous);
    double GetUDRatio() const;
    void SetUDRatio(double ratio);
    int32_t GetMaxAccountConnections() const;
    void SetMaxAccountConnections(int32_t value);
    int32_t GetAccountConnectionCount() const;
    void SetAccountConnectionCount(int32_t value);  // negative counts become 0
    // Raises or lowers the live count by delta (never below 0); answers it.
    int32_t ChangeAccountConnectionCount(int32_t delta);
    int32_t GetMaxIPConnections() const;
    void SetMaxIPConnections(int32_t value);
    int64_t GetMaxUploadRate() const;
    void SetMaxUploadRate(int64_t value);
    int64_t GetMaxDownloadRate() const;
    void SetMaxDownloadRate(int64_t value);
    int32_t GetIdleTimeout() const;
    void SetIdleTimeout(int32_t seconds);
    int64_t GetUsage() const;
    void SetUsage(int64_t bytes);
    void AddUsage(int64_t bytes);  // a negative sum makes usage 0
    // Adds bytes (at least 0) when usage stays within maximum (0: no
    // limit); false changes nothing.
    bool ReserveUsage(int64_t bytes, int64_t maximum);
    int64_t GetMaximumQuota() const;
    void SetMaximumQuota(int64_t bytes);
    bool GetChangePasswordEnabled() const;
    void SetChangePasswordEnabled(bool enabled);

    // Per-address live logins: lines address + "*" + count. A count of 0 (or
    // less) removes the address's line.
    int32_t GetIPConnectionCount(const std::string& address) const;
    void SetIPConnectionCount(const std::string& address, int32_t count);
    // Raises or lowers the address's count by delta (never below 0); answers it.
    int32_t ChangeIPConnectionCount(const std::string& address, int32_t delta);
    StringList GetIPConnectionLines() const;

    ftpPermissions* Owner() const { return owner_; }

private:
    void ApplyNewFolderHomeRule(const std::string& path);
    void ApplyRemovedFolderHomeRule(const std::string& path);
    std::string OwnHomeOfGroupAccount() const;
    std::shared_ptr<ftpUserGroupPermissions> GroupAccount() const;
    std::vector<aliasData> BuildAliasList();
    void ClearFolders();

    ftpPermissions* owner_;
    std::mutex generalLock_;     // held while the alias table is built and searched
    std::mutex folderFileLock_;  // held while the folder file is read, written or deleted
    KnownFileState folderFileState_;  // the folder file as last read or written (under folderFileLock_)
    mutable std::mutex foldersLock_;
    std::vector<std::shared_ptr<ftpPath>> folders_;

    // The scalar fields; every read and write is a copy under fieldsLock_.
    mutable std::mutex fieldsLock_;
    std::string name_;
    std::string password_;
    int32_t isGroup_ = 0;
    std::string groupName_;
    bool purge_ = false;
    bool anonymous_ = false;
    std::string homeFolder_;
    double udRatio_ = 0;
    int32_t maxAccountConnections_ = 0;
    int32_t accountConnectionCount_ = 0;
    int32_t maxIPConnections_ = 0;
    int64_t maxUploadRate_ = 0;
    int64_t maxDownloadRate_ = 0;
    int32_t idleTimeout_ = 0;
    int64_t usage_ = 0;
    int64_t maximumQuota_ = 0;
    bool changePasswordEnabled_ = false;

    AddressConnectionCounts addressCounts_;
};

}  // namespace tellar
