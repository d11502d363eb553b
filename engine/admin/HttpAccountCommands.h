// The handlers of the words that manage the virtual domains of a web server,
// the user and group accounts of one domain with their limits, and the web
// folders of a domain with their rights, home folder and authorization.
//
// A delegated administrator reaches only the domains assigned to it (the
// pair of server and domain), and every folder path it sends must lie in its
// own folders. "Guest", "All Others" and the domain "Default" cannot be
// removed. Numbers are checked before anything changes.
#pragma once

#include "engine/admin/AdminCommands.h"

namespace tellar {

// Domains and accounts.
void HandleGetHttpDomainList(AdminCommandContext& context);
void HandleAddHttpDomain(AdminCommandContext& context);
void HandleDeleteHttpDomain(AdminCommandContext& context);
void HandleGetHttpUserGroupList(AdminCommandContext& context);
void HandleAddNewHttpUser(AdminCommandContext& context);
void HandleSetHttpPassword(AdminCommandContext& context);
void HandleDeleteHttpUser(AdminCommandContext& context);
void HandleAddHttpGroup(AdminCommandContext& context);
void HandleDeleteHttpGroup(AdminCommandContext& context);
void HandleSetGroupOfHttpUser(AdminCommandContext& context);
void HandleGetHttpPermissionValues(AdminCommandContext& context);
void HandleSetHttpPermissionValues(AdminCommandContext& context);
void HandleGetHttpSpeedOptions(AdminCommandContext& context);
void HandleSetHttpSpeedOptions(AdminCommandContext& context);

// Folders.
void HandleGetHttpAllPaths(AdminCommandContext& context);
void HandleAddHttpFolder(AdminCommandContext& context);
void HandleDeleteHttpFolder(AdminCommandContext& context);
void HandleGetHttpHomeDir(AdminCommandContext& context);
void HandleSetHttpHomeDir(AdminCommandContext& context);
void HandleGetHttpFolderOptions(AdminCommandContext& context);
void HandleSetHttpAuthorization(AdminCommandContext& context);
void HandleAssignUserGroupToHttpFolder(AdminCommandContext& context);
void HandleRemoveUserGroupFromHttpFolder(AdminCommandContext& context);
void HandleGetHttpPermissionData(AdminCommandContext& context);
void HandleSetHttpPermissionData(AdminCommandContext& context);

}  // namespace tellar
