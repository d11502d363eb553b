// The words that belong to no FTP or web server: the connection test, the
// start-up query, browsing the engine machine's folders, moving the
// administration listeners and changing one's own password.
#include "common/DecoratedFiles.h"
#include "common/PLData.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"
#include "platform/net/AddressText.h"

#ifndef TELLAR_ENGINE_VERSION
// Answers the administrator's session words from the AdminServer and the administrator's
// permissions. The two folder words first test the path's form with IsBrowsablePath and then ask
// whether this administrator may use it. The two change words check their input before storing it
// and throw AdminRefusal otherwise. New listener values are only left in the server's Pending
// fields here; the listeners themselves are not touched. The version below applies when the build
// defines none.
#define TELLAR_ENGINE_VERSION "1.0"
#endif

namespace tellar {

namespace {

// Folder texts that are browsed at all: absolute paths, not "//" or "\\"
// network names.
bool IsBrowsablePath(const std::string& path) {
    // The empty test must come before path[0] is read. "srv/x" fails here, "//host/x" fails on the
    // next line, and "/" alone passes.
    if (path.empty() || path[0] != '/') return false;
    return path.rfind("//", 0) != 0 && path.rfind("\\\\", 0) != 0;
}

// "/srv" becomes "/srv/", "/srv/" stays as it is, and an empty text becomes "/".
void WithSlash(std::string& folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
}

// Comparing with the printed number leaves one spelling per port: "0080" can never equal "80".
// HandleChangeAdminSettings relies on this when it compares two ports as text.
bool ValidPort(const std::string& text) {
    auto number = ParseInt64(text);
    return number && *number >= 1 && *number <= 65535 && std::to_string(*number) == text;
}

}  // namespace

void HandleCheckConnection(AdminCommandContext& context) { context.reply.SetBool(PLTypeList::result, true); }

void HandleInitialize(AdminCommandContext& context) {
    AdminServer& server = context.server;
    try {
        PLData& reply = context.reply;
        reply.SetList(PLTypeList::ftpServerNameList,
                      server.GetFtpServerNamesForAdmin(context.userName, context.password));
        reply.SetBool(PLTypeList::adminIsSuper, context.admins.IsSuperUser(context.userName, context.password));
        reply.SetList(PLTypeList::httpServerNameList,
                      server.GetHttpServerNamesForAdmin(context.userName, context.password));
        reply.SetValue(PLTypeList::adminServerIP, server.ListenAddress);
        // A running listener reports the port it is bound to; otherwise the configured text is
        // sent.
        reply.SetValue(PLTypeList::adminServerPort,
                       server.IsListening() ? std::to_string(server.BoundPort()) : server.ListenPort);
        reply.SetValue(PLTypeList::adminSecureServerPort,
                       server.IsSecureListening() ? std::to_string(server.BoundSecurePort()) : server.SecurePort);
        reply.SetValue(PLTypeList::IPStatusString, server.IPStatusString);
        reply.SetValue(PLTypeList::engineVersion, TELLAR_ENGINE_VERSION);
    } catch (const std::exception&) {
        // Any standard exception while the reply is being filled ends in this one refusal,
        // whatever its own message.
        throw AdminRefusal("Authentication Error.");
    }
}

void HandleGetFolderList(AdminCommandContext& context) {
    std::string path = context.request.GetValue(PLTypeList::path);
    const bool withFiles = context.request.GetBool(PLTypeList::selectFile);
    StringList folders, files;
    std::string folder;
    bool listing = false;
    if (IsBrowsablePath(path) && context.admins.IsPathAllowed(context.userName, path)) {
        folder = path;
        WithSlash(folder);
        listing = true;
    } else {
        // A path that is refused falls back to the first of the administrator's own folders; later
        // ones are not tried.
        std::vector<std::string> paths = context.admins.GetPaths(context.userName);
        if (!paths.empty() && IsBrowsablePath(paths.front())) {
            folder = paths.front();
            WithSlash(folder);
            // The reply has no field for the folder used, so the fallback folder is put in the
            // list itself.
            folders.Add(folder);
            listing = true;
        }
    }
    bool found = false;
    if (listing) ListFolder(folder, folders, files, withFiles, found);
    context.reply.SetBool(PLTypeList::result, listing && found);
    context.reply.SetValue(PLTypeList::pathList, folders.CommaText());
    context.reply.SetValue(PLTypeList::fileList, files.CommaText());
}

void HandleGetFolderListNoDefault(AdminCommandContext& context) {
    std::string path = context.request.GetValue(PLTypeList::path);
    // Unlike HandleGetFolderList, a refused path gets a plain false with no fallback.
    bool allowed = IsBrowsablePath(path) && FolderExists(path) && context.admins.IsPathAllowed(context.userName, path);
    context.reply.SetBool(PLTypeList::result, allowed);
}

void HandleChangeAdminSettings(AdminCommandContext& context) {
    const std::string ip = context.request.GetValue(PLTypeList::ip);
    const std::string port = context.request.GetValue(PLTypeList::listeningPort);
    const std::string securePort = context.request.GetValue(PLTypeList::secureServerPort);
    bool v6 = false;
    unsigned char bytes[16];
    // Only the success of the address parse matters; v6 and bytes are not used further.
    if (!ParseIPText(ip, v6, bytes) || !ValidPort(port) || !ValidPort(securePort) || port == securePort)
        throw AdminRefusal(kInvalidInput);
    AdminServer& server = context.server;
    server.PendingIP = ip;
    server.PendingPort = port;
    server.PendingSecurePort = securePort;
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleChangeAdminPassword(AdminCommandContext& context) {
    const std::string password = context.request.GetValue(PLTypeList::adminPassword);
    if (password.empty()) throw AdminRefusal(kInvalidInput);
    // The name goes in twice, unchanged, as only the password is to differ.
    if (!context.admins.SetNameAndPassword(context.userName, context.userName, password))
        throw AdminRefusal(kInvalidInput);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
