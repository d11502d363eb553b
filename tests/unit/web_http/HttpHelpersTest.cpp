#include "engine/web/http/HttpHelpers.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tellar;

TEST(UrlDecode, DecodesPairsAndKeepsShortTails) {
    EXPECT_EQ(UrlDecode("%41%42"), "AB");
    EXPECT_EQ(UrlDecode("a+b"), "a+b");
    EXPECT_EQ(UrlDecode("100%"), "100%");
    EXPECT_EQ(UrlDecode("100%4"), "100%4");
    EXPECT_EQ(UrlDecode("%4Gx"), std::string("\x04x", 2));
    EXPECT_EQ(UrlDecode("%zz"), std::string(1, '\0'));
    EXPECT_EQ(UrlDecode("a%2Fb"), "a/b");
    EXPECT_EQ(UrlDecode("%e9t%C3%A9"), "\xe9t\xc3\xa9");
}

TEST(UrlDecode, Htoi2ReadsAtMostTwoCharacters) {
    EXPECT_EQ(htoi2("4G"), 4);
    EXPECT_EQ(htoi2("G4"), 0);
    EXPECT_EQ(htoi2(" f"), 15);
    EXPECT_EQ(htoi2("ff"), 255);
    EXPECT_EQ(XDigit('a'), 10);
    EXPECT_EQ(XDigit('F'), 15);
    EXPECT_TRUE(IsXDigit('c'));
    EXPECT_FALSE(IsXDigit('g'));
}

TEST(UrlEncode, KeepsDotsDigitsAndLetters) {
    EXPECT_EQ(UrlEncode("my file-1.txt"), "my%20file%2D1.txt");
    EXPECT_EQ(UrlEncode("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(UrlEncode("\xe9"), "%E9");
    EXPECT_EQ(UrlDecode(UrlEncode("x y\"<>&\x01\xff")), "x y\"<>&\x01\xff");
}

TEST(PathHelpers, TranslateSeparators) {
    EXPECT_EQ(UnixPathToDosPath("/a/b/"), "\\a\\b\\");
    EXPECT_EQ(DosPathToUnixPath("\\a\\b"), "/a/b");
    EXPECT_EQ(TranslateChar("a.b.c", '.', '-'), "a-b-c");
}

TEST(PathHelpers, AbsolutisePathResolvesDotSegments) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {".", ""},
        {"..", ""},
        {"/", "/"},
        {"/.", "/"},
        {"/a/./b/../c", "/a/c"},
        {"/a/b/../../..", "/"},
        {"/../etc/passwd", "/etc/passwd"},
        {"/root/docs/../../x", "/x"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b/", "/a/b/"},
        {"/a/b/.", "/a/b/"},
        {"/A/B/../C", "/A/C"},
        {"/a//b", "/a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(AbsolutisePath(c.in), c.out) << c.in;
    EXPECT_EQ(AbsolutisePath("\\a\\.\\b\\..\\c", '\\'), "\\a\\c");
}

TEST(PathHelpers, IsDirectoryAcceptsATrailingSlash) {
    TempFolder temp;
    std::filesystem::create_directory(temp.Path("sub"));
    std::FILE* f = std::fopen(temp.Path("file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(IsDirectory(temp.Path("sub")));
    EXPECT_TRUE(IsDirectory(temp.Path("sub/")));
    EXPECT_FALSE(IsDirectory(temp.Path("file")));
    EXPECT_FALSE(IsDirectory(temp.Path("missing")));
    EXPECT_TRUE(IsDirectory("/"));
}

TEST(HtmlText, TextToHtmlTextEscapesMarkupAndBlankRuns) {
    EXPECT_EQ(TextToHtmlText("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(TextToHtmlText("a   b"), "a &nbsp;&nbsp;b");
    EXPECT_EQ(TextToHtmlText("a\tb\nc\r"), "a&nbsp;b\n<BR>c\r");
    EXPECT_EQ(TextToHtmlText("\xa0\xe9\xff"), "&nbsp;&eacute;&yuml;");
    EXPECT_EQ(TextToHtmlText("\xc0\xd7\xdf"), "&Agrave;&times;&szlig;");
}

TEST(HtmlText, Utf8NamesBecomeNumericReferences) {
    EXPECT_EQ(TextToHtmlText("caf\xc3\xa9"), "caf&#233;");
    EXPECT_EQ(TextToHtmlText("\xe2\x82\xac \xf0\x9f\x98\x80"), "&#8364; &#128512;");
    // Broken, overlong and surrogate sequences are single bytes again.
    EXPECT_EQ(TextToHtmlText("\xc3("), "&Atilde;(");
    EXPECT_EQ(TextToHtmlText("\xc0\xaf"), "&Agrave;&macr;");
    EXPECT_EQ(TextToHtmlText("\xed\xa0\x80"), "&iacute;&nbsp;\x80");
    EXPECT_EQ(TextToHtmlText("\xe2\x82"), "&acirc;\x82");
}

TEST(HtmlText, RemoveHtmlSpecialCharsIsSafeInAttributes) {
    EXPECT_EQ(RemoveHtmlSpecialChars("\"><script>'&"), "&quot;&gt;&lt;script&gt;&#39;&amp;");
    EXPECT_EQ(RemoveHtmlSpecialChars("a  b\xe9"), "a  b\xe9");
}

TEST(ContentTypes, ByExtension) {
    EXPECT_EQ(DocumentToContentType("index.HTML"), "text/html");
    EXPECT_EQ(DocumentToContentType("/a.b/c.jpeg"), "image/jpeg");
    EXPECT_EQ(DocumentToContentType("x.wmlscriptc"), "application/vnd.wap.wmlscriptc");
    EXPECT_EQ(DocumentToContentType("scan.tif"), "image/tiff");
    EXPECT_EQ(DocumentToContentType("scan.tif", false), "application/octet-stream");
    EXPECT_EQ(DocumentToContentType("archive.zip"), "application/octet-stream");
    EXPECT_EQ(DocumentToContentType("README"), "application/octet-stream");
    EXPECT_EQ(DocumentToContentType("/a.txt/README"), "application/octet-stream");
}
