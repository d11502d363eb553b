#include "engine/web/http/HttpDates.h"

#include "platform/DirectoryScanner.h"
#include "platform/TextCase.h"

#include <cstdio>
#include <vector>

namespace tellar {

namespace {

std::vector<std::string_view> SplitBlanks(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

bool ReadNumber(std::string_view text, size_t minDigits, size_t maxDigits, int& value) {
    if (text.size() < minDigits || text.size() > maxDigits) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool ReadMonth(std::string_view text, int& month) {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string upper = UpperAscii(text);
    for (int i = 0; i < 12; ++i)
        if (upper == kMonths[i]) {
            month = i + 1;
            return true;
        }
    return false;
}

bool ReadWeekday(std::string_view text) {
    if (text.size() < 3) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

bool ReadClock(std::string_view text, int& hour, int& minute, int& second) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    return ReadNumber(text.substr(0, 2), 2, 2, hour) && ReadNumber(text.substr(3, 2), 2, 2, minute) &&
           ReadNumber(text.substr(6, 2), 2, 2, second) && hour < 24 && minute < 60 && second < 60;
}

bool ReadYear(std::string_view text, int& year) {
    if (ReadNumber(text, 4, 4, year)) return true;
    if (!ReadNumber(text, 2, 2, year)) return false;
    int current = DateTimeToSystemTime(NowLocal()).wYear;
    year += current / 100 * 100;
    if (year > current + 50) year -= 100;
    return true;
}

// The fields of value through a pattern taking weekday, day, month name,
// year, hour, minute and second.
std::string FormatFields(const char* pattern, TDateTime value) {
    SystemTime t = DateTimeToSystemTime(value);
    char text[64];
    std::snprintf(text, sizeof text, pattern, ShortDayName(t.wDayOfWeek).c_str(), t.wDay,
                  ShortMonthName(t.wMonth).c_str(), t.wYear, t.wHour, t.wMinute, t.wSecond);
    return text;
}

}  // namespace

std::string RFC1123_Date(TDateTime value) { return FormatFields("%s, %02d %s %04d %02d:%02d:%02d", value); }

std::string Rfc822DateTime(TDateTime value) { return FormatFields("%s, %d %s %04d %02d:%02d:%02d GMT", value); }

TDateTime FileDate(const std::string& fileName) {
    FileFacts facts;
    if (fileName.empty() || ReadFileFacts(fileName, facts) != 0) return 0;
    SystemTime local = UnixToLocal(facts.modifiedSec);
    if (local.wYear == 0) return 0;
    return SystemTimeToDateTime(local);
}

bool TryParseHttpDate(std::string_view text, TDateTime& value) {
    size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos) text = text.substr(0, semicolon);
    std::vector<std::string_view> parts = SplitBlanks(text);
    if (parts.empty()) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string_view weekday = parts[0];
    if (weekday.back() == ',') {
        if (!ReadWeekday(weekday.substr(0, weekday.size() - 1))) return false;
        if (parts.size() >= 3 && parts[1].find('-') != std::string_view::npos) {
            // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
            std::string_view date = parts[1];
            size_t first = date.find('-');
            size_t second_ = date.find('-', first + 1);
            if (second_ == std::string_view::npos) return false;
            if (!ReadNumber(date.substr(0, first), 1, 2, day) ||
                !ReadMonth(date.substr(first + 1, second_ - first - 1), month) ||
                !ReadYear(date.substr(second_ + 1), year) || !ReadClock(parts[2], hour, minute, second))
                return false;
            if (parts.size() > 4) return false;
        } else {
            // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
            if (parts.size() < 5 || parts.size() > 6) return false;
            if (!ReadNumber(parts[1], 1, 2, day) || !ReadMonth(parts[2], month) || !ReadYear(parts[3], year) ||
                !ReadClock(parts[4], hour, minute, second))
                return false;
        }
    } else {
        // asctime: Sun Nov  6 08:49:37 1994
        if (parts.size() != 5 || !ReadWeekday(weekday)) return false;
        if (!ReadMonth(parts[1], month) || !ReadNumber(parts[2], 1, 2, day) ||
            !ReadClock(parts[3], hour, minute, second) || !ReadNumber(parts[4], 4, 4, year))
            return false;
    }
    if (!IsValidDate(year, month, day)) return false;
    value = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
    return true;
}

TDateTime RFCToDateTime(std::string_view text) {
    TDateTime value = 0;
    if (TryParseHttpDate(text, value)) return value;
    return NowLocal();
}

TDateTime TimeZoneBiasDT() { return ZoneBiasMinutesNow() / 1440.0; }

}  // namespace tellar
