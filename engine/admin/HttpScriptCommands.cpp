// The words that read and change a web server's script tables: the CGI
// interpreters and folders with the CGI time-out, and the extension modules
// and their folders with the module time-out. The tables belong to the
// server: the domain a request names is not used.
#include <algorithm>

#include "common/PLData.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

constexpr long long kMaxScriptTimeout = 3600;

StringList CommaList(const PLData& request, const char* field) {
    StringList list;
    list.SetCommaText(request.GetValue(field));
    return list;
}

int32_t ReadTimeout(const PLData& request, const char* field) {
    long long seconds = httpServerPermissions::kDefaultScriptTimeout;
    if (!ReadDecimal(request.GetValue(field), seconds)) seconds = httpServerPermissions::kDefaultScriptTimeout;
    if (seconds < 1 || seconds > kMaxScriptTimeout) throw AdminRefusal(kInvalidInput);
    return static_cast<int32_t>(seconds);
}

// The extensions of a row may not hold the "*" that ends them.
void CheckExtensions(const StringList& extensions) {
    for (const std::string& e : extensions)
        if (e.find('*') != std::string::npos) throw AdminRefusal(kInvalidInput);
}

}  // namespace

void HandleGetHttpCgiData(AdminCommandContext& context) {
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    StringList extensions, programs, folders, folderExtensions;
    config.GetCGISettings(extensions, programs, folders, folderExtensions);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::CGIExtensions, extensions.CommaText());
    reply.SetValue(PLTypeList::CGIFiles, programs.CommaText());
    reply.SetValue(PLTypeList::CGIExecutableExtensions, folderExtensions.CommaText());
    reply.SetValue(PLTypeList::CGIAssignedPaths, folders.CommaText());
    reply.SetNumber(PLTypeList::CGITimeout, config.GetCGITimeout());
}

void HandleSetHttpCgiData(AdminCommandContext& context) {
    const PLData& request = context.request;
    const StringList extensions = CommaList(request, PLTypeList::CGIExtensions);
    const StringList programs = CommaList(request, PLTypeList::CGIFiles);
    const StringList folderExtensions = CommaList(request, PLTypeList::CGIExecutableExtensions);
    const StringList folders = CommaList(request, PLTypeList::CGIAssignedPaths);
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    CheckExtensions(extensions);
    CheckExtensions(folderExtensions);
    // An interpreter runs for every request of its extensions: it must be a
    // program that is there.
    const size_t rows = std::min(extensions.Count(), programs.Count());
    for (size_t i = 0; i < rows; ++i)
        if (!IsExecutableFile(programs[i])) throw AdminRefusal(kInvalidInput);
    const int32_t timeout = ReadTimeout(request, PLTypeList::CGITimeout);
    config.SetCGISettings(extensions, programs, folders, folderExtensions);
    config.SetCGITimeout(timeout);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpIsapiData(AdminCommandContext& context) {
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    StringList extensions, modules, folders, folderExtensions;
    config.GetISAPISettings(extensions, modules, folders, folderExtensions);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::ISAPIExtensions, extensions.CommaText());
    reply.SetValue(PLTypeList::ISAPIFiles, modules.CommaText());
    reply.SetValue(PLTypeList::ISAPIExecutableExtensions, folderExtensions.CommaText());
    reply.SetValue(PLTypeList::ISAPIAssignedPaths, folders.CommaText());
    reply.SetNumber(PLTypeList::ISAPITimeout, config.GetISAPITimeout());
}

void HandleSetHttpIsapiData(AdminCommandContext& context) {
    const PLData& request = context.request;
    const StringList extensions = CommaList(request, PLTypeList::ISAPIExtensions);
    const StringList modules = CommaList(request, PLTypeList::ISAPIFiles);
    const StringList folderExtensions = CommaList(request, PLTypeList::ISAPIExecutableExtensions);
    const StringList folders = CommaList(request, PLTypeList::ISAPIAssignedPaths);
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    CheckExtensions(extensions);
    CheckExtensions(folderExtensions);
    const int32_t timeout = ReadTimeout(request, PLTypeList::ISAPITimeout);
    config.SetISAPISettings(extensions, modules, folders, folderExtensions);
    config.SetISAPITimeout(timeout);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
