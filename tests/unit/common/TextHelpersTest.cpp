/*
 * Checks the string helpers for tokens, names, paths, URLs, wildcards, sizes and line reading.
 * Most are plain functions of their arguments, while some change the string passed to them.
 * FileNameOfPath looks at the disk, and FullPath completes a relative path. Path helpers use a
 * slash unless given another separator, so the same rules serve both forms.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "common/TextHelpers.h"
#include "platform/StringList.h"

using namespace tellar;

TEST(TextHelpers, CutTokenSplitsAtFirstDelimiter) {
    std::string source = "a,b,c";
    EXPECT_EQ(CutToken(source, ","), "a");
    EXPECT_EQ(source, "b,c");
    // Without a delimiter the whole text is returned and the source stays as it was. A loop that
    // cuts tokens therefore cannot wait for the source to become empty.
    std::string none = "abc";
    EXPECT_EQ(CutToken(none, ","), "abc");
    EXPECT_EQ(none, "abc");
    // A longer delimiter leaves its other characters at the start of source.
    std::string wide = "key: value";
    EXPECT_EQ(CutToken(wide, ": "), "key");
    EXPECT_EQ(wide, " value");
}

// The count must be exact, and the count alone is not enough: "1..." has three dots and is still
// refused.
TEST(TextHelpers, HasCharCount) {
    EXPECT_TRUE(HasCharCount("1.2.3.4", 3, '.'));
    EXPECT_FALSE(HasCharCount("1...", 3, '.'));
    EXPECT_FALSE(HasCharCount("1.2.3", 3, '.'));
    EXPECT_FALSE(HasCharCount("1.2.3.4.5", 3, '.'));
}

TEST(TextHelpers, PopLastDotSegment) {
    std::string text = "a.b.txt";
    EXPECT_EQ(PopLastDotSegment(text), "txt");
    EXPECT_EQ(text, "a.b");
    // Without a dot the whole text is taken and the source is left empty, the reverse of what
    // CutToken does with its source.
    std::string plain = "README";
    EXPECT_EQ(PopLastDotSegment(plain), "README");
    EXPECT_EQ(plain, "");
}

// Blank, tab, CR and LF are cut from the two ends, and a text made of nothing else becomes empty.
TEST(TextHelpers, TrimBlanksCutsBlanksTabsAndLineEndsAtBothEnds) {
    EXPECT_EQ(TrimBlanks(" \t203.0.113.7\r\n"), "203.0.113.7");
    EXPECT_EQ(TrimBlanks("good 1.2.3.4"), "good 1.2.3.4");  // inner blanks stay
    EXPECT_EQ(TrimBlanks("a \r\n b"), "a \r\n b");
    EXPECT_EQ(TrimBlanks(" \r\n\t "), "");
    EXPECT_EQ(TrimBlanks(""), "");
    EXPECT_EQ(TrimBlanks("\vx\f"), "\vx\f");  // only the four cut
}

// The result includes the dot. Both slash forms end a folder name, so the dot in "/rel.2/README"
// does not count, while a name such as ".hidden" is all extension.
TEST(TextHelpers, ExtensionLooksAtLastComponentOnly) {
    struct Case { const char* path; const char* ext; } cases[] = {
        {"/up/report.pdf", ".pdf"}, {"/rel.2/README", ""}, {"C:\\x.y\\z", ""},
        {"a.tar.gz", ".gz"},        {"noext", ""},         {"/a/.hidden", ".hidden"},
        {"dir.d\\file.txt", ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.path), c.ext) << c.path;
}

TEST(TextHelpers, SafeNamePart) {
    // Bytes above 0x7F are accepted. Where char is signed they are negative, so a plain comparison
    // with the blank would wrongly refuse them as control characters.
    for (const char* good : {"Default", "my server", "ann.smith", "a-b_c", "\xE9t\xE9"})
        EXPECT_TRUE(IsSafeNamePart(good)) << good;
    // An empty part, either slash, two dots in a row and control characters including 0x7F are
    // refused, since the part goes into names and must not lead to another folder. Single dots are
    // fine.
    for (const char* bad : {"", "a/b", "a\\b", "..", "x..y", "tab\there", "nl\n", "\x7F"})
        EXPECT_FALSE(IsSafeNamePart(bad)) << bad;
}

// Adding or stripping a second time changes nothing, and an empty text becomes a lone backslash.
TEST(TextHelpers, BackslashForms) {
    std::string t;
    EnsureTrailingBackslash(t);
    EXPECT_EQ(t, "\\");
    t = "a\\";
    EnsureTrailingBackslash(t);
    EXPECT_EQ(t, "a\\");
    StripTrailingBackslash(t);
    EXPECT_EQ(t, "a");
    StripTrailingBackslash(t);
    EXPECT_EQ(t, "a");
    t.clear();
    EnsureLeadingBackslash(t);
    EXPECT_EQ(t, "\\");
    t = "x";
    EnsureLeadingBackslash(t);
    EXPECT_EQ(t, "\\x");
    EXPECT_EQ(SlashesToBackslashes("/a/b"), "\\a\\b");
    EXPECT_EQ(BackslashesToSlashes("\\a\\b"), "/a/b");
}

// Exactly one separator joins the two parts when either or both bring one. An empty folder gives a
// path from the root, not a relative one.
TEST(TextHelpers, JoinPathBothSeparators) {
    EXPECT_EQ(JoinPath("/data", "/x.txt"), "/data/x.txt");
    EXPECT_EQ(JoinPath("/data/", "x.txt"), "/data/x.txt");
    EXPECT_EQ(JoinPath("", "x"), "/x");
    EXPECT_EQ(JoinPath("\\data", "\\x.txt", '\\'), "\\data\\x.txt");
    EXPECT_EQ(JoinPath("", "x", '\\'), "\\x");
    // Only one leading separator of the name is dropped.
    EXPECT_EQ(JoinPath("/a", "//b"), "/a//b");
}

// Both functions keep the closing separator but treat the end of the path differently.
// FolderOfPath cuts after the last separator and returns a text without one unchanged;
// ParentFolder ignores a separator at the end, so "/a/b/" gives "/a/" and "a" gives nothing.
TEST(TextHelpers, FolderParentAndLastComponent) {
    EXPECT_EQ(FolderOfPath("/a/b.txt"), "/a/");
    EXPECT_EQ(FolderOfPath("b.txt"), "b.txt");
    EXPECT_EQ(FolderOfPath(""), "/");
    EXPECT_EQ(FolderOfPath("\\a\\b.txt", '\\'), "\\a\\");
    EXPECT_EQ(ParentFolder("/a/b/"), "/a/");
    EXPECT_EQ(ParentFolder("/a"), "/");
    EXPECT_EQ(ParentFolder("a"), "");
    EXPECT_EQ(ParentFolder("\\a\\b", '\\'), "\\a\\");
    EXPECT_EQ(LastPathComponent("/a/b/"), "b");
    EXPECT_EQ(LastPathComponent("b"), "b");
    EXPECT_EQ(LastPathComponent("\\x\\y", '\\'), "y");
}

TEST(TextHelpers, FileNameOfPathChecksFolders) {
    TempFolder dir;
    EXPECT_EQ(FileNameOfPath(dir.Path("f.txt"), false, false), "f.txt");
    // An existing folder gives the empty text unless taken anyway.
    std::string folder = dir.Folder();
    EXPECT_EQ(FileNameOfPath(folder, false, false), "");
    EXPECT_FALSE(FileNameOfPath(folder, false, true).empty());
    // With the second argument true the path counts as a folder even though nothing like it is on
    // disk, so the name is held back unless the third argument asks for it.
    EXPECT_EQ(FileNameOfPath("\\v\\name", true, false, '\\'), "");
    EXPECT_EQ(FileNameOfPath("\\v\\name\\", true, true, '\\'), "name");
}

// A single dot is dropped and a double dot removes the part before it: "/a/./b/../c" becomes
// "/a/c". Going up from the root stays at the root. A path that ends in a dot part names a folder,
// so the result keeps a closing separator, as in "/a/b/.." to "/a/".
TEST(TextHelpers, FullPathResolvesDots) {
    struct Case { const char* in; char sep; const char* out; } cases[] = {
        {"/a/./b/../c", '/', "/a/c"}, {"/a//b/", '/', "/a/b/"}, {"/../..", '/', "/"},
        {"/a/b/..", '/', "/a/"},      {"\\a\\..\\b", '\\', "\\b"}, {"\\..\\x\\.", '\\', "\\x\\"},
        {"/", '/', "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(FullPath(c.in, c.sep), c.out) << c.in;
    // A relative path is put below a base folder that varies from run to run, so the test checks
    // just the start and the end.
    std::string relative = FullPath("x/y");
    EXPECT_EQ(relative.front(), '/');
    EXPECT_EQ(relative.substr(relative.size() - 4), "/x/y");
}

// Unlike ParentFolder, UrlParent returns no closing slash, so "/a" gives an empty text, and a text
// without a slash comes back whole.
TEST(TextHelpers, UrlPaths) {
    EXPECT_EQ(UrlParent("/a/b/"), "/a");
    EXPECT_EQ(UrlParent("/a"), "");
    EXPECT_EQ(UrlParent("a"), "a");
    EXPECT_EQ(UrlLastSegment("/a/b/"), "b");
    EXPECT_EQ(JoinUrlPath("/a", "/b"), "/a/b");
    EXPECT_EQ(JoinUrlPath("", "b"), "/b");
    std::string t;
    EnsureLeadingSlash(t);
    EXPECT_EQ(t, "/");
    t = "a/";
    StripTrailingSlash(t);
    EXPECT_EQ(t, "a");
    EnsureTrailingSlash(t);
    EXPECT_EQ(t, "a/");
}

// Letters, digits and a fixed set of marks pass through; other bytes become a percent sign and two
// upper-case hex digits. The slash and colon pass, so a whole path can be encoded in one call.
TEST(TextHelpers, ConvertLineUrl) {
    EXPECT_EQ(ConvertLineURL("a b&c"), "a%20b%26c");
    EXPECT_EQ(ConvertLineURL("~user"), "%7Euser");
    EXPECT_EQ(ConvertLineURL("AZaz09!$()+,-./:_"), "AZaz09!$()+,-./:_");
    EXPECT_EQ(ConvertLineURL("=?*';@\\"), "%3D%3F%2A%27%3B%40%5C");
    // The length is given because the text starts with a zero byte, which would otherwise end it.
    EXPECT_EQ(ConvertLineURL(std::string("\x00\x1F\x80\xFF", 4)), "%00%1F%80%FF");
    std::string text = "a b";
    UrlEncodeInPlace(text);
    EXPECT_EQ(text, "a%20b");
}

// The pattern must cover the whole text, without regard to case. A star matches any run, even an
// empty one, and a question mark exactly one character. "a*b" fails on "axxbc" because the c is
// left over, and "*a*a*a*" needs three letters a.
TEST(TextHelpers, WildcardIsStandardGlob) {
    struct Case { const char* pattern; const char* text; bool match; } cases[] = {
        {"*", "", true},          {"*", "anything", true},   {"abc*", "abcdef", true},
        {"abc*", "abxdef", false}, {"a*b", "ab", true},       {"a*b", "axxb", true},
        {"a*b", "axxbc", false},  {"a*b", "acd", false},     {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},  {"*.txt", "a.txt.bak", false}, {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},  {"a?c", "abc", true},
        {"a?c", "ac", false},     {"?", "", false},          {"ABC", "abc", true},
        {"abc", "abcd", false},   {"*a*a*a*", "aaa", true},  {"*a*a*a*", "aa", false},
        {"", "", true},           {"", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// The name comes first here and the mask second, the reverse of MatchWildcard. A final ".*" also
// accepts a name without an extension, so "*.*" matches README and "report.*" matches "report".
TEST(TextHelpers, FileMaskRules) {
    struct Case { const char* name; const char* mask; bool match; } cases[] = {
        {"a.txt", "*.*", true},      {"README", "*.*", true},       {"b.c.txt", "*.txt", true},
        {"a.txt", "*.txt", true},    {"a.TXT", "*.txt", true},      {"a.b.txt", "b.txt", false},
        {"report.pdf", "rep*", true}, {"report", "report.*", true},   {"report.pdf", "report.*", true},
        {"a.txt", "*.doc", false},   {"abc", "a*b*c", true},        {"abXc", "a*b*c", true},
        {"data1.log", "data?.log", true}, {"data12.log", "data?.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchFileMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// The number selects the set of permitted characters. One character outside it fails the whole
// text, while an empty text passes in the classes tried here.
TEST(TextHelpers, CharClasses) {
    struct Case { const char* text; int cls; bool ok; } cases[] = {
        {"", 0, true},       {"", 1, true},      {"", 3, true},      {"abc09", 0, true},
        {"ab-c", 0, false},  {"1.2x\b", 1, true}, {"1.2y", 1, false}, {"123\b", 2, true},
        {"12.3", 4, false},  {"a-b9", 3, true},  {"a_b", 3, false},  {"any *thing", 9, true},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckCharClass(c.text, c.cls), c.ok) << c.text << " / " << c.cls;
}

TEST(TextHelpers, ListContainsIgnoresCase) {
    StringList list;
    list.Add("Alpha");
    list.Add("");
    EXPECT_TRUE(ListContains("ALPHA", list));
    // An empty text is not found even though the list holds an empty item.
    EXPECT_FALSE(ListContains("", list));
    EXPECT_FALSE(ListContains("beta", list));
}

// The unit is chosen before rounding, so 1048575 bytes stay in KB and show as 1,024.00KB. Without
// the exact flag KB values are cut to whole numbers, but 1 byte still shows as 1KB. Large values
// keep six significant digits: 1234567 TB shows as 1,234,570.00TB.
TEST(TextHelpers, FormatByteSize) {
    struct Case { bool exact; uint64_t size; const char* text; } cases[] = {
        {true, 0, "0Bytes"},          {true, 512, "512Bytes"},      {false, 0, "0KB"},
        {false, 1, "1KB"},            {false, 1023, "1KB"},         {false, 1500, "1KB"},
        {true, 1500, "1.46KB"},       {false, 1048575, "1023KB"},   {true, 1048575, "1,024.00KB"},
        {false, 1048576, "1.00MB"},   {true, 1048576, "1.00MB"},    {true, 1073741824, "1.00GB"},
        {true, 1099511627775ULL, "1,024.00GB"}, {true, 1099511627776ULL, "1.00TB"},
        {true, 1500ULL << 40, "1,500.00TB"},     {true, 1234567ULL << 40, "1,234,570.00TB"},
        {true, UINT64_MAX, "16,777,200.00TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.exact, c.size), c.text) << c.size;
}

TEST(TextHelpers, ReadStreamLine) {
    std::string stream = "one\r\ntwo\nthree\rx\nlast";
    uint64_t pos = 0;
    EXPECT_EQ(ReadStreamLine(pos, stream), "one");
    // The position moves past both CR and LF: three letters and two end bytes make 5.
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(ReadStreamLine(pos, stream), "two");
    // A CR that is not followed by LF is part of the line.
    EXPECT_EQ(ReadStreamLine(pos, stream), "three\rx");
    EXPECT_EQ(ReadStreamLine(pos, stream), "last");
    // The position goes one past the size after a last line without an ending. That marks the end,
    // because the empty text returned from then on could also be an empty line.
    EXPECT_EQ(pos, stream.size() + 1);
    EXPECT_EQ(ReadStreamLine(pos, stream), "");
    EXPECT_EQ(pos, stream.size() + 1);
}
