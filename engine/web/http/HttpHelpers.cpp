/*
 * Turns bytes from requests and file names into text the HTTP side can use, and back: percent
 * codes, paths, HTML text and content types. Each routine works on its arguments and on constant
 * tables alone, so there is no order of calls to keep. The encoders build a new string in one pass
 * and never look at their own output again, so a text passed twice is escaped twice. The folder
 * test is the one routine here that asks the file system.
 */
#include "engine/web/http/HttpHelpers.h"

#include "common/TextHelpers.h"
#include "platform/DirectoryScanner.h"
#include "platform/TextCase.h"

#include <array>
#include <cstdint>

namespace tellar {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The parameter is unsigned so that the shift stays within the 16 digits: 0x2D gives 2 and 13,
// written "%2D".
void AppendPercent(std::string& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
}

bool IsAsciiLetterOrDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// HTML 4.01 entity names of the ISO 8859-1 bytes 160 to 255.
constexpr std::array<const char*, 96> kLatin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

}  // namespace

// The caller ensures i < text.size(). On 0 the value of codePoint means nothing, since it may have
// been partly built before a later byte failed.
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t& codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead bytes 0x80 to 0xC1 give 0: they are continuation bytes or could only start an
    // overlong form. 0xF5 and above fall into the three-byte case here and are set to 0 by the
    // next line.
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    if (length == 0 || text.size() - i < length) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For C3 A9 this gives 3, and the loop makes it 3 * 64 + 0x29 = 233.
    codePoint = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (c & 0x3F);
    }
    // The smallest code point each length may carry, indexed by length. E0 80 80 decodes to 0,
    // which is below 0x800, and is refused as overlong; surrogates and values above 0x10FFFF are
    // refused with it.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

namespace {

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};

// Searched from the top with a lower-case extension, so the keys must be lower case and without a
// dot.
constexpr TypeRow kContentTypes[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"wav", "audio/x-wav"},
    {"ico", "image/x-icon"},
    {"wml", "text/vnd.wap.wml"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"wmlc", "application/vnd.wap.wmlc"},
    {"wmlscript", "text/vnd.wap.wmlscript"},
    {"wmlscriptc", "application/vnd.wap.wmlscriptc"},
    {"pdf", "application/pdf"},
};

}  // namespace

bool IsXDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int XDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // "A" is 65 and "a" is 97; both leave 1 when divided by 16, so both give 10. Callers test
    // IsXDigit first when other characters may come.
    return (static_cast<unsigned char>(c) % 16) + 9;
}

int htoi2(const char* text) {
    int i = 0;
    while (i < 2 && text[i] == ' ') ++i;
    int value = 0;
    while (i < 2 && IsXDigit(text[i])) value = value * 16 + XDigit(text[i++]);
    return value;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", which keeps htoi2 inside the text: "%41" passes with
        // 3 > 2, while the "%4" that ends a text stays as written. Decoded bytes are not read
        // again, so "%2541" gives "%41".
        if (text[i] == '%' && text.size() - i > 2) {
            out += static_cast<char>(htoi2(text.data() + i + 1));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '.' || IsAsciiLetterOrDigit(c)) out += static_cast<char>(c);
        else AppendPercent(out, c);
    }
    return out;
}

std::string TranslateChar(std::string_view text, char from, char to) { return ReplaceChar(text, from, to); }
std::string UnixPathToDosPath(std::string_view text) { return TranslateChar(text, '/', '\\'); }
std::string DosPathToUnixPath(std::string_view text) { return TranslateChar(text, '\\', '/'); }

std::string_view DocumentExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return dot + 1 < path.size() ? path.substr(dot + 1) : path.substr(dot);
}

std::string AbsolutisePath(std::string_view path, char separator) {
    if (path.empty() || path == "." || path == "..") return std::string();
    return NormalisePath(path, separator);
}

bool IsDirectory(const std::string& path) {
    std::string folder = path;
    // The root "/" is kept whole, since without its slash the empty text would be left.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return !folder.empty() && IsExistingFolder(folder);
}

std::string TextToHtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\t': out += "&nbsp;"; break;
            case '\n': out += "\n<BR>"; break;
            // The first blank of a run stays a plain one so that lines can still wrap; three
            // blanks become one blank and two "&nbsp;".
            case ' ': out += (i > 0 && text[i - 1] == ' ') ? "&nbsp;" : " "; break;
            case '"': out += "&#34;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (c >= 0x80) {
                    // File names on Linux are UTF-8: a well-formed sequence
                    // becomes one numeric reference, which shows right
                    // whatever character set the browser assumes.
                    uint32_t codePoint = 0;
                    size_t length = Utf8Sequence(text, i, codePoint);
                    if (length) {
                        out += "&#" + std::to_string(codePoint) + ";";
                        // The loop itself steps over one more byte, so only the rest of the
                        // sequence is skipped here.
                        i += length - 1;
                        break;
                    }
                }
                // Reached by bytes that start no well-formed sequence. 233 takes entry 73,
                // "eacute"; the bytes 128 to 159 have no entity name and pass unchanged.
                if (c >= 160) {
                    out += '&';
                    out += kLatin1Entities[c - 160];
                    out += ';';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string RemoveHtmlSpecialChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string DocumentToContentType(std::string_view fileName, bool tiffRow) {
    std::string extension = ExtensionOf(fileName);
    // The first character is dropped because the table's keys carry no dot; the emptiness test
    // keeps substr within the text.
    if (!extension.empty()) extension = LowerAscii(std::string_view(extension).substr(1));
    if (!tiffRow && (extension == "tif" || extension == "tiff")) return std::string(kDefaultContentType);
    for (const TypeRow& row : kContentTypes)
        if (row.extension == extension) return std::string(row.type);
    return std::string(kDefaultContentType);
}

}  // namespace tellar
