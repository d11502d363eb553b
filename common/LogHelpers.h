// Log files and time: batched writing of log lines, the stamps that order
// screen-log and status lines, zone arithmetic, the upload/download ratio
// choices, and the service-level helpers (error box, system name, automatic
// start).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/StringList.h"

namespace tellar {

// --- Log batches ---------------------------------------------------------------

// Lines held before a batch is written.
constexpr size_t kLogBatchLines = 32;

// Adds the line to the batch; a batch that already holds 32 lines is first
// written with FlushLogLines, and the line then starts the new batch.
void QueueLogLine(int fd, const std::string& line, StringList& batch);
// Writes every line followed by CR LF, in order, one write per line, then
// empties the batch. Write errors are ignored.
void FlushLogLines(int fd, StringList& batch);

// --- Stamps ----------------------------------------------------------------------

// The stamp of a UTC date-time: days since 1899-12-30 times 100000000,
// truncated (one unit is 0.864 ms).
int64_t StampOfDateTime(TDateTime utc);
// The stamp of the current moment. Stamps handed out by this process only
// ever grow: two lines made within one unit get consecutive stamps, so a
// reader asking for the lines newer than one it saw misses none.
int64_t CurrentStamp();
// CurrentStamp as decimal text.
std::string LogStamp();
// The number before the first "*" of a stamped line; throws
// std::invalid_argument when that text is not a number.
int64_t StampOfLine(const std::string& line);
std::optional<int64_t> TryStampOfLine(const std::string& line);
// stamp + "*" + text.
std::string StampedLine(const std::string& text);

// Index of the first line whose stamp is greater than the stamp, or -1.
// Lines are oldest first; start with low 0 and high 0 (0 means the last
// line). Stamps compare as unsigned numbers; a line without a valid stamp
// counts as stamp 0.
long FindFirstNewerLine(const std::vector<std::string>& lines, long low, long high, int64_t stamp);
long FindFirstNewerLine(const StringList& lines, long low, long high, int64_t stamp);

// --- Time helpers ------------------------------------------------------------

// Minutes to add to local time to get UTC, under the rules in force now.
int TimeZoneBias();
TDateTime LocalToUtc(TDateTime local);
SystemTime UtcToLocalSystemTime(const SystemTime& utc);

// --- Ratio choices -------------------------------------------------------------

// "0", "1/4", "1/3", "1/2", "3/4", "1/1", "4/3", "2/1", "3/1", "4/1".
StringList RatioList();
// The value of the choice at an index (0 out of range).
double RatioValue(int index);
// The index 1 to 9 of the first choice within 0.001 of the ratio; 0 for
// values near 0 and for values that match none.
int RatioIndex(double ratio);

// --- Service-level helpers -------------------------------------------------------

// The title of the engine's error lines.
std::string ErrorBoxTitle();
// The message as an error line on standard error and in the system log,
// under ErrorBoxTitle. Returns at once.
void ShowErrorBox(const std::string& message);
// "Linux " + the kernel release.
std::string WindowsVersionName();
// The systemd unit folder the engine installs into.
std::string DefaultServiceUnitFolder();
// Marks the installed unit "<unitFolder><serviceName>.service" for automatic
// start: sets its Description, makes sure its [Install] section wants
// multi-user.target, and, for the system unit folder, enables it with
// systemctl when that exists. False when the unit file is missing or cannot
// be written, or systemctl refuses.
bool SetServiceAutoStart(const std::string& description, const std::string& serviceName,
                         const std::string& unitFolder = DefaultServiceUnitFolder());

}  // namespace tellar
