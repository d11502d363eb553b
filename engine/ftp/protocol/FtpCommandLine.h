// Parsing of FTP command lines: telnet commands dropped, keyword and
// parameters split, and the PORT argument read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tellar {

// The line without telnet commands: a 255 byte and the byte after it are
// dropped, two 255 bytes in a row stand for one 255 byte.
std::string StripTelnetCommands(std::string_view line);

struct FtpCommandParts {
    std::string keyword;  // ASCII letters and digits, upper case
    std::string params;   // the rest after the blanks behind the keyword, as sent
};

// Leading blanks (space, tab) skipped; the keyword is the run of letters and
// digits after them; the parameters follow the blanks behind it. A line whose
// first non-blank character is neither letter nor digit has an empty keyword
// and that line (less its leading blanks) as parameters.
FtpCommandParts SplitCommandLine(std::string_view text);

// A PORT argument: six decimal numbers of 0 to 255 separated by commas, each
// with optional blanks around it.
struct FtpPortTarget {
    std::string address;  // the first four numbers joined by "."
    int port = 0;         // fifth * 256 + sixth
};
// False for anything else (missing, empty or extra numbers, other characters,
// a number above 255).
bool ParsePortArgument(std::string_view text, FtpPortTarget& out);

// Double quotes doubled, for a folder name inside a 257 reply.
std::string QuoteFolderName(std::string_view name);

}  // namespace tellar
