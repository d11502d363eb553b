/*
 * Converts a moment between three forms, a count of days with the time as fraction, whole Unix
 * seconds and calendar fields, and writes it as text. Day counts and fields are converted by the
 * file's own calendar arithmetic, without any time zone. Whatever depends on the local zone asks
 * the C library, with Unix seconds as the step in between. FormatDateTime turns the day count into
 * fields first and then walks the pattern.
 */
#include "platform/DateTime.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace tellar {

namespace {

constexpr int64_t kMsPerDay = 86400000;

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted first: year -1 gives era -1 and
    // yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March, which is 0; 1 January is 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years. For 1970-01-01: era 4, yoe 369, doy 306, doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term is for the final day of an
    // era: for doe 146096 the result is 145999 / 365 = 399, where without it 146000 / 365 would
    // give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, for which the year
    // goes up by one again below.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Fills up but never cuts: 7 at width 2 is "07", 123 at width 2 stays "123".
std::string Pad(int value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    return text;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// word must be given in lower case, since only text is lowered; at must not lie past the end of
// text, or the subtraction wraps round.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(text[at + i]) != word[i]) return false;
    return true;
}

SystemTime FromTm(const std::tm& tm, uint16_t ms) {
    SystemTime t;
    t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t.wDay = static_cast<uint16_t>(tm.tm_mday);
    t.wHour = static_cast<uint16_t>(tm.tm_hour);
    t.wMinute = static_cast<uint16_t>(tm.tm_min);
    t.wSecond = static_cast<uint16_t>(tm.tm_sec);
    t.wMilliseconds = ms;
    return t;
}

std::tm ToTm(const SystemTime& t) {
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    // -1 lets mktime work out whether summer time applies.
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace

TDateTime UnixToDateTime(int64_t seconds, int64_t nanoseconds) {
    // 43200 seconds give kUnixEpochDays + 0.5, noon of the first day.
    return kUnixEpochDays + (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) / 86400.0;
}

int64_t DateTimeToUnix(TDateTime value) {
    // Rounded, not cut: a day fraction is seldom exact in a double, and cutting could give the
    // second before.
    return static_cast<int64_t>(std::llround((value - kUnixEpochDays) * 86400.0));
}

TDateTime NowUtc() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToDateTime(ts.tv_sec, ts.tv_nsec);
}

TDateTime NowLocal() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The bias counts minutes west of UTC, hence the minus: two hours east is -120, which adds 120
    // / 1440 of a day.
    return UnixToDateTime(ts.tv_sec, ts.tv_nsec) - ZoneBiasMinutesAt(ts.tv_sec) / 1440.0;
}

SystemTime DateTimeToSystemTime(TDateTime value) {
    // An infinity or NaN has no defined conversion to an integer.
    if (!std::isfinite(value)) value = 0;
    // floor keeps the time part positive below zero too: -1.25 is day -2 plus 0.75, so 18:00 of
    // day -2. SystemTimeToDateTime reverses this by plain addition.
    double dayPart = std::floor(value);
    int64_t days = static_cast<int64_t>(dayPart);
    int64_t ms = static_cast<int64_t>(std::llround((value - dayPart) * kMsPerDay));
    // Rounding can reach a full day: 0.999999999 gives 86400000 ms, which is 00:00 of the next
    // day.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    int64_t unixDays = days - static_cast<int64_t>(kUnixEpochDays);
    int64_t y;
    unsigned m, d;
    CivilFromDays(unixDays, y, m, d);
    SystemTime t;
    // Dates outside the years 1 to 9999 become the first or last moment of that range. unixDays is
    // set anew as well, because the day of the week is taken from it.
    if (y < 1) {
        y = 1, m = 1, d = 1, ms = 0;
        unixDays = DaysFromCivil(1, 1, 1);
    } else if (y > 9999) {
        y = 9999, m = 12, d = 31, ms = kMsPerDay - 1;
        unixDays = DaysFromCivil(9999, 12, 31);
    }
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    // 1970-01-01 was a Thursday.
    t.wDayOfWeek = static_cast<uint16_t>(((unixDays % 7) + 7 + 4) % 7);
    t.wHour = static_cast<uint16_t>(ms / 3600000);
    t.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    t.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    return t;
}

// Checks nothing: 30 February 2023 comes out as 2 March. Use IsValidDate first where the parts
// come from outside.
TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
           kUnixEpochDays;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    return ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

TDateTime SystemTimeToDateTime(const SystemTime& t) {
    return EncodeDate(t.wYear, t.wMonth, t.wDay) + EncodeTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // So 2000 is a leap year and 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

int ZoneBiasMinutesAt(int64_t unixSeconds) {
    // The same second is asked for again and again (the time of every
    // request): each thread keeps its last answer, since the system's answer
    // takes a lock all threads share. The zone the system last set up
    // (tzset) is part of the key: a zone set anew is a new answer.
    struct Kept {
        int64_t second = 0;
        const char* names[2] = {nullptr, nullptr};
        long west = 0;
        int bias = 0;
        bool any = false;
    };
    thread_local Kept kept;
    const char* names[2] = {::tzname[0], ::tzname[1]};
    const long west = ::timezone;
    if (kept.any && kept.second == unixSeconds && kept.names[0] == names[0] && kept.names[1] == names[1] &&
        kept.west == west)
        return kept.bias;
    time_t t = static_cast<time_t>(unixSeconds);
    std::tm tm{};
    // tm_gmtoff is seconds east of UTC, so 7200 becomes -120. A time the system cannot convert
    // counts as no bias.
    const int bias = ::localtime_r(&t, &tm) ? static_cast<int>(-tm.tm_gmtoff / 60) : 0;
    // localtime_r sets the zone up the first time: the key is read after it.
    kept = Kept{unixSeconds, {::tzname[0], ::tzname[1]}, ::timezone, bias, true};
    return bias;
}

int ZoneBiasMinutesNow() { return ZoneBiasMinutesAt(static_cast<int64_t>(::time(nullptr))); }

// Milliseconds are carried over by hand, since time_t holds whole seconds. A time that cannot be
// converted comes back unchanged.
SystemTime UtcToLocal(const SystemTime& utc) {
    std::tm in = ToTm(utc);
    in.tm_isdst = 0;
    time_t t = ::timegm(&in);
    std::tm out{};
    if (!::localtime_r(&t, &out)) return utc;
    return FromTm(out, utc.wMilliseconds);
}

bool LocalToUnix(const SystemTime& local, int64_t& seconds) {
    std::tm in = ToTm(local);
    // An errno left over from an earlier call would make a valid -1 look like a failure.
    errno = 0;
    const time_t t = ::mktime(&in);
    // One second before 1970 is -1 too; only errno tells a failure.
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

SystemTime UnixToLocal(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm out{};
    if (!::localtime_r(&t, &out)) return SystemTime{};
    return FromTm(out, 0);
}

namespace {

std::tm BrokenDown(int64_t seconds, bool local) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm out{};
    if (local)
        ::localtime_r(&t, &out);
    else
        ::gmtime_r(&t, &out);
    return out;
}

}  // namespace

// Takes a strftime pattern, not one of FormatDateTime. A text of more than 63 characters does not
// fit and gives an empty string.
std::string FormatUnixSeconds(int64_t seconds, bool local, const char* pattern) {
    const std::tm parts = BrokenDown(seconds, local);
    char text[64];
    if (std::strftime(text, sizeof text, pattern, &parts) == 0) return "";
    return text;
}

int MonthOfUnixSeconds(int64_t seconds, bool local) { return BrokenDown(seconds, local).tm_mon + 1; }

// Goes by way of Unix seconds: LocalToUnix applies the zone, gmtime_r takes the fields apart
// again. On failure the local time is returned as it came.
SystemTime LocalToUtcTime(const SystemTime& local) {
    int64_t seconds = 0;
    if (!LocalToUnix(local, seconds)) return local;
    const time_t t = static_cast<time_t>(seconds);
    std::tm out{};
    if (!::gmtime_r(&t, &out)) return local;
    return FromTm(out, local.wMilliseconds);
}

// Months count from 1, days of the week from 0 for Sunday, as in SystemTime; a number out of range
// gives an empty text.
std::string ShortMonthName(int month) { return month >= 1 && month <= 12 ? kShortMonths[month - 1] : ""; }
std::string LongMonthName(int month) { return month >= 1 && month <= 12 ? kLongMonths[month - 1] : ""; }
std::string ShortDayName(int day) { return day >= 0 && day <= 6 ? kShortDays[day] : ""; }
std::string LongDayName(int day) { return day >= 0 && day <= 6 ? kLongDays[day] : ""; }

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    SystemTime t = DateTimeToSystemTime(value);
    // The hour usually stands before its am/pm mark, so the pattern is searched for the mark
    // before anything is written.
    bool twelveHour = false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p")) twelveHour = true;
    std::string out;
    // Decides what "m" and "mm" mean. In "yyyy-mm-dd hh:mm" the first mm follows a year and is the
    // month, the second follows an hour and is the minute.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        char lc = Lower(c);
        if (c == '"' || c == '\'') {
            // Quoted text is copied without its quotes; a quote that is never closed runs to the
            // end of the pattern.
            size_t end = pattern.find(c, i + 1);
            if (end == std::string_view::npos) end = pattern.size();
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end < pattern.size() ? end + 1 : end;
            continue;
        }
        if (lc == 'a' && StartsWithNoCase(pattern, i, "am/pm")) {
            // The case of the first letter in the pattern decides the case of the whole mark.
            bool upper = c == 'A';
            out += t.wHour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 5;
            continue;
        }
        if (lc == 'a' && StartsWithNoCase(pattern, i, "a/p")) {
            bool upper = c == 'A';
            out += t.wHour < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
            i += 3;
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc) ++run;
        switch (lc) {
            case 'y':
                // One or two letters give two digits, three or more give four: 2024 is "24" or
                // "2024".
                out += run >= 3 ? Pad(t.wYear, 4) : Pad(t.wYear % 100, 2);
                break;
            case 'm':
                if (run >= 4) out += LongMonthName(t.wMonth);
                else if (run == 3) out += ShortMonthName(t.wMonth);
                else if (lastWasHour) out += Pad(t.wMinute, static_cast<int>(run));
                else out += Pad(t.wMonth, static_cast<int>(run));
                break;
            case 'd':
                if (run >= 4) out += LongDayName(t.wDayOfWeek);
                else if (run == 3) out += ShortDayName(t.wDayOfWeek);
                else out += Pad(t.wDay, static_cast<int>(run));
                break;
            case 'h': {
                int hour = t.wHour;
                // Hours 0 and 12 are both shown as 12, and 13 as 1.
                if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
                out += Pad(hour, run >= 2 ? 2 : 1);
                break;
            }
            case 'n': out += Pad(t.wMinute, run >= 2 ? 2 : 1); break;
            case 's': out += Pad(t.wSecond, run >= 2 ? 2 : 1); break;
            case 'z': out += Pad(t.wMilliseconds, run >= 3 ? 3 : 1); break;
            // Separators and unknown letters are copied as they stand.
            default: out.append(pattern.substr(i, run)); break;
        }
        // Separators, quoted text and am/pm marks leave the flag alone, so the colon in "hh:mm"
        // does not turn the minutes into a month.
        if (lc == 'h') lastWasHour = true;
        else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'n' || lc == 's' || lc == 'z') lastWasHour = false;
        i += run;
    }
    return out;
}

std::string FormatIsoDate(TDateTime value) { return FormatDateTime("yyyy-mm-dd", value); }
// mm gives the minutes here because it follows hh.
std::string FormatIsoTime(TDateTime value) { return FormatDateTime("hh:mm:ss", value); }

}  // namespace tellar
