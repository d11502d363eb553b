// The words that read and change one FTP server's own settings: network and
// passive-mode options, the three messages, the log options and fields, and
// the MODE Z table. Every value is checked before the first one is applied,
// so a refused request leaves the server as it was.
#include <sys/stat.h>

#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

// Upper bound HandleSetFtpOptions puts on the connection limit. It lies far inside uint32_t, so
// the cast made when the limit is stored loses nothing.
constexpr long long kMaxFtpConnections = 4096;

// Port 0 is refused along with everything above 65535. A number that passes fits the uint16_t that
// holds the listening port.
bool ValidPortNumber(long long port) { return port >= 1 && port <= 65535; }

// A decimal field, or the fallback when it is empty.
bool ReadDecimalOr(const std::string& text, long long fallback, long long& value) {
    // Only a wholly empty field takes the fallback. Text that is present but not a number still
    // returns false, so "abc" is refused and not silently replaced.
    if (text.empty()) {
        value = fallback;
        return true;
    }
    return ReadDecimal(text, value);
}

// Asks the running server thread to write a fresh W3C header into its log.
void PostW3CHeader(ftpServer& server) {
    // A stopped server has no thread to take the job, so the request for a header is dropped
    // without an error.
    if (!server.IsRunning() || !server.Runtime) return;
    ftpServerThread* runtime = server.Runtime.get();
    // The header is written from the server thread's own loop, not from the admin command's
    // thread, so it takes its turn with the other work of that loop.
    server.Thread->Loop().Post([runtime] { runtime->WriteELFFHeader(); });
}

}  // namespace

// Reads an optional sign followed by digits and nothing else: no spaces, no fraction, no exponent.
// On failure value is left untouched, so a caller can load a default first and keep it. "-15"
// gives -15, "+7" gives 7, and "", "-" and "1 " give false.
bool ReadDecimal(const std::string& text, long long& value) {
    // At most 18 characters, sign included, keeps the largest result at 999999999999999999. That
    // is below the long long maximum of about 9.22e18, so the multiply and add in the loop cannot
    // overflow.
    if (text.empty() || text.size() > 18) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -number : number;
    return true;
}

// Asks whether the folders assigned to the calling administrator cover this path. The check is
// handed a copy, so the text the caller goes on to store is the text it passed in.
bool AdminMayUsePath(AdminCommandContext& context, const std::string& path) {
    std::string copy = path;
    return context.admins.IsPathAllowed(context.userName, copy);
}

// Decides whether a log may be written at this path: it must be absolute, must not name an
// existing object other than a regular file, and must lie in a folder the administrator may use. A
// file that does not exist yet is accepted.
bool LogFileAcceptable(AdminCommandContext& context, const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    struct stat info {};
    // lstat looks at the link itself and does not follow it, so a symbolic link fails the regular
    // file test even when it points at a regular file. Folders, devices and pipes fail as well.
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    // The permission test is made on the folder, with its closing slash kept: "/var/log/ftp.log"
    // is tested as "/var/log/", and "/ftp.log" as "/".
    return AdminMayUsePath(context, path.substr(0, path.find_last_of('/') + 1));
}

// Each FTP handler here starts with this call. It turns a failed lookup into a refusal, so the
// handlers get a reference and need no null test, and nothing is read or changed before the
// administrator's claim to the server is settled.
ftpServer& RequestedFtpServer(AdminCommandContext& context) {
    ftpServer* server = context.server.FindFtpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                             context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

// The reply uses the same keys that HandleSetFtpOptions reads, so a client can fetch the set,
// change one value and send all of it back.
void HandleGetFtpOptions(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const ftpServerParameters& p = server.Parameters;
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::ip, p.ListenAddress);
    reply.SetNumber(PLTypeList::connectionLimit, p.MaximumConnections);
    reply.SetNumber(PLTypeList::listeningPort, p.Port);
    reply.SetBool(PLTypeList::manualPASVEnabled, p.ManualPASVPortsEnabled);
    reply.SetValue(PLTypeList::manualPASVIP, p.PASVIP);
    reply.SetNumber(PLTypeList::portRangeMin, p.PASVPortsRangeBegin);
    reply.SetNumber(PLTypeList::portRangeMax, p.PASVPortsRangeEnd);
    reply.SetBool(PLTypeList::pasvWanIPEnabled, p.PASVWANIP);
    reply.SetBool(PLTypeList::md5Enabled, p.IndexWithMD5);
    // The quota choice is kept with the accounts and not in the server parameters, which is why
    // both the read and the write go through Accounts.
    reply.SetBool(PLTypeList::quotaEnabled, server.Accounts->GetQuotaChoice());
    reply.SetBool(PLTypeList::fxpDisabled, p.FXPDisabled);
    reply.SetBool(PLTypeList::antiHammeringEnabled, p.AntiHammeringEnabled);
}

void HandleSetFtpOptions(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const PLData& request = context.request;
    long long limit = 0, port = 0, rangeMin = 0, rangeMax = 0;
    // The connection limit has no fallback: an empty field is refused, as are 0 and 4097.
    if (!ReadDecimal(request.GetValue(PLTypeList::connectionLimit), limit) || limit < 1 ||
        limit > kMaxFtpConnections)
        throw AdminRefusal(kInvalidInput);
    if (!ReadDecimal(request.GetValue(PLTypeList::listeningPort), port) || !ValidPortNumber(port))
        throw AdminRefusal(kInvalidInput);
    // An empty end of the passive range becomes 1024. Leaving both empty gives 1024 to 1024, and
    // an empty minimum with a maximum of 2000 gives 1024 to 2000. Each end must be a valid port
    // even when manual mode is off.
    if (!ReadDecimalOr(request.GetValue(PLTypeList::portRangeMin), 1024, rangeMin) ||
        !ReadDecimalOr(request.GetValue(PLTypeList::portRangeMax), 1024, rangeMax) || !ValidPortNumber(rangeMin) ||
        !ValidPortNumber(rangeMax))
        throw AdminRefusal(kInvalidInput);
    const bool manual = request.GetBool(PLTypeList::manualPASVEnabled);
    // The order of the two ends matters only while the manual range is in use. This is the last
    // test that can refuse the request; from here on values are only applied.
    if (manual && rangeMin > rangeMax) throw AdminRefusal(kInvalidInput);

    // Addresses with other characters keep the address held.
    const std::string pasvIP = request.GetValue(PLTypeList::manualPASVIP);
    const std::string listenIP = request.GetValue(PLTypeList::ip);

    ftpServerParameters& p = server.Parameters;
    server.Accounts->SetQuotaChoice(request.GetBool(PLTypeList::quotaEnabled));
    p.MaximumConnections = static_cast<uint32_t>(limit);
    p.Port = static_cast<uint16_t>(port);
    p.ManualPASVPortsEnabled = manual;
    if (CheckCharClass(pasvIP, 1)) p.PASVIP = pasvIP;
    p.PASVPortsRangeBegin = static_cast<int32_t>(rangeMin);
    p.PASVPortsRangeEnd = static_cast<int32_t>(rangeMax);
    p.PASVWANIP = request.GetBool(PLTypeList::pasvWanIPEnabled);
    if (CheckCharClass(listenIP, 1)) p.ListenAddress = listenIP.empty() ? "0.0.0.0" : listenIP;
    p.IndexWithMD5 = request.GetBool(PLTypeList::md5Enabled);
    p.AntiHammeringEnabled = request.GetBool(PLTypeList::antiHammeringEnabled);
    p.FXPDisabled = request.GetBool(PLTypeList::fxpDisabled);
    // The restart comes after the last assignment, so the server comes back up with the complete
    // new set and not a mixture.
    server.Restart();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpMessages(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    context.reply.SetValue(PLTypeList::customBanner, server.Parameters.Banner);
    // The login message is a list of lines and travels as one comma text value.
    // HandleSetFtpMessages takes it apart again with GetList.
    context.reply.SetValue(PLTypeList::loginMessage, server.Parameters.AfterLoginMessage.CommaText());
    context.reply.SetValue(PLTypeList::goodbyeMessage, server.Parameters.GoodByeMessage);
}

void HandleSetFtpMessages(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const PLData& request = context.request;
    // Reply texts go out on the control connection line by line: a line
    // break inside one would become a reply line of its own.
    StringList lines;
    for (const auto& line : request.GetList(PLTypeList::loginMessage)) lines.Add(WithoutLineBreaks(line));
    server.Parameters.Banner = WithoutLineBreaks(request.GetValue(PLTypeList::customBanner));
    // The list is built in full first and then replaces the old one as a whole. An empty list in
    // the request therefore clears the login message.
    server.Parameters.AfterLoginMessage = lines;
    server.Parameters.GoodByeMessage = WithoutLineBreaks(request.GetValue(PLTypeList::goodbyeMessage));
    server.Restart();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpLogSettings(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    PLData& reply = context.reply;
    const int mode = server.GetLogMode();
    reply.SetNumber(PLTypeList::logRotationHour, server.GetLogFileRotationHour());
    reply.SetNumber(PLTypeList::logRotationDay, server.GetLogFileRotationDay());
    reply.SetNumber(PLTypeList::logFormat, mode);
    // Each log format has its own stored path. The reply carries the one that belongs to the
    // current mode, and in mode 0 it has no logFile value at all.
    if (mode == 1) reply.SetValue(PLTypeList::logFile, server.GetLogFilePath());
    if (mode == 2) reply.SetValue(PLTypeList::logFile, server.GetLogFilePathELFF());
    reply.SetBool(PLTypeList::screenLogsEnabled, server.GetScreenLoggingEnabled());
    reply.SetBool(PLTypeList::fileLogsEnabled, server.GetFileLoggingEnabled());
}

// Checks mode, rotation values and path, then applies them through the setters, without the
// restart that the options and messages handlers make. The mode decides which path is stored and
// whether the two logging switches are taken from the request.
void HandleSetFtpLogSettings(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const PLData& request = context.request;
    const bool file = request.GetBool(PLTypeList::fileLogsEnabled);
    const bool screen = request.GetBool(PLTypeList::screenLogsEnabled);
    long long mode = 0, day = 0, hour = 0;
    if (!ReadDecimalOr(request.GetValue(PLTypeList::logFormat), 0, mode) || mode < 0 || mode > 2)
        throw AdminRefusal(kInvalidInput);
    // Day and hour must both be present. The upper bound is the largest 32-bit int, so the casts
    // made when they are stored keep the value.
    if (!ReadDecimal(request.GetValue(PLTypeList::logRotationDay), day) || day < 0 || day > 0x7fffffff ||
        !ReadDecimal(request.GetValue(PLTypeList::logRotationHour), hour) || hour < 0 || hour > 0x7fffffff)
        throw AdminRefusal(kInvalidInput);
    const std::string logFile = request.GetValue(PLTypeList::logFile);
    // Mode 0 writes no log, so its path is neither checked nor stored.
    if (mode != 0 && !LogFileAcceptable(context, logFile)) throw AdminRefusal(kInvalidInput);

    // This has to be read before SetLogMode. Afterwards it would equal the new mode, and the
    // change to mode 2 could not be recognised below.
    const int oldMode = server.GetLogMode();
    server.SetLogMode(static_cast<int>(mode));
    server.SetLogFileRotationDay(static_cast<int>(day));
    server.SetLogFileRotationHour(static_cast<int>(hour));
    if (mode == 1) {
        server.SetLogFilePath(logFile);
        server.SetScreenLoggingEnabled(screen);
        server.SetFileLoggingEnabled(file);
    } else if (mode == 2) {
        server.SetLogFilePathELFF(logFile);
        server.SetScreenLoggingEnabled(screen);
        server.SetFileLoggingEnabled(file);
        // A header is requested only on entering mode 2: going from 0 or 1 to 2 posts one, while
        // saving mode 2 over mode 2 adds none in the middle of the log.
        if (oldMode < 2) PostW3CHeader(server);
    } else {
        // Mode 0 switches both outputs off whatever the request says about them. The stored paths
        // stay as they were.
        server.SetScreenLoggingEnabled(false);
        server.SetFileLoggingEnabled(false);
    }
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpLogFileLoc(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    // Here logFormat is read as a yes or no value, not as the mode number the log settings use.
    // The client can thus ask for either path, whichever mode is active.
    const bool native = context.request.GetBool(PLTypeList::logFormat);
    context.reply.SetValue(PLTypeList::logFile, native ? server.GetLogFilePath() : server.GetLogFilePathELFF());
}

void HandleSetFtpLogFields(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    server.SetLogFields(context.request.GetValue(PLTypeList::logFieldsString));
    // Rows in a W3C log are read by the field list in the header above them, so a changed list
    // needs a new header. The fields are stored first so that the header can name the new ones.
    PostW3CHeader(server);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetFtpLogFields(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    context.reply.SetValue(PLTypeList::logFieldsString, server.GetLogFields());
}

void HandleGetFtpCompressionTypes(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    StringList words, levels;
    // Fills two lists, extension words and levels, which belong together by position.
    // HandleSetFtpCompressionTypes takes them back in the same two keys.
    server.Accounts->GetCompressionTypes(words, levels);
    context.reply.SetValue(PLTypeList::compressionExtensions, words.CommaText());
    context.reply.SetValue(PLTypeList::compressionLevels, levels.CommaText());
    context.reply.SetBool(PLTypeList::modeZEnabled, server.Parameters.ModeZEnabled);
    context.reply.SetBool(PLTypeList::modeZDisabledForLAN, server.Parameters.ModeZDisabledForLAN);
}

void HandleSetFtpCompressionTypes(AdminCommandContext& context) {
    ftpServer& server = RequestedFtpServer(context);
    const PLData& request = context.request;
    StringList words, levels;
    for (const auto& item : request.GetList(PLTypeList::compressionExtensions)) {
        // "*" separates the words from the level in a stored entry.
        if (item.find('*') != std::string::npos) throw AdminRefusal(kInvalidInput);
        words.Add(item);
    }
    for (const auto& item : request.GetList(PLTypeList::compressionLevels)) {
        long long level = 0;
        // Levels run from 0 to 9, the range deflate uses. An empty item counts as unreadable and
        // refuses the request.
        if (!ReadDecimal(item, level) || level < 0 || level > 9) throw AdminRefusal(kInvalidInput);
        levels.Add(item);
    }
    // Both lists have passed in full by now, so one bad level at the end of the second list leaves
    // the old table in place.
    server.Accounts->SetCompressionTypes(words, levels);
    server.Parameters.ModeZEnabled = request.GetBool(PLTypeList::modeZEnabled);
    server.Parameters.ModeZDisabledForLAN = request.GetBool(PLTypeList::modeZDisabledForLAN);
    server.Restart();
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
