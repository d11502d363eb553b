/*
 * Converts between MDTM texts, day-count date-times, Unix seconds and file times, with
 * FtpDateParts as the meeting point. Encoding and decoding do the calendar work in whole days and
 * milliseconds and shift by kUnixEpochDay, using floating point only at the edge. The two file
 * setters both cut the time to even seconds, then differ in the zone: one goes through mktime, the
 * other through Unix seconds, and both end in SetWriteTime.
 */
#include "engine/ftp/FtpDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellar {

namespace {

constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 counted from 1899-12-30
constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count with the year before, which puts the leap day last: 2000-02-29 is
    // computed in year 1999.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years: -1 gives era -1, where
    // plain division would give 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March as 0 to February as 11. April 1 gives (153 * 1 + 2) / 5 + 0 = 31, the
    // length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days. 1970-01-01 has era 4 and doe 135080, so 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days first makes the division by 365 hit the right year: doe 135080
    // gives 134991 / 365 = 369, hence 1969 counted from March, and the last line makes it 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Decimal digits of text[from, from + count); -1 when any is not a digit.
int Digits(std::string_view text, size_t from, size_t count) {
    // There is no bounds check here; MDTM2Date tests the length before it calls.
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The packed file date keeps even seconds only.
FtpDateParts ToPackedResolution(FtpDateTime value) {
    FtpDateParts parts = DecodeFtpDateTime(value);
    // Seconds only move down, 59 to 58, so no carry into the minute can arise.
    parts.second -= parts.second % 2;
    parts.millisecond = 0;
    return parts;
}

bool SetWriteTime(const std::string& fileName, time_t seconds) {
    // Without O_CREAT a missing file answers false and is not created.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    const bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool EncodeFtpDateTime(const FtpDateParts& p, FtpDateTime& out) {
    // The month is tested before DaysInMonth, which uses it as an array index.
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > DaysInMonth(p.year, p.month))
        return false;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
        return false;
    const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                       static_cast<unsigned>(p.day)) + kUnixEpochDay;
    const int64_t ms = ((static_cast<int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 +
                       p.millisecond;
    // Noon on 1970-01-01 gives 25569 + 43200000 / 86400000 = 25569.5.
    out = static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    return true;
}

FtpDateParts DecodeFtpDateTime(FtpDateTime value) {
    FtpDateParts parts;
    const int64_t totalMs = std::llround(value * static_cast<double>(kMsPerDay));
    int64_t days = totalMs / kMsPerDay;
    int64_t ms = totalMs % kMsPerDay;
    // Before 1899-12-30 the remainder is negative, and a day is borrowed: -0.75 is -64800000 ms,
    // which becomes day -1 at 06:00.
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    CivilFromDays(days - kUnixEpochDay, parts.year, parts.month, parts.day);
    parts.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    parts.second = static_cast<int>(ms % 60);
    ms /= 60;
    parts.minute = static_cast<int>(ms % 60);
    parts.hour = static_cast<int>(ms / 60);
    return parts;
}

FtpDateTime FtpDateTimeFromUnix(double unixSeconds) {
    return unixSeconds / 86400.0 + static_cast<double>(kUnixEpochDay);
}

double FtpDateTimeToUnix(FtpDateTime value) {
    return (value - static_cast<double>(kUnixEpochDay)) * 86400.0;
}

std::string TimeDateStr(FtpDateTime value) {
    const FtpDateParts p = DecodeFtpDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
    return text;
}

FtpDateTime MDTM2Date(std::string_view text) {
    if (text.size() <= 13) return 0;
    FtpDateParts p;
    p.year = Digits(text, 0, 4);
    p.month = Digits(text, 4, 2);
    p.day = Digits(text, 6, 2);
    p.hour = Digits(text, 8, 2);
    p.minute = Digits(text, 10, 2);
    p.second = Digits(text, 12, 2);
    // Index 14, the place of the dot, is not looked at; texts of 14 to 17 characters get 0
    // milliseconds.
    p.millisecond = text.size() >= 18 ? Digits(text, 15, 3) : 0;
    // Time fields need no test here: a -1 from Digits fails the range check in EncodeFtpDateTime,
    // which also leads to -1.
    if (p.year < 0 || p.month < 0 || p.day < 0) return -1;
    if (p.month == 0 || p.month > 12 || p.day == 0 || p.day > 31) return 0;
    FtpDateTime result = 0;
    if (!EncodeFtpDateTime(p, result)) return -1;
    return result;
}

bool UpdateFileAge(const std::string& fileName, FtpDateTime localTime) {
    const FtpDateParts p = ToPackedResolution(localTime);
    struct tm local {};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // -1 lets mktime decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const time_t seconds = ::mktime(&local);
    // mktime answers -1 both on failure and for the last second before the epoch, so on 1969-12-31
    // it is taken as a time.
    if (seconds == static_cast<time_t>(-1) && !(p.year == 1969 && p.month == 12 && p.day == 31))
        return false;
    return SetWriteTime(fileName, seconds);
}

bool UpdateUFileAge(const std::string& fileName, FtpDateTime utcTime) {
    const FtpDateParts p = ToPackedResolution(utcTime);
    FtpDateTime packed = 0;
    if (!EncodeFtpDateTime(p, packed)) return false;
    // The day fraction may come out just below a whole second, and the cast alone would then lose
    // one second.
    const double seconds = std::floor(FtpDateTimeToUnix(packed) + 0.5);
    return SetWriteTime(fileName, static_cast<time_t>(seconds));
}

}  // namespace tellar
