/*
 * Pins down a date value that counts days from 30 December 1899, with the time of day as the
 * fraction, and its conversions to calendar fields, Unix seconds, text and local time. Tables of
 * fixed values check single conversions, and round trips check that pairs of them undo each other.
 * The local tests work in whatever zone the process has, so the one test that changes the zone has
 * to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/DateTime.h"

using namespace tellar;

TEST(DateTime, DayCountsFromDecemberThirtieth) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), kUnixEpochDays);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 3, 1), 36586.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    // Two days and 43200 seconds, half a day, make 2.5 days after the epoch; the line below goes
    // the other way with a quarter day, 21600 seconds.
    EXPECT_DOUBLE_EQ(UnixToDateTime(86400 * 2 + 43200), kUnixEpochDays + 2.5);
    EXPECT_EQ(DateTimeToUnix(kUnixEpochDays + 1.25), 86400 + 21600);
}

TEST(DateTime, SystemTimeRoundTrip) {
    // The fields are year, month, weekday, day, then the time down to milliseconds. Weekdays count
    // from Sunday as 0, so Thursday, 29 February 2024 has a 4.
    struct Case { SystemTime t; } cases[] = {
        {{2024, 2, 4, 29, 23, 59, 59, 999}}, {{1999, 12, 5, 31, 0, 0, 0, 0}},
        {{2038, 1, 2, 19, 3, 14, 8, 1}},     {{1900, 3, 4, 1, 12, 30, 15, 500}},
    };
    for (const auto& c : cases) {
        TDateTime value = SystemTimeToDateTime(c.t);
        EXPECT_EQ(DateTimeToSystemTime(value), c.t) << c.t.wYear;
    }
    // Rounding at the end of a day carries into the next day.
    SystemTime carried = DateTimeToSystemTime(EncodeDate(2024, 1, 1) + 0.9999999999);
    // The value lies about 8.64 microseconds before midnight, which rounds to a full 24 hours at
    // millisecond precision.
    EXPECT_EQ(carried.wDay, 2);
    EXPECT_EQ(carried.wHour, 0);
}

TEST(DateTime, ValidDates) {
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    // Years divisible by 100 are leap years only if 400 divides them too: 1900 is not one, 2000
    // is.
    EXPECT_FALSE(IsValidDate(1900, 2, 29));
    EXPECT_TRUE(IsValidDate(2000, 2, 29));
    EXPECT_FALSE(IsValidDate(2024, 13, 1));
    EXPECT_FALSE(IsValidDate(2024, 4, 31));
}

TEST(DateTime, Formats) {
    TDateTime t = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 3, 42);
    // mm is the month, but the minutes when it follows the hours, while nn is the minutes in
    // either place. Quoted text is copied as it is, and am/pm switches to the 12-hour clock in the
    // letter case of the pattern.
    struct Case { const char* pattern; const char* text; } cases[] = {
        {"yyyy-mm-dd", "2024-03-07"},
        {"hh:mm:ss", "09:05:03"},
        {"hh:nn:ss.zzz", "09:05:03.042"},
        {"dd-mm-yyyy", "07-03-2024"},
        {"yy/m/d", "24/3/7"},
        {"mmm dd yyyy", "Mar 07 2024"},
        {"dddd, d mmmm", "Thursday, 7 March"},
        {"ddd", "Thu"},
        {"h:mm am/pm", "9:05 am"},
        {"yyyy'mm'dd", "2024mm07"},
        {"hh\"h\"nn", "09h05"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
    EXPECT_EQ(FormatIsoDate(t), "2024-03-07");
    EXPECT_EQ(FormatIsoTime(t), "09:05:03");
    // Noon is the edge of the 12-hour clock: it has to stay 12 and not become 0.
    TDateTime evening = EncodeDate(2024, 3, 7) + EncodeTime(12, 0, 0, 0);
    EXPECT_EQ(FormatDateTime("hh AM/PM", evening), "12 PM");
}

TEST(DateTime, Names) {
    EXPECT_EQ(ShortMonthName(1), "Jan");
    EXPECT_EQ(LongMonthName(12), "December");
    // Months count from 1 and weekdays from 0, so 0 is out of range for one and 7 for the other;
    // both give an empty name.
    EXPECT_EQ(ShortMonthName(0), "");
    EXPECT_EQ(ShortDayName(0), "Sun");
    EXPECT_EQ(LongDayName(6), "Saturday");
    EXPECT_EQ(LongDayName(7), "");
}

TEST(DateTime, NowIsConsistent) {
    TDateTime utc = NowUtc();
    EXPECT_GT(utc, EncodeDate(2020, 1, 1));
    // The bias is UTC minus local time in minutes, and a day has 1440 of them. One minute of
    // tolerance covers the time between the readings of the clock.
    EXPECT_NEAR(NowLocal() + ZoneBiasMinutesNow() / 1440.0, utc, 1.0 / 1440.0);
}

// The bias of a second is kept per thread; a zone set anew in between gives
// that zone's bias for the same second.
TEST(DateTime, ZoneBiasFollowsAZoneSetAnew) {
    const char* old = std::getenv("TZ");
    // The text is copied because setting the variable may invalidate the pointer; afterwards the
    // pointer only tells whether TZ was set.
    const std::string kept = old ? old : "";
    const int64_t second = 1718000000;  // June 2024: summer time in Paris
    struct Case { const char* zone; int bias; } cases[] = {
        {"UTC0", 0}, {"CET-1CEST,M3.5.0,M10.5.0/3", -120}, {"UTC0", 0}, {"EST5EDT,M3.2.0,M11.1.0", 240}};
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(ZoneBiasMinutesAt(second), c.bias) << c.zone;
        EXPECT_EQ(ZoneBiasMinutesAt(second), c.bias) << c.zone << ", asked again";
        // 180 days later it is December, so the summer hour is gone: -120 becomes -60 and 240
        // becomes 300.
        EXPECT_EQ(ZoneBiasMinutesAt(second + 180 * 86400), c.bias == -120 ? -60 : c.bias == 240 ? 300 : 0) << c.zone;
    }
    // An empty TZ is not the same as none, so a variable that was unset is removed again.
    if (old) ::setenv("TZ", kept.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(DateTime, LocalToUnixCountsFromTheLocalWallClock) {
    struct Case { SystemTime utc; int64_t seconds; } cases[] = {
        {{2024, 2, 4, 29, 23, 59, 58, 0}, 1709251198},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
        // -1 is a moment too, not a failure.
        {{1969, 12, 3, 31, 23, 59, 59, 0}, -1},
    };
    for (const auto& c : cases) {
        const SystemTime local = UtcToLocal(c.utc);
        // Starts at a value that no case expects, so a result left unwritten would be noticed.
        int64_t seconds = 12345;
        ASSERT_TRUE(LocalToUnix(local, seconds)) << c.seconds;
        EXPECT_EQ(seconds, c.seconds);
        SystemTime back = LocalToUtcTime(local);
        // The weekday is copied from the expected value, which leaves it out of the comparison.
        back.wDayOfWeek = c.utc.wDayOfWeek;
        EXPECT_EQ(back, c.utc) << c.seconds;
    }
}

TEST(DateTime, UnixToLocalIsTheInverseOfLocalToUnix) {
    for (int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{981173106}, int64_t{1709251198}}) {
        const SystemTime local = UnixToLocal(seconds);
        EXPECT_EQ(local.wMilliseconds, 0);
        // The direct conversion has to agree with the longer way through the fractional day count.
        EXPECT_EQ(local, UtcToLocal(DateTimeToSystemTime(UnixToDateTime(seconds)))) << seconds;
        int64_t back = 12345;
        ASSERT_TRUE(LocalToUnix(local, back));
        EXPECT_EQ(back, seconds);
    }
}
