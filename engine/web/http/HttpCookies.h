// Form values and cookies: reading a value from URL-encoded form text or a
// Cookie header, and writing a Set-Cookie header line.
#pragma once

#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace tellar {

// Looks for name=value among the "&"-separated pairs of text (names compared
// ignoring letter case, whole names only) and decodes the first match into
// value: "%" and two characters through htoi2, "+" a blank; a "%" with
// fewer than two characters after it is kept as it is. False, with value
// emptied, when no pair has that name.
bool ExtractURLEncodedValue(std::string_view text, std::string_view name, std::string& value);

// The same over the ";"-separated pairs of a Cookie header, blanks before a
// name skipped.
bool GetCookieValue(std::string_view cookies, std::string_view name, std::string& value);

// "Set-Cookie: " + name + "=" + UrlEncode(value), then for an empty value
// "_NONE_; EXPIRES=" + the date of seven days ago, else "; EXPIRES=" +
// expires when expires is not 0; then "; PATH=" + path + CR LF. Dates are
// written by RFC1123_Date.
std::string MakeCookie(std::string_view name, std::string_view value, TDateTime expires, std::string_view path);

}  // namespace tellar
