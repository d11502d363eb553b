// The handlers of the words that add, delete, start, stop and watch the FTP
// and web servers: running state, counts and traffic, connected clients,
// disconnecting them (with or without a ban) and the live screen log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/admin/AdminCommands.h"

namespace tellar {

class AdminPermissions;
class admissionRules;

// Drops a deleted server from every administrator's assignments: for an FTP
// server its entry and the accounts owned on it, for a web server its domains.
void ForgetFtpServerAssignments(AdminPermissions& admins, const std::string& server);
void ForgetHttpServerAssignments(AdminPermissions& admins, const std::string& server);
// Drops a deleted domain of a web server from every administrator's
// assignments, so that a later domain of that name is granted to nobody.
void ForgetHttpDomainAssignments(AdminPermissions& admins, const std::string& server, const std::string& domain);

// The peer port of a disconnect: the decimal text of 1 to 65535, else the
// refusal "Invalid input!".
std::string CheckedClientPort(const PLData& request);
// The signed decimal stamp of lastReadTime; throws std::invalid_argument
// for anything else.
int64_t ReadLastReadTime(const PLData& request);
// Fills logLines with the lines newer than the request's lastReadTime and
// lastReadTime with the stamp to send next time.
void FillLogText(AdminCommandContext& context, const std::function<std::string(int64_t)>& linesSince);
// The list change of a ban, which never admits the address: in permit mode
// (0) it leaves the list, otherwise it is appended. False for an address
// that is no valid list entry.
bool ListBannedAddress(admissionRules& rules, const std::string& ip);

void HandleAddNewFtpServer(AdminCommandContext& context);
void HandleRestartFtpServer(AdminCommandContext& context);
void HandleStopFtpServer(AdminCommandContext& context);
void HandleDeleteFtpServer(AdminCommandContext& context);
void HandleFtpServerActive(AdminCommandContext& context);
void HandleGetFtpStatus(AdminCommandContext& context);
void HandleGetFtpUserCount(AdminCommandContext& context);
void HandleGetFtpActions(AdminCommandContext& context);
void HandleDisconnectFtpUser(AdminCommandContext& context);
void HandleAddIpAndDisconnectFtp(AdminCommandContext& context);
void HandleDisconnectAllFtp(AdminCommandContext& context);
void HandleGetFtpLogText(AdminCommandContext& context);
void HandleClearFtpScreenLogs(AdminCommandContext& context);

void HandleAddNewHttpServer(AdminCommandContext& context);
void HandleDeleteHttpServer(AdminCommandContext& context);
void HandleRestartHttpServer(AdminCommandContext& context);
void HandleStopHttpServer(AdminCommandContext& context);
void HandleHttpServerActive(AdminCommandContext& context);
void HandleGetHttpStatus(AdminCommandContext& context);
void HandleGetHttpUserCount(AdminCommandContext& context);
void HandleGetHttpActions(AdminCommandContext& context);
void HandleDisconnectHttpUser(AdminCommandContext& context);
void HandleAddIpAndDisconnectHttp(AdminCommandContext& context);
void HandleDisconnectAllHttp(AdminCommandContext& context);
void HandleGetHttpLogText(AdminCommandContext& context);
void HandleClearHttpScreenLogs(AdminCommandContext& context);

}  // namespace tellar
