// The FTP server words: life cycle, state, connected users, disconnects and
// the screen log. Starting and stopping act on the server object at once;
// kicks reach the server's thread as messages and take effect after the
// reply. Counts, totals and rows are the values the thread reported last.
#include <stdexcept>

#include "common/LogHelpers.h"
#include "common/PLData.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/ServerCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/shared/AdmissionRules.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// The server the request names, as the administrator may see it.
ftpServer& NamedFtpServer(AdminCommandContext& context) {
    // A null result is turned into one and the same refusal, whatever the lookup's reason.
    // Handlers that start from here can therefore use the server without a test.
    ftpServer* server = context.server.FindFtpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                            context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

// Entries "server*rest" of other servers.
std::vector<std::string> WithoutServer(const std::vector<std::string>& entries, const std::string& server) {
    // Order is kept, and only the part before the star is compared: without server "Alpha", the
    // entries "Alpha*bob" and "Beta*eve" leave "Beta*eve". Callers rely on the result being
    // shorter exactly when something was dropped.
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        std::string first, second;
        SplitStarEntry(entry, first, second);
        if (!SameText(first, server)) kept.push_back(entry);
    }
    return kept;
}

}  // namespace

// Clears a server from all administrators' records, both from the assigned servers and from the
// owned accounts. Without it, a new server of the same name would come with the old assignments.
void ForgetFtpServerAssignments(AdminPermissions& admins, const std::string& server) {
    for (const auto& name : admins.GetUserNames()) {
        auto admin = admins.FindUser(name);
        if (!admin) continue;
        std::vector<std::string> servers = admin->GetFtpServers(), owned = admin->GetFtpUsers();
        // Equal sizes in both lists mean that this administrator has nothing of the server, so its
        // record is not written.
        if (WithoutServer(servers, server).size() == servers.size() &&
            WithoutServer(owned, server).size() == owned.size())
            continue;
        admin->ResetFtpServer(server);
        // The list is read again instead of reusing the copy taken above, because ResetFtpServer
        // may have changed it in between.
        admin->SetFtpServers(WithoutServer(admin->GetFtpServers(), server));
    }
}

namespace {

// Keeps of every administrator's "server*domain" entries those the filter keeps.
void FilterHttpAssignments(AdminPermissions& admins,
                           const std::function<std::vector<std::string>(const std::vector<std::string>&)>& keep) {
    for (const auto& name : admins.GetUserNames()) {
        auto admin = admins.FindUser(name);
        if (!admin) continue;
        std::vector<std::string> domains = admin->GetHttpDomains();
        std::vector<std::string> kept = keep(domains);
        // Comparing sizes is enough to spot a change, as the filters passed in only drop entries
        // and never alter them. Untouched administrators are not written.
        if (kept.size() != domains.size()) admin->SetHttpDomains(kept);
    }
}

}  // namespace

// Drops every domain of the server, whatever stands after the star.
void ForgetHttpServerAssignments(AdminPermissions& admins, const std::string& server) {
    FilterHttpAssignments(admins, [&](const std::vector<std::string>& domains) { return WithoutServer(domains, server); });
}

void ForgetHttpDomainAssignments(AdminPermissions& admins, const std::string& server, const std::string& domain) {
    FilterHttpAssignments(admins, [&](const std::vector<std::string>& domains) {
        std::vector<std::string> kept;
        for (const auto& entry : domains) {
            std::string first, second;
            SplitStarEntry(entry, first, second);
            // An entry goes only when both parts match: forgetting domain "one" of server "web"
            // drops "web*one" but keeps "web*two" and "other*one".
            if (!SameText(first, server) || !SameText(second, domain)) kept.push_back(entry);
        }
        return kept;
    });
}

// Returns the port as text, the form KickUser takes. Turning the number back into text and
// comparing allows just one spelling per port: "2121" passes, while "02121" and "+2121" are
// refused, as are 0 and 65536.
std::string CheckedClientPort(const PLData& request) {
    const std::string port = request.GetValue(PLTypeList::clientPort);
    auto number = ParseInt64(port);
    if (!number || *number < 1 || *number > 65535 || std::to_string(*number) != port)
        throw AdminRefusal(kInvalidInput);
    return port;
}

// Shared by the log words: the caller supplies the function that fetches the lines, and this one
// handles the time stamps. The client sends the returned lastReadTime with its next request to get
// only what came since.
void FillLogText(AdminCommandContext& context, const std::function<std::string(int64_t)>& linesSince) {
    // Read first, because it throws on a bad stamp; the reply is then still unwritten.
    const int64_t stamp = ReadLastReadTime(context.request);
    // Taken before the lines are read: a line logged meanwhile comes again
    // with the next read rather than never.
    const std::string now = LogStamp();
    context.reply.SetValue(PLTypeList::logLines, linesSince(stamp));
    context.reply.SetValue(PLTypeList::lastReadTime, now);
}

// The list's meaning depends on its mode, so banning works in two ways: in mode 0 the address is
// taken off the list, in any other mode it is put on. The result is that of the list change, so it
// can be false.
bool ListBannedAddress(admissionRules& rules, const std::string& ip) {
    return rules.GetIPListMode() == 0 ? rules.RemoveIPEntry(ip) : rules.AddIPEntry(ip);
}

int64_t ReadLastReadTime(const PLData& request) {
    const std::string text = request.GetValue(PLTypeList::lastReadTime);
    auto stamp = ParseInt64(text);
    // The character test goes further than the parser's verdict: only digits, signs and blanks may
    // occur. A bad stamp is an exception of another type than the refusals, and its text quotes
    // the value.
    if (!stamp || text.empty() || text.find_first_not_of("+-0123456789 ") != std::string::npos)
        throw std::invalid_argument("lastReadTime is not a decimal number: \"" + text + "\"");
    return *stamp;
}

void HandleAddNewFtpServer(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::serverName);
    // AddFtpServer returns only a bool, so the new server is looked up again by name. It is
    // started only if it isn't running yet, which avoids a second start.
    bool added = context.host.AddFtpServer(name, true);
    if (added) {
        // A new server runs at once, whatever its stored start flag says.
        if (ftpServer* server = context.host.FindFtpServer(name); server && !server->IsRunning()) server->Start();
    }
    // Tells whether the server was added; the start does not enter into it.
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleRestartFtpServer(AdminCommandContext& context) {
    NamedFtpServer(context).Restart();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleStopFtpServer(AdminCommandContext& context) {
    NamedFtpServer(context).Stop();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleDeleteFtpServer(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::serverName);
    ftpServer* server = context.host.FindFtpServer(name);
    if (server) {
        // A copy, because the name is still needed for the settings file and the assignments after
        // RemoveFtpServer, when the server object must no longer be used.
        const std::string listed = server->Name;
        context.host.RemoveFtpServer(listed);
        // The default server's settings share the engine's own file.
        if (!SameText(listed, "Default")) DeleteIniFile(ServerIniFileName(listed, false, "Default"));
        ForgetFtpServerAssignments(context.admins, listed);
    }
    // True for an unknown name as well, so deleting the same server twice gives the same answer.
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleFtpServerActive(AdminCommandContext& context) {
    context.reply.SetBool(PLTypeList::result, NamedFtpServer(context).IsRunning());
}

void HandleGetFtpStatus(AdminCommandContext& context) {
    ftpServer& server = NamedFtpServer(context);
    PLData& reply = context.reply;
    reply.SetBool(PLTypeList::serverRunning, server.IsRunning());
    reply.SetNumber(PLTypeList::clientCount, server.GetClientCount());
    // The directions are named from the client's side: what the server has sent is the client's
    // download. The totals go out as text.
    reply.SetValue(PLTypeList::downloadBytes, std::to_string(server.BytesSent));
    reply.SetValue(PLTypeList::uploadBytes, std::to_string(server.BytesReceived));
}

void HandleGetFtpUserCount(AdminCommandContext& context) {
    // The same count that HandleGetFtpStatus sends as clientCount, under another field.
    context.reply.SetNumber(PLTypeList::userCount, NamedFtpServer(context).GetClientCount());
}

void HandleGetFtpActions(AdminCommandContext& context) {
    ftpServer& server = NamedFtpServer(context);
    context.reply.SetBool(PLTypeList::result, true);
    context.reply.SetValue(PLTypeList::actionData, server.GetOnlineUsers());
}

void HandleDisconnectFtpUser(AdminCommandContext& context) {
    ftpServer& server = NamedFtpServer(context);
    // Checked before the kick, so a malformed port is refused and no message goes to the server's
    // thread.
    const std::string port = CheckedClientPort(context.request);
    server.KickUser(context.request.GetValue(PLTypeList::ip), port);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleAddIpAndDisconnectFtp(AdminCommandContext& context) {
    ftpServer& server = NamedFtpServer(context);
    // Must come before the list is changed: a bad port then refuses the whole request, and the
    // address isn't banned without the disconnect.
    const std::string port = CheckedClientPort(context.request);
    const std::string ip = context.request.GetValue(PLTypeList::ip);
    bool listed = ListBannedAddress(*server.Accounts, ip);
    // Sent whether or not the list changed. An address that was already banned is still
    // disconnected, while the answer reports the list change alone.
    server.KickUser(ip, port);
    context.reply.SetBool(PLTypeList::result, listed);
}

void HandleDisconnectAllFtp(AdminCommandContext& context) {
    NamedFtpServer(context).DisconnectAll();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpLogText(AdminCommandContext& context) {
    ftpServer& server = NamedFtpServer(context);
    // Capturing the server by reference is sound, since FillLogText calls the function before it
    // returns and doesn't keep it.
    FillLogText(context, [&server](int64_t stamp) { return server.GetScreenLogSince(stamp); });
}

void HandleClearFtpScreenLogs(AdminCommandContext& context) {
    NamedFtpServer(context).ClearScreenLog();
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
