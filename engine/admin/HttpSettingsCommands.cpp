// The words that read and change a web server's own settings: the listener
// values (taken at the next start of the listeners), two per-domain options
// shown beside them, and the server's admission lists.
#include <cstdint>

#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainParameters.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

// Every handler resolves its target first, either the server through RequestedHttpServer or the
// domain through RequestedHttpDomain, so a refused administrator gets no further. The options
// handlers then copy held values into the reply, or parse and check the request before assigning.
// The admission-list handlers have no logic of their own: HttpRules fetches the server's rules and
// a word shared by all server kinds does the work. Refusals travel as a thrown AdminRefusal, so
// result true is set only after the values are stored.
constexpr long long kMaxHttpConnections = 4000;

admissionRules& HttpRules(AdminCommandContext& context) { return RequestedHttpServer(context).Permissions(); }

// ReadDecimal accepts a sign, so the range test is what turns away "-1" and "0"; 65535 passes and
// 65536 does not.
bool ReadPort(const std::string& text, long long& port) { return ReadDecimal(text, port) && port >= 1 && port <= 65535; }

}  // namespace

// The server name and the credentials go into one lookup, and a null result becomes the refusal,
// so callers can use the reference without a check.
httpServer& RequestedHttpServer(AdminCommandContext& context) {
    httpServer* server = context.server.FindHttpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                               context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

void HandleGetHttpOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::ip, found.server.UserSetHTTPServerIP);
    reply.SetNumber(PLTypeList::connectionLimit, found.server.WebServerConnections65);
    reply.SetNumber(PLTypeList::listeningPort, found.server.WebServerPort);
    reply.SetNumber(PLTypeList::secureServerPort, found.server.SecureWebServerPort);
    reply.SetBool(PLTypeList::quotaEnabled, found.domain->GetQuotaChoice());
    reply.SetNumber(PLTypeList::maxPOSTSize, found.domain->Parameters().GetMaxPostSize());
}

// All three numbers are checked before the first assignment, so a refused request changes nothing.
// A limit of 4000 is accepted, 4001 is refused.
void HandleSetHttpServerOptions(AdminCommandContext& context) {
    httpServer& server = RequestedHttpServer(context);
    const PLData& request = context.request;
    long long port = 0, securePort = 0, limit = 0;
    if (!ReadPort(request.GetValue(PLTypeList::listeningPort), port) ||
        !ReadPort(request.GetValue(PLTypeList::secureServerPort), securePort) ||
        !ReadDecimal(request.GetValue(PLTypeList::connectionLimit), limit) || limit < 1 ||
        limit > kMaxHttpConnections)
        throw AdminRefusal(kInvalidInput);
    // An address with other characters keeps the one held.
    const std::string ip = request.GetValue(PLTypeList::ip);
    if (CheckCharClass(ip, 1)) server.UserSetHTTPServerIP = ip.empty() ? "0.0.0.0" : ip;
    server.WebServerPort = static_cast<int32_t>(port);
    server.SecureWebServerPort = static_cast<int32_t>(securePort);
    server.WebServerConnections65 = static_cast<int32_t>(limit);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleSetHttpDomainOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    long long size = 2;
    // Text that is no decimal number counts as 2 and is not refused, whereas "-1" parses and is
    // refused by the next test.
    if (!ReadDecimal(context.request.GetValue(PLTypeList::maxPOSTSize), size)) size = 2;
    // The upper bound keeps the cast to int32_t below lossless. The test stands before both
    // setters, so a refusal leaves the quota choice as it was.
    if (size < 0 || size > INT32_MAX) throw AdminRefusal(kInvalidInput);
    found.domain->SetQuotaChoice(context.request.GetBool(PLTypeList::quotaEnabled));
    found.domain->Parameters().SetMaxPostSize(static_cast<int32_t>(size));
    StringList domains;
    domains.Add(found.domainName);
    // Listings are dropped after both setters, so one rebuilt from here on finds the new options
    // in place.
    found.server.Cache().InvalidateUserListings(found.server.Name, domains, "<All Users>");
    context.reply.SetBool(PLTypeList::result, true);
}

// In this and the following handlers HttpRules runs as an argument, so its refusal is thrown
// before the shared word is entered.
void HandleSetHttpIPFilterModeData(AdminCommandContext& context) { SetIPRules(context, HttpRules(context)); }
void HandleSetHttpCountryFilterModeData(AdminCommandContext& context) { SetCountryRules(context, HttpRules(context)); }
void HandleSetHttpDomainFilterModeData(AdminCommandContext& context) { SetHostRules(context, HttpRules(context)); }
void HandleGetHttpIPFilterModeData(AdminCommandContext& context) { GetIPRules(context, HttpRules(context)); }
void HandleGetHttpCountryFilterModeData(AdminCommandContext& context) { GetCountryRules(context, HttpRules(context)); }
void HandleGetHttpDomainFilterModeData(AdminCommandContext& context) { GetHostRules(context, HttpRules(context)); }
void HandleHttpCountryFilterEnabled(AdminCommandContext& context) { GetCountrySwitch(context, HttpRules(context)); }
void HandleHttpDomainFilterEnabled(AdminCommandContext& context) { GetHostSwitch(context, HttpRules(context)); }
void HandleEnableHttpCountryResolution(AdminCommandContext& context) { SetCountrySwitch(context, HttpRules(context)); }
void HandleEnableHttpDomainResolution(AdminCommandContext& context) { SetHostSwitch(context, HttpRules(context)); }
void HandleAddHttpFilterIP(AdminCommandContext& context) { AddIPRule(context, HttpRules(context)); }
void HandleAddHttpFilterCountry(AdminCommandContext& context) { AddCountryRule(context, HttpRules(context)); }
void HandleAddHttpFilterDomain(AdminCommandContext& context) { AddHostRule(context, HttpRules(context)); }
void HandleClearHttpFilterCountryList(AdminCommandContext& context) { ClearCountryRules(context, HttpRules(context)); }
void HandleClearHttpFilterDomainList(AdminCommandContext& context) { ClearHostRules(context, HttpRules(context)); }

}  // namespace tellar
