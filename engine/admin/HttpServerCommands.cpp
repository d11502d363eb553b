// The web server words: life cycle of the plain and TLS listeners, state,
// counts and traffic of both, connected clients, disconnects and a domain's
// screen log. Starting and stopping act on the server object at once; kicks
// reach the listener threads as messages and take effect after the reply.
#include <stdexcept>

#include "common/PLData.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/ServerCommands.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Looks the server up by the requested name together with the administrator's own name and
// password. A null answer becomes a refusal, so callers get a valid reference and need no check of
// their own.
httpServer& NamedHttpServer(AdminCommandContext& context) {
    httpServer* server = context.server.FindHttpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                              context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

// Two steps: the lookup returns the server and fills listed, then that name, not the one in the
// request, fetches the domain. A missing server and a missing domain end in the same refusal, so
// the result is never null.
httpServerPermissions::Domain NamedDomain(AdminCommandContext& context) {
    std::string listed;
    httpServer* server = context.server.FindHttpDomainForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                              context.request.GetValue(PLTypeList::domainName),
                                                              context.userName, context.password, listed);
    httpServerPermissions::Domain domain = server ? server->Permissions().GetDomain(listed) : nullptr;
    if (!domain) throw AdminRefusal(kNotYours);
    return domain;
}

// Any other text, an empty one included, selects the plain listener.
bool SecureListener(const PLData& request) { return SameText(request.GetValue(PLTypeList::serverType), "secure"); }

}  // namespace

void HandleAddNewHttpServer(AdminCommandContext& context) {
    context.reply.SetBool(PLTypeList::result,
                          context.host.AddHttpServer(context.request.GetValue(PLTypeList::serverName), true));
}

void HandleDeleteHttpServer(AdminCommandContext& context) {
    httpServer* server = context.host.FindHttpServer(context.request.GetValue(PLTypeList::serverName));
    // An unknown name skips the whole block and still answers true, so deleting twice gives the
    // same reply.
    if (server) {
        // A copy, because the name is needed after RemoveHttpServer, when the server pointer must
        // no longer be used.
        const std::string listed = server->Name;
        std::vector<std::string> files;
        // The default server's settings share the engine's own file.
        if (!SameText(listed, "Default")) {
            // The file names are gathered now because the domain list comes from the server's own
            // permissions, out of reach once it is removed. Two listed domains give three names:
            // one for each, and the "Default" one added after the loop.
            for (const auto& domain : server->Permissions().GetDomainNames())
                files.push_back(ServerIniFileName(listed, true, domain));
            files.push_back(ServerIniFileName(listed, true, "Default"));
        }
        // The server leaves the host before its files are deleted, so they are not taken from
        // under a server that is still listed. For the default server files is empty and the loop
        // deletes nothing.
        context.host.RemoveHttpServer(listed);
        for (const auto& file : files) DeleteIniFile(file);
        // Works by name, since the server object is already removed here.
        ForgetHttpServerAssignments(context.admins, listed);
    }
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleRestartHttpServer(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    // Acts on one listener per request. To restart both, the administrator sends the word twice,
    // once with type "secure".
    if (SecureListener(context.request)) server.RestartHttps();
    else server.RestartHttp();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleStopHttpServer(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    if (SecureListener(context.request)) server.StopHttps();
    else server.StopHttp();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleHttpServerActive(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    context.reply.SetBool(PLTypeList::secureServerRunning, server.IsHttpsRunning());
    context.reply.SetBool(PLTypeList::serverRunning, server.IsHttpRunning());
}

void HandleGetHttpStatus(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    PLData& reply = context.reply;
    reply.SetBool(PLTypeList::serverRunning, server.IsHttpRunning());
    reply.SetBool(PLTypeList::secureServerRunning, server.IsHttpsRunning());
    // Both counts are widened before the addition, so the sum is made in long long and cannot
    // overflow a narrower counter type.
    reply.SetNumber(PLTypeList::clientCount,
                    static_cast<long long>(server.ClientCount) + static_cast<long long>(server.SecureClientCount));
    // Traffic is the sum of both listeners, sent as decimal text: 1500 bytes plain and 500 secure
    // give "2000".
    reply.SetValue(PLTypeList::downloadBytes, std::to_string(server.HttpBytesSent() + server.HttpsBytesSent()));
    reply.SetValue(PLTypeList::uploadBytes,
                   std::to_string(server.HttpBytesReceived() + server.HttpsBytesReceived()));
}

void HandleGetHttpUserCount(AdminCommandContext& context) {
    context.reply.SetNumber(PLTypeList::userCount, NamedHttpServer(context).GetHttpClientCount());
}

void HandleGetHttpActions(AdminCommandContext& context) {
    std::string rows;
    // The server writes its client rows into the string. The result below is true whatever it
    // wrote, so an empty actionData is a valid answer.
    NamedHttpServer(context).GetClientStatus(rows);
    context.reply.SetBool(PLTypeList::result, true);
    context.reply.SetValue(PLTypeList::actionData, rows);
}

void HandleDisconnectHttpUser(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    // Address and port together name the connection to close. The true below says that the kick
    // was handed on, not that the client is already gone.
    server.KickClient(context.request.GetValue(PLTypeList::ip), CheckedClientPort(context.request));
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleAddIpAndDisconnectHttp(AdminCommandContext& context) {
    httpServer& server = NamedHttpServer(context);
    // Taken before the address is listed, so a refusal raised while reading the port comes before
    // any change to the list.
    const std::string port = CheckedClientPort(context.request);
    const std::string ip = context.request.GetValue(PLTypeList::ip);
    // Listing comes before the kick, so a client that reconnects at once finds its address already
    // on the list.
    bool listed = ListBannedAddress(server.Permissions(), ip);
    server.KickClient(ip, port);
    // Reports the listing alone. The kick is sent even when the address could not be listed, so
    // false does not mean the client stayed connected.
    context.reply.SetBool(PLTypeList::result, listed);
}

void HandleDisconnectAllHttp(AdminCommandContext& context) {
    NamedHttpServer(context).DisconnectAll();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpLogText(AdminCommandContext& context) {
    httpServerPermissions::Domain domain = NamedDomain(context);
    // The lambda holds domain by reference, so it may be used just during this call and must not
    // be kept. It hands the stamp it is given to the domain's screen log.
    FillLogText(context, [&domain](int64_t stamp) { return domain->GetScreenLogLines(stamp); });
}

void HandleClearHttpScreenLogs(AdminCommandContext& context) {
    // NamedDomain throws before anything is cleared when the domain is not found for this
    // administrator.
    NamedDomain(context)->ClearScreenLog();
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
