/*
 * Works on text byte by byte, without locale or character set. The backslash, slash and
 * chosen-separator families are thin wrappers over a few private helpers that take the character
 * as an argument, so a change to one helper reaches all the families. Nothing is remembered
 * between calls: the in-place functions edit the caller's string, and ReadStreamLine keeps its
 * progress in the caller's position. Apart from FullPath and FileNameOfPath, which may ask the
 * system about folders, the path functions decide by text alone.
 */
#include "common/TextHelpers.h"

#include <charconv>
#include <vector>

#include "platform/DirectoryScanner.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void EnsureTrailing(std::string& text, char ch) {
    if (text.empty() || text.back() != ch) text += ch;
}

void StripTrailing(std::string& text, char ch) {
    // Only one character goes: "a//" becomes "a/", and the root "/" becomes "", which callers must
    // be ready for.
    if (!text.empty() && text.back() == ch) text.pop_back();
}

void EnsureLeading(std::string& text, char ch) {
    if (text.empty() || text.front() != ch) text.insert(text.begin(), ch);
}

std::string Join(std::string_view folder, std::string_view name, char ch) {
    std::string out(folder);
    EnsureTrailing(out, ch);
    if (!name.empty() && name.front() == ch) name.remove_prefix(1);
    out += name;
    return out;
}

std::string AfterLast(std::string_view path, char ch) {
    std::string text(path);
    StripTrailing(text, ch);
    size_t at = text.rfind(ch);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Inserts "," between groups of three digits of a plain digit run.
std::string GroupThousands(const std::string& digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The count of digits still to come decides: for "1234567" commas go in at i = 1 (6 left)
        // and i = 4 (3 left), giving "1,234,567". The test on i keeps "123" from starting with a
        // comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Two decimals with thousands separators, after rounding to six
// significant digits.
std::string FormatNumber2(double value) {
    char buffer[64];
    // The round trip through text does the rounding: 1234.5678 is written as "1234.57" and read
    // back. If either conversion fails, the unrounded value is used.
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    double rounded = value;
    if (res.ec == std::errc()) {
        double parsed = 0;
        auto back = std::from_chars(buffer, res.ptr, parsed);
        if (back.ec == std::errc()) rounded = parsed;
    }
    std::string fixed = FormatFixed(rounded, 2);
    size_t dot = fixed.find('.');
    std::string whole = fixed.substr(0, dot);
    std::string rest = dot == std::string::npos ? std::string() : fixed.substr(dot);
    bool negative = !whole.empty() && whole.front() == '-';
    // GroupThousands counts every character as a digit, so with the sign left on, "-123456" would
    // become "-,123,456".
    if (negative) whole.erase(0, 1);
    return (negative ? "-" : "") + GroupThousands(whole) + rest;
}

}  // namespace

// --- Splitting and tokens ---------------------------------------------------

std::string CutToken(std::string& source, std::string_view delimiter) {
    // An empty delimiter would be found at 0, and the erase below would then eat a character of
    // source.
    if (delimiter.empty()) return source;
    size_t at = source.find(delimiter);
    // The source does not shrink here, so a loop over tokens needs its own test for the last one;
    // otherwise it gets the same text again and again.
    if (at == std::string::npos) return source;
    std::string token = source.substr(0, at);
    source.erase(0, at + 1);
    return token;
}

bool HasCharCount(std::string_view text, int count, char ch) {
    // The negative test must come first, because the cast would wrap a negative count. The parts
    // between the copies are not checked: "12..." passes for 3 dots.
    if (count < 0 || text.size() <= static_cast<size_t>(count) + 1) return false;
    size_t found = 0;
    for (char c : text)
        if (c == ch) ++found;
    return found == static_cast<size_t>(count);
}

std::string ReplaceChar(std::string_view text, char from, char to) {
    std::string out(text);
    for (auto& c : out)
        if (c == from) c = to;
    return out;
}

// Repeated calls take a name apart from the right: "a.b.c" gives "c", then "b", then "a", and
// leaves the text empty.
std::string PopLastDotSegment(std::string& text) {
    size_t at = text.rfind('.');
    if (at == std::string::npos) {
        std::string all = std::move(text);
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        text.clear();
        return all;
    }
    std::string last = text.substr(at + 1);
    text.erase(at);
    return last;
}

std::string ExtensionOf(std::string_view path) {
    size_t start = path.find_last_of("/\\");
    // The search for the dot is limited to the last component, so "/a.b/c" has no extension. A
    // name that starts with its only dot is all extension: ".profile" gives ".profile".
    std::string_view name = start == std::string_view::npos ? path : path.substr(start + 1);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string CopyText(std::string_view text) { return std::string(text); }

std::string TrimBlanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string TrimControls(std::string_view text) {
    // The casts matter where char is signed: bytes from 0x80 up would be negative there and be
    // trimmed as if they were controls, cutting UTF-8 text.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string TrimSpaces(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    return std::string(text.substr(b, e - b));
}

bool IsSafeNamePart(std::string_view name) {
    if (name.empty()) return false;
    // Two dots are refused anywhere, so "a..b" fails too; a single dot is allowed.
    if (name.find("..") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// --- Backslash paths ----------------------------------------------------------

void EnsureTrailingBackslash(std::string& text) { EnsureTrailing(text, '\\'); }
void StripTrailingBackslash(std::string& text) { StripTrailing(text, '\\'); }
void EnsureLeadingBackslash(std::string& text) { EnsureLeading(text, '\\'); }
std::string SlashesToBackslashes(std::string_view text) { return ReplaceChar(text, '/', '\\'); }
std::string BackslashesToSlashes(std::string_view text) { return ReplaceChar(text, '\\', '/'); }

// --- Paths with a chosen separator -------------------------------------------

void EnsureTrailingSeparator(std::string& text, char separator) { EnsureTrailing(text, separator); }

std::string WithTrailingSlash(std::string path) {
    EnsureTrailing(path, '/');
    return path;
}

std::string WithoutTrailingSlash(std::string path) {
    // The length test keeps the root, which StripTrailing would turn into "".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
void StripTrailingSeparator(std::string& text, char separator) { StripTrailing(text, separator); }

std::string JoinPath(std::string_view folder, std::string_view name, char separator) {
    return Join(folder, name, separator);
}

std::string FolderOfPath(std::string_view path, char separator) {
    if (path.empty()) return std::string(1, separator);
    size_t at = path.rfind(separator);
    if (at == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, at + 1));
}

// Unlike FolderOfPath, this steps out of a path that ends in a separator: "/a/b/" gives "/a/" here
// but stays "/a/b/" there. "/a" gives "/", and "/" gives "".
std::string ParentFolder(std::string_view path, char separator) {
    std::string text(path);
    StripTrailing(text, separator);
    size_t at = text.rfind(separator);
    return at == std::string::npos ? std::string() : text.substr(0, at + 1);
}

std::string LastPathComponent(std::string_view path, char separator) { return AfterLast(path, separator); }

std::string FileNameOfPath(std::string_view path, bool isFolder, bool takeAnyway, char separator) {
    std::string text(path);
    StripTrailing(text, separator);
    if (!takeAnyway) {
        // The disk is asked only when isFolder has not settled the matter. Stripping has turned
        // the root into "", so it is asked about as "/".
        bool folder = isFolder || (separator == '/' && IsExistingFolder(text.empty() ? "/" : text));
        if (folder) return std::string();
    }
    size_t at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::string FullPath(std::string_view path, char separator) {
    std::string input(path);
    // Nothing is put between the two texts, so this relies on CurrentFolder ending with "/".
    if (separator == '/' && (input.empty() || input.front() != '/')) input = CurrentFolder() + input;
    return NormalisePath(input, separator);
}

std::string NormalisePath(std::string_view path, char separator) {
    std::string input(path);
    bool absolute = !input.empty() && input.front() == separator;
    bool trailing = !input.empty() && input.back() == separator;
    std::vector<std::string> parts;
    size_t start = 0;
    // An end at input.size() sets start one past it, which stops the loop. Empty input makes one
    // pass with an empty part, which is dropped.
    while (start <= input.size()) {
        size_t end = input.find(separator, start);
        if (end == std::string::npos) end = input.size();
        std::string part = input.substr(start, end - start);
        if (part == "..") {
            // With nothing left to remove, ".." is ignored: "/a/../../b" gives "/b". Symbolic
            // links are not followed, so the disk may resolve ".." differently.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out = absolute ? std::string(1, separator) : std::string();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    // Without the test on parts, "/" would become "//", and the relative "a/../" would turn into
    // the root instead of "".
    if (trailing && !parts.empty()) out += separator;
    // A path whose last component was "." or ".." names a folder.
    if (!parts.empty() && !trailing) {
        std::string_view tail(input);
        size_t last = tail.rfind(separator);
        std::string_view lastPart = last == std::string_view::npos ? tail : tail.substr(last + 1);
        // For example "/a/b/.." leaves only "a" and gives "/a/".
        if (lastPart == "." || lastPart == "..") out += separator;
    }
    return out;
}

// --- URL paths ------------------------------------------------------------------

void EnsureTrailingSlash(std::string& text) { EnsureTrailing(text, '/'); }
void StripTrailingSlash(std::string& text) { StripTrailing(text, '/'); }
void EnsureLeadingSlash(std::string& text) { EnsureLeading(text, '/'); }

std::string JoinUrlPath(std::string_view base, std::string_view part) { return Join(base, part, '/'); }

// The result carries no trailing slash, unlike that of ParentFolder: "/a/b/" gives "/a".
std::string UrlParent(std::string_view path) {
    std::string text(path);
    StripTrailing(text, '/');
    size_t at = text.rfind('/');
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string UrlLastSegment(std::string_view path) { return AfterLast(path, '/'); }

// Encode a text once only: "%" is itself encoded, so a second pass turns "%20" into "%2520". "/"
// is kept, so a whole path can be passed, while "?" and "#" are encoded.
std::string ConvertLineURL(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    static const std::string_view kept = "!$()+,-./:_";
    std::string out;
    out.reserve(text.size());
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; a negative value would
    // index outside hex.
    for (unsigned char c : text) {
        if (IsDigit(c) || IsLetter(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

void UrlEncodeInPlace(std::string& text) { text = ConvertLineURL(text); }

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string WithoutControlBytes(std::string_view text, bool keepLineBreaks) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        if (keepLineBreaks && c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            // This step and the loop's own pass over both bytes of the pair. A lone CR or LF is
            // still replaced: "a\r\nb\n" becomes "a\r\nb?".
            ++i;
            continue;
        }
        out[i] = '?';
    }
    return out;
}

// --- Matching and classes ------------------------------------------------------

bool MatchWildcard(std::string_view pattern, std::string_view text) { return GlobMatch(pattern, text, false); }

// The name comes first here, whereas MatchWildcard takes the pattern first; swapped arguments
// would still compile.
bool MatchFileMask(std::string_view name, std::string_view mask) { return MatchMask(name, mask, false); }

// Bytes are judged one at a time, without regard to order or number: "..." passes class 1, so a
// caller that needs a real number must still parse it.
bool CheckCharClass(std::string_view text, int charClass) {
    for (unsigned char c : text) {
        bool ok = true;
        switch (charClass) {
            case 0: ok = IsLetter(c) || IsDigit(c); break;
            case 1: ok = IsDigit(c) || c == '.' || c == 'x' || c == 0x08; break;
            case 2:
            case 4: ok = IsDigit(c) || c == 0x08; break;
            case 3: ok = IsLetter(c) || IsDigit(c) || c == '-'; break;
            default: ok = true; break;
        }
        if (!ok) return false;
    }
    return true;
}

bool ListContains(std::string_view text, const StringList& list) {
    // The empty text is refused even if the list has an empty entry.
    return !text.empty() && list.IndexOf(text) >= 0;
}

// --- Sizes and streams -----------------------------------------------------------

std::string FormatByteSize(bool exact, uint64_t size) {
    constexpr uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    if (size < KB) {
        if (exact) return std::to_string(size) + "Bytes";
        return size == 0 ? "0KB" : "1KB";
    }
    if (size < MB) {
        // The unit is chosen before rounding, so 1048575 bytes show as "1,024.00KB" rather than
        // "1.00MB". When not exact, the division drops the fraction: 1536 gives "1KB", against
        // "1.50KB" here.
        if (exact) return FormatNumber2(static_cast<double>(size) / KB) + "KB";
        return std::to_string(size / KB) + "KB";
    }
    // From here up, exact makes no difference.
    if (size < GB) return FormatNumber2(static_cast<double>(size) / MB) + "MB";
    if (size < TB) return FormatNumber2(static_cast<double>(size) / GB) + "GB";
    return FormatNumber2(static_cast<double>(size) / TB) + "TB";
}

std::string ReadStreamLine(uint64_t& position, std::string_view stream) {
    // A caller can loop until position exceeds the stream's size. "a\n" then gives "a" and a last
    // empty line, because position 2 equals the size and only this branch moves it to 3. The test
    // also keeps substr from throwing on a position past the end.
    if (position >= stream.size()) {
        position = stream.size() + 1;
        return std::string();
    }
    size_t lf = stream.find('\n', position);
    std::string line;
    if (lf == std::string_view::npos) {
        line = std::string(stream.substr(position));
        position = stream.size() + 1;
    } else {
        line = std::string(stream.substr(position, lf - position));
        position = lf + 1;
        // The CR is dropped only before an LF; a last line that ends in CR without LF keeps it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

}  // namespace tellar
