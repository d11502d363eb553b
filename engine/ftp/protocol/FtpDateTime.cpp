/*
 * Converts between the compact MDTM text and TDateTime, and stamps files with such times. Parsing
 * reads fixed columns and reports bad text through 0 or -1 instead of raising. Both file-age
 * setters drop the milliseconds, convert to Unix seconds, one from local time and one from UTC,
 * and meet in SetWriteTime.
 */
#include "engine/ftp/protocol/FtpDateTime.h"

#include "platform/DirectoryScanner.h"

#include <cstdio>
#include <ctime>

namespace tellar {

namespace {

// Decimal digits of text[from, from + count); -1 when any is not a digit.
int Digits(std::string_view text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// File times are set to the whole second asked for: the reply echoes that
// second, and the file system keeps it exactly.
SystemTime ToWholeSecond(FtpDateTime value) {
    SystemTime t = DateTimeToSystemTime(value);
    t.wMilliseconds = 0;
    return t;
}

bool SetWriteTime(const std::string& fileName, time_t seconds) {
    return SetModifiedTimeOfWritableFile(fileName, static_cast<int64_t>(seconds)) == 0;
}

}  // namespace

std::string TimeDateStr(FtpDateTime value) {
    const SystemTime t = DateTimeToSystemTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return text;
}

FtpDateTime MDTM2Date(std::string_view text) {
    // Digits does not check bounds; this keeps its reads below inside the text.
    if (text.size() <= 13) return 0;
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 4, 2);
    const int day = Digits(text, 6, 2);
    const int hour = Digits(text, 8, 2);
    const int minute = Digits(text, 10, 2);
    const int second = Digits(text, 12, 2);
    // Position 14 is skipped unchecked: 20240229123456.789 gives 789 from position 15, while a
    // text of 14 to 17 characters counts as 0 ms.
    const int ms = text.size() >= 18 ? Digits(text, 15, 3) : 0;
    if (year < 0 || month < 0 || day < 0) return -1;
    // Tested before IsValidDate, so month 13 answers 0, while 20230230 passes here and gets -1
    // from the next line.
    if (month == 0 || month > 12 || day == 0 || day > 31) return 0;
    if (year < 1 || !IsValidDate(year, month, day)) return -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0) return -1;
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, ms);
}

bool UpdateFileAge(const std::string& fileName, FtpDateTime localTime) {
    int64_t seconds = 0;
    // A local time that cannot be converted leaves the file untouched.
    if (!LocalToUnix(ToWholeSecond(localTime), seconds)) return false;
    return SetWriteTime(fileName, static_cast<time_t>(seconds));
}

bool UpdateUFileAge(const std::string& fileName, FtpDateTime utcTime) {
    return SetWriteTime(fileName, static_cast<time_t>(DateTimeToUnix(SystemTimeToDateTime(ToWholeSecond(utcTime)))));
}

}  // namespace tellar
