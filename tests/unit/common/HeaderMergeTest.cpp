/*
 * Checks how header lines of one block, such as a script's output, are merged into an HTTP header
 * held as text. MergeHeaderBlock takes the source line by line up to its first empty line, and
 * AddHeaderLine puts in a single name and value. Both change the header string in place and leave
 * it without the closing empty line, so further lines can be appended.
 */
#include <gtest/gtest.h>

#include "common/HeaderMerge.h"

using namespace tellar;

TEST(HeaderMerge, ScriptStatusAndLocationMerge) {
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    std::string script = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Type: text/plain\r\n\r\nbody";
    // The script's status line replaces the one in the header and Location is added, but
    // Content-Type is already there and keeps text/html.
    MergeHeaderBlock(script, header, false, false, false, false);
    EXPECT_EQ(header, "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nLocation: /next\r\n");
}

TEST(HeaderMerge, HeaderKeepsStatusWhenScriptHasNone) {
    std::string header = "HTTP/1.1 200 OK\r\nServer: x\r\n";
    MergeHeaderBlock("X-Script: 1\r\n\r\n", header, false, false, false, false);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nServer: x\r\nX-Script: 1\r\n");
}

TEST(HeaderMerge, EverySetCookieIsAdded) {
    std::string header = "HTTP/1.1 200 OK\r\nSet-Cookie: a=0\r\n";
    // Set-Cookie is exempt from the rule that an existing name wins, since each line sets a
    // different cookie and dropping one would lose it.
    MergeHeaderBlock("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", header, false, false, false, false);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nSet-Cookie: a=0\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n");
}

TEST(HeaderMerge, MalformedScriptLinesAreSkipped) {
    std::string header = "HTTP/1.1 200 OK\r\n";
    // Four lines are skipped: one without a blank after the colon, one without a name, one without
    // a value and the last one, which has no line end.
    MergeHeaderBlock("NoBlank:value\r\n: novalue\r\nEmpty: \r\nGood: yes\r\nLast: unterminated", header, false, false,
                     false, false);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nGood: yes\r\n");
}

TEST(HeaderMerge, StopsAtFirstEmptyLine) {
    std::string header = "HTTP/1.1 200 OK\r\n";
    MergeHeaderBlock("A: 1\r\n\r\nB: 2\r\n", header, false, false, false, false);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nA: 1\r\n");
}

TEST(HeaderMerge, ContentLengthGoesSecond) {
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    // The line goes straight after the status line, not to the end. In an empty header it becomes
    // the only line.
    AddHeaderLine("Content-Length", "42", false, false, header);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nContent-Type: text/html\r\n");
    // The third argument allows replacing. With false, as in the next call, the existing line
    // stays, and content-length counts as the same name despite its case.
    AddHeaderLine("Content-Length", "7", true, false, header);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: text/html\r\n");
    AddHeaderLine("content-length", "9", false, false, header);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: text/html\r\n");
    std::string bare;
    AddHeaderLine("Content-Length", "1", false, false, bare);
    EXPECT_EQ(bare, "Content-Length: 1\r\n");
}

TEST(HeaderMerge, ReplaceInPlaceKeepsOrder) {
    std::string header = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n";
    // The line keeps its place, but takes the new spelling of the name: B becomes b.
    AddHeaderLine("b", "two", true, false, header);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nA: 1\r\nb: two\r\nC: 3\r\n");
    // The last line has no line end here; the replaced one gets it.
    std::string tail = "HTTP/1.1 200 OK\r\nA: 1";
    AddHeaderLine("A", "x", true, false, tail);
    EXPECT_EQ(tail, "HTTP/1.1 200 OK\r\nA: x\r\n");
}

TEST(HeaderMerge, BlankLineEndIsRemovedBeforeAppend) {
    std::string header = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
    // Without removing the empty line first, B would land behind the end of the headers and count
    // as body.
    AddHeaderLine("B", "2", false, false, header);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n");
}

TEST(HeaderMerge, NameMatchesOnlyAtLineStart) {
    // "Type:" inside "Content-Type:" and "Length:" inside a value are not the header.
    struct Case { const char* header; const char* name; const char* expected; } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: a\r\n", "Type", "HTTP/1.1 200 OK\r\nContent-Type: a\r\nType: v\r\n"},
        {"HTTP/1.1 200 OK\r\nX-Note: Length: 5\r\n", "Length",
         "HTTP/1.1 200 OK\r\nX-Note: Length: 5\r\nLength: v\r\n"},
        {"HTTP/1.1 200 OK\r\nX-Cookie: 1\r\n", "Cookie", "HTTP/1.1 200 OK\r\nX-Cookie: 1\r\nCookie: v\r\n"},
        {"Host: a\r\n", "host", "host: v\r\n"},
    };
    // The Host case has no status line, so a name must also be found at the very start of the
    // text.
    for (const auto& c : cases) {
        std::string header = c.header;
        AddHeaderLine(c.name, "v", true, false, header);
        EXPECT_EQ(header, c.expected) << c.name;
    }
}

TEST(HeaderMerge, LineBreaksInValuesAreDropped) {
    std::string header = "HTTP/1.1 302 Found\r\n";
    // Only CR and LF are taken out. The rest stays in the Location value, so it cannot become a
    // header line of its own.
    AddHeaderLine("Location", "/a\r\nSet-Cookie: evil=1", false, false, header);
    EXPECT_EQ(header, "HTTP/1.1 302 Found\r\nLocation: /aSet-Cookie: evil=1\r\n");
}

TEST(HeaderMerge, RequestModeFilters) {
    std::string source =
        "Host: example\r\nAccept-Encoding: gzip, deflate\r\nKeep-Alive: 300\r\nAuthorization: Basic x\r\n"
        "Cookie: a=1\r\nCookie: b=2\r\nAccept: */*\r\n\r\n";
    std::string header = "Accept: text/html\r\nCookie: z=0\r\n";
    // In request mode Accept is replaced in place by the source's value, while cookies are still
    // added one by one. Host is dropped here and in the second call; Accept-Encoding, Keep-Alive
    // and Authorization pass only with the flags of the second call.
    MergeHeaderBlock(source, header, true, false, true, true);
    EXPECT_EQ(header, "Accept: */*\r\nCookie: z=0\r\nCookie: a=1\r\nCookie: b=2\r\n");
    std::string kept;
    MergeHeaderBlock(source, kept, true, true, false, false);
    EXPECT_EQ(kept,
              "Accept-Encoding: gzip, deflate\r\nKeep-Alive: 300\r\nAuthorization: Basic x\r\nCookie: a=1\r\n"
              "Cookie: b=2\r\nAccept: */*\r\n");
}
