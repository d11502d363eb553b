// The words that list, add and remove the virtual domains of a web server and
// manage the accounts of one domain: users and groups, passwords, group
// membership, per-account limits and speed limits.
//
// Every word that acts on a domain reaches it through the administrator's
// assignments (server and domain). Each number is checked before the first
// value changes: one that does not convert, or does not fit, refuses the
// whole request with "Invalid input!".
#include "engine/admin/HttpAccountCommands.h"

#include <cmath>
#include <cstdint>

#include "common/AccountTexts.h"
#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "engine/admin/AccountValues.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/ServerCommands.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

// --- domains -------------------------------------------------------------------------

void HandleGetHttpDomainList(AdminCommandContext& context) {
    httpServer& server = RequestedHttpServer(context);
    StringList names = server.Permissions().GetDomainNames();
    // A super user gets the full list. For others the list is cut down to the domains assigned to
    // them on this server.
    if (!context.admins.IsSuperUser(context.userName, context.password)) {
        // The walk goes from the end because Delete moves later names down; going forward would
        // skip the name after each deleted one. Testing i before the decrement lets the unsigned
        // index stop after 0: three names give 2, 1, 0, and an empty list gives no pass.
        for (size_t i = names.Count(); i-- > 0;)
            if (!context.admins.HasHttpDomain(context.userName, server.Name, names[i])) names.Delete(i);
    }
    context.reply.SetValue(PLTypeList::domainList, names.CommaText());
}

void HandleAddHttpDomain(AdminCommandContext& context) {
    httpServer& server = RequestedHttpServer(context);
    // False for a name that is taken (any letter case) or is no host name.
    const bool added = server.Permissions().AddDomain(context.request.GetValue(PLTypeList::domainName), true);
    // A name that cannot be added is answered with a false result and not with an AdminRefusal. No
    // administrator is assigned to the new domain here.
    context.reply.SetBool(PLTypeList::result, added);
}

// Removes the domain first, then the traces kept under its name elsewhere: the cached listings and
// the administrators' assignments.
void HandleDeleteHttpDomain(AdminCommandContext& context) {
    httpServer& server = RequestedHttpServer(context);
    const std::string name = context.request.GetValue(PLTypeList::domainName);
    auto domain = server.Permissions().GetDomain(name);
    if (!domain) throw AdminRefusal(kNotYours);
    // The test uses the name the domain itself holds, not the text of the request, so no other
    // spelling that finds the default domain can get past it.
    if (SameText(domain->DomainName(), "Default")) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    // The name is copied before the removal because the next steps still need it. It is the stored
    // spelling, which the cache and the assignments are then cleared by.
    const std::string listed = domain->DomainName();
    server.Permissions().RemoveDomain(listed);
    server.Cache().InvalidateUserListings(server.Name, StringList({listed}), "<All Users>");
    // Without this step an assignment would outlive its domain, and a domain added later under the
    // same name would at once belong to the administrators of the old one.
    ForgetHttpDomainAssignments(context.admins, server.Name, listed);
    context.reply.SetBool(PLTypeList::result, true);
}

// --- accounts ------------------------------------------------------------------------

void HandleGetHttpUserGroupList(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    context.reply.SetValue(PLTypeList::groupNameList, found.domain->GetGroupNames().CommaText());
    // This value holds more than user names: each user comes paired with its group, so the client
    // can show membership without a second request.
    context.reply.SetValue(PLTypeList::userNameList, found.domain->GetUserGroupPairs().CommaText());
}

void HandleAddNewHttpUser(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const PLData& request = context.request;
    // False for a name a user or group has, or one the accounts file cannot
    // hold; a group the domain lacks gives "All Others".
    const bool added = found.domain->AddUser(request.GetValue(PLTypeList::userName),
                                             request.GetValue(PLTypeList::password),
                                             request.GetValue(PLTypeList::groupName));
    // The answer of AddUser is passed on as the result, so the client learns of a refused name
    // without an error being raised.
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleSetHttpPassword(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string password = context.request.GetValue(PLTypeList::password);
    // Tested before SetPassword is called, so a refused password leaves the present one in force.
    if (!IsStorablePassword(password)) throw AdminRefusal(kInvalidInput);
    found.domain->SetPassword(context.request.GetValue(PLTypeList::userName), password);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleDeleteHttpUser(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string name = context.request.GetValue(PLTypeList::userName);
    // The guest account stays: the request is answered with false before the accounts or the cache
    // are touched.
    if (SameText(name, httpDomainPermissions::kGuest)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    found.domain->RemoveUser(name, true);
    // Only the listings of the removed user are dropped, in this one domain. Otherwise an account
    // added later under the same name could be served pages made for the old one.
    found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), name);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleAddHttpGroup(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // AddGroup decides whether the name is acceptable, and its answer becomes the result.
    const bool added = found.domain->AddGroup(context.request.GetValue(PLTypeList::groupName), "");
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleDeleteHttpGroup(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string name = context.request.GetValue(PLTypeList::groupName);
    // The fallback group must remain, because AddUser places users there when the group they ask
    // for does not exist.
    if (SameText(name, httpDomainPermissions::kAllOthers)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    found.domain->DeleteGroup(name);
    // A group can have many members and their names are not collected here, so the listings of all
    // users of the domain are dropped, where deleting one user drops only that user's.
    found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), "<All Users>");
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleSetGroupOfHttpUser(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // Only to a group the domain has.
    const std::string name = context.request.GetValue(PLTypeList::userName);
    // The cached listings are dropped only when SetUserGroup reports success. When it declines,
    // the user's rights are the same as before and the listings still hold.
    if (found.domain->SetUserGroup(name, context.request.GetValue(PLTypeList::groupName)))
        found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), name);
    context.reply.SetBool(PLTypeList::result, true);
}

// --- limits ----------------------------------------------------------------------------

void HandleGetHttpPermissionValues(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const httpDomainPermissions& domain = *found.domain;
    const std::string name = context.request.GetValue(PLTypeList::userOrGroupName);
    // The name may be a user or a group; the reply is filled by a helper that reads the domain
    // through a const reference, so this request changes nothing.
    FillAccountValues(context.reply, domain, name);
}

// Works in three stages: convert and check every number, find the account, then set the values. A
// bad number therefore refuses the request even when the account does not exist, and an unknown
// account gets a false result with nothing changed.
void HandleSetHttpPermissionValues(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const PLData& request = context.request;
    // The limit passed to CheckedNumber is the largest int32_t, so the cast cannot cut the value.
    // The same holds for the two numbers that follow.
    const int32_t accountConnections =
        static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::maxAccountConnections), INT32_MAX));
    const int32_t ipConnections =
        static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::maxIPConnections), INT32_MAX));
    const int32_t idle = static_cast<int32_t>(CheckedNumber(request.GetValue(PLTypeList::idleTimout), INT32_MAX));
    const double ratio = CheckedRatio(request.GetValue(PLTypeList::userRation));
    // The usage figure is optional. When the check yields no value, the bytes already counted for
    // the account are left alone further down.
    const std::optional<int64_t> usage = CheckedUsageQuota(request.GetValue(PLTypeList::usageQuota));
    const int64_t maximum = CheckedQuota(request.GetValue(PLTypeList::maximumQuota));

    const std::string name = request.GetValue(PLTypeList::userOrGroupName);
    auto account = found.domain->FindAccount(name);
    if (!account) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    account->SetMaxAccountConnections(accountConnections);
    account->SetMaxIPConnections(ipConnections);
    // The setters run only after all six values have been converted, so no refusal can leave the
    // account half changed.
    account->SetIdleTimeout(idle);
    // A new ratio starts the byte counts afresh; the same ratio keeps them.
    if (account->GetUDRatio() != ratio) account->SetUDRatio(ratio);
    if (usage) account->SetUsageQuota(*usage);
    account->SetMaximumQuota(maximum);
    // Comes after the setters, so a listing built from now on is made with the new values.
    found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), name);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpSpeedOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string name = context.request.GetValue(PLTypeList::userOrGroupName);
    // The rate is sent as decimal text without conversion, in the unit HandleSetHttpSpeedOptions
    // takes.
    context.reply.SetValue(PLTypeList::downloadLimit, std::to_string(found.domain->GetMaxDownloadRate(name, true)));
    context.reply.SetValue(PLTypeList::uploadLimit, std::to_string(found.domain->GetMaxUploadRate(name, true)));
}

void HandleSetHttpSpeedOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const PLData& request = context.request;
    // Bytes per second.
    const int64_t download = CheckedNumber(request.GetValue(PLTypeList::downloadLimit), INT64_MAX);
    const int64_t upload = CheckedNumber(request.GetValue(PLTypeList::uploadLimit), INT64_MAX);
    auto account = found.domain->FindAccount(request.GetValue(PLTypeList::userOrGroupName));
    // An unknown user or group is answered with a false result, not with a refusal.
    if (!account) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    account->SetMaxDownloadRate(download);
    account->SetMaxUploadRate(upload);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
