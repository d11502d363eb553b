// The handlers of the FTP account words (users, groups, passwords, folders
// and their rights, limits, quotas and speeds) and of the account import and
// export words of both server kinds.
//
// A delegated administrator acts only on the FTP accounts it owns ("All
// Others" is everybody's) and only on folders inside its own Paths; any other
// request is refused with "Authentication Error (you must be super admin)!"
// before anything changes.
#pragma once

#include <string>

#include "engine/admin/AdminCommands.h"

namespace tellar {

class ftpServer;
class ftpPermissions;

// The FTP server of the request, and the requesting administrator's rights
// on its accounts.
struct FtpAccountScope {
    ftpServer& server;
    ftpPermissions& accounts;
    std::string serverName;  // the server's own name
    bool super;
    // True for a super administrator; else whether it owns the account.
    bool Owns(AdminCommandContext& context, const std::string& account) const;
    // Refuses unless Owns.
    void RequireOwner(AdminCommandContext& context, const std::string& account) const;
};
FtpAccountScope RequestedFtpAccounts(AdminCommandContext& context);

// Counts and records after an FTP user left the server: every administrator
// that owned it forgets it and its count for the server goes down by one,
// never below 1.
void ForgetFtpUser(AdminPermissions& admins, const std::string& server, const std::string& user);
// The FTP users (not groups) that the administrator owns and that exist on
// the server.
int OwnedFtpUserCount(AdminPermissions& admins, const std::string& adminName, ftpPermissions& accounts,
                      const std::string& server);

// FTP accounts.
void HandleGetFtpGroupList(AdminCommandContext& context);
void HandleAddNewFtpUser(AdminCommandContext& context);
void HandleSetFtpPassword(AdminCommandContext& context);
void HandleDeleteFtpUser(AdminCommandContext& context);
void HandleAddFtpGroup(AdminCommandContext& context);
void HandleDeleteFtpGroup(AdminCommandContext& context);
void HandleSetGroupOfFtpUser(AdminCommandContext& context);

// FTP folders and their rights.
void HandleGetFtpAllPaths(AdminCommandContext& context);
void HandleAddFtpFolder(AdminCommandContext& context);
void HandleDeleteFtpFolder(AdminCommandContext& context);
void HandleSetFtpHomeDir(AdminCommandContext& context);
void HandleGetFtpPermissionData(AdminCommandContext& context);
void HandleSetFtpPermissionData(AdminCommandContext& context);

// FTP limits, quotas and speeds.
void HandleGetFtpPermissionValues(AdminCommandContext& context);
void HandleSetFtpPermissionValues(AdminCommandContext& context);
void HandleGetFtpSpeedOptions(AdminCommandContext& context);
void HandleSetFtpSpeedOptions(AdminCommandContext& context);

// Import and export of a group's users.
void HandleExportFtpUserData(AdminCommandContext& context);
void HandleImportFtpUserData(AdminCommandContext& context);
void HandleExportHttpUserData(AdminCommandContext& context);
void HandleImportHttpUserData(AdminCommandContext& context);

}  // namespace tellar
