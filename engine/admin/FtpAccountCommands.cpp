// The words over one FTP server's accounts: users and groups, passwords,
// membership, folders with their rights and home folder, limits, quotas,
// ratios and speeds. The account store is the one the running server
// consults for every login and command, so a change holds from the next
// command on; folder changes also drop the cached listings they touch.
//
// Every value is checked before the first change, so a refused request
// leaves the accounts as they were.
#include <cmath>
#include <limits>

#include "common/AccountTexts.h"
#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "engine/admin/AccountCommands.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/shared/ServerCache.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr const char* kNoMoreUsers = "No more users for this admin user!";
constexpr int64_t kMebibyte = 1048576;

// A name the accounts file, the folder files and the import text can all
// hold: the store's own rule, and no blank (it ends the name in an import
// line and in the USER command).
bool AcceptableNewName(const std::string& name) {
    return IsStorableAccountName(name) && name.find(' ') == std::string::npos;
}

std::string Field(AdminCommandContext& context, const char* field) { return context.request.GetValue(field); }

// A folder of the request: a delegated administrator's must lie inside its
// Paths (it is then taken in its canonical form). The answer ends in "/".
std::string RequestedFolder(AdminCommandContext& context, const FtpAccountScope& scope, const std::string& path) {
    std::string folder = path;
    if (!scope.super && !context.admins.IsPathAllowed(context.userName, folder)) throw AdminRefusal(kNotYours);
    return folder.empty() ? folder : WithTrailingSlash(folder);
}

// The account's listings (its home listing shows its folders) and the
// listings under the folder are built again on the next request.
void DropListings(AdminCommandContext& context, ftpPermissions& accounts, const std::string& account,
                  const std::string& folder) {
    const std::string home = accounts.GetHomeFolder(account);
    if (!home.empty()) context.host.Cache().InvalidatePath(WithTrailingSlash(home));
    if (!folder.empty()) context.host.Cache().InvalidatePath(folder);
}

// A non-negative decimal that fits; the empty text is 0.
bool ReadCount(const std::string& text, int64_t max, int64_t& value) {
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty()) {
        value = 0;
        return true;
    }
    long long number = 0;
    if (!ReadDecimal(trimmed, number) || number < 0 || number > max) return false;
    value = number;
    return true;
}

void RequireStored(ftpPermissions& accounts, const std::string& account) {
    if (!accounts.FindAccount(account)) throw AdminRefusal(kNotYours);
}

void ForgetFtpGroup(AdminPermissions& admins, const std::string& server, const std::string& group) {
    for (const auto& name : admins.GetUserNames())
        if (auto admin = admins.FindUser(name)) admin->RemoveFtpUser(group, server);
}

}  // namespace

// ---- scope -------------------------------------------------------------------------------

FtpAccountScope RequestedFtpAccounts(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const bool super = context.admins.IsSuperUser(context.userName, context.password);
    return FtpAccountScope{server, *server.Accounts, server.Name, super};
}

bool FtpAccountScope::Owns(AdminCommandContext& context, const std::string& account) const {
    if (super) return true;
    auto admin = context.admins.FindUser(context.userName);
    if (!admin) return false;
    return admin->OwnsFtpUser(account, serverName) ||
           admin->OwnsFtpUser(ftpPermissions::NormalizeUserName(account), serverName);
}

void FtpAccountScope::RequireOwner(AdminCommandContext& context, const std::string& account) const {
    if (!Owns(context, account)) throw AdminRefusal(kNotYours);
}

void ForgetFtpUser(AdminPermissions& admins, const std::string& server, const std::string& user) {
    for (const auto& name : admins.GetUserNames()) {
        auto admin = admins.FindUser(name);
        if (!admin || !admin->RemoveFtpUser(user, server)) continue;
        if (admin->DecrementFtpUserCount(server) < 1) admin->SetFtpUserCount(server, 1);
    }
}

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
    for (const auto& group : scope.accounts.GetGroupNames())
        if (scope.Owns(context, group)) groups.Add(group);
    for (const auto& pair : scope.accounts.GetUserGroupPairs()) {
        const auto parts = StringList::SplitCommaText(pair);
        if (!parts.empty() && scope.Owns(context, parts[0])) users.Add(pair);
    }
    context.reply.SetValue(PLTypeList::userNameList, users.CommaText());
    context.reply.SetValue(PLTypeList::groupNameList, groups.CommaText());
}

void HandleAddNewFtpUser(AdminCommandContext& context) {
    const std::string requested = Field(context, PLTypeList::serverName);
    auto admin = context.admins.FindUser(context.userName);
    if (!admin || admin->GetRemainingFtpUsers(requested) <= 0) throw AdminRefusal(kNoMoreUsers);
    FtpAccountScope scope = RequestedFtpAccounts(context);
    ftpPermissions& accounts = scope.accounts;
    std::string name = Field(context, PLTypeList::userName);
    const std::string password = Field(context, PLTypeList::password);
    const std::string group = Field(context, PLTypeList::groupName);
    if (accounts.GroupExists(group)) scope.RequireOwner(context, group);
    const bool anonymous = ftpPermissions::NormalizeUserName(name) == "anonymous";
    // A user is never created without a password (the anonymous user takes
    // any), nor under the name of a group, which would hide it.
    if (!AcceptableNewName(name) || (password.empty() && !anonymous) || accounts.FindGroup(name) ||
        !accounts.AddUser(name, password, group)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    context.admins.AddFtpUserOwnership(name, scope.serverName, context.userName);
    admin->IncrementFtpUserCount(scope.serverName);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleSetFtpPassword(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userName);
    const std::string password = Field(context, PLTypeList::password);
    scope.RequireOwner(context, name);
    auto user = scope.accounts.FindUser(name);
    const bool needsPassword = user && !user->GetAnonymous() && !scope.accounts.FindGroup(name);
    const bool set = !(needsPassword && password.empty()) && scope.accounts.SetPassword(name, password);
    context.reply.SetBool(PLTypeList::result, set);
}

void HandleDeleteFtpUser(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userName);
    scope.RequireOwner(context, name);
    auto user = scope.accounts.FindUser(name);
    if (!user) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    const std::string stored = user->GetName();
    ForgetFtpUser(context.admins, scope.serverName, stored);
    scope.accounts.RemoveUser(stored, true);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleAddFtpGroup(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::groupName);
    if (!AcceptableNewName(name) || scope.accounts.FindUser(name) || !scope.accounts.AddGroup(name, "")) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    context.admins.AddFtpUserOwnership(name, scope.serverName, context.userName);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleDeleteFtpGroup(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::groupName);
    scope.RequireOwner(context, name);
    auto group = scope.accounts.FindGroup(name);
    if (!group || SameText(name, ftpPermissions::kAllOthers)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    // The members go with their group: a delegated administrator must own
    // every one of them.
    std::vector<std::string> members;
    for (const auto& user : scope.accounts.Users())
        if (SameText(user->GetGroup(), group->GetName())) members.push_back(user->GetName());
    for (const auto& member : members) scope.RequireOwner(context, member);
    for (const auto& member : members) ForgetFtpUser(context.admins, scope.serverName, member);
    ForgetFtpGroup(context.admins, scope.serverName, group->GetName());
    DropListings(context, scope.accounts, group->GetName(), "");
    scope.accounts.DeleteGroup(group->GetName());
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleSetGroupOfFtpUser(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userName);
    const std::string group = Field(context, PLTypeList::groupName);
    scope.RequireOwner(context, name);
    scope.RequireOwner(context, group);
    const bool moved = scope.accounts.SetUserGroup(name, group);
    if (moved) DropListings(context, scope.accounts, name, "");
    context.reply.SetBool(PLTypeList::result, moved);
}

// ---- folders and rights ------------------------------------------------------------------

void HandleGetFtpAllPaths(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    context.reply.SetValue(PLTypeList::pathList, scope.accounts.GetFolders(name).CommaText());
}

void HandleAddFtpFolder(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    const std::string folder = RequestedFolder(context, scope, Field(context, PLTypeList::path));
    ftpPermissions& accounts = scope.accounts;
    if (!accounts.FindAccount(name) || !IsStorableFolderPath(folder) || accounts.HasFolder(name, folder)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    accounts.GrantGet(name, folder);
    accounts.GrantList(name, folder);
    accounts.GrantCWD(name, folder);
    accounts.GrantInherit(name, folder);
    DropListings(context, accounts, name, folder);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleDeleteFtpFolder(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userName);
    scope.RequireOwner(context, name);
    const std::string folder = RequestedFolder(context, scope, Field(context, PLTypeList::path));
    ftpPermissions& accounts = scope.accounts;
    if (folder.empty() || !accounts.HasFolder(name, folder)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    DropListings(context, accounts, name, folder);
    accounts.RemoveFolder(name, folder);
    DropListings(context, accounts, name, "");
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleSetFtpHomeDir(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    const std::string path = Field(context, PLTypeList::path);
    // The empty path lets a group take its first folder.
    const std::string folder = path.empty() ? path : RequestedFolder(context, scope, path);
    ftpPermissions& accounts = scope.accounts;
    if (!accounts.FindAccount(name) || (!folder.empty() && !IsStorableFolderPath(folder))) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    DropListings(context, accounts, name, "");
    const bool set = accounts.SetHomeFolder(name, folder);
    DropListings(context, accounts, name, "");
    context.reply.SetBool(PLTypeList::result, set);
}

void HandleGetFtpPermissionData(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    const std::string path = Field(context, PLTypeList::path);
    const std::string folder = RequestedFolder(context, scope, path);
    ftpPermissions& a = scope.accounts;
    PLData& reply = context.reply;
    const std::string home = a.GetHomeFolder(name);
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
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    const std::string folder = RequestedFolder(context, scope, Field(context, PLTypeList::path));
    ftpPermissions& a = scope.accounts;
    if (!a.FindAccount(name) || !IsStorableFolderPath(folder)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    const PLData& request = context.request;
    struct Right {
        const char* field;
        FtpFlag flag;
    };
    static const Right rights[] = {
        {PLTypeList::downloadChecked, FtpFlag::Get}, {PLTypeList::uploadChecked, FtpFlag::Put},
        {PLTypeList::deleteChecked, FtpFlag::Dele},  {PLTypeList::cdChecked, FtpFlag::CWD},
        {PLTypeList::createChecked, FtpFlag::MkDir}, {PLTypeList::listChecked, FtpFlag::List},
        {PLTypeList::removeChecked, FtpFlag::Rmd},   {PLTypeList::inheritChecked, FtpFlag::Inherit},
    };
    for (const Right& right : rights) {
        if (request.GetBool(right.field))
            a.Grant(name, folder, right.flag);
        else
            a.Revoke(name, folder, right.flag);
    }
    DropListings(context, a, name, folder);
    context.reply.SetBool(PLTypeList::result, true);
}

// ---- limits, quotas and speeds -----------------------------------------------------------

void HandleGetFtpPermissionValues(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    ftpPermissions& a = scope.accounts;
    PLData& reply = context.reply;
    reply.SetNumber(PLTypeList::maxAccountConnections, a.GetMaxAccountConnections(name));
    reply.SetNumber(PLTypeList::maxIPConnections, a.GetMaxIPConnections(name));
    reply.SetNumber(PLTypeList::idleTimout, a.GetIdleTimeout(name));
    reply.SetValue(PLTypeList::userRation, FormatDouble(a.GetUDRatio(name)));
    reply.SetValue(PLTypeList::usageQuota, std::to_string(a.GetUsageQuota(name)));
    reply.SetValue(PLTypeList::maximumQuota, std::to_string(a.GetMaximumQuota(name)));
    reply.SetBool(PLTypeList::changePasswordEnabled, a.GetChangePasswordEnabled(name));
}

void HandleSetFtpPermissionValues(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMaxMebibytes = std::numeric_limits<int64_t>::max() / kMebibyte;
    int64_t accountConnections = 0, ipConnections = 0, idle = 0, usage = 0, maximum = 0;
    if (!ReadCount(Field(context, PLTypeList::maxAccountConnections), kMaxInt32, accountConnections) ||
        !ReadCount(Field(context, PLTypeList::maxIPConnections), kMaxInt32, ipConnections) ||
        !ReadCount(Field(context, PLTypeList::idleTimout), kMaxInt32, idle) ||
        !ReadCount(Field(context, PLTypeList::usageQuota), kMaxMebibytes, usage) ||
        !ReadCount(Field(context, PLTypeList::maximumQuota), kMaxMebibytes, maximum))
        throw AdminRefusal(kInvalidInput);
    const std::string ratioText = TrimBlanks(Field(context, PLTypeList::userRation));
    double ratio = 0;
    if (!ratioText.empty()) {
        auto parsed = ParseDouble(ratioText);
        if (!parsed || !std::isfinite(*parsed) || *parsed < 0) throw AdminRefusal(kInvalidInput);
        ratio = *parsed;
    }
    ftpPermissions& a = scope.accounts;
    RequireStored(a, name);
    a.SetMaxAccountConnections(name, static_cast<int32_t>(accountConnections));
    a.SetMaxIPConnections(name, static_cast<int32_t>(ipConnections));
    a.SetIdleTimeout(name, static_cast<int32_t>(idle));
    a.SetChangePasswordEnabled(name, context.request.GetBool(PLTypeList::changePasswordEnabled));
    a.SetUDRatio(name, ratio);
    a.SetUsageQuota(name, usage * kMebibyte);
    a.SetMaximumQuota(name, maximum * kMebibyte);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpSpeedOptions(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    context.reply.SetValue(PLTypeList::downloadLimit, std::to_string(scope.accounts.GetMaxDownloadRate(name, true)));
    context.reply.SetValue(PLTypeList::uploadLimit, std::to_string(scope.accounts.GetMaxUploadRate(name, true)));
}

void HandleSetFtpSpeedOptions(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string name = Field(context, PLTypeList::userOrGroupName);
    scope.RequireOwner(context, name);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t download = 0, upload = 0;
    if (!ReadCount(Field(context, PLTypeList::downloadLimit), kMax, download) ||
        !ReadCount(Field(context, PLTypeList::uploadLimit), kMax, upload))
        throw AdminRefusal(kInvalidInput);
    if (!scope.accounts.FindAccount(name)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    scope.accounts.SetMaxDownloadRate(name, download);
    scope.accounts.SetMaxUploadRate(name, upload);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
