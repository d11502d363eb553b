// Stateless text routines of the HTTP side: percent decoding and encoding,
// request paths, HTML escaping and content types by file extension. Safe to
// call from any thread at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellar {

// --- Percent encoding -------------------------------------------------------

// "0"-"9", "a"-"f", "A"-"F".
bool IsXDigit(char c);
// 0-9 for a decimal digit, (c mod 16) + 9 for anything else (10-15 for the
// letters a-f in either case).
int XDigit(char c);
// Reads at most the two characters at text: leading blanks are skipped, then
// hexadecimal digits are accumulated up to the first other character ("4G"
// gives 4, "G4" and "zz" give 0). text must hold two characters.
int htoi2(const char* text);

// Every "%" followed by at least two characters becomes the byte htoi2 reads
// from them; a "%" with fewer than two characters after it stays as it is,
// and so does "+". The result may hold any byte, NUL included: callers that
// turn it into a file path must refuse NUL.
std::string UrlDecode(std::string_view text);
// ".", "0"-"9", "A"-"Z" and "a"-"z" stay; every other byte becomes "%" and
// two upper-case hexadecimal digits (a blank %20, a dash %2D).
std::string UrlEncode(std::string_view text);

// --- Paths ------------------------------------------------------------------

// A copy of text with every from replaced by to.
std::string TranslateChar(std::string_view text, char from, char to);
// "/" to "\" and back.
std::string UnixPathToDosPath(std::string_view text);
std::string DosPathToUnixPath(std::string_view text);

// The path with its "." and ".." segments resolved by text: the empty text
// for "", "." and ".."; a ".." never climbs above the start of the path (at
// the root it is dropped); only a segment that is exactly ".." climbs, so
// "..a" is an ordinary name; repeated separators count as one; letter case
// and a trailing separator are kept, and a path that ends in "." or ".."
// names a folder and gets one.
std::string AbsolutisePath(std::string_view path, char separator = '/');

// The extension of the path's last "/"-separated name, without its dot
// ("." for a name that ends in one; "" when the name has none).
std::string_view DocumentExtension(std::string_view path);

// Whether the path (one trailing "/" removed) names an existing folder.
bool IsDirectory(const std::string& path);

// --- HTML -------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i] and its code point; 0 when there is none.
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t& codePoint);

// Text shown as HTML: TAB "&nbsp;"; LF becomes LF "<BR>"; each blank right
// after a blank "&nbsp;"; double quote "&#34;", "&" "&amp;", "'" "&#39;",
// "<" "&lt;", ">" "&gt;"; a well-formed UTF-8 sequence "&#" + its code
// point + ";"; any other byte from 160 to 255 its ISO 8859-1 entity name
// ("&nbsp;" ... "&yuml;"); every other byte unchanged.
std::string TextToHtmlText(std::string_view text);
// "<" "&lt;", ">" "&gt;", "&" "&amp;", "'" "&#39;", double quote "&quot;";
// every other byte unchanged. Safe inside a double-quoted attribute.
std::string RemoveHtmlSpecialChars(std::string_view text);

// --- Content types ----------------------------------------------------------

// The content type of every HTML page the engine builds, and the line in
// the page's head that says the same: browsers then send typed names (form
// fields, uploaded file names) in UTF-8, as the file system keeps them.
inline constexpr char kHtmlContentType[] = "text/html; charset=utf-8";
inline constexpr char kHtmlCharsetMeta[] = "<meta charset=\"utf-8\">";

// The type sent when a file's extension is not known.
inline constexpr std::string_view kDefaultContentType = "application/octet-stream";

// The content type of a file by its extension (after the last ".", letter
// case ignored): htm, html, gif, bmp, jpg, jpeg, tif, tiff, txt, css, wav,
// ico, wml, wbmp, wmlc, wmlscript, wmlscriptc and pdf have their types; any
// other extension, and none, gives kDefaultContentType. Without tiffRow the
// tif and tiff files get kDefaultContentType too.
std::string DocumentToContentType(std::string_view fileName, bool tiffRow = true);

}  // namespace tellar
