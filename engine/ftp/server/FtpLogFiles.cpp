/*
 * Writes the FTP server's activity to a log file and an optional screen sink, in a native format
 * (mode 1) or W3C format (mode 2). Each writer ignores lines while the other mode is set. A line
 * for the file passes the rotation test and is then queued, and FlushBatch flushes the queue.
 * Settings come through an options interface, which rotation also uses to store the new file name.
 * One mutex guards the file, and methods ending in Locked expect the caller to hold it.
 */
#include "engine/ftp/server/FtpLogFiles.h"

#include "common/LogHelpers.h"
#include "engine/ftp/server/FtpServer.h"
#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// In these patterns nn stands for minutes, since mm is the month. Besides native line times, they
// supply the text from which a rotation stamp is made.
constexpr const char* kNativeFormat = "dd-mm-yyyy hh:nn:ss";
constexpr const char* kW3CFormat = "yyyy-mm-dd hh:nn:ss";

// Passes each call on to the server, so a changed setting counts from the next read. It holds only
// a reference, so the server must outlive it.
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
        // The flags are copied while the server's field lock is held, so the caller gets one
        // consistent set and needs no lock to use it.
        server_.LockLogFields();
        for (int n = 0; n < kLogFieldCount; ++n) flags[static_cast<size_t>(n)] = server_.LogFieldHeld(n);
        server_.UnlockLogFields();
        return flags;
    }

private:
    ftpServer& server_;
};

}  // namespace

std::unique_ptr<FtpLogOptions> MakeFtpServerLogOptions(ftpServer& server) {
    return std::make_unique<ServerLogOptions>(server);
}

bool IsSecretLogCommand(const std::string& keyword) { return SameText(keyword, "PASS") || SameText(keyword, "CHPWD"); }

// The mask has a fixed length, so it does not show how long the password was. An empty parameter
// stays empty, which lets the log show that none was sent.
std::string LogParameters(const std::string& keyword, const std::string& parameters) {
    return IsSecretLogCommand(keyword) && !parameters.empty() ? "********" : parameters;
}

// ---- the log ---------------------------------------------------------------------------

FtpLogFiles::FtpLogFiles(FtpLogOptions& options, ScreenSink screen, Clock clock)
    : options_(options),
      screen_(std::move(screen)),
      clock_(clock ? std::move(clock) : Clock(NowUtc)),
      file_("FTP log", clock_) {}

FtpLogFiles::~FtpLogFiles() { CloseLogFile(); }

TDateTime FtpLogFiles::LocalNow() const { return file_.LocalNow(); }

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

// The file is opened first so that the header lands in it. In mode 2 the header goes to the screen
// sink even when file logging is off.
void FtpLogFiles::StartLogging() {
    if (options_.FileLoggingEnabled()) OpenLogFile();
    if (options_.LogMode() == 2) WriteELFFHeader();
}

// Closing first makes this serve as a reopen too. A mode other than 1 or 2 leaves the file closed.
void FtpLogFiles::OpenLocked(int mode) {
    file_.Close();
    if (mode != 1 && mode != 2) return;
    file_.Open(mode == 1 ? options_.LogFilePath() : options_.LogFilePathELFF());
}

void FtpLogFiles::CloseLocked() { file_.Close(); }

// The new name must be stored in the options before reopening, because OpenLocked reads the path
// from there. The result tells the W3C writer that a fresh file needs its header.
bool FtpLogFiles::RotateIfDueLocked(int mode) {
    if (!file_.RotationDue(options_.RotationDays(), options_.RotationHours())) return false;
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

void FtpLogFiles::WriteNativeLine(const std::string& rawText) {
    if (options_.LogMode() != 1) return;
    // Names and commands from clients: no control byte splits or forges a line.
    const std::string text = WithoutControlBytes(rawText, true);
    // The screen gets the line before the lock is taken, and also when file logging is off.
    if (screen_) screen_(text);
    if (!options_.FileLoggingEnabled()) return;
    std::lock_guard<std::mutex> hold(handleLock_);
    // Rotation comes before queueing, so the line that finds the rotation due is the first one in
    // the new file.
    RotateIfDueLocked(1);
    file_.Queue(text);
}

void FtpLogFiles::FlushBatch() {
    std::lock_guard<std::mutex> hold(handleLock_);
    file_.Flush();
}

void FtpLogFiles::WriteW3CLine(const std::string& text) {
    if (options_.LogMode() != 2) return;
    std::vector<std::string> header;
    if (options_.FileLoggingEnabled()) {
        // The header of a new file is made before the lock: the field flags
        // have their own lock.
        std::vector<std::string> nextHeader;
        // With both intervals at 0 the header is not prepared, which saves building it for each
        // line.
        if (options_.RotationDays() != 0 || options_.RotationHours() != 0) nextHeader = HeaderLines();
        std::lock_guard<std::mutex> hold(handleLock_);
        if (RotateIfDueLocked(2)) {
            header = std::move(nextHeader);
            for (const auto& line : header) file_.Queue(line);
        }
        file_.Queue(text);
    }
    // The lock is already released here, so a slow sink does not hold up other writers. After a
    // rotation the sink receives the header first, in the same order as the file.
    if (screen_) {
        for (const auto& line : header) screen_(line);
        screen_(text);
    }
}

std::vector<std::string> FtpLogFiles::HeaderLines() const {
    return W3CHeaderLines(options_.LogFields(), LocalNow());
}

// Header lines take the ordinary path, so they obey the same mode test and rotation as other
// lines.
void FtpLogFiles::WriteELFFHeader() {
    for (const auto& line : HeaderLines()) WriteW3CLine(line);
}

std::string FtpLogFiles::BuildW3CLine(const FtpW3CValues& v) const {
    // Date and time come from one clock reading, so a line written at midnight cannot pair the old
    // date with the new time.
    const TDateTime local = LocalNow();
    // Positions must match the field flags, because flag n selects value n. Fields without a value
    // here hold "-" to keep their place, and a negative duration is logged as 0.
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
    // Each selected value is followed by a space, the last one included. With only the first two
    // flags set, the line holds the date, a space, the time and a space.
    std::string line;
    for (int n = 0; n < kLogFieldCount; ++n)
        if (flags[static_cast<size_t>(n)]) line += values[n] + " ";
    return line;
}

// The mode is tested before the line is built, so other modes skip the formatting.
void FtpLogFiles::WriteW3C(const FtpW3CValues& values) {
    if (options_.LogMode() != 2) return;
    WriteW3CLine(BuildW3CLine(values));
}

// The lock is needed even for reading, since a writer on another thread may be closing and
// reopening the file for a rotation.
bool FtpLogFiles::IsOpen() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return file_.IsOpen();
}

std::string FtpLogFiles::OpenPath() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return file_.OpenPath();
}

TDateTime FtpLogFiles::LogFileDate() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return file_.FileDate();
}

size_t FtpLogFiles::BatchedLines() const {
    std::lock_guard<std::mutex> hold(handleLock_);
    return file_.BatchedLines();
}

}  // namespace tellar
