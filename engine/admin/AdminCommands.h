// The command handlers of the administration server and the table the
// request frame dispatches by.
//
// Every command word with a request side has an entry: its access class, and
// whether a successful run may have changed something (only those save). A
// word whose handler is not there yet is answered "Command Not Defined: " +
// the word.
//
// A handler reads the request, fills the reply and returns; to refuse, it
// throws AdminRefusal (a WARNING_TYPE reply; nothing is saved). Fields are
// validated and objects looked up before anything is changed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "common/PLData.h"
#include "engine/admin/AdminHost.h"

namespace tellar {

class AdminServer;
class AdminPermissions;
class adminHost;

enum class AdminAccess {
    Super,   // super administrators only
    Scoped,  // any administrator; servers and domains found through its assignments
    Any,     // any authenticated administrator
};

// A WARNING_TYPE answer.
struct AdminRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The refusal texts.
inline constexpr const char* kMustBeSuper = "Authentication Error (must be super admin)";
inline constexpr const char* kNotYours = "Authentication Error (you must be super admin)!";
inline constexpr const char* kInvalidInput = "Invalid input!";

struct AdminCommandContext {
    AdminServer& server;
    adminHost& host;
    AdminPermissions& admins;
    const PLData& request;
    PLData& reply;
    // The login data of the request (already authenticated).
    const std::string& userName;
    const std::string& password;
    // The peer's address text.
    const std::string& peer;
};

using AdminHandler = void (*)(AdminCommandContext&);

struct AdminCommand {
    const char* word;
    AdminAccess access;
    AdminSaves saves;
    AdminHandler handler;  // null: not defined yet
};

// The entry of a word (ASCII case ignored), or null.
const AdminCommand* FindAdminCommand(const std::string& word);
const std::vector<AdminCommand>& AdminCommandTable();

// The handlers of the connection, start-up, folder-browsing and
// listener-setting words.
void HandleCheckConnection(AdminCommandContext& context);
void HandleInitialize(AdminCommandContext& context);
void HandleGetFolderList(AdminCommandContext& context);
void HandleGetFolderListNoDefault(AdminCommandContext& context);
void HandleChangeAdminSettings(AdminCommandContext& context);
void HandleChangeAdminPassword(AdminCommandContext& context);

// The administrator account words.
void HandleAddAdminUser(AdminCommandContext& context);
void HandleResetAdminPassword(AdminCommandContext& context);
void HandleRemoveAdminUser(AdminCommandContext& context);
void HandleGetAdminUsers(AdminCommandContext& context);
void HandleSetAdminFolders(AdminCommandContext& context);
void HandleGetAdminFolders(AdminCommandContext& context);
void HandleSetAdminSettings(AdminCommandContext& context);
void HandleGetAdminSettings(AdminCommandContext& context);

// The dynamic-DNS and content cache words.
void HandleGetDynamicDnsDomains(AdminCommandContext& context);
void HandleGetDynamicDnsParameters(AdminCommandContext& context);
void HandleSetDynamicDnsParameters(AdminCommandContext& context);
void HandleAddDynDnsDomain(AdminCommandContext& context);
void HandleDeleteDynDnsDomain(AdminCommandContext& context);
void HandleGetDynamicDnsStatus(AdminCommandContext& context);
void HandleClearCache(AdminCommandContext& context);
void HandleGetCacheData(AdminCommandContext& context);
void HandleSetCacheOptions(AdminCommandContext& context);
void HandleGetCacheOptions(AdminCommandContext& context);

// The TLS settings and certificate words.
void HandleGetAdminEncryptionSettings(AdminCommandContext& context);
void HandleSetAdminEncryptionSettings(AdminCommandContext& context);
void HandleCreateAdminCertificate(AdminCommandContext& context);
void HandleGetFtpEncryptionSettings(AdminCommandContext& context);
void HandleSetFtpEncryptionSettings(AdminCommandContext& context);
void HandleCreateFtpsCertificate(AdminCommandContext& context);
void HandleGetHttpEncryptionSettings(AdminCommandContext& context);
void HandleSetHttpEncryptionSettings(AdminCommandContext& context);
void HandleCreateHttpsCertificate(AdminCommandContext& context);

}  // namespace tellar
