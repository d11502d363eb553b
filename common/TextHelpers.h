// Small text helpers over byte strings: tokens, paths, URL paths, masks and
// wildcards, character classes, byte-size texts, stream lines and percent
// encoding. No character-set conversion anywhere.
//
// Physical paths are Linux paths with "/" as separator; the path helpers take
// the separator as their last argument so the same code serves the virtual
// FTP paths, which use "\". The *Backslash helpers always work with "\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellar {

class StringList;

// --- Splitting and tokens ---------------------------------------------------

// When the delimiter occurs in source: answers the text before its first
// occurrence, and source keeps the text after the occurrence's first
// character (the other characters of a longer delimiter stay at its start).
// Otherwise answers the whole source and leaves it unchanged.
std::string CutToken(std::string& source, std::string_view delimiter);
// True when the text is longer than count + 1 characters and holds exactly
// count copies of ch ("1.2.3.4" with 3 and '.').
bool HasCharCount(std::string_view text, int count, char ch);
std::string ReplaceChar(std::string_view text, char from, char to);
// Answers the text after the last "." and leaves text as the part before it;
// without ".", answers the whole text and leaves text empty.
std::string PopLastDotSegment(std::string& text);
// The extension of the last path component ("/" or "\" separated), "."
// included; the empty text when that component has no ".".
std::string ExtensionOf(std::string_view path);
std::string CopyText(std::string_view text);
// The text without the blanks, tabs, CRs and LFs at both ends.
std::string TrimBlanks(std::string_view text);
// The text without blanks and control characters (every byte up to " ") at
// both ends.
std::string TrimControls(std::string_view text);
// The text without spaces at both ends.
std::string TrimSpaces(std::string_view text);

// The one check for names that become parts of file names (servers, accounts,
// groups, domains): not empty, no "/", "\", "..", and no control characters.
bool IsSafeNamePart(std::string_view name);

// --- Backslash paths (virtual FTP paths) ------------------------------------

void EnsureTrailingBackslash(std::string& text);  // "" becomes "\"
void StripTrailingBackslash(std::string& text);   // one "\" at most
void EnsureLeadingBackslash(std::string& text);   // "" becomes "\"
std::string SlashesToBackslashes(std::string_view text);
std::string BackslashesToSlashes(std::string_view text);

// --- Paths with a chosen separator (physical paths use "/") -----------------

void EnsureTrailingSeparator(std::string& text, char separator = '/');
// A physical folder path with its trailing "/" ("" becomes "/"), and without
// it ("/" alone stays "/").
std::string WithTrailingSlash(std::string path);
std::string WithoutTrailingSlash(std::string path);
void StripTrailingSeparator(std::string& text, char separator = '/');
// Folder with a trailing separator followed by name without one leading
// separator; the empty folder gives separator + name.
std::string JoinPath(std::string_view folder, std::string_view name, char separator = '/');
// The text up to and including the last separator; the path unchanged when
// it has none; the empty path gives the separator.
std::string FolderOfPath(std::string_view path, char separator = '/');
// After one trailing separator is removed: up to and including the last
// separator; the empty text when there is none.
std::string ParentFolder(std::string_view path, char separator = '/');
// After one trailing separator is removed: the text after the last
// separator; the whole text when there is none.
std::string LastPathComponent(std::string_view path, char separator = '/');
// After one trailing separator is removed: the empty text when takeAnyway is
// false and the path is a folder (isFolder, or with "/" paths an existing
// folder on disk); otherwise the last component.
std::string FileNameOfPath(std::string_view path, bool isFolder, bool takeAnyway, char separator = '/');
// The full form of the path: with "/" a relative path is taken from the
// current folder; "." and ".." components are resolved by text (".." never
// climbs above the root); repeated separators become one. A trailing
// separator is kept.
std::string FullPath(std::string_view path, char separator = '/');
// FullPath by text alone: a relative path stays relative (".." at its start
// is dropped), nothing is taken from the current folder.
std::string NormalisePath(std::string_view path, char separator = '/');

// --- URL paths ---------------------------------------------------------------

void EnsureTrailingSlash(std::string& text);  // "" becomes "/"
void StripTrailingSlash(std::string& text);
void EnsureLeadingSlash(std::string& text);   // "" becomes "/"
std::string JoinUrlPath(std::string_view base, std::string_view part);
// After one trailing "/" is removed: the text before the last "/" ("/a"
// gives ""); the text itself when it has no "/".
std::string UrlParent(std::string_view path);
std::string UrlLastSegment(std::string_view path);
// Percent-encoding: digits, letters and ! $ ( ) + , - . / : _ stay; every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string ConvertLineURL(std::string_view text);
void UrlEncodeInPlace(std::string& text);
// Every control byte (below 0x20, and 0x7F) replaced by "?", so that text a
// client sent can be echoed or logged safely; a CR LF pair is kept when
// keepLineBreaks is set (the line breaks of our own multi-line replies).
std::string WithoutControlBytes(std::string_view text, bool keepLineBreaks);
// The text without any CR or LF byte: a value that goes out inside one line.
std::string WithoutLineBreaks(std::string_view text);

// --- Matching and classes ----------------------------------------------------

// Glob matching, "*" any run (also empty), "?" exactly one byte, ASCII
// letters compared without regard to case.
bool MatchWildcard(std::string_view pattern, std::string_view text);
// File-mask matching: glob over the whole name, and a mask ending in ".*"
// also matches the name without an extension, so "*.*" matches every name.
bool MatchFileMask(std::string_view name, std::string_view mask);
// True when every byte of the text is in the class (the empty text always):
// 0 letters and digits; 1 digits, ".", "x" and 0x08; 2 and 4 digits and 0x08;
// 3 letters, digits and "-"; any other class accepts everything.
bool CheckCharClass(std::string_view text, int charClass);
// False for the empty text; else whether the list holds it (the list's own
// comparison).
bool ListContains(std::string_view text, const StringList& list);

// --- Sizes and streams -------------------------------------------------------

// "512Bytes", "1KB", "1.46KB", "1.00MB", "1,234.56GB", "2.00TB" ...
std::string FormatByteSize(bool exact, uint64_t size);
// The line starting at byte offset position (0-based): its bytes up to the
// next LF, without the LF and without a CR directly before it. position moves
// past the LF, or to the stream's size + 1 when the stream ends first. A lone
// CR inside a line is kept as data.
std::string ReadStreamLine(uint64_t& position, std::string_view stream);

}  // namespace tellar
