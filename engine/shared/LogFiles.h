// What the FTP and the web logs share: the 22 W3C extended fields, the
// header of a W3C file, rotation by age with the file names that carry the
// rotation stamp after an "@", and one open log file whose lines are written
// in batches.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/StringList.h"

namespace tellar {

constexpr int kW3CFieldCount = 22;

// The names of the 22 W3C fields, each with its trailing blank.
extern const char* const kW3CFieldNames[kW3CFieldCount];

// "#Fields: " + the name and a blank of every field that is on.
std::string W3CFieldsLine(const std::array<bool, kW3CFieldCount>& fields);
// "#Software: ...", "#Version: 1.0", "#Date: " + yyyy-mm-dd hh:mm:ss of the
// local moment, and the fields line.
std::vector<std::string> W3CHeaderLines(const std::array<bool, kW3CFieldCount>& fields, TDateTime localNow);
// A W3C value: "-" for the empty text, blanks as "+".
std::string W3CFieldValue(const std::string& value);

// Rotation: the whole hours between the file's date and now reach
// days * 24 + hours; never when both are 0 (or the file date is unknown).
bool LogRotationDue(TDateTime fileDate, TDateTime now, int days, int hours);
// The stamp of a rotation from a date and time text: blanks, ":", "/" and
// "\" become "-".
std::string LogRotationStamp(const std::string& dateTime);
// Whether the text has the form of a rotation stamp ("dd-mm-yyyy-hh-nn-ss"
// or "yyyy-mm-dd-hh-nn-ss").
bool IsLogRotationStamp(const std::string& text);
// The next native file name: an earlier "@" + stamp + ".log" ending of the
// file name is replaced, otherwise "@" + stamp + ".log" is appended.
std::string NativeRotatedName(const std::string& path, const std::string& stamp);
// The next W3C file name: "@" + stamp goes before the extension of the file
// name (replacing an earlier "@" + stamp there); without an extension it
// ends the name.
std::string W3CRotatedName(const std::string& path, const std::string& stamp);

// One log file open for appending, with its batch of lines not yet written.
// Not locked: the owner serialises every call.
class BatchedLogFile {
public:
    // The moment now, in UTC; tests give their own clock.
    using Clock = std::function<TDateTime()>;

    // title names the log in system-log warnings ("FTP log", "Web log").
    explicit BatchedLogFile(std::string title, Clock clock = NowUtc);
    // Writes the batch and closes the file.
    ~BatchedLogFile();
    BatchedLogFile(const BatchedLogFile&) = delete;
    BatchedLogFile& operator=(const BatchedLogFile&) = delete;

    // Opens the file for appending (creating it and its folder); an open file
    // is first given its batch and closed. A new file gets the current time
    // as its date, an old one its last-write time. A file that cannot be
    // opened leaves none open: lines then wait in the batch (the newest 1024)
    // for the next file that opens. True when the file was created.
    bool Open(const std::string& path);
    // Writes the batch, closes the file; nothing without an open file.
    void Close();
    // Into the batch; a full batch (32 lines) is written first.
    void Queue(const std::string& line);
    // Writes the batch now (the housekeeping tick).
    void Flush();
    // Whether the open file is older than days * 24 + hours hours.
    bool RotationDue(int days, int hours) const;

    bool IsOpen() const { return fd_ >= 0; }
    // The file open now ("" when none).
    const std::string& OpenPath() const { return openPath_; }
    // The date of the open file in UTC (0 before the first open).
    TDateTime FileDate() const { return fileDate_; }
    size_t BatchedLines() const { return batch_.Count(); }
    TDateTime Now() const { return clock_(); }
    // The local moment now, by the zone rules in force then.
    TDateTime LocalNow() const;

private:
    std::string title_;
    Clock clock_;
    int fd_ = -1;
    std::string openPath_;
    TDateTime fileDate_ = 0;
    StringList batch_;
};

}  // namespace tellar
