// The words through which a super administrator manages the administrator
// accounts: listing, adding and removing them, resetting a password, and the
// delegated rights (folders, FTP servers, web domains, the super flag and the
// FTP-user limit). The access class (super only) is checked by the request
// frame before a handler runs; the store writes its file itself.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/Digests.h"
#include "common/PLData.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminUser.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

bool IsRootName(const std::string& name) { return SameText(name, AdminUser::Root); }

// Names the accounts file can hold: no control bytes, none of ",=[]" (they
// separate names, keys and sections there), no blanks at either end.
bool IsStorableName(const std::string& name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == ',' || c == '=' || c == '[' || c == ']') return false;
    return true;
}

// A password of 16 letters and digits from the system's cryptographic
// generator (62 symbols; bytes from 248 up are drawn again, so every symbol
// is equally likely).
std::string RandomAdminPassword() {
    static constexpr char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    while (password.size() < 16) {
        for (unsigned char byte : RandomBytes(32)) {
            if (byte >= 248) continue;
            password += symbols[byte % 62];
            if (password.size() == 16) break;
        }
    }
    return password;
}

// The FTP-user limit: a decimal from 0 up; anything else gives 1.
int32_t ReadUserLimit(const std::string& text) {
    auto number = ParseInt64(text);
    if (!number || *number < 0 || *number > std::numeric_limits<int32_t>::max()) return 1;
    return static_cast<int32_t>(*number);
}

}  // namespace

void HandleAddAdminUser(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    const std::string password = context.request.GetValue(PLTypeList::adminPassword);
    bool added = IsStorableName(name) && context.admins.AddUser(name, password);
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleResetAdminPassword(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    auto account = context.admins.FindUser(name);
    if (!account) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    const std::string password = RandomAdminPassword();
    if (!context.admins.SetNameAndPassword(name, account->GetName(), password)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    context.reply.SetValue(PLTypeList::result, password);
}

void HandleRemoveAdminUser(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    if (IsRootName(name) || SameText(name, context.userName)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    context.reply.SetBool(PLTypeList::result, context.admins.RemoveUser(name));
}

void HandleGetAdminUsers(AdminCommandContext& context) {
    context.reply.SetList(PLTypeList::adminUsersAll, context.admins.GetUserNames());
}

void HandleSetAdminFolders(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    context.admins.SetPaths(name, context.request.GetList(PLTypeList::adminFolders));
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetAdminFolders(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    context.reply.SetValue(PLTypeList::adminUsername, "");
    context.reply.SetList(PLTypeList::adminFolders, context.admins.GetPaths(name));
}

void HandleSetAdminSettings(AdminCommandContext& context) {
    const PLData& request = context.request;
    const std::string name = request.GetValue(PLTypeList::adminUsername);
    std::vector<std::string> ftpServers;
    for (const std::string& item : request.GetList(PLTypeList::adminAssociatedFTPServers)) {
        std::string server = item.substr(0, item.find('*'));
        if (!server.empty()) ftpServers.push_back(server);
    }
    std::vector<std::string> webDomains;
    for (const std::string& item : request.GetList(PLTypeList::adminAssociatedWebDomains))
        if (!item.empty()) webDomains.push_back(item);
    const bool super = IsRootName(name) || SameText(request.GetValue(PLTypeList::adminIsSuper), "true");
    const int32_t limit = ReadUserLimit(request.GetValue(PLTypeList::adminFTPUsersCount));

    auto account = context.admins.FindUser(name);
    if (account && !super && SameText(account->GetName(), context.userName)) {
        // Nobody takes away their own super rights.
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    if (account) context.admins.SetAdminSettings(name, ftpServers, webDomains, super, limit);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetAdminSettings(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::adminUsername);
    auto settings = context.admins.GetAdminSettings(name, context.host.GetAllHttpDomains().Items(),
                                                    context.host.GetFtpServerNames().Items());
    PLData& reply = context.reply;
    if (!settings) {
        reply.SetBool(PLTypeList::adminIsSuper, false);
        return;
    }
    reply.SetList(PLTypeList::adminAssociatedFTPServers, settings->ftpServers);
    reply.SetList(PLTypeList::adminAssociatedWebDomains, settings->httpDomains);
    reply.SetList(PLTypeList::adminAllWebDomains, settings->allHttpDomains);
    reply.SetList(PLTypeList::adminAllFTPServers, settings->allFtpServers);
    reply.SetBool(PLTypeList::adminIsSuper, settings->super);
    reply.SetNumber(PLTypeList::adminFTPUsersCount, settings->ftpUserLimit);
}

}  // namespace tellar
