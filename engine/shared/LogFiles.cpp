/*
 * Formats W3C header lines and values, decides when a log is old enough to rotate, derives rotated
 * file names, and appends lines to one file in batches. BatchedLogFile keeps a descriptor, a date
 * and a batch: Open sets the date that RotationDue later measures from, Queue fills the batch, and
 * Flush or Close writes it. Rotating is left to the caller, who asks RotationDue, builds a name
 * and calls Open with it.
 */
#include "engine/shared/LogFiles.h"

#include <cmath>
#include <initializer_list>

#include "common/LogHelpers.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileHandles.h"
#include "platform/SystemLog.h"

namespace tellar {

// The order is the index order of the flags given to W3CFieldsLine; each trailing blank is the
// separator there.
const char* const kW3CFieldNames[kW3CFieldCount] = {
    "date ",         "time ",           "c-ip ",         "c-port ",        "cs-username ",   "s-sitename ",
    "s-computername ", "s-ip ",         "s-port ",       "cs-method ",     "cs-uri-stem ",   "cs-uri-query ",
    "sc-status ",    "sc-win32-status ", "sc-bytes ",    "cs-bytes ",      "time-taken ",    "cs-version ",
    "cs-host ",      "cs(User-Agent) ", "cs(Cookie) ",   "cs(Referer) "};

namespace {

// Lines held while no file is open (between a close and the next open, or
// while the file cannot be opened); beyond this the oldest are dropped.
constexpr size_t kHeldLinesWithoutFile = 1024;

// Checks form, not calendar values: 19 characters, "-" at the given indexes and digits elsewhere,
// so "99-99-9999-99-99-99" passes.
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
    // An "@" in a folder name lies before nameStart and is left alone.
    if (at == std::string::npos || at < nameStart) return path;
    return IsLogRotationStamp(path.substr(at + 1)) ? path.substr(0, at) : path;
}

}  // namespace

// ---- W3C -----------------------------------------------------------------------------

std::string W3CFieldsLine(const std::array<bool, kW3CFieldCount>& fields) {
    std::string line = "#Fields: ";
    for (int n = 0; n < kW3CFieldCount; ++n)
        if (fields[static_cast<size_t>(n)]) line += kW3CFieldNames[n];
    return line;
}

std::vector<std::string> W3CHeaderLines(const std::array<bool, kW3CFieldCount>& fields, TDateTime localNow) {
    return {"#Software: Morvane Tellar Web/FTP Server", "#Version: 1.0",
            "#Date: " + FormatIsoDate(localNow) + " " + FormatIsoTime(localNow), W3CFieldsLine(fields)};
}

std::string W3CFieldValue(const std::string& value) {
    if (value.empty()) return "-";
    std::string out = value;
    for (char& c : out)
        if (c == ' ') c = '+';
    return out;
}

// ---- rotation ---------------------------------------------------------------------------

bool LogRotationDue(TDateTime fileDate, TDateTime now, int days, int hours) {
    if (days == 0 && hours == 0) return false;
    if (fileDate <= 0) return false;
    const int64_t period = static_cast<int64_t>(days) * 24 + hours;
    if (period <= 0) return false;
    const double elapsed = (now - fileDate) * 24.0;
    // Written as a negation so that NaN is refused along with a file date in the future.
    if (!(elapsed >= 0)) return false;
    // A hair of slack so that a file exactly one period old counts as due.
    return static_cast<int64_t>(std::floor(elapsed + 1e-9)) >= period;
}

// "2024-05-01 10:20:30" becomes "2024-05-01-10-20-30", a form IsLogRotationStamp accepts; a stamp
// of another form would not be replaced at the next rotation.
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
        // A shorter result means a stamp was removed; otherwise base keeps its own ".log".
        if (cut.size() != base.size() - ending.size()) base = cut;
    }
    return base + "@" + stamp + ".log";
}

std::string W3CRotatedName(const std::string& path, const std::string& stamp) {
    const size_t nameStart = NameStart(path);
    size_t dot = path.find_last_of('.');
    // A dot in a folder name or at the start of the file name does not begin an extension.
    bool hasExtension = dot != std::string::npos && dot > nameStart;
    std::string base = hasExtension ? path.substr(0, dot) : path;
    std::string extension = hasExtension ? path.substr(dot + 1) : std::string();
    base = WithoutStampEnding(base, nameStart);
    return base + "@" + stamp + (hasExtension ? "." + extension : std::string());
}

// ---- the file ------------------------------------------------------------------------------

BatchedLogFile::BatchedLogFile(std::string title, Clock clock)
    : title_(std::move(title)), clock_(clock ? std::move(clock) : Clock(NowUtc)) {}

BatchedLogFile::~BatchedLogFile() { Close(); }

// The bias is minutes to subtract from UTC, and 1440 minutes make a day: a bias of -60 gives a
// moment one hour later.
TDateTime BatchedLogFile::LocalNow() const {
    const TDateTime utc = clock_();
    return utc - ZoneBiasMinutesAt(DateTimeToUnix(utc)) / 1440.0;
}

// False means either an existing file or a failed open; IsOpen tells them apart. A caller can use
// true to write a header.
bool BatchedLogFile::Open(const std::string& path) {
    Close();
    int fd = -1;
    bool created = false;
    const int error = OpenAppendFile(path, fd, created);
    const TDateTime now = clock_();
    if (error == 0 && created) (void)SetFileTimes(path, DateTimeToUnix(now), 0);
    FileFacts facts;
    // An existing file's age counts from its last write, or from now when its facts cannot be
    // read.
    if (error == 0 && !created && ReadFileFacts(path, facts) == 0)
        fileDate_ = UnixToDateTime(facts.modifiedSec, facts.modifiedNsec);
    else
        fileDate_ = now;
    if (error != 0) {
        SystemLog(LogLevel::Warning, title_, "cannot open " + path + " (error " + std::to_string(error) + ")");
        return false;
    }
    fd_ = fd;
    openPath_ = path;
    return created;
}

void BatchedLogFile::Close() {
    if (fd_ < 0) return;
    // The batch must go out while the descriptor is still open. fileDate_ keeps its value after
    // closing.
    FlushLogLines(fd_, batch_);
    CloseFileHandle(fd_);
    fd_ = -1;
    openPath_.clear();
}

void BatchedLogFile::Queue(const std::string& line) {
    if (fd_ >= 0) {
        QueueLogLine(fd_, line, batch_);
        return;
    }
    // Dropping the oldest line first keeps at most 1024 waiting; they stay in batch_, ahead of
    // lines queued after the next successful Open.
    if (batch_.Count() >= kHeldLinesWithoutFile) batch_.Delete(0);
    batch_.Add(line);
}

void BatchedLogFile::Flush() {
    if (fd_ >= 0 && !batch_.Empty()) FlushLogLines(fd_, batch_);
}

bool BatchedLogFile::RotationDue(int days, int hours) const {
    // Needed because fileDate_ outlives Close and is also set by a failed Open.
    if (fd_ < 0) return false;
    return LogRotationDue(fileDate_, clock_(), days, hours);
}

}  // namespace tellar
