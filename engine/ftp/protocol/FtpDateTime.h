// Date, time and size helpers of the FTP commands: the compact MDTM text of a
// time, its parsing, and setting a file's last-write time. Date-times are the
// platform's TDateTime (days since 1899-12-30).
#pragma once

#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace tellar {

using FtpDateTime = TDateTime;

// "YYYYMMDDHHMMSS.mmm" (18 characters, every field zero-padded).
std::string TimeDateStr(FtpDateTime value);

// Parses the first 14 characters of that form and the milliseconds after
// position 15 when the text has 18 characters or more. 0 for a text of 13
// characters or fewer, a month of 0 or above 12 or a day of 0 or above 31;
// -1 for a day that does not exist (30 February), a time field out of range or
// a field that is not decimal digits.
FtpDateTime MDTM2Date(std::string_view text);

// Sets the last-write time of a file that can be opened for writing to the
// value taken as local time, to the whole second.
bool UpdateFileAge(const std::string& fileName, FtpDateTime localTime);
// The same with the value taken as UTC.
bool UpdateUFileAge(const std::string& fileName, FtpDateTime utcTime);

}  // namespace tellar
