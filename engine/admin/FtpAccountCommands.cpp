// The words over one FTP server's accounts: users and groups, passwords,
// membership, folders with their rights and home folder, limits, quotas,
// ratios and speeds. The account store is the one the running server
// consults for every login and command, so a change holds from the next
// command on; folder changes also drop the cached listings they touch.
//
// Every value is checked before the first change, so a refused request
// leaves the accounts as they were.
#include <cstdint>

#include "common/AccountTexts.h"
#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "engine/admin/AccountCommands.h"
#include "engine/admin/AccountValues.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/shared/ServerCache.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Refusal text for an administrator whose user limit is used up. HandleAddNewFtpUser also gives it
// when no administrator record is found for the caller, so both cases look the same to the client.
constexpr const char* kNoMoreUsers = "No more users for this admin user!";

// A name the accounts file, the folder files and the import text can all
// hold: the store's own rule, and no blank (it ends the name in an import
// line and in the USER command).
bool AcceptableNewName(const std::string& name) {
    // Both tests must pass: "web team" is turned down for its blank even if the store's own rule
    // would take it.
    return IsStorableAccountName(name) && name.find(' ') == std::string::npos;
}

// Shorthand for a request value, returned by value so a handler can move it or hand it on.
std::string Field(AdminCommandContext& context, const char* field) { return context.request.GetValue(field); }

// A folder of the request: a delegated administrator's must lie inside its
// Paths (it is then taken in its canonical form). The answer ends in "/".
std::string RequestedFolder(AdminCommandContext& context, const FtpAccountScope& scope, const std::string& path) {
    // Works on a copy, since IsPathAllowed may rewrite it into the canonical form. An empty result
    // stays empty instead of becoming "/", so callers can still tell that no folder was given;
    // "/srv/ftp" becomes "/srv/ftp/", the form the store lookups and comparisons below are given.
    std::string folder = path;
    if (!scope.super && !context.admins.IsPathAllowed(context.userName, folder)) throw AdminRefusal(kNotYours);
    return folder.empty() ? folder : WithTrailingSlash(folder);
}

// The account's listings (its home listing shows its folders) and the
// listings under the folder are built again on the next request.
void DropListings(AdminCommandContext& context, ftpPermissions& accounts, const std::string& account,
                  const std::string& folder) {
    // The home folder is read at the time of the call, so the place of the call decides which home
    // is meant: before a change it drops the old home's listing, after it the new one's. An
    // account without a home and an empty folder each skip their half.
    const std::string home = accounts.GetHomeFolder(account);
    if (!home.empty()) context.host.Cache().InvalidatePath(WithTrailingSlash(home));
    if (!folder.empty()) context.host.Cache().InvalidatePath(folder);
}

// The account that the field names, on a server the administrator may use,
// when the administrator may act on it.
struct OwnedAccount {
    // Kept whole, so a handler can check further accounts with RequireOwner and reach the server
    // to kick sessions.
    FtpAccountScope scope;
    // A reference to the running server's store, not a copy; setting a value through it is the
    // change itself.
    ftpPermissions& accounts;
    // The name as sent, which may differ from the stored spelling. Handlers that need the stored
    // one take it from the account's GetName.
    std::string name;
};
// Finds the server, then checks ownership, and throws if that fails, so a handler that gets a
// result may go on to its changes. It doesn't prove that the account exists: a super user passes
// RequireOwner with any name, which is why the handlers that change something look the account up
// themselves or use the store's own result.
OwnedAccount RequestedOwnedAccount(AdminCommandContext& context, const char* field) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    std::string name = Field(context, field);
    scope.RequireOwner(context, name);
    // Bound before the scope is moved into the result, so that nothing is read from the moved-from
    // scope.
    ftpPermissions& accounts = scope.accounts;
    return OwnedAccount{std::move(scope), accounts, std::move(name)};
}

// Being void, it can stand in a return statement, which lets the handlers answer and leave in one
// step.
void Answer(AdminCommandContext& context, bool result) { context.reply.SetBool(PLTypeList::result, result); }

// Takes the group off the ownership list of every administrator on this server. Unlike
// ForgetFtpUser it leaves the user counts alone, because HandleAddFtpGroup records an owner
// without raising the count.
void ForgetFtpGroup(AdminPermissions& admins, const std::string& server, const std::string& group) {
    for (const auto& name : admins.GetUserNames())
        if (auto admin = admins.FindUser(name)) admin->RemoveFtpUser(group, server);
}

}  // namespace

// ---- scope -------------------------------------------------------------------------------

FtpAccountScope RequestedFtpAccounts(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    // Asked once and kept in the scope: with super set, Owns accepts any name and RequestedFolder
    // skips the path check.
    const bool super = context.admins.IsSuperUser(context.userName, context.password);
    return FtpAccountScope{server, *server.Accounts, server.Name, super};
}

// A super user owns every account. Anyone else is looked up by administrator record, first with
// the name as sent and then in its normalized form, so an entry under either spelling counts.
// Without a record nothing is owned.
bool FtpAccountScope::Owns(AdminCommandContext& context, const std::string& account) const {
    if (super) return true;
    auto admin = context.admins.FindUser(context.userName);
    if (!admin) return false;
    return admin->OwnsFtpUser(account, serverName) ||
           admin->OwnsFtpUser(ftpPermissions::NormalizeUserName(account), serverName);
}

// The throwing form of Owns. Handlers call it before their first change, since an exception
// halfway through would leave that change standing.
void FtpAccountScope::RequireOwner(AdminCommandContext& context, const std::string& account) const {
    if (!Owns(context, account)) throw AdminRefusal(kNotYours);
}

// Removes the user from every administrator's ownership list and lowers the count that
// HandleAddNewFtpUser raised. It touches only the administrators' records; removing the account
// and ending its sessions is left to the caller.
void ForgetFtpUser(AdminPermissions& admins, const std::string& server, const std::string& user) {
    for (const auto& name : admins.GetUserNames()) {
        auto admin = admins.FindUser(name);
        // An administrator that did not own the user is skipped here, so its count stays as it
        // was.
        if (!admin || !admin->RemoveFtpUser(user, server)) continue;
        // The stored count is not left below 1: when the decrement returns 0, 1 is written back.
        if (admin->DecrementFtpUserCount(server) < 1) admin->SetFtpUserCount(server, 1);
    }
}

// Counts the owned names that the store still finds as users. Groups are recorded in the same
// ownership list, so its length would be too high: with ann, bob and a group staff on the list,
// the result is 2. An unknown administrator gives 0.
int OwnedFtpUserCount(AdminPermissions& admins, const std::string& adminName, ftpPermissions& accounts,
                      const std::string& server) {
    auto admin = admins.FindUser(adminName);
    if (!admin) return 0;
    int count = 0;
    for (const auto& name : admin->GetFtpUsersOfServer(server))
        if (accounts.FindUser(name)) ++count;
    return count;
}

// ---- accounts ----------------------------------------------------------------------------

void HandleGetFtpGroupList(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    StringList groups, users;
    // Groups and users are filtered by ownership, so a delegated administrator sees only its own
    // accounts.
    for (const auto& group : scope.accounts.GetGroupNames())
        if (scope.Owns(context, group)) groups.Add(group);
    for (const auto& pair : scope.accounts.GetUserGroupPairs()) {
        // The user name comes first in a pair, and only that name is tested. A listed pair can
        // therefore name a group that is absent from the group list. The whole pair is added as
        // one entry, so a reader has to split the answer twice.
        const auto parts = StringList::SplitCommaText(pair);
        if (!parts.empty() && scope.Owns(context, parts[0])) users.Add(pair);
    }
    context.reply.SetValue(PLTypeList::userNameList, users.CommaText());
    context.reply.SetValue(PLTypeList::groupNameList, groups.CommaText());
}

void HandleAddNewFtpUser(AdminCommandContext& context) {
    const std::string requested = Field(context, PLTypeList::serverName);
    auto admin = context.admins.FindUser(context.userName);
    // The limit is tested before anything else, with the server name as sent. An administrator
    // without a record is refused here too, which makes it sound to use admin further down without
    // another test.
    if (!admin || admin->GetRemainingFtpUsers(requested) <= 0) throw AdminRefusal(kNoMoreUsers);
    FtpAccountScope scope = RequestedFtpAccounts(context);
    ftpPermissions& accounts = scope.accounts;
    std::string name = Field(context, PLTypeList::userName);
    const std::string password = Field(context, PLTypeList::password);
    const std::string group = Field(context, PLTypeList::groupName);
    // A delegated administrator may put a new user only into a group it owns. A group name that
    // does not exist passes this test and is left to AddUser to judge.
    if (accounts.GroupExists(group)) scope.RequireOwner(context, group);
    // Compared in normalized form, so the spellings that NormalizeUserName maps to "anonymous" are
    // also let through without a password.
    const bool anonymous = ftpPermissions::NormalizeUserName(name) == "anonymous";
    // A user is never created without a password (the anonymous user takes
    // any), nor under the name of a group, which would hide it.
    if (!AcceptableNewName(name) || (password.empty() && !anonymous) || accounts.FindGroup(name) ||
        !accounts.AddUser(name, password, group))
        return Answer(context, false);
    // Reached only once AddUser has succeeded, as it is the last test in the chain above. The new
    // user is entered for the administrator who asked, and the count goes up with it;
    // ForgetFtpUser takes both back when the user is deleted.
    context.admins.AddFtpUserOwnership(name, scope.serverName, context.userName);
    admin->IncrementFtpUserCount(scope.serverName);
    Answer(context, true);
}

void HandleSetFtpPassword(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userName);
    const std::string password = Field(context, PLTypeList::password);
    auto user = found.accounts.FindUser(found.name);
    // An empty password is refused only for a name found as a user that is neither anonymous nor
    // also a group. For an unknown name this is false, and the answer is whatever SetPassword
    // returns.
    const bool needsPassword = user && !user->GetAnonymous() && !found.accounts.FindGroup(found.name);
    // The order matters: with a user that needs a password and an empty text, the first half is
    // already false and SetPassword is not called.
    Answer(context, !(needsPassword && password.empty()) && found.accounts.SetPassword(found.name, password));
}

void HandleDeleteFtpUser(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userName);
    auto user = found.accounts.FindUser(found.name);
    if (!user) return Answer(context, false);
    // Copied because the record is removed below. From here on the ownership lists, the store and
    // the sessions are all given this one spelling.
    const std::string stored = user->GetName();
    // The owners' entries must go with the account; otherwise a later user of the same name would
    // already belong to the former owner.
    ForgetFtpUser(context.admins, found.scope.serverName, stored);
    found.accounts.RemoveUser(stored, true);
    // Its open sessions go with it: they would keep the rights it had.
    found.scope.server.KickAccount(stored);
    Answer(context, true);
}

void HandleAddFtpGroup(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::groupName);
    // AddGroup stands last, so it runs only when the name is acceptable and no user has it.
    // Together with the FindGroup test in HandleAddNewFtpUser this keeps users and groups from
    // sharing a name.
    if (!AcceptableNewName(name) || scope.accounts.FindUser(name) || !scope.accounts.AddGroup(name, ""))
        return Answer(context, false);
    // Records the owner only. Groups do not count against the administrator's user limit, so no
    // count is raised.
    context.admins.AddFtpUserOwnership(name, scope.serverName, context.userName);
    Answer(context, true);
}

void HandleDeleteFtpGroup(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::groupName);
    auto group = found.accounts.FindGroup(found.name);
    // The group named by kAllOthers can't be deleted, not even by a super user.
    if (!group || SameText(found.name, ftpPermissions::kAllOthers)) return Answer(context, false);
    // The members go with their group: a delegated administrator must own
    // every one of them.
    const std::string name = group->GetName();
    // Names are collected instead of records, since they are still needed for the kicks after
    // DeleteGroup has taken the members away.
    std::vector<std::string> members;
    for (const auto& user : found.accounts.Users())
        if (SameText(user->GetGroup(), name)) members.push_back(user->GetName());
    // A loop of its own, ahead of all removals. If the administrator owns ann but not bob, the
    // refusal comes at bob while ann is still untouched; a single joint loop would already have
    // dropped ann from her owner's list.
    for (const auto& member : members) found.scope.RequireOwner(context, member);
    for (const auto& member : members) ForgetFtpUser(context.admins, found.scope.serverName, member);
    ForgetFtpGroup(context.admins, found.scope.serverName, name);
    // Needs the group's home folder, so it has to run before DeleteGroup.
    DropListings(context, found.accounts, name, "");
    found.accounts.DeleteGroup(name);
    // Kicked after the deletion, so a client that connects again at once no longer finds its
    // account.
    for (const auto& member : members) found.scope.server.KickAccount(member);
    Answer(context, true);
}

void HandleSetGroupOfFtpUser(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userName);
    const std::string group = Field(context, PLTypeList::groupName);
    // Both sides must be owned, the user (checked above) and the target group. Otherwise a
    // delegated administrator could move its user into a group that belongs to someone else.
    found.scope.RequireOwner(context, group);
    const bool moved = found.accounts.SetUserGroup(found.name, group);
    // Runs after the move, so the listing dropped is that of the home folder the account has in
    // its new group.
    if (moved) DropListings(context, found.accounts, found.name, "");
    Answer(context, moved);
}

// ---- folders and rights ------------------------------------------------------------------

void HandleGetFtpAllPaths(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    context.reply.SetValue(PLTypeList::pathList, found.accounts.GetFolders(found.name).CommaText());
}

void HandleAddFtpFolder(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    const std::string folder = RequestedFolder(context, found.scope, Field(context, PLTypeList::path));
    ftpPermissions& accounts = found.accounts;
    const std::string& name = found.name;
    // A folder the account already has is refused, not granted again: the grants below would
    // otherwise give back rights that had been taken from it. The empty folder is also left to
    // this test.
    if (!accounts.FindAccount(name) || !IsStorableFolderPath(folder) || accounts.HasFolder(name, folder))
        return Answer(context, false);
    // A new folder starts with download, listing, entering and inheritance. Upload, delete, and
    // making or removing folders are not granted here; HandleSetFtpPermissionData can add them.
    accounts.GrantGet(name, folder);
    accounts.GrantList(name, folder);
    accounts.GrantCWD(name, folder);
    accounts.GrantInherit(name, folder);
    DropListings(context, accounts, name, folder);
    Answer(context, true);
}

void HandleDeleteFtpFolder(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userName);
    const std::string folder = RequestedFolder(context, found.scope, Field(context, PLTypeList::path));
    // An unknown account or folder ends here, before any listing is dropped.
    if (folder.empty() || !found.accounts.HasFolder(found.name, folder)) return Answer(context, false);
    // Called on both sides of the removal, because the home folder may be a different one
    // afterwards. This call covers the old home and the folder itself; the second needs only the
    // home, hence its empty folder.
    DropListings(context, found.accounts, found.name, folder);
    found.accounts.RemoveFolder(found.name, folder);
    DropListings(context, found.accounts, found.name, "");
    Answer(context, true);
}

void HandleSetFtpHomeDir(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    const std::string path = Field(context, PLTypeList::path);
    // The empty path lets a group take its first folder.
    const std::string folder = path.empty() ? path : RequestedFolder(context, found.scope, path);
    // The empty folder is let through without the storable test, since here it is a request in its
    // own right and not a missing value.
    if (!found.accounts.FindAccount(found.name) || (!folder.empty() && !IsStorableFolderPath(folder)))
        return Answer(context, false);
    // The old home must be read before SetHomeFolder replaces it. The same call afterwards finds
    // the new one, so both listings are built afresh.
    DropListings(context, found.accounts, found.name, "");
    const bool set = found.accounts.SetHomeFolder(found.name, folder);
    DropListings(context, found.accounts, found.name, "");
    Answer(context, set);
}

void HandleGetFtpPermissionData(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    const std::string folder = RequestedFolder(context, found.scope, Field(context, PLTypeList::path));
    ftpPermissions& a = found.accounts;
    const std::string& name = found.name;
    PLData& reply = context.reply;
    const std::string home = a.GetHomeFolder(name);
    // Both sides are compared with a trailing slash, so a home stored as "/srv/ftp" matches the
    // folder "/srv/ftp/". The two tests for empty keep an account without a home from being shown
    // as having one.
    reply.SetBool(PLTypeList::homeFolderChecked,
                  a.FindAccount(name) && !home.empty() && !folder.empty() && WithTrailingSlash(home) == folder);
    reply.SetBool(PLTypeList::downloadChecked, a.CanGet(name, folder));
    reply.SetBool(PLTypeList::uploadChecked, a.CanPut(name, folder));
    reply.SetBool(PLTypeList::deleteChecked, a.CanDele(name, folder));
    reply.SetBool(PLTypeList::cdChecked, a.CanCWD(name, folder));
    reply.SetBool(PLTypeList::createChecked, a.CanMkDir(name, folder));
    reply.SetBool(PLTypeList::listChecked, a.CanList(name, folder));
    reply.SetBool(PLTypeList::removeChecked, a.CanRmd(name, folder));
    reply.SetBool(PLTypeList::inheritChecked, a.GetFolderInherit(name, folder));
}

void HandleSetFtpPermissionData(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    const std::string folder = RequestedFolder(context, found.scope, Field(context, PLTypeList::path));
    // Checked before the loop, because Grant and Revoke change the store one right at a time.
    if (!found.accounts.FindAccount(found.name) || !IsStorableFolderPath(folder)) return Answer(context, false);
    struct Right {
        const char* field;
        FtpFlag flag;
    };
    // In this order: get, put, delete, change folder, make folder, list,
    // remove folder, inherit.
    static const Right rights[] = {
        {PLTypeList::downloadChecked, FtpFlag::Get}, {PLTypeList::uploadChecked, FtpFlag::Put},
        {PLTypeList::deleteChecked, FtpFlag::Dele},  {PLTypeList::cdChecked, FtpFlag::CWD},
        {PLTypeList::createChecked, FtpFlag::MkDir}, {PLTypeList::listChecked, FtpFlag::List},
        {PLTypeList::removeChecked, FtpFlag::Rmd},   {PLTypeList::inheritChecked, FtpFlag::Inherit},
    };
    // Each right is either granted or revoked, so the request describes the complete set and not a
    // difference: with only download and list true, the other six are taken away. A client that
    // wants to change one right must send the rest as they are.
    for (const Right& right : rights) {
        if (context.request.GetBool(right.field))
            found.accounts.Grant(found.name, folder, right.flag);
        else
            found.accounts.Revoke(found.name, folder, right.flag);
    }
    DropListings(context, found.accounts, found.name, folder);
    Answer(context, true);
}

// ---- limits, quotas and speeds -----------------------------------------------------------

void HandleGetFtpPermissionValues(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    FillAccountValues(context.reply, found.accounts, found.name);
    context.reply.SetBool(PLTypeList::changePasswordEnabled, found.accounts.GetChangePasswordEnabled(found.name));
}

void HandleSetFtpPermissionValues(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    const PLData& request = context.request;
    // All six values are read into locals before the first setter runs, so a bad quota at the end
    // can't leave new connection limits behind. INT32_MAX is passed as the upper limit because the
    // first three results are narrowed to int32_t.
    const auto accountConnections =
        static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::maxAccountConnections), INT32_MAX));
    const auto ipConnections = static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::maxIPConnections), INT32_MAX));
    const auto idle = static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::idleTimout), INT32_MAX));
    const double ratio = CheckedRatio(request.GetValue(PLTypeList::userRation));
    // Optional, unlike the other values: when it is empty, the stored usage is left alone further
    // down.
    const std::optional<int64_t> usage = CheckedUsageQuota(request.GetValue(PLTypeList::usageQuota));
    const int64_t maximum = CheckedQuota(request.GetValue(PLTypeList::maximumQuota));
    ftpPermissions& a = found.accounts;
    const std::string& name = found.name;
    // Needed although ownership was checked, since a super user gets this far with any name. Here
    // the unknown account is a refusal, not a false result.
    if (!a.FindAccount(name)) throw AdminRefusal(kNotYours);
    a.SetMaxAccountConnections(name, accountConnections);
    a.SetMaxIPConnections(name, ipConnections);
    a.SetIdleTimeout(name, idle);
    a.SetChangePasswordEnabled(name, request.GetBool(PLTypeList::changePasswordEnabled));
    a.SetUDRatio(name, ratio);
    // Skipping the setter keeps the usage counted so far; writing a default instead would reset
    // it.
    if (usage) a.SetUsageQuota(name, *usage);
    a.SetMaximumQuota(name, maximum);
    Answer(context, true);
}

void HandleGetFtpSpeedOptions(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    context.reply.SetValue(PLTypeList::downloadLimit, std::to_string(found.accounts.GetMaxDownloadRate(found.name, true)));
    context.reply.SetValue(PLTypeList::uploadLimit, std::to_string(found.accounts.GetMaxUploadRate(found.name, true)));
}

void HandleSetFtpSpeedOptions(AdminCommandContext& context) {
    OwnedAccount found = RequestedOwnedAccount(context, PLTypeList::userOrGroupName);
    // Both rates are read before either is stored, so a refused upload limit doesn't leave a new
    // download limit behind. They stay 64 bits wide, hence INT64_MAX as the limit.
    const int64_t download = CheckedNumber(context.request.GetValue(PLTypeList::downloadLimit), INT64_MAX);
    const int64_t upload = CheckedNumber(context.request.GetValue(PLTypeList::uploadLimit), INT64_MAX);
    if (!found.accounts.FindAccount(found.name)) return Answer(context, false);
    found.accounts.SetMaxDownloadRate(found.name, download);
    found.accounts.SetMaxUploadRate(found.name, upload);
    Answer(context, true);
}

}  // namespace tellar
