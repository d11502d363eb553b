// The logs of a virtual domain: the settings, the native and the W3C
// extended file with rotation by age, and the screen buffer of recent lines
// with their stamps. Everything runs under the re-entrant log lock.
#include "common/LogHelpers.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using LogLock = std::lock_guard<std::recursive_mutex>;

// Rows the screen buffer keeps.
constexpr size_t kScreenRows = 2001;

// The settings may hold a log name with "*", but the file is opened under a name with "_" in its
// place. The stored name keeps its stars.
std::string OnDisk(std::string name) {
    for (char& c : name)
        if (c == '*') c = '_';
    return name;
}

}  // namespace

// Makes a getter and a setter that both take the log lock, for plain settings whose change needs
// no further step.
#define TELLAR_LOG_FIELD(Type, Get, Set, member) \
    Type httpDomainPermissions::Get() const {    \
        LogLock hold(logLock_);                  \
        return member;                           \
    }                                            \
    void httpDomainPermissions::Set(Type v) {    \
        LogLock hold(logLock_);                  \
        member = v;                              \
    }

TELLAR_LOG_FIELD(int, GetLogFileRotationDay, SetLogFileRotationDay, rotationDay_)
TELLAR_LOG_FIELD(int, GetLogFileRotationHour, SetLogFileRotationHour, rotationHour_)

#undef TELLAR_LOG_FIELD

int httpDomainPermissions::GetHTTPLogMode() const { return logMode_.load(std::memory_order_relaxed); }

// The getter reads the atomic without the lock. The setter takes it, so the mode cannot change
// while another thread is writing a line. An open file stays open until it is closed or rotated.
void httpDomainPermissions::SetHTTPLogMode(int mode) {
    LogLock hold(logLock_);
    logMode_.store(mode, std::memory_order_relaxed);
}

std::string httpDomainPermissions::GetHTTPLogFile() const {
    LogLock hold(logLock_);
    return logFile_;
}

// Changes the stored name only; the new file is used from the next OpenLogFile on.
void httpDomainPermissions::SetHTTPLogFile(const std::string& path) {
    LogLock hold(logLock_);
    logFile_ = path;
}

std::string httpDomainPermissions::GetHTTPLogFileELFF() const {
    LogLock hold(logLock_);
    return logFileELFF_;
}

void httpDomainPermissions::SetHTTPLogFileELFF(const std::string& path) {
    LogLock hold(logLock_);
    logFileELFF_ = path;
}

std::string httpDomainPermissions::GetLogCounter() const {
    LogLock hold(logLock_);
    return logCounter_;
}

void httpDomainPermissions::SetLogCounter(const std::string& stamp) {
    LogLock hold(logLock_);
    logCounter_ = stamp;
}

bool httpDomainPermissions::GetFileLoggingEnabled() const {
    LogLock hold(logLock_);
    return fileLogging_;
}

// Closes the file in both cases, so switching on again while already on reopens it under the
// current mode and name.
void httpDomainPermissions::SetFileLoggingEnabled(bool on) {
    LogLock hold(logLock_);
    fileLogging_ = on;
    CloseLogFile();
    if (on) OpenLogFile();
}

bool httpDomainPermissions::GetScreenLoggingEnabled() const {
    LogLock hold(logLock_);
    return screenLogging_;
}

void httpDomainPermissions::SetScreenLoggingEnabled(bool on) {
    LogLock hold(logLock_);
    screenLogging_ = on;
    if (!on) screenRows_.Clear();
}

std::string httpDomainPermissions::GetLogFields() const {
    LogLock hold(logLock_);
    std::vector<std::string> items;
    for (bool flag : logFields_) items.push_back(flag ? "true" : "false");
    return StringList::JoinCommaText(items);
}

void httpDomainPermissions::SetLogFields(const std::string& commaText) {
    const auto items = StringList::SplitCommaText(commaText);
    LogLock hold(logLock_);
    // Flags are set by position. A shorter list leaves the remaining flags as they were, and
    // surplus items are ignored.
    for (size_t i = 0; i < items.size() && i < logFields_.size(); ++i) logFields_[i] = SameText(items[i], "true");
}

std::array<bool, kW3CFieldCount> httpDomainPermissions::LogFieldFlags() const {
    LogLock hold(logLock_);
    return logFields_;
}

// Holds the settings still over several calls. The lock is re-entrant, so the same thread may use
// the other methods meanwhile, and that thread must call UnlockLogSettings once for each call.
void httpDomainPermissions::LockLogSettings() const { logLock_.lock(); }

void httpDomainPermissions::UnlockLogSettings() const { logLock_.unlock(); }

// Mode 1 opens the native file and mode 2 the W3C file; in other modes nothing is opened and the
// answer is false.
bool httpDomainPermissions::OpenLogFile() {
    LogLock hold(logLock_);
    std::string name;
    if (logMode_ == 1)
        name = logFile_;
    else if (logMode_ == 2)
        name = logFileELFF_;
    else
        return false;
    return log_.Open(OnDisk(name));
}

void httpDomainPermissions::CloseLogFile() {
    LogLock hold(logLock_);
    log_.Close();
}

void httpDomainPermissions::FlushLogBatch() {
    LogLock hold(logLock_);
    log_.Flush();
}

std::string httpDomainPermissions::OpenLogPath() const {
    LogLock hold(logLock_);
    return log_.OpenPath();
}

bool httpDomainPermissions::IsLogRotationDue() const {
    LogLock hold(logLock_);
    return log_.RotationDue(rotationDay_, rotationHour_);
}

// The caller holds the log lock. Runs before a line is queued, so the line that finds the rotation
// due is the first to go on into the new file, after the header if there is one.
void httpDomainPermissions::RotateIfDueLocked(int mode) {
    if (!log_.RotationDue(rotationDay_, rotationHour_)) return;
    log_.Close();
    const std::string stamp = LogRotationStamp(FormatDateTime("yyyy-mm-dd hh:nn:ss", log_.LocalNow()));
    logCounter_ = stamp;
    // The old file stays as it is; the domain goes on in a new one.
    if (mode == 1) {
        logFile_ = NativeRotatedName(logFile_, stamp);
        OpenLogFile();
    } else {
        logFileELFF_ = W3CRotatedName(logFileELFF_, stamp);
        OpenLogFile();
        // The header lines come back here through WriteW3CLogLine. The new file must be open by
        // then, and the nested check relies on no rotation being due for it.
        WriteW3CLogHeader();
    }
}

void httpDomainPermissions::WriteW3CLogHeader() {
    LogLock hold(logLock_);
    for (const auto& line : W3CHeaderLines(logFields_, log_.LocalNow())) WriteW3CLogLine(line);
}

// The line goes unchanged to the file, if file logging is on, and to the screen buffer, which has
// its own switch.
void httpDomainPermissions::WriteW3CLogLine(const std::string& line) {
    if (line.empty()) return;
    LogLock hold(logLock_);
    if (fileLogging_) {
        RotateIfDueLocked(2);
        log_.Queue(line);
    }
    AddScreenRowLocked(line);
}

void httpDomainPermissions::WriteLogLine(const std::string& line, const std::string& tag) {
    if (line.empty()) return;
    LogLock hold(logLock_);
    if (logMode_ != 1) return;
    // The tag goes in after the first character, on the screen only: "+GET" with the tag 7 shows
    // as "+7 - GET", while the file gets "+GET".
    AddScreenRowLocked(line.substr(0, 1) + tag + " - " + line.substr(1));
    if (fileLogging_) {
        RotateIfDueLocked(1);
        log_.Queue(line);
    }
}

void httpDomainPermissions::AddScreenLogLine(const std::string& line) {
    LogLock hold(logLock_);
    AddScreenRowLocked(line);
}

// The caller holds the log lock. Old rows are dropped before the new one is added, so the buffer
// does not grow past kScreenRows. With screen logging off the line is discarded.
void httpDomainPermissions::AddScreenRowLocked(const std::string& line) {
    if (!screenLogging_) return;
    while (screenRows_.Count() >= kScreenRows) screenRows_.Delete(0);
    screenRows_.Add(StampedLine(line));
}

std::string httpDomainPermissions::GetScreenLogLines(int64_t stamp) const {
    LogLock hold(logLock_);
    if (!screenLogging_) return "";
    // A negative result means that no row is newer than the caller's stamp, so there is nothing to
    // send.
    const long first = FindFirstNewerLine(screenRows_, 0, 0, stamp);
    if (first < 0) return "";
    std::vector<std::string> lines;
    for (size_t i = static_cast<size_t>(first); i < screenRows_.Count(); ++i) {
        const std::string& row = screenRows_[i];
        const size_t star = row.find('*');
        // Cuts the stamp off at the first star; later stars belong to the line: "5*GET a*b" gives
        // "GET a*b".
        lines.push_back(star == std::string::npos ? row : row.substr(star + 1));
    }
    return StringList::JoinCommaText(lines);
}

void httpDomainPermissions::ClearScreenLog() {
    LogLock hold(logLock_);
    screenRows_.Clear();
}

size_t httpDomainPermissions::ScreenLogCount() const {
    LogLock hold(logLock_);
    return screenRows_.Count();
}

}  // namespace tellar
