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

// The longest time-out accepted, itself included: 3600 passes, 3601 is refused.
constexpr long long kMaxScriptTimeout = 3600;

StringList CommaList(const PLData& request, const char* field) {
    StringList list;
    list.SetCommaText(request.GetValue(field));
    return list;
}

// Text that is no number gives the default, while a number out of range is refused: "abc" yields
// kDefaultScriptTimeout, "0" and "3601" throw. The range check also makes the narrowing cast
// lossless.
int32_t ReadTimeout(const PLData& request, const char* field) {
    long long seconds = httpServerPermissions::kDefaultScriptTimeout;
    // Set again, so the default holds whatever a failed read left in seconds.
    if (!ReadDecimal(request.GetValue(field), seconds)) seconds = httpServerPermissions::kDefaultScriptTimeout;
    if (seconds < 1 || seconds > kMaxScriptTimeout) throw AdminRefusal(kInvalidInput);
    return static_cast<int32_t>(seconds);
}

// The extensions of a row may not hold the "*" that ends them.
void CheckExtensions(const StringList& extensions) {
    for (const std::string& e : extensions)
        if (e.find('*') != std::string::npos) throw AdminRefusal(kInvalidInput);
}

// The fields of one kind of script table, and how the configuration keeps it.
struct ScriptTable {
    // The five names serve both directions: the same fields are read from a request and written to
    // a reply.
    const char* extensions;
    const char* files;
    const char* folderExtensions;
    const char* folders;
    const char* timeout;
    bool filesMustRun;  // the files are interpreters, run for every request of their extensions
    // Both table functions take extensions, files, folders, folderExtensions. That is not the
    // order of the names above, where folderExtensions stands before folders. All four are
    // StringLists, so a swapped pair would compile and store folders as extensions.
    void (httpServerPermissions::*get)(StringList&, StringList&, StringList&, StringList&) const;
    void (httpServerPermissions::*set)(const StringList&, const StringList&, const StringList&, const StringList&);
    int32_t (httpServerPermissions::*getTimeout)() const;
    void (httpServerPermissions::*setTimeout)(int32_t);
};

// The values are matched to the members by position. The five field names share one type, so a
// misplaced one would compile unnoticed; keep the order of the struct.
const ScriptTable kCgiTable{PLTypeList::CGIExtensions,
                            PLTypeList::CGIFiles,
                            PLTypeList::CGIExecutableExtensions,
                            PLTypeList::CGIAssignedPaths,
                            PLTypeList::CGITimeout,
                            true,
                            &httpServerPermissions::GetCGISettings,
                            &httpServerPermissions::SetCGISettings,
                            &httpServerPermissions::GetCGITimeout,
                            &httpServerPermissions::SetCGITimeout};
// With filesMustRun false, the files of this table are stored without the test for an executable
// file.
const ScriptTable kModuleTable{PLTypeList::ISAPIExtensions,
                               PLTypeList::ISAPIFiles,
                               PLTypeList::ISAPIExecutableExtensions,
                               PLTypeList::ISAPIAssignedPaths,
                               PLTypeList::ISAPITimeout,
                               false,
                               &httpServerPermissions::GetISAPISettings,
                               &httpServerPermissions::SetISAPISettings,
                               &httpServerPermissions::GetISAPITimeout,
                               &httpServerPermissions::SetISAPITimeout};

// Fills four lists from the configuration through the table's member pointers and sends each as
// comma text, the form that CommaList reads back in SetScriptTable.
void GetScriptTable(AdminCommandContext& context, const ScriptTable& table) {
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    StringList extensions, files, folders, folderExtensions;
    (config.*table.get)(extensions, files, folders, folderExtensions);
    PLData& reply = context.reply;
    reply.SetValue(table.extensions, extensions.CommaText());
    reply.SetValue(table.files, files.CommaText());
    reply.SetValue(table.folderExtensions, folderExtensions.CommaText());
    reply.SetValue(table.folders, folders.CommaText());
    reply.SetNumber(table.timeout, (config.*table.getTimeout)());
}

// Reads and checks the whole request before it changes anything. Each refusal is thrown above the
// two setters, so a bad extension, interpreter or time-out leaves the old table and the old
// time-out in place.
void SetScriptTable(AdminCommandContext& context, const ScriptTable& table) {
    const PLData& request = context.request;
    const StringList extensions = CommaList(request, table.extensions);
    const StringList files = CommaList(request, table.files);
    const StringList folderExtensions = CommaList(request, table.folderExtensions);
    const StringList folders = CommaList(request, table.folders);
    httpServerPermissions& config = RequestedHttpServer(context).Permissions();
    CheckExtensions(extensions);
    CheckExtensions(folderExtensions);
    if (table.filesMustRun) {
        // An interpreter must be a program that is there.
        const size_t rows = std::min(extensions.Count(), files.Count());
        // A row needs an extension and a file, so the shorter list sets the count: three
        // extensions with two files give rows 0 and 1, and files[i] stays in range.
        for (size_t i = 0; i < rows; ++i)
            if (!IsExecutableFile(files[i])) throw AdminRefusal(kInvalidInput);
    }
    // Read into a local first because it can throw. Read between the two setters, a bad time-out
    // would leave the new table stored with the old time-out.
    const int32_t timeout = ReadTimeout(request, table.timeout);
    (config.*table.set)(extensions, files, folders, folderExtensions);
    (config.*table.setTimeout)(timeout);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace

// The four words differ just in direction and table; a change to the shared functions reaches both
// kinds of script.
void HandleGetHttpCgiData(AdminCommandContext& context) { GetScriptTable(context, kCgiTable); }
void HandleSetHttpCgiData(AdminCommandContext& context) { SetScriptTable(context, kCgiTable); }
void HandleGetHttpIsapiData(AdminCommandContext& context) { GetScriptTable(context, kModuleTable); }
void HandleSetHttpIsapiData(AdminCommandContext& context) { SetScriptTable(context, kModuleTable); }

}  // namespace tellar
