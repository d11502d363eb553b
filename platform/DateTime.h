// Date-time values as our formats need them: days since 1899-12-30 with the
// time of day as the fraction. Zone arithmetic from the C library's zone
// rules (tm_gmtoff); month and day names are English; every formatter is
// given its format, and there is no process-wide format state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellar {

using TDateTime = double;

// The eight fields of a calendar moment, in this order.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    uint16_t wDay = 0;        // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

// Days between 1899-12-30 and 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

TDateTime NowUtc();
TDateTime NowLocal();

// Seconds (and nanoseconds) since 1970-01-01 UTC to a date-time and back.
TDateTime UnixToDateTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t DateTimeToUnix(TDateTime value);

// Whole calendar fields; the date-time of a SystemTime ignores wDayOfWeek.
// Years before 1 or after 9999 are clamped.
SystemTime DateTimeToSystemTime(TDateTime value);
TDateTime SystemTimeToDateTime(const SystemTime& time);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool IsValidDate(int year, int month, int day);

// Minutes to add to local time to get UTC at the given moment (seconds since
// 1970), or now: -tm_gmtoff / 60. A zone two hours ahead of UTC gives -120.
int ZoneBiasMinutesAt(int64_t unixSeconds);
int ZoneBiasMinutesNow();
// The same moment in the local zone and back, under the zone rules in force
// at that moment.
SystemTime UtcToLocal(const SystemTime& utc);
SystemTime LocalToUtcTime(const SystemTime& local);
// Seconds since 1970 of a local wall-clock time (milliseconds ignored);
// false when the moment cannot be told.
bool LocalToUnix(const SystemTime& local, int64_t& seconds);
// The local wall-clock time of seconds since 1970 (milliseconds 0); the
// empty SystemTime when the moment cannot be told.
SystemTime UnixToLocal(int64_t seconds);

// Seconds since 1970 written by a strftime pattern, as UTC or local
// wall-clock time (a moment that cannot be told is written as all zeros).
std::string FormatUnixSeconds(int64_t seconds, bool local, const char* pattern);

// The month (1..12) of seconds since 1970, UTC or local (1 when the moment
// cannot be told).
int MonthOfUnixSeconds(int64_t seconds, bool local);

// "Jan".."Dec", "January".."December", "Sun".."Sat", "Sunday".."Saturday";
// the empty text out of range.
std::string ShortMonthName(int month);
std::string LongMonthName(int month);
std::string ShortDayName(int dayOfWeek);
std::string LongDayName(int dayOfWeek);

// Formats a date-time with the given pattern. Tokens (letters in any case):
// yyyy yy, m mm (month, or minutes right after an hour token), mmm mmmm
// (English month names), d dd, ddd dddd (English day names), h hh, n nn
// (minutes), s ss, z zzz (milliseconds), am/pm and a/p (12-hour clock);
// text in single or double quotes is copied; every other byte is copied.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
// Shorthands for the fixed formats "yyyy-mm-dd" and "hh:mm:ss".
std::string FormatIsoDate(TDateTime value);
std::string FormatIsoTime(TDateTime value);

}  // namespace tellar
