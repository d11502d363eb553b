// What a script's output becomes: the header block, split at the first
// empty line, its status and redirect, and the body behind it.
#include <gtest/gtest.h>

#include "engine/web/server/CgiRunner.h"

using namespace tellar;

namespace {

TEST(ScriptOutput, StatusAndLocationBeforeAnEmptyLine) {
    scriptOutput o = ParseScriptOutput("Status: 301 Moved\r\nLocation: /new\r\n\r\nbody text");
    EXPECT_TRUE(o.hasHeader);
    EXPECT_EQ(o.status, "301 Moved");
    EXPECT_EQ(o.location, "/new");
    EXPECT_EQ(o.body, "body text");
}

TEST(ScriptOutput, LineFeedsAloneEndTheBlockToo) {
    scriptOutput o = ParseScriptOutput("content-TYPE: text/html\nX-One: 1\n\n<p>hi</p>\n\nmore");
    EXPECT_EQ(o.contentType, "text/html");
    // The block used bare line feeds, yet kept lines are written back with CRLF. Content-Type is
    // missing here because it went into its own field.
    EXPECT_EQ(o.headerLines, "X-One: 1\r\n");
    // Only the first empty line splits the output; the second one stays in the body.
    EXPECT_EQ(o.body, "<p>hi</p>\n\nmore");
}

TEST(ScriptOutput, NamesAreMatchedWithoutRegardToCaseOrBlank) {
    scriptOutput o = ParseScriptOutput("LOCATION:http://example.test/\r\n\r\n");
    EXPECT_EQ(o.location, "http://example.test/");
    EXPECT_TRUE(o.body.empty());
}

TEST(ScriptOutput, WithoutAnEmptyLineEverythingIsTheBody) {
    scriptOutput o = ParseScriptOutput("Content-Type: text/plain\r\nno end");
    EXPECT_FALSE(o.hasHeader);
    // Even a line that looks like a header stays in the body, so output without a block is passed
    // on whole.
    EXPECT_EQ(o.body, "Content-Type: text/plain\r\nno end");
    EXPECT_TRUE(o.contentType.empty());
}

TEST(ScriptOutput, LinesTheEngineWritesItselfAreDropped) {
    scriptOutput o = ParseScriptOutput(
        "Content-Length: 99\r\nConnection: keep-alive\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nbad line\r\n\r\nx");
    // "bad line" has no colon and goes too, while both Set-Cookie lines stay, in their order.
    EXPECT_EQ(o.headerLines, "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n");
}

TEST(ScriptOutput, AnHttpFirstLineGivesTheStatus) {
    scriptOutput o = ParseScriptOutput("HTTP/1.1 404 Gone Away\r\nContent-Type: text/plain\r\n\r\nno");
    // The protocol token is cut off, and the rest of the line becomes the status.
    EXPECT_EQ(o.status, "404 Gone Away");
    EXPECT_EQ(o.contentType, "text/plain");
}

TEST(ScriptOutput, NoCarriageReturnSurvivesInsideALine) {
    scriptOutput o = ParseScriptOutput("X-A: one\rInjected: yes\n\n");
    // The lone carriage return is removed, so both parts join into one value instead of reaching
    // the client as two header lines.
    EXPECT_EQ(o.headerLines, "X-A: oneInjected: yes\r\n");
}

}  // namespace
