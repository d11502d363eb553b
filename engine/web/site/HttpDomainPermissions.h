// One virtual domain of one HTTP server: the host name requests are matched
// against, its user and group accounts, its web folders with the home folder
// and the alias table, its parameters (answers, listing look, MIME and
// compression tables, script body limit), its default documents, the quota
// choice and its logs (native or W3C extended, rotation, screen buffer).
//
// Files: the domain's section of the server's settings file ("HTTPServerData"
// for the domain "Default", else "HTTPServerData-" + domain) holds its
// settings and folder records; each folder has a section of its own, named
// by the domain's section, "|" and the folder path (the older form named by
// the path alone is still read). The accounts file of the domain holds the
// name lists "Usernames" and "Groupnames" and one section per account.
//
// Account lookups by name take a group of that name first, then a user; the
// user "Guest" and the group "All Others" always exist after LoadAll. Per-
// account limits fall back from a user's 0 to its group's value and, for a
// name no account has, to "Guest"; every fall-back walk visits an account at
// most once.
//
// Rights lookups for requests work on canonical paths (symbolic links
// resolved), compare paths with letter case and whole components, and act
// only on a verified account: a name with a wrong password gets no more than
// "Guest". The folders' own canonical forms are resolved once and kept until
// the folder list or the home folder changes or the folders are loaded
// again; a request resolves only its own path.
//
// Accounts, folders and the domain itself are shared objects: a request
// holding one keeps it alive when the administration side removes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/shared/AliasData.h"
#include "engine/shared/LogFiles.h"
#include "engine/web/site/HttpDomainParameters.h"
#include "engine/web/site/HttpPath.h"
#include "engine/web/site/HttpUserGroupPermissions.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace tellar {

class httpServerPermissions;

// Letters, digits, "-", "." and "*", not empty ("Default" passes).
bool IsValidDomainName(const std::string& name);
// An account name of a web domain also names keys of the folder sections:
// besides what IsStorableAccountName asks, no "=", no leading "[" and no
// blank at either end.
bool IsStorableWebAccountName(const std::string& name);
// What a folder record can hold and give back: an absolute path without
// "*", "|", "?", "]" or a line break.
bool IsStorableWebFolderPath(const std::string& path);

class httpDomainPermissions {
public:
    using Account = std::shared_ptr<httpUserGroupPermissions>;
    using Folder = std::shared_ptr<httpPath>;

    static constexpr const char* kGuest = "Guest";
    static constexpr const char* kAllOthers = "All Others";

    // An empty domain; nothing is read. The clock (UTC now) serves the logs.
    httpDomainPermissions(std::string serverName, std::string domainName,
                          BatchedLogFile::Clock clock = NowUtc);
    ~httpDomainPermissions();
    httpDomainPermissions(const httpDomainPermissions&) = delete;
    httpDomainPermissions& operator=(const httpDomainPermissions&) = delete;

    const std::string& ServerName() const { return serverName_; }
    const std::string& DomainName() const { return domainName_; }
    void SetOwner(httpServerPermissions* owner) { owner_ = owner; }
    httpServerPermissions* GetOwner() const { return owner_; }

    // Section of the domain in the server's settings file.
    std::string SettingsSection() const;
    // Section of a folder's entries.
    std::string FolderSection(const std::string& folderPath) const;

    // --- Lifecycle -----------------------------------------------------------
    // firstRun: the container's first run; a domain without folders then
    // gets the default folder <home>/PLRoot/.
    void LoadAll(bool firstRun = false);
    void SaveAll();
    // Closes the log, writes everything and frees every account and folder.
    void SaveAndClear();
    void LoadSettings();
    void SaveSettings();
    void LoadFolders(bool firstRun = false);
    void SaveFolders();
    // The folder <home>/PLRoot/ becomes a folder of the domain (and its
    // home), open to Guest, unless the domain has it. With a model (the
    // domain "Default" for a domain added at run time) it keeps the
    // protection the model holds for it and every folder below it, see
    // TakeProtection.
    void CreateDefaultFolder(const httpDomainPermissions* model = nullptr);
    // Where the model requires authorization for path (its governing folder
    // there) or for a folder inside path, this domain's folder of that path
    // (made when missing) requires it too; a folder made or newly protected
    // so lists no user or group.
    void TakeProtection(const httpDomainPermissions& model, const std::string& path);

    // --- Accounts --------------------------------------------------------------
    Account FindUser(const std::string& name) const;
    Account FindGroup(const std::string& name) const;
    // A group first, else a user.
    Account FindAccount(const std::string& name) const;
    bool GroupExists(const std::string& name) const;
    // False when the name is taken by a user or a group, or cannot be stored.
    bool AddUser(const std::string& name, const std::string& password, const std::string& group);
    bool AddGroup(const std::string& name, const std::string& password);
    void RemoveUser(const std::string& name, bool fromLists);
    void DeleteGroup(const std::string& name);
    // "0" when no user has the name.
    std::string GetUserGroup(const std::string& name) const;
    bool SetUserGroup(const std::string& name, const std::string& group);
    void SetPassword(const std::string& name, const std::string& password);
    StringList GetUserNames() const;
    StringList GetGroupNames() const;
    // Per user name: the comma text of name and group.
    StringList GetUserGroupPairs() const;
    // One line per user of the group: name, blank, password, CR LF.
    std::string ExportGroupUsers(const std::string& group) const;
    // Checks every line first and changes nothing when one is refused (the
    // error names the line); then makes the group's users those of the text:
    // listed members stay (a line with a password sets it), new names are
    // added, members not listed are removed ("Guest" always stays). A new
    // name needs a password; a member's line may omit it.
    bool ImportUsers(const std::string& text, const std::string& group, std::string& errorText);
    void DeleteGroupUsers(const std::string& group);
    std::vector<Account> Users() const;
    std::vector<Account> Groups() const;

    // An account of the domain was renamed: every lookup reads the names again.
    void ForgetAccountCopies();

    // Whether the user exists and the password is its own ("Guest" needs
    // none).
    bool VerifyAccount(const std::string& user, const std::string& password) const;

    // --- Per-account values --------------------------------------------------------
    int64_t GetMaximumQuota(const std::string& name) const;
    int64_t GetUsageQuota(const std::string& name) const;
    int64_t GetQuotaLeft(const std::string& name) const;
    bool HasMaximumQuota(const std::string& name) const;
    double GetUDRatio(const std::string& name) const;
    int64_t GetUploadBytes(const std::string& name) const;
    int64_t GetDownloadBytes(const std::string& name) const;
    int64_t GetMaxDownloadRate(const std::string& name, bool useGroup) const;
    int64_t GetMaxUploadRate(const std::string& name, bool useGroup) const;
    int32_t GetIdleTimeout(const std::string& name) const;
    int32_t GetMaxAccountConnections(const std::string& name) const;
    int32_t GetMaxIPConnections(const std::string& name) const;
    void SetMaximumQuota(const std::string& name, int64_t bytes);
    void SetUsageQuota(const std::string& name, int64_t bytes);
    void SetIdleTimeout(const std::string& name, int32_t seconds);
    void SetMaxDownloadRate(const std::string& name, int64_t value);
    void SetMaxUploadRate(const std::string& name, int64_t value);
    void AddUsage(const std::string& name, int64_t delta);
    // The quota check and the usage update of an upload in one step: true
    // when the account has no maximum quota (nothing reserved) or when bytes
    // fit into what is left (then added to its usage, reserved set).
    bool ReserveQuota(const std::string& name, int64_t bytes, bool& reserved);
    void SetUDRatio(const std::string& name, double ratio);
    void AddUploadBytes(const std::string& name, int64_t delta);
    void AddDownloadBytes(const std::string& name, int64_t delta);
    void SetMaxAccountConnections(const std::string& name, int32_t value);
    void SetMaxIPConnections(const std::string& name, int32_t value);
    void IncAccountConnections(const std::string& name);
    void DecAccountConnections(const std::string& name);
    void IncIPConnections(const std::string& name, const std::string& address);
    void DecIPConnections(const std::string& name, const std::string& address);
    // False when the running requests of the account (or of the address)
    // exceed a limit that is not 0.
    bool CheckConnectionLimits(const std::string& name, const std::string& address) const;

    // --- Folders -----------------------------------------------------------------
    size_t GetFolderCount() const;
    Folder GetFolder(size_t index) const;
    // The folder whose path equals path (its full form, with a trailing "/",
    // which path then holds), or with walkUp the nearest such parent.
    Folder FindFolder(std::string& path, bool walkUp) const;
    Folder FindFolder(const std::string& path, bool walkUp) const;
    // The folder that governs path for a request, on canonical paths; none
    // when the account is neither a user nor a group of the domain.
    Folder FindFolderForAccount(const std::string& path, bool walkUp, const std::string& account) const;
    struct PathData {
        bool requireAuthorization = false;
        std::string path, usersText, groupsText;
    };
    static PathData ParsePathData(const std::string& record);
    static std::string FormatPathData(const httpPath& folder);
    // None when the path is a folder already or cannot be stored.
    Folder NewFolder(const std::string& path);
    // NewFolder; the first folder of a domain (or one added while no home is
    // set) becomes the home folder.
    Folder AddFolder(const std::string& path);
    void RemoveFolder(const std::string& path);
    bool AddFolderUser(const std::string& path, const std::string& name);
    bool AddFolderGroup(const std::string& path, const std::string& name);
    void RemoveFolderUser(const std::string& path, const std::string& name);
    void RemoveFolderGroup(const std::string& path, const std::string& name);
    StringList GetFolders() const;
    std::optional<StringList> GetFolderUsers(const std::string& path) const;
    std::optional<StringList> GetFolderGroups(const std::string& path) const;
    void SetRequireAuthorization(const std::string& path, bool flag);
    bool GetRequireAuthorization(const std::string& path) const;
    bool IsHomeFolder(const std::string& path) const;
    void SetHomeFolderFlag(const std::string& path, bool flag);
    bool HasFolder(const std::string& path, const std::string& account, bool walkUp) const;
    // Protected folder: the user must be listed (or its group) and give its
    // own password; open folder: "Guest", or a user with its own password.
    bool CheckAuthorization(const std::string& user, const std::string& password, const std::string& path) const;

    // The domain's folders with their paths as written and the folders they
    // resolve to on disk (symbolic links followed), both with a trailing
    // "/", and the home folder in both forms ("" when none). Made on the
    // first use after a change and shared, unchanged, by every request that
    // took it. The identity is that of the folder the resolved form named
    // when it was resolved (none when the folder could not be read, or
    // changed while it was resolved).
    struct ResolvedFolder {
        Folder folder;
        std::string written, resolved;
        std::optional<EntryIdentity> identity;
    };
    struct ResolvedFolders {
        std::vector<ResolvedFolder> folders;
        std::string home, homeResolved;
        std::optional<EntryIdentity> homeIdentity;
    };
    std::shared_ptr<const ResolvedFolders> GetResolvedFolders() const;
    // Drops the resolved forms: the next lookup resolves the folders again.
    void ForgetResolvedFolders();
    // How many times the resolved forms were dropped: a caller that keeps a
    // table takes it again when the count moved since it read the count
    // (before taking the table).
    uint64_t FolderChangeCount() const { return folderChanges_.load(std::memory_order_acquire); }

    // The folders that govern one folder of a request, found once on its
    // canonical path (symbolic links resolved already, as the request mapper
    // gives it; a trailing "/" is added): the nearest folder at or above it
    // and the folder at exactly it. The checks on it answer as their forms on
    // a path do, without resolving anything again.
    struct GoverningFolders {
        Folder nearest;
        Folder exact;
    };
    GoverningFolders FindGoverningFolders(const std::string& canonicalFolder) const;
    // The same on a table taken from GetResolvedFolders.
    static GoverningFolders FindGoverningFolders(const ResolvedFolders& table, std::string_view canonicalFolder);
    bool HasFolder(const GoverningFolders& found, const std::string& account, bool walkUp) const;
    bool GetRequireAuthorization(const GoverningFolders& found) const;
    bool CheckAuthorization(const std::string& user, const std::string& password, const GoverningFolders& found) const;
    std::optional<perDirectoryPermissions> GetVerifiedPermissions(const GoverningFolders& found,
                                                                  const std::string& user) const;
    // The effective rights of the user on the folder of path (a file's path
    // gives its folder): the nearest folder's entries of the user and of its
    // group joined. A user whose password does not verify is taken as
    // "Guest". None without a folder or an entry.
    std::optional<perDirectoryPermissions> GetPermissions(const std::string& path, const std::string& user,
                                                          const std::string& password) const;
    // The same for a name already verified.
    std::optional<perDirectoryPermissions> GetVerifiedPermissions(const std::string& path,
                                                                  const std::string& user) const;
    std::vector<aliasData> GetAliasList() const;
    std::string AliasToPhysicalPath(const std::string& alias, int32_t id) const;
    void AddFolderPermissionEntry(const std::string& path, const std::string& account, bool isGroup);
    void SetFolderPermission(const std::string& path, const std::string& account, int right, bool value);

    std::string GetHomeFolder() const;
    // The same from the thread's copy, without a copy of the text: valid
    // until the next read of a domain's fields on the calling thread.
    const std::string& HomeFolderHere() const;
    void SetHomeFolder(const std::string& path);
    bool GetQuotaChoice() const;
    void SetQuotaChoice(bool on);
    StringList GetDefaultPages() const;
    // False, nothing changed, when an entry is no valid file name.
    bool SetDefaultPages(const std::string& commaText);

    httpDomainParameters& Parameters() { return parameters_; }
    const httpDomainParameters& Parameters() const { return parameters_; }

    // --- Logs ------------------------------------------------------------------------
    int GetHTTPLogMode() const;
    void SetHTTPLogMode(int mode);
    std::string GetHTTPLogFile() const;
    void SetHTTPLogFile(const std::string& path);
    std::string GetHTTPLogFileELFF() const;
    void SetHTTPLogFileELFF(const std::string& path);
    bool GetFileLoggingEnabled() const;
    // Closes the open file and, when on, opens the file of the current mode.
    void SetFileLoggingEnabled(bool on);
    bool GetScreenLoggingEnabled() const;
    // Off also empties the screen buffer.
    void SetScreenLoggingEnabled(bool on);
    int GetLogFileRotationDay() const;
    void SetLogFileRotationDay(int days);
    int GetLogFileRotationHour() const;
    void SetLogFileRotationHour(int hours);
    std::string GetLogCounter() const;
    void SetLogCounter(const std::string& stamp);
    // Comma text of 22 "true"/"false" items.
    std::string GetLogFields() const;
    void SetLogFields(const std::string& commaText);
    std::array<bool, kW3CFieldCount> LogFieldFlags() const;
    // The log lock, held by the request engine around its W3C line.
    void LockLogSettings() const;
    void UnlockLogSettings() const;
    void WriteW3CLogHeader();
    // To the file (rotating first when due) and to the screen buffer.
    void WriteW3CLogLine(const std::string& line);
    // Native mode only: the line to the file (rotating first when due) and a
    // copy tagged with the host name to the screen buffer.
    void WriteLogLine(const std::string& line, const std::string& tag);
    void AddScreenLogLine(const std::string& line);
    // Comma text of the lines newer than the stamp.
    std::string GetScreenLogLines(int64_t stamp) const;
    void ClearScreenLog();
    size_t ScreenLogCount() const;
    // True when the file had to be created.
    bool OpenLogFile();
    void CloseLogFile();
    bool IsLogRotationDue() const;
    // Writes the waiting lines now (the housekeeping tick).
    void FlushLogBatch();
    // The file open now ("" when none).
    std::string OpenLogPath() const;

private:
    struct SettingsValues;
    // A thread's copy of one account list with the names, kinds and the
    // users' groups, taken again when the list changed, an account was
    // renamed or a user got another group, so a lookup takes no lock.
    struct CopiedAccount {
        std::string name;
        std::string group;
        bool isGroup = false;
        Account account;
    };
    static constexpr size_t kWalkedAccounts = 8;
    // Names hashed and compared with ASCII letters folded.
    struct FoldedHash {
        size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };
    struct ListCopy {
        uint64_t domain = 0, version = 0;
        std::vector<CopiedAccount> accounts;
        // Where each name is in accounts (the first account of a name, as a
        // walk of the list finds it); kept for lists longer than
        // kWalkedAccounts.
        std::unordered_map<std::string_view, size_t, FoldedHash, FoldedEqual> byName;
    };
    // The calling thread's copy of the users (which 0) or the groups (1),
    // taken again when the list changed. It stays as it is until the next
    // lookup of that list on the thread.
    const ListCopy& ThreadCopy(int which) const;
    static const CopiedAccount* FindCopied(const ListCopy& copy, const std::string& name);
    // A group of that name first, else a user; valid until the next lookup
    // on the calling thread.
    httpUserGroupPermissions* FindAccountHere(const std::string& name) const;
    httpUserGroupPermissions* AccountOrGuestHere(const std::string& name) const;
    // The walk of the fall-backs: from the account of name on to the
    // account of its group while the account is a user whose value is zero
    // (with repeat, else one step); with toGuest a name that no account has
    // leads to "Guest". Each account is visited once; a repeat gives none.
    // The account found is valid until the next lookup on the calling
    // thread.
    template <class IsZero>
    const httpUserGroupPermissions* WalkAccounts(const std::string& name, bool repeat, bool toGuest,
                                                 IsZero isZero) const;
    // The accounts the walk from a name visits, up to and including the
    // first group (none at its end when a name has no account or the walk
    // comes back where it was). Each thread keeps the walks of the last few
    // names it asked for, taken again when the lists changed: a request
    // asks for the same user's limits many times, and each ask then reads
    // the kept walk. The values themselves are read from the accounts at
    // every ask, so a changed limit counts at once.
    static constexpr size_t kWalkSteps = 6;
    struct WalkStep {
        Account account;
        bool isGroup = false;
    };
    struct AccountWalk {
        uint64_t domain = 0, users = 0, groups = 0, used = 0;
        bool toGuest = false;
        // Longer than kWalkSteps: the lists are walked at each ask.
        bool tooLong = false;
        std::string name;
        std::array<WalkStep, kWalkSteps> steps;
        size_t count = 0;
    };
    const AccountWalk& WalkOf(const std::string& name, bool toGuest) const;
    template <class IsZero>
    const httpUserGroupPermissions* WalkCopies(const std::string& name, bool repeat, bool toGuest,
                                               IsZero isZero) const;
    Account AccountOrGuest(const std::string& name) const;
    void ReadNameList(StringList& list, std::mutex& lock, const char* section, const char* countKey,
                      const char* itemKey, const char* builtIn);
    void SaveNameList(const StringList& list, std::mutex& lock, const char* section, const char* countKey,
                      const char* itemKey);
    Account CreateAccount(const std::string& name, int kind);
    // The governing folders of a path as a caller gives it: resolved here.
    GoverningFolders GoverningFoldersOfPath(const std::string& path) const;
    std::vector<Folder> FolderList() const;
    std::vector<aliasData> BuildAliasList() const;
    std::string DefaultLogFile(const char* ending) const;
    // Under the log lock.
    void RotateIfDueLocked(int mode);
    void AddScreenRowLocked(const std::string& line);

    const std::string serverName_;
    const std::string domainName_;
    const uint64_t instance_;
    httpServerPermissions* owner_ = nullptr;

    mutable std::mutex aliasLock_;
    mutable std::mutex usersLock_;
    std::vector<Account> users_;
    mutable std::mutex groupsLock_;
    std::vector<Account> groups_;
    // Counted up under the list's lock at every change of it.
    std::atomic<uint64_t> usersVersion_{0}, groupsVersion_{0};
    mutable std::mutex userNamesLock_;
    StringList userNames_;
    mutable std::mutex groupNamesLock_;
    StringList groupNames_;
    mutable std::mutex foldersLock_;
    std::vector<Folder> folders_;
    // The resolved forms: read without a lock; made and dropped under
    // resolvedLock_, which also counts the changes, so a table made from a
    // folder list that changed meanwhile is used once and not kept.
    mutable std::atomic<std::shared_ptr<const ResolvedFolders>> resolved_;
    mutable std::mutex resolvedLock_;
    std::atomic<uint64_t> folderChanges_{0};

    // The home folder and the default pages, read by every request from the
    // thread's copy (FieldsCopy), which is taken again when the count moved;
    // changed under fieldsLock_, which counts each change.
    struct FieldsCopy {
        uint64_t domain = 0, version = 0;
        std::string homeFolder;
        StringList defaultPages;
    };
    const FieldsCopy& ThreadFields() const;
    mutable std::mutex fieldsLock_;
    std::atomic<uint64_t> fieldsVersion_{0};
    std::atomic<bool> quotaChoice_{false};
    std::string homeFolder_;
    StringList defaultPages_;

    httpDomainParameters parameters_;

    // Log settings and state, all under the re-entrant log lock.
    mutable std::recursive_mutex logLock_;
    // Read without the lock by every request; changed under it.
    std::atomic<int> logMode_{0};
    std::string logFile_;
    std::string logFileELFF_;
    bool fileLogging_ = false;
    bool screenLogging_ = false;
    int rotationDay_ = 0;
    int rotationHour_ = 0;
    std::string logCounter_;
    std::array<bool, kW3CFieldCount> logFields_{};
    StringList screenRows_;
    BatchedLogFile log_;
};

}  // namespace tellar
