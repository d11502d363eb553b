// Import and export of one group's users as text, one line per user with the
// name, a blank and the password, for an FTP server and for a web domain.
//
// An import is one step: every line is checked before anything changes, and
// then the group holds exactly the users of the text (members listed keep
// their settings, and their password unless the line gives one). A delegated
// FTP administrator sees, imports and removes only the users it owns, and the
// users it owns on the server stay within its limit.
#include <set>

#include "common/PLData.h"
#include "engine/admin/AccountCommands.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// The name of an import or export line: the text before its first blank.
std::string LineName(const std::string& line) { return line.substr(0, line.find(' ')); }

std::vector<std::string> MembersOf(ftpPermissions& accounts, const std::string& group) {
    std::vector<std::string> members;
    for (const auto& user : accounts.Users())
        if (SameText(user->GetGroup(), group)) members.push_back(user->GetName());
    return members;
}

// Why a delegated administrator may not import the text, or "".
std::string DelegatedImportError(AdminCommandContext& context, const FtpAccountScope& scope,
                                 const std::string& group, const std::string& text) {
    ftpPermissions& accounts = scope.accounts;
    StringList lines;
    lines.SetText(text);
    StringList listed;
    int fresh = 0;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        const std::string name = ftpPermissions::NormalizeUserName(LineName(line));
        if (listed.Contains(name)) continue;  // the store names the repeated line
        listed.Add(name);
        if (!accounts.FindAccount(name))
            ++fresh;
        else if (!scope.Owns(context, name))
            return "Username " + LineName(line) + " was already created by another admin user!";
    }
    if (fresh == 0) return "";
    auto admin = context.admins.FindUser(context.userName);
    if (!admin) return "";
    int owned = OwnedFtpUserCount(context.admins, context.userName, accounts, scope.serverName);
    for (const auto& member : MembersOf(accounts, group))
        if (!listed.Contains(member) && scope.Owns(context, member)) --owned;
    const int32_t limit = admin->GetFtpUserLimit();
    if (owned + fresh > limit)
        return "Maximum number of FTP users for the admin user " + admin->GetName() + " (" + std::to_string(limit) +
               ") cannot be exceeded.";
    return "";
}

void ImportResult(AdminCommandContext& context, bool done, const std::string& error) {
    context.reply.SetBool(PLTypeList::result, done);
    context.reply.SetValue(PLTypeList::errorMessage, done ? std::string() : error);
}

}  // namespace

void HandleExportFtpUserData(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string group = context.request.GetValue(PLTypeList::userOrGroupName);
    scope.RequireOwner(context, group);
    std::string text = scope.accounts.ExportGroupUsers(group);
    if (!scope.super) {
        StringList lines;
        lines.SetText(text);
        text.clear();
        for (const auto& line : lines)
            if (scope.Owns(context, LineName(line))) text += line + "\r\n";
    }
    context.reply.SetValue(PLTypeList::userDataList, text);
}

void HandleImportFtpUserData(AdminCommandContext& context) {
    FtpAccountScope scope = RequestedFtpAccounts(context);
    const std::string group = context.request.GetValue(PLTypeList::userOrGroupName);
    scope.RequireOwner(context, group);
    const std::string text = context.request.GetValue(PLTypeList::userDataList);
    ftpPermissions& accounts = scope.accounts;
    if (!scope.super) {
        const std::string error = DelegatedImportError(context, scope, group, text);
        if (!error.empty()) return ImportResult(context, false, error);
    }
    const std::vector<std::string> before = MembersOf(accounts, group);
    std::set<std::string> existed;
    for (const auto& user : accounts.GetUserNames()) existed.insert(LowerAscii(user));

    std::string error;
    std::function<bool(const std::string&)> keep;
    if (!scope.super) keep = [&](const std::string& name) { return !scope.Owns(context, name); };
    if (!accounts.ImportUsers(text, group, error, keep)) return ImportResult(context, false, error);

    for (const auto& member : before)
        if (!accounts.FindUser(member)) ForgetFtpUser(context.admins, scope.serverName, member);
    for (const auto& member : MembersOf(accounts, group))
        if (!existed.count(LowerAscii(member)))
            context.admins.AddFtpUserOwnership(member, scope.serverName, context.userName);
    if (auto admin = context.admins.FindUser(context.userName))
        admin->SetFtpUserCount(scope.serverName,
                               1 + OwnedFtpUserCount(context.admins, context.userName, accounts, scope.serverName));
    ImportResult(context, true, "");
}

void HandleExportHttpUserData(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string group = context.request.GetValue(PLTypeList::userOrGroupName);
    context.reply.SetValue(PLTypeList::userDataList, found.domain->ExportGroupUsers(group));
}

void HandleImportHttpUserData(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string group = context.request.GetValue(PLTypeList::userOrGroupName);
    std::string error;
    const bool done = found.domain->ImportUsers(context.request.GetValue(PLTypeList::userDataList), group, error);
    if (done) {
        StringList domains;
        domains.Add(found.domainName);
        context.host.Cache().InvalidateUserListings(found.server.Name, domains, "<All Users>");
    }
    ImportResult(context, done, error);
}

}  // namespace tellar
