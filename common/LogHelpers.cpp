/*
 * Gathers log batching, time stamps, ratio choices and the set-up of a service's automatic start.
 * Stamps come from one process-wide counter that follows the clock but never repeats. They are
 * written in front of a line with "*" between, and a binary search later finds the first line
 * newer than a given stamp, which works only while lines stay in stamp order. Automatic start
 * edits a unit file as a list of lines, writes it back and may then call systemctl.
 */
#include "common/LogHelpers.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"

namespace tellar {

namespace {

// The text and the value of a choice share an index. The bound 9 in RatioValue and RatioIndex must
// change along with the length of these tables.
const char* const kRatioTexts[] = {"0", "1/4", "1/3", "1/2", "3/4", "1/1", "4/3", "2/1", "3/1", "4/1"};
const double kRatioValues[] = {0.0, 0.25, 1.0 / 3.0, 0.5, 0.75, 1.0, 4.0 / 3.0, 2.0, 3.0, 4.0};

// The last stamp handed out, shared by all threads of the process.
std::atomic<int64_t> lastStamp{0};

template <typename Lines>
long FindNewer(const Lines& lines, size_t count, long low, long high, int64_t stamp) {
    if (count == 0) return -1;
    long last = static_cast<long>(count) - 1;
    if (high == 0 || high > last) high = last;
    if (low < 0) low = 0;
    if (low > last) return -1;
    auto at = [&](long i) { return static_cast<uint64_t>(TryStampOfLine(lines[static_cast<size_t>(i)]).value_or(0)); };
    const uint64_t wanted = static_cast<uint64_t>(stamp);
    // Past the first two tests, the stamp at low is not newer and the one at high is, so
    // neighbours make high the answer. With stamps 10, 20, 30, 40 and wanted 20, low moves to 1,
    // high to 2, and index 2 is returned.
    for (;;) {
        if (wanted < at(low)) return low;
        if (wanted >= at(high)) return -1;
        if (high - low <= 1) return high;
        long mid = (low + high) / 2;
        if (at(mid) > wanted) high = mid;
        else low = mid;
    }
}

// Sets key=value in the section, adding the section or key when missing.
void SetUnitKey(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                const std::string& value) {
    // The line count serves as the "section not found" mark. Only a line that is exactly the
    // bracketed name matches.
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "[" + section + "]") {
            start = i;
            break;
        }
    if (start == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + value);
        return;
    }
    // The section reaches to the next line starting with "[" or to the end of the file, so a key
    // of the same name elsewhere stays untouched.
    size_t end = start + 1;
    while (end < lines.size() && !(lines[end].size() > 1 && lines[end].front() == '[')) ++end;
    for (size_t i = start + 1; i < end; ++i)
        if (lines[i].rfind(key + "=", 0) == 0) {
            lines[i] = key + "=" + value;
            return;
        }
    // Steps back over trailing blank lines, so the new key joins the section's other keys and the
    // gap before the next section remains.
    size_t insertAt = end;
    while (insertAt > start + 1 && lines[insertAt - 1].empty()) --insertAt;
    lines.insert(lines.begin() + static_cast<long>(insertAt), key + "=" + value);
}

}  // namespace

// --- Log batches ---------------------------------------------------------------

void QueueLogLine(int fd, const std::string& line, StringList& batch) {
    // Writing happens only when a further line arrives at a full batch. Up to 32 lines therefore
    // wait in the batch until the owner calls FlushLogLines at the end.
    if (batch.Count() >= kLogBatchLines) FlushLogLines(fd, batch);
    batch.Add(line);
}

void FlushLogLines(int fd, StringList& batch) {
    for (const auto& line : batch) (void)WriteToHandle(fd, line + "\r\n");
    batch.Clear();
}

// --- Stamps ----------------------------------------------------------------------

int64_t StampOfDateTime(TDateTime utc) { return static_cast<int64_t>(utc * 100000000.0); }

int64_t CurrentStamp() {
    int64_t now = StampOfDateTime(NowUtc());
    int64_t previous = lastStamp.load();
    int64_t next;
    // A failed exchange loads the newer value into previous, and next is computed again from it.
    // With now 500 and previous 500 the result is 501; a clock set back also just counts on by
    // one.
    do {
        next = now > previous ? now : previous + 1;
    } while (!lastStamp.compare_exchange_weak(previous, next));
    return next;
}

std::string LogStamp() { return std::to_string(CurrentStamp()); }

std::optional<int64_t> TryStampOfLine(const std::string& line) {
    size_t star = line.find('*');
    std::string head = star == std::string::npos ? line : line.substr(0, star);
    if (head.empty()) return std::nullopt;
    // Admits digits and one leading minus that is followed by something, so blanks or a plus sign
    // make the stamp invalid. A line without "*" is tested whole.
    for (size_t i = 0; i < head.size(); ++i)
        if (!((head[i] >= '0' && head[i] <= '9') || (i == 0 && head[i] == '-' && head.size() > 1)))
            return std::nullopt;
    return ParseInt64(head);
}

int64_t StampOfLine(const std::string& line) {
    auto stamp = TryStampOfLine(line);
    if (!stamp) throw std::invalid_argument("'" + line.substr(0, line.find('*')) + "' is not a valid integer value");
    return *stamp;
}

std::string StampedLine(const std::string& text) { return LogStamp() + "*" + text; }

long FindFirstNewerLine(const std::vector<std::string>& lines, long low, long high, int64_t stamp) {
    return FindNewer(lines, lines.size(), low, high, stamp);
}

long FindFirstNewerLine(const StringList& lines, long low, long high, int64_t stamp) {
    return FindNewer(lines.Items(), lines.Count(), low, high, stamp);
}

// --- Time helpers ------------------------------------------------------------

int TimeZoneBias() { return ZoneBiasMinutesNow(); }

// The bias is in minutes and a date-time counts days, hence 1440. Two hours ahead of UTC the bias
// is -120, which turns 12:00 into 10:00. Today's bias is used even for a date in another season.
TDateTime LocalToUtc(TDateTime local) { return local + TimeZoneBias() / 1440.0; }

SystemTime UtcToLocalSystemTime(const SystemTime& utc) { return UtcToLocal(utc); }

// --- Ratio choices -------------------------------------------------------------

StringList RatioList() {
    StringList list;
    for (const char* text : kRatioTexts) list.Add(text);
    return list;
}

double RatioValue(int index) { return index >= 0 && index <= 9 ? kRatioValues[index] : 0.0; }

int RatioIndex(double ratio) {
    // Starts at 1 because 0 also means "no match". 0.3333 lies within 0.001 of 1/3 and gives 2,
    // while 0.33 gives 0.
    for (int i = 1; i <= 9; ++i)
        if (std::fabs(ratio - kRatioValues[i]) < 0.001) return i;
    return 0;
}

// --- Service-level helpers -------------------------------------------------------

std::string ErrorBoxTitle() { return "Morvane Tellar Web/FTP Server 11 Error"; }

void ShowErrorBox(const std::string& message) { SystemLog(LogLevel::Error, ErrorBoxTitle(), message); }

std::string WindowsVersionName() { return "Linux " + KernelRelease(); }

std::string DefaultServiceUnitFolder() { return "/etc/systemd/system/"; }

bool SetServiceAutoStart(const std::string& description, const std::string& serviceName,
                         const std::string& unitFolder) {
    // A line break in the description would start a new line in the unit file.
    if (serviceName.empty() || description.find_first_of("\r\n") != std::string::npos) return false;
    std::string folder = unitFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string unitName = serviceName + ".service";
    std::string path = folder + unitName;
    std::string text;
    if (ReadWholeFile(path, text) != 0) return false;
    StringList parsed;
    parsed.SetText(text);
    std::vector<std::string> lines = parsed.Items();
    SetUnitKey(lines, "Unit", "Description", description);
    SetUnitKey(lines, "Install", "WantedBy", "multi-user.target");
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    if (WriteFileAtomic(path, out, 0644) != 0) return false;
    // The trailing slash was added above, so the folder matches with or without it. For other
    // folders, or without systemctl, writing the file is enough for success.
    if (folder == DefaultServiceUnitFolder() && ProgramOnPath("systemctl"))
        return RunProgramQuietly({"systemctl", "enable", unitName}) == 0;
    return true;
}

}  // namespace tellar
