// The words that manage the web folders of one virtual domain: the folder
// list, adding and removing folders, the home folder (served as "/"),
// authorization, the users and groups of a folder and the rights of one
// account there.
//
// A delegated administrator reaches only its own domains, and every folder
// path it sends to change something must lie in its own folders. A changed
// home folder is handed to both running listeners of the server.
#include <memory>
#include <string>

#include "common/Messages.h"
#include "common/PLData.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/HttpAccountCommands.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "engine/web/site/HttpPerUserPermissions.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

constexpr const char* kAllUsers = "<All Users>";

// The domain of the request, and its path when the administrator may change
// things there.
struct FolderRequest {
    RequestedWebDomain found;
    std::string path;
};

FolderRequest RequestedFolder(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    std::string path = context.request.GetValue(PLTypeList::path);
    if (!AdminMayUsePath(context, path)) throw AdminRefusal(kNotYours);
    return {found, path};
}

// The listings made for an account: a group's are those of its members.
void DropListingsOf(const RequestedWebDomain& found, const std::string& account) {
    const std::string whose = found.domain->FindGroup(account) ? std::string(kAllUsers) : account;
    found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), whose);
}

void DropDomainListings(const RequestedWebDomain& found) {
    found.server.Cache().InvalidateUserListings(found.server.Name, StringList({found.domainName}), kAllUsers);
}

// Both running listeners take the domain's home folder as their document folder.
void ApplyDocumentFolder(const RequestedWebDomain& found) {
    for (httpServerThread* listener : {found.server.HttpThread.get(), found.server.HttpsThread.get()})
        if (listener && listener->IsRunning())
            listener->PostMessage(WM_HTTP_SET_DOC_DIR, 0, 0, std::make_shared<std::string>(found.domainName));
}

}  // namespace

void HandleGetHttpAllPaths(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    context.reply.SetValue(PLTypeList::pathList, found.domain->GetFolders().CommaText());
}

void HandleAddHttpFolder(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    const RequestedWebDomain& found = folder.found;
    // Only absolute paths name a folder on this computer.
    if (folder.path.empty() || folder.path[0] != '/' || !found.domain->AddFolder(folder.path)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    found.server.Cache().InvalidateFolderListing(found.server.Name, found.domainName, found.domain->GetHomeFolder());
    ApplyDocumentFolder(found);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleDeleteHttpFolder(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    const RequestedWebDomain& found = folder.found;
    if (auto held = found.domain->FindFolder(folder.path, false)) {
        const std::string path = held->GetPath();
        const std::string home = found.domain->GetHomeFolder();
        found.domain->RemoveFolder(path);
        serverCache& cache = found.server.Cache();
        cache.InvalidateFolderListing(found.server.Name, found.domainName, path);
        // The home folder's listing shows the other folders.
        cache.InvalidateFolderListing(found.server.Name, found.domainName, home);
        ApplyDocumentFolder(found);
    }
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpHomeDir(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    context.reply.SetValue(PLTypeList::httpHomeFolder, found.domain->GetHomeFolder());
}

void HandleSetHttpHomeDir(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    const RequestedWebDomain& found = folder.found;
    const std::string before = found.domain->GetHomeFolder();
    found.domain->SetHomeFolderFlag(folder.path, context.request.GetBool(PLTypeList::homeFolderChecked));
    if (found.domain->GetHomeFolder() != before) {
        DropDomainListings(found);
        ApplyDocumentFolder(found);
    }
    // The administration program shows the folder's new state by this answer.
    context.reply.SetBool(PLTypeList::result, found.domain->IsHomeFolder(folder.path));
}

void HandleGetHttpFolderOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const std::string path = context.request.GetValue(PLTypeList::path);
    const httpDomainPermissions& domain = *found.domain;
    std::optional<StringList> users = domain.GetFolderUsers(path);
    std::optional<StringList> groups = domain.GetFolderGroups(path);
    if (!users || !groups) throw AdminRefusal(kNotYours);
    PLData& reply = context.reply;
    reply.SetBool(PLTypeList::result, found.server.Permissions().IsLoaded());
    reply.SetBool(PLTypeList::homeFolderChecked, domain.IsHomeFolder(path));
    reply.SetBool(PLTypeList::requireAuthorization, domain.GetRequireAuthorization(path));
    reply.SetValue(PLTypeList::userNameList, users->CommaText());
    reply.SetValue(PLTypeList::groupNameList, groups->CommaText());
}

void HandleSetHttpAuthorization(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    folder.found.domain->SetRequireAuthorization(folder.path,
                                                 context.request.GetBool(PLTypeList::requireAuthorization));
    // Listings made before were made for whoever asked.
    DropDomainListings(folder.found);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleAssignUserGroupToHttpFolder(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    httpDomainPermissions& domain = *folder.found.domain;
    const bool isGroup = context.request.GetBool(PLTypeList::isGroup);
    const std::string name = context.request.GetValue(PLTypeList::userOrGroupName);
    // A group goes on the group list, a user on the user list.
    const bool exists = isGroup ? domain.FindGroup(name) != nullptr : domain.FindUser(name) != nullptr;
    const bool added =
        exists && (isGroup ? domain.AddFolderGroup(folder.path, name) : domain.AddFolderUser(folder.path, name));
    if (added) {
        domain.AddFolderPermissionEntry(folder.path, name, isGroup);
        DropListingsOf(folder.found, name);
    }
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleRemoveUserGroupFromHttpFolder(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    httpDomainPermissions& domain = *folder.found.domain;
    const std::string name = context.request.GetValue(PLTypeList::userOrGroupName);
    if (context.request.GetBool(PLTypeList::isGroup))
        domain.RemoveFolderGroup(folder.path, name);
    else
        domain.RemoveFolderUser(folder.path, name);
    DropListingsOf(folder.found, name);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpPermissionData(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const auto rights = found.domain->GetVerifiedPermissions(context.request.GetValue(PLTypeList::path),
                                                              context.request.GetValue(PLTypeList::userName));
    PLData& reply = context.reply;
    reply.SetBool(PLTypeList::result, rights.has_value());
    if (!rights) return;
    reply.SetBool(PLTypeList::uploadChecked, rights->Upload != 0);
    reply.SetBool(PLTypeList::downloadChecked, rights->Download != 0);
    reply.SetBool(PLTypeList::deleteChecked, rights->Delete != 0);
    reply.SetBool(PLTypeList::listChecked, rights->List != 0);
    reply.SetBool(PLTypeList::createChecked, rights->Mkdir != 0);
    reply.SetBool(PLTypeList::removeChecked, rights->Rmdir != 0);
    reply.SetBool(PLTypeList::inheritChecked, rights->Inherit != 0);
}

void HandleSetHttpPermissionData(AdminCommandContext& context) {
    FolderRequest folder = RequestedFolder(context);
    httpDomainPermissions& domain = *folder.found.domain;
    const PLData& request = context.request;
    const std::string name = request.GetValue(PLTypeList::userName);
    const std::pair<const char*, int> rights[] = {
        {PLTypeList::listChecked, kRightList},     {PLTypeList::uploadChecked, kRightUpload},
        {PLTypeList::deleteChecked, kRightDelete}, {PLTypeList::createChecked, kRightMkdir},
        {PLTypeList::inheritChecked, kRightInherit}, {PLTypeList::removeChecked, kRightRmdir},
        {PLTypeList::downloadChecked, kRightDownload},
    };
    for (const auto& [field, number] : rights) domain.SetFolderPermission(folder.path, name, number, request.GetBool(field));
    DropListingsOf(folder.found, name);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
