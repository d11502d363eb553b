// Date, time and size helpers of the FTP commands: the compact MDTM text of a
// time, its parsing, and setting a file's last-write time. A date-time is a
// count of days since 1899-12-30 with the time of day as fraction.
#pragma once

#include <string>
#include <string_view>

namespace tellar {

using FtpDateTime = double;

// "YYYYMMDDHHMMSS.mmm" (18 characters, every field zero-padded).
std::string TimeDateStr(FtpDateTime value);

// Parses the first 14 characters of that form and the milliseconds after
// position 15 when the text has 18 characters or more. 0 for a text of 13
// characters or fewer, a month of 0 or above 12 or a day of 0 or above 31;
// -1 for a day that does not exist (30 February), a time field out of range or
// a field that is not decimal digits.
FtpDateTime MDTM2Date(std::string_view text);

// Sets the last-write time of a file that can be opened for writing to the
// value taken as local time, at the 2-second resolution of packed file dates.
bool UpdateFileAge(const std::string& fileName, FtpDateTime localTime);
// The same with the value taken as UTC.
bool UpdateUFileAge(const std::string& fileName, FtpDateTime utcTime);

// Calendar conversions used by the helpers above. EncodeFtpDateTime answers
// false for a day or time that does not exist.
struct FtpDateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};
bool EncodeFtpDateTime(const FtpDateParts& parts, FtpDateTime& out);
FtpDateParts DecodeFtpDateTime(FtpDateTime value);
// Seconds since 1970-01-01 (no zone applied) and back.
FtpDateTime FtpDateTimeFromUnix(double unixSeconds);
double FtpDateTimeToUnix(FtpDateTime value);

}  // namespace tellar
