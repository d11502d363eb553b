/*
 * Turns a raw control line into parts a command handler can use, through free functions that share
 * no state. Telnet bytes have to be stripped before the split, since a 255 byte would end the
 * keyword early.
 */
#include "engine/ftp/protocol/FtpCommandLine.h"

namespace tellar {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsKeywordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string StripTelnetCommands(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, byte 255 reads as -1, so the comparison needs the unsigned value.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c != 255) {
            text.push_back(line[i]);
            continue;
        }
        if (i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 255)
            text.push_back(line[i]);  // an escaped 255 data byte
        // Bytes 65 255 241 66 become 65 66. After a lone 255 at the end this only moves past the
        // end, and the loop stops.
        ++i;                          // the command byte after IAC is dropped too
    }
    return text;
}

FtpCommandParts SplitCommandLine(std::string_view text) {
    FtpCommandParts parts;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    while (i < text.size() && IsKeywordChar(text[i])) {
        char c = text[i++];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        parts.keyword.push_back(c);
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    // The index is at most the text's size, so a bare keyword gives empty parameters. Trailing
    // blanks stay, as they may belong to a file name.
    parts.params.assign(text.substr(i));
    return parts;
}

bool ParsePortArgument(std::string_view text, FtpPortTarget& out) {
    int numbers[6];
    size_t i = 0;
    for (int n = 0; n < 6; ++n) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        int value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            // Checked after each digit, so value never exceeds 2559 and a long digit run cannot
            // overflow.
            if (value > 255) return false;
            ++i;
            ++digits;
        }
        if (digits == 0) return false;
        while (i < text.size() && IsBlank(text[i])) ++i;
        numbers[n] = value;
        if (n < 5) {
            if (i >= text.size() || text[i] != ',') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    // The target is written only once the whole text has passed, so a failed parse leaves it
    // unchanged. A fifth number of 4 and a sixth of 1 give port 1025.
    out.address = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                  std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    out.port = numbers[4] * 256 + numbers[5];
    return true;
}

std::string QuoteFolderName(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size());
    for (char c : name) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
    }
    return quoted;
}

}  // namespace tellar
