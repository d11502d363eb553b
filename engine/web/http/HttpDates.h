// HTTP date texts: writing them for headers and reading the three forms
// clients send (RFC 1123, RFC 850 and asctime). Date-times are days since
// 1899-12-30 (platform/DateTime.h); nothing here converts between zones
// unless it says so.
#pragma once

#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace tellar {

// "Sun, 06 Nov 1994 08:49:37": weekday, day and hour in two digits, year in
// four; no zone is written (callers append " GMT" to a UTC value).
std::string RFC1123_Date(TDateTime value);

// "Sun, 6 Nov 1994 08:49:37 GMT": the day without a leading zero, " GMT"
// written after the value as given (callers pass UTC).
std::string Rfc822DateTime(TDateTime value);

// The local modification time of a file in whole seconds; 0 when the file
// cannot be found.
TDateTime FileDate(const std::string& fileName);

// Reads an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" or "Sun Nov  6 08:49:37 1994". Anything
// from the first ";" on is ignored, month names and the weekday in any
// letter case, a single-digit day is accepted, the zone text is not read:
// the clock time is taken as written. A two-digit year is the year of the
// current century with those digits, or of the century before when that
// would lie more than 50 years ahead. False for any other text.
bool TryParseHttpDate(std::string_view text, TDateTime& value);
// TryParseHttpDate, and the current local time for an empty or unreadable
// text. Code that must tell an unreadable date apart (If-Modified-Since)
// uses TryParseHttpDate.
TDateTime RFCToDateTime(std::string_view text);

// Local time + TimeZoneBiasDT() = UTC, now.
TDateTime TimeZoneBiasDT();

}  // namespace tellar
