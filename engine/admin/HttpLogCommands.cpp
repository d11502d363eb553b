// The words that read and set how one web domain logs its requests: the log
// form (none, native lines, W3C extended), the file of each form, the file
// and screen switches, rotation, and the W3C fields.
#include "common/PLData.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainPermissions.h"

namespace tellar {

namespace {

// Takes a count from 0 to 2147483647, the largest value an int holds, so the cast below loses
// nothing. Returns false for unreadable text, a negative number or 2147483648 and up, and then
// leaves value as the caller set it.
bool ReadRotation(const std::string& text, int& value) {
    long long number = 0;
    if (!ReadDecimal(text, number) || number < 0 || number > 0x7fffffff) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

void HandleGetHttpLogSettings(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    httpDomainPermissions& domain = *found.domain;
    PLData& reply = context.reply;
    // Read once, so the format sent and the file name chosen below come from the same mode. In
    // mode 0 the reply carries no logFile at all.
    const int mode = domain.GetHTTPLogMode();
    reply.SetNumber(PLTypeList::logRotationHour, domain.GetLogFileRotationHour());
    reply.SetNumber(PLTypeList::logRotationDay, domain.GetLogFileRotationDay());
    reply.SetNumber(PLTypeList::logFormat, mode);
    if (mode == 1) reply.SetValue(PLTypeList::logFile, domain.GetHTTPLogFile());
    if (mode == 2) reply.SetValue(PLTypeList::logFile, domain.GetHTTPLogFileELFF());
    reply.SetBool(PLTypeList::fileLogsEnabled, domain.GetFileLoggingEnabled());
    reply.SetBool(PLTypeList::screenLogsEnabled, domain.GetScreenLoggingEnabled());
}

void HandleSetHttpLogSettings(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    httpDomainPermissions& domain = *found.domain;
    const PLData& request = context.request;
    const bool file = request.GetBool(PLTypeList::fileLogsEnabled);
    const bool screen = request.GetBool(PLTypeList::screenLogsEnabled);
    long long mode = 0;
    // An unreadable format counts as 0, no logging, and does not refuse the request.
    if (!ReadDecimal(request.GetValue(PLTypeList::logFormat), mode)) mode = 0;
    const std::string logFile = request.GetValue(PLTypeList::logFile);
    // This check stands before the first setter, so a refused name leaves the domain's settings as
    // they were. In the other modes the name is not stored, so it is not checked.
    if ((mode == 1 || mode == 2) && !LogFileAcceptable(context, logFile)) throw AdminRefusal(kInvalidInput);
    // A rotation value that is no number turns rotation off.
    int day = 0, hour = 0;
    // One bad value clears both: day "7" with hour "x" has already put 7 into day, and the reset
    // stores 0 and 0.
    if (!ReadRotation(request.GetValue(PLTypeList::logRotationDay), day) ||
        !ReadRotation(request.GetValue(PLTypeList::logRotationHour), hour))
        day = hour = 0;

    // A number other than 1 or 2 is stored as 0, so a request with format 5 ends in the last
    // branch below.
    domain.SetHTTPLogMode(mode == 1 || mode == 2 ? static_cast<int>(mode) : 0);
    domain.SetLogFileRotationDay(day);
    domain.SetLogFileRotationHour(hour);
    // The name goes to the file of the chosen form; the other form keeps its own name, which is
    // there again when the mode is switched back.
    if (mode == 1) {
        domain.SetHTTPLogFile(logFile);
        domain.SetScreenLoggingEnabled(screen);
        domain.SetFileLoggingEnabled(file);
    } else if (mode == 2) {
        domain.SetHTTPLogFileELFF(logFile);
        domain.SetScreenLoggingEnabled(screen);
        domain.SetFileLoggingEnabled(file);
        // The W3C header describes the lines that follow it. It comes last, when mode, file name
        // and switches already hold their new values.
        if (found.server.IsHttpRunning()) domain.WriteW3CLogHeader();
    } else {
        // Without a log form both switches go off, whatever the request asked for. The stored file
        // names stay.
        domain.SetScreenLoggingEnabled(false);
        domain.SetFileLoggingEnabled(false);
    }
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpLogFileLoc(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // Here logFormat is read as a yes or no, not as the mode number the settings words use: true
    // asks for the native file, false for the W3C one. The domain's current mode plays no part.
    const bool native = context.request.GetBool(PLTypeList::logFormat);
    context.reply.SetValue(PLTypeList::logFile,
                           native ? found.domain->GetHTTPLogFile() : found.domain->GetHTTPLogFileELFF());
}

void HandleGetHttpLogFields(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    context.reply.SetValue(PLTypeList::logFieldsString, found.domain->GetLogFields());
}

void HandleSetHttpLogFields(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    found.domain->SetLogFields(context.request.GetValue(PLTypeList::logFieldsString));
    // A new field list changes the columns of later lines, so a header naming them has to follow
    // the change, not precede it.
    found.domain->WriteW3CLogHeader();
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
