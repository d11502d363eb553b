// The handlers of the words that read and change a server's own settings:
// FTP options, messages, logs and MODE Z; the FTP admission lists; and the
// web server's options, domain content settings and logs.
#pragma once

#include <memory>
#include <string>

#include "engine/admin/AdminCommands.h"

namespace tellar {

class ftpServer;
class admissionRules;
class httpServer;
class httpDomainPermissions;

// The domain that serverName and domainName name and the administrator may
// use, and its server; refuses like RequestedFtpServer.
struct RequestedWebDomain {
    httpServer& server;
    std::shared_ptr<httpDomainPermissions> domain;
    std::string domainName;
};
RequestedWebDomain RequestedHttpDomain(AdminCommandContext& context);
// The HTTP server that serverName names and the administrator may use (a
// delegated administrator: one with a domain of it); refuses like
// RequestedFtpServer.
httpServer& RequestedHttpServer(AdminCommandContext& context);

// The FTP server that the request's serverName names and the administrator
// may use; refuses with "Authentication Error (you must be super admin)!".
ftpServer& RequestedFtpServer(AdminCommandContext& context);
// The whole text a decimal integer (no blanks, an optional sign), else nothing.
bool ReadDecimal(const std::string& text, long long& value);
// A log file may be a new file or an existing regular file (never a link or
// a folder), given as an absolute path; a delegated administrator may place it
// only inside its own folders.
bool LogFileAcceptable(AdminCommandContext& context, const std::string& path);
// Whether a delegated administrator's path lies in its folders (always true
// for a super administrator).
bool AdminMayUsePath(AdminCommandContext& context, const std::string& path);

// FTP settings.
void HandleGetFtpOptions(AdminCommandContext& context);
void HandleSetFtpOptions(AdminCommandContext& context);
void HandleGetFtpMessages(AdminCommandContext& context);
void HandleSetFtpMessages(AdminCommandContext& context);
void HandleGetFtpLogSettings(AdminCommandContext& context);
void HandleSetFtpLogSettings(AdminCommandContext& context);
void HandleGetFtpLogFileLoc(AdminCommandContext& context);
void HandleSetFtpLogFields(AdminCommandContext& context);
void HandleGetFtpLogFields(AdminCommandContext& context);
void HandleGetFtpCompressionTypes(AdminCommandContext& context);
void HandleSetFtpCompressionTypes(AdminCommandContext& context);

// The admission-list words over the rules of any server.
void SetIPRules(AdminCommandContext& context, admissionRules& rules);
void SetCountryRules(AdminCommandContext& context, admissionRules& rules);
void SetHostRules(AdminCommandContext& context, admissionRules& rules);
void GetIPRules(AdminCommandContext& context, admissionRules& rules);
void GetCountryRules(AdminCommandContext& context, admissionRules& rules);
void GetHostRules(AdminCommandContext& context, admissionRules& rules);
void GetCountrySwitch(AdminCommandContext& context, admissionRules& rules);
void GetHostSwitch(AdminCommandContext& context, admissionRules& rules);
void SetCountrySwitch(AdminCommandContext& context, admissionRules& rules);
void SetHostSwitch(AdminCommandContext& context, admissionRules& rules);
void AddIPRule(AdminCommandContext& context, admissionRules& rules);
void AddCountryRule(AdminCommandContext& context, admissionRules& rules);
void AddHostRule(AdminCommandContext& context, admissionRules& rules);
void ClearCountryRules(AdminCommandContext& context, admissionRules& rules);
void ClearHostRules(AdminCommandContext& context, admissionRules& rules);

// FTP admission lists.
void HandleSetFtpIPFilterModeData(AdminCommandContext& context);
void HandleSetFtpCountryFilterModeData(AdminCommandContext& context);
void HandleSetFtpDomainFilterModeData(AdminCommandContext& context);
void HandleGetFtpIPFilterModeData(AdminCommandContext& context);
void HandleGetFtpCountryFilterModeData(AdminCommandContext& context);
void HandleGetFtpDomainFilterModeData(AdminCommandContext& context);
void HandleFtpCountryFilterEnabled(AdminCommandContext& context);
void HandleFtpDomainFilterEnabled(AdminCommandContext& context);
void HandleEnableFtpCountryResolution(AdminCommandContext& context);
void HandleEnableFtpDomainResolution(AdminCommandContext& context);
void HandleAddFtpFilterIP(AdminCommandContext& context);
void HandleAddFtpFilterCountry(AdminCommandContext& context);
void HandleAddFtpFilterDomain(AdminCommandContext& context);
void HandleClearFtpFilterCountryList(AdminCommandContext& context);
void HandleClearFtpFilterDomainList(AdminCommandContext& context);

// Web server options and admission lists.
void HandleGetHttpOptions(AdminCommandContext& context);
void HandleGetHttpCgiData(AdminCommandContext& context);
void HandleSetHttpCgiData(AdminCommandContext& context);
void HandleGetHttpIsapiData(AdminCommandContext& context);
void HandleSetHttpIsapiData(AdminCommandContext& context);
void HandleSetHttpServerOptions(AdminCommandContext& context);
void HandleSetHttpDomainOptions(AdminCommandContext& context);
void HandleSetHttpIPFilterModeData(AdminCommandContext& context);
void HandleSetHttpCountryFilterModeData(AdminCommandContext& context);
void HandleSetHttpDomainFilterModeData(AdminCommandContext& context);
void HandleGetHttpIPFilterModeData(AdminCommandContext& context);
void HandleGetHttpCountryFilterModeData(AdminCommandContext& context);
void HandleGetHttpDomainFilterModeData(AdminCommandContext& context);
void HandleHttpCountryFilterEnabled(AdminCommandContext& context);
void HandleHttpDomainFilterEnabled(AdminCommandContext& context);
void HandleEnableHttpCountryResolution(AdminCommandContext& context);
void HandleEnableHttpDomainResolution(AdminCommandContext& context);
void HandleAddHttpFilterIP(AdminCommandContext& context);
void HandleAddHttpFilterCountry(AdminCommandContext& context);
void HandleAddHttpFilterDomain(AdminCommandContext& context);
void HandleClearHttpFilterCountryList(AdminCommandContext& context);
void HandleClearHttpFilterDomainList(AdminCommandContext& context);

// Web domain content.
void HandleGetHttpDefaultPages(AdminCommandContext& context);
void HandleSetHttpDefaultPages(AdminCommandContext& context);
void HandleGetHttpDefaultPageOptions(AdminCommandContext& context);
void HandleSetHttpDefaultPageOptions(AdminCommandContext& context);
void HandleGetHttpErrorPages(AdminCommandContext& context);
void HandleSetHttpErrorPages(AdminCommandContext& context);
void HandleGetHttpMimeTypes(AdminCommandContext& context);
void HandleSetHttpMimeTypes(AdminCommandContext& context);
void HandleGetHttpCompressionTypes(AdminCommandContext& context);
void HandleSetHttpCompressionTypes(AdminCommandContext& context);

// Web domain logs.
void HandleGetHttpLogSettings(AdminCommandContext& context);
void HandleSetHttpLogSettings(AdminCommandContext& context);
void HandleGetHttpLogFileLoc(AdminCommandContext& context);
void HandleGetHttpLogFields(AdminCommandContext& context);
void HandleSetHttpLogFields(AdminCommandContext& context);

}  // namespace tellar
