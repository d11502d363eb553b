#include "engine/ftp/server/FtpLogFiles.h"

#include <cmath>

#include "common/LogHelpers.h"
#include "engine/ftp/server/FtpServer.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileHandles.h"
#include "platform/SystemLog.h"
#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

const char* const kFtpW3CFieldNames[kLogFieldCount] = {
    "date ",         "time ",           "c-ip ",         "c-port ",        "cs-username ",   "s-sitename ",
    "s-computername ", "s-ip ",         "s-port ",       "cs-method ",     "cs-uri-stem ",   "cs-uri-query ",
    "sc-status ",    "sc-win32-status ", "sc-bytes ",    "cs-bytes ",      "time-taken ",    "cs-version ",
    "cs-host ",      "cs(User-Agent) ", "cs(Cookie) ",   "cs(Referer) "};

namespace {

constexpr const char* kNativeFormat = "dd-mm-yyyy hh:nn:ss";
constexpr const char* kW3CFormat = "yyyy-mm-dd hh:nn:ss";
// Lines held while no file is open (between a close and the next open, or
// while the file cannot be opened); beyond this the oldest are dropped.
constexpr size_t kHeldLinesWithoutFile = 1024;

class ServerLogOptions : public FtpLogOptions {
public:
    explicit ServerLogOptions(ftpServer& server) : server_(server) {}
    int LogMode() const override { return server_.GetLogMode(); }
    bool FileLoggingEnabled() const override { return server_.GetFileLoggingEnabled(); }
    std::string LogFilePath() const override { return server_.GetLogFilePath(); }
    void SetLogFilePath(const std::string& path) override { server_.SetLogFilePath(path); }
    std::string LogFilePathELFF() const override { return server_.GetLogFilePathELFF(); }
    void SetLogFilePathELFF(const std::string& path) override { server_.SetLogFilePathELFF(path); }
    int RotationDays() const override { return server_.GetLogFileRotationDay(); }
    int RotationHours() const override { return server_.GetLogFileRotationHour(); }
    std::string LogCounter() const override { return server_.GetLogCounter(); }
    void SetLogCounter(const std::string& counter) override { server_.SetLogCounter(counter); }
    std::array<bool, kLogFieldCount> LogFields() const override {
        std::array<bool, kLogFieldCount> flags{};
        server_.LockLogFields();
        for (int n = 0; n < kLogFieldCount; ++n) flags[static_cast<size_t>(n)] = server_.LogFieldHeld(n);
        server_.UnlockLogFields();
        return flags;
    }

private:
    ftpServer& server_;
};

TDateTime ToLocal(TDateTime utc) { return utc - ZoneBiasMinutesAt(DateTimeToUnix(utc)) / 1440.0; }

bool StampShape(const std::string& text, std::initializer_list<size_t> dashes) {
    if (text.size() != 19) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = false;
        for (size_t d : dashes) dash = dash || d == i;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

// Position of the file name in a path (after the last "/").
size_t NameStart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The path without a final "@" + stamp in its file name part.
std::string WithoutStampEnding(const std::string& path, size_t nameStart) {
    size_t at = path.find_last_of('@');
    if (at == std::string::npos || at < nameStart) return path;
    return IsLogRotationStamp(path.substr(at + 1)) ? path.substr(0, at) : path;
}

}  // namespace

std::unique_ptr<FtpLogOptions> MakeFtpServerLogOptions(ftpServer& server) {
    return std::make_unique<ServerLogOptions>(server);
}

// ---- values -------------------------------------------------------------------------

std::string W3CFieldValue(const std::string& value) {
    if (value.empty()) return "-";
    std::string out = value;
    for (char& c : out)
        if (c == ' ') c = '+';
    return out;
}

bool IsSecretLogCommand(const std::string& keyword) { return SameText(keyword, "PASS") || SameText(keyword, "CHPWD"); }

std::string LogParameters(const std::string& keyword, const std::string& parameters) {
    return IsSecretLogCommand(keyword) && !parameters.empty() ? "********" : parameters;
}

// ---- rotation -------------------------------------------------------------------------

bool LogRotationDue(TDateTime fileDateUtc, TDateTime nowUtc, int days, int hours) {
    if (days == 0 && hours == 0) return false;
    if (fileDateUtc <= 0) return false;
    const int64_t period = static_cast<int64_t>(days) * 24 + hours;
    if (period <= 0) return false;
    const double elapsed = (nowUtc - fileDateUtc) * 24.0;
    if (!(elapsed >= 0)) return false;
    // A hair of slack so that a file exactly one period old counts as due.
    return static_cast<int64_t>(std::floor(elapsed + 1e-9)) >= period;
}

std::string LogRotationStamp(const std::string& dateTime) {
    std::string stamp = dateTime;
    for (char& c : stamp)
        if (c == ' ' || c == ':' || c == '/' || c == '\\') c = '-';
    return stamp;
}

bool IsLogRotationStamp(const std::string& text) {
    return StampShape(text, {2, 5, 10, 13, 16}) || StampShape(text, {4, 7, 10, 13, 16});
}

std::string NativeRotatedName(const std::string& path, const std::string& stamp) {
    const size_t nameStart = NameStart(path);
    std::string base = path;
    const std::string ending = ".log";
    if (base.size() >= nameStart + ending.size() && base.compare(base.size() - ending.size(), ending.size(), ending) == 0) {
        std::string cut = WithoutStampEnding(base.substr(0, base.size() - ending.size()), nameStart);
        if (cut.size() != base.size() - ending.size()) base = cut;
    }
    return base + "@" + stamp + ".log";
}

std::string W3CRotatedName(const std::string& path, const std::string& stamp) {
    const size_t nameStart = NameStart(path);
    size_t dot = path.find_last_of('.');
    bool hasExtension = dot != std::string::npos && dot > nameStart;
    std::string base = hasExtension ? path.substr(0, dot) : path;
    std::string extension = hasExtension ? path.substr(dot + 1) : std::string();
    base = WithoutStampEnding(base, nameStart);
    return base + "@" + stamp + (hasExtension ? "." + extension : std::string());
}

// ---- the log ---------------------------------------------------------------------------

FtpLogFiles::FtpLogFiles(FtpLogOptions& options, ScreenSink screen, Clock clock)
    : options_(options), screen_(std::move(screen)), clock_(clock ? std::move(clock) : Clock(NowUtc)) {}

FtpLogFiles::~FtpLogFiles() { CloseLogFile(); }

TDateTime FtpLogFiles::LocalNow() const { return ToLocal(clock_()); }

std::string FtpLogFiles::NativeDateTime() const { return FormatDateTime(kNativeFormat, LocalNow()); }

void FtpLogFiles::OpenLogFile() {
    const int mode = options_.LogMode();
    std::lock_guard<std::mutex> hold(handleLock_);
    OpenLocked(mode);
}

void FtpLogFiles::CloseLogFile() {
    std::lock_guard<std::mutex> hold(handleLock_);
    CloseLocked();
}

void FtpLogFiles::StartLogging() {
    if (options_.FileLoggingEnabled()) OpenLogFile();
    if (options_.LogMode() == 2) WriteELFFHeader();
}

void FtpLogFiles::OpenLocked(int mode) {
    CloseLocked();
    if (mode != 1 && mode != 2) return;
    const std::string path = mode == 1 ? options_.LogFilePath() : options_.LogFilePathELFF();
    int fd = -1;
    bool created = false;
    const int error = OpenAppendFile(path, fd, created);
    const TDateTime now = clock_();
    if (error == 0 && created) (void)SetFileTimes(path, DateTimeToUnix(now), 0);
    FileFacts facts;
    if (error == 0 && !created && ReadFileFacts(path, facts) == 0)
        fileDate_ = UnixToDateTime(facts.modifiedSec, facts.modifiedNsec);
    else
        fileDate_ = now;
    if (error != 0) {
        SystemLog(LogLevel::Warning, "FTP log", "cannot open " + path + " (error " + std::to_string(error) + ")");
        return;
    }
    fd_ = fd;
    openPath_ = path;
}

void FtpLogFiles::CloseLocked() {
    if (fd_ < 0) return;
    FlushLogLines(fd_, batch_);
    CloseFileHandle(fd_);
    fd_ = -1;
    openPath_.clear();
}

bool FtpLogFiles::RotateIfDueLocked(int mode) {
    if (fd_ < 0) return false;
    if (!LogRotationDue(fileDate_, clock_(), options_.RotationDays(), options_.RotationHours())) return false;
    CloseLocked();
    const TDateTime local = LocalNow();
    const std::string stamp = LogRotationStamp(FormatDateTime(mode == 1 ? kNativeFormat : kW3CFormat, local));
    options_.SetLogCounter(stamp);
    if (mode == 1)
        options_.SetLogFilePath(NativeRotatedName(options_.LogFilePath(), stamp));
    else
        options_.SetLogFilePathELFF(W3CRotatedName(options_.LogFilePathELFF(), stamp));
    OpenLocked(mode);
    return true;
}

void FtpLogFiles::QueueLocked(const std::string& line) {
    if (fd_ >= 0) {
        QueueLogLine(fd_, line, batch_);
        return;
    }
    if (batch_.Count() >= kHeldLinesWithoutFile) batch_.Delete(0);
    batch_.Add(line);
}

void FtpLogFiles::WriteNativeLine(const std::string& rawText) {
    if (options_.LogMode() != 1) return;
    // Names and commands from clients: no control byte splits or forges a line.
    const std::string text = WithoutControlBytes(rawText, true);
    if (screen_) screen_(text);
    if (!options_.FileLoggingEnabled()) return;
    std::lock_guard<std::mutex> hold(handleLock_);
    RotateIfDueLocked(1);
    QueueLocked(text);
}

void FtpLogFiles::WriteW3CLine(const std::string& text) {
    if (options_.LogMode() != 2) return;
    std::vector<std::string> header;
    if (options_.FileLoggingEnabled()) {
        // The header of a new file is made before the lock: the field flags
        // have their own lock.
        std::vector<std::string> nextHeader;
        if (options_.RotationDays() != 0 || options_.RotationHours() != 0) nextHeader = HeaderLines();
        std::lock_guard<std::mutex> hold(handleLock_);
        if (RotateIfDueLocked(2)) {
            header = std::move(nextHeader);
            for (const auto& line : header) QueueLocked(line);
        }
        QueueLocked(text);
    }
    if (screen_) {
        for (const auto& line : header) screen_(line);
        screen_(text);
    }
}

std::vector<std::string> FtpLogFiles::HeaderLines() const {
    const auto flags = options_.LogFields();
    std::string fields;
    for (int n = 0; n < kLogFieldCount; ++n)
        if (flags[static_cast<size_t>(n)]) fields += kFtpW3CFieldNames[n];
    const TDateTime local = LocalNow();
    return {"#Software: Morvane Tellar Web/FTP Server", "#Version: 1.0",
            "#Date: " + FormatIsoDate(local) + " " + FormatIsoTime(local), "#Fields: " + fields};
}

void FtpLogFiles::WriteELFFHeader() {
    for (const auto& line : HeaderLines()) WriteW3CLine(line);
}

std::string FtpLogFiles::BuildW3CLine(const FtpW3CValues& v) const {
    const TDateTime local = LocalNow();
    const std::string values[kLogFieldCount] = {FormatIsoDate(local),
                                                FormatIsoTime(local),
                                                W3CFieldValue(v.ClientAddress),
                                                W3CFieldValue(v.ClientPort),
                                                W3CFieldValue(v.UserName),
                                                W3CFieldValue(v.SiteName),
                                                "-",
                                                W3CFieldValue(v.ServerAddress),
                                                W3CFieldValue(v.ServerPort),
                                                "-",
                                                W3CFieldValue(v.UriStem),
                                                W3CFieldValue(v.UriQuery),
                                                W3CFieldValue(v.Status),
                                                "-",
                                                std::to_string(v.ServerToClientBytes),
                                                std::to_string(v.ClientToServerBytes),
                                                std::to_string(v.TimeTakenMs < 0 ? 0 : v.TimeTakenMs),
                                                "-",
                                                "-",
                                                "-",
                                                "-",
                                                "-"};
    const auto flags = options_.LogFields();
    std::string line;
    for (int n = 0; n < kLogFieldCount; ++n)
        if (flags[static_cast<size_t>(n)]) line += values[n] + " ";
    return line;
}

void FtpLogFiles::WriteW3C(const FtpW3CValues& values) {
    if (options_.LogMode() != 2) return;
    WriteW3CLine(BuildW3CLine(values));
}

bool FtpLogFiles::IsOpen() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return fd_ >= 0;
}

std::string FtpLogFiles::OpenPath() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return openPath_;
}

TDateTime FtpLogFiles::LogFileDate() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return fileDate_;
}

size_t FtpLogFiles::BatchedLines() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return batch_.Count();
}

}  // namespace tellar
