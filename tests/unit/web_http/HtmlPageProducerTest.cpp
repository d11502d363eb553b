/*
 * Fills HTML templates from memory and from files and compares the resulting text. Plain tags take
 * their values from an index of names, while a TABLE_ROWS block asks a callback for one row of
 * data after another until it clears its "more" flag. Problems with files or tags are reported
 * inside the page text itself. The tag prefix is shared state that outlives a call, so a test that
 * changes it has to put it back.
 */
#include "engine/web/http/HtmlPageProducer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"

using namespace tellar;

namespace {

TEST(HtmlPageProducer, FillsTagsAndRepeatsRowBlocks) {
    TStringIndex index;
    index.Add("title", "Logs");
    const std::string page =
        "<h1><#TITLE></h1><#missing>"
        "<#TABLE_ROWS lines ><li><#N>:<#TEXT></li></#TABLE_ROWS>!";
    std::vector<std::string> tables;
    // Rows count from 1 and the table name arrives in upper case. Clearing "more" drops the
    // current row, so two rows of output take three calls.
    auto rows = [&](const std::string& table, int row, TStringIndex& data, bool& more, void*) {
        tables.push_back(table);
        if (row > 2) {
            more = false;
            return;
        }
        data.Add("n", std::to_string(row));
        data.Add("text", row == 1 ? "one" : "two");
    };
    std::string out;
    ASSERT_TRUE(HtmlPageProducerFromMemory(page, index, out, nullptr, rows));
    // The unknown tag vanishes, and a line end is added after the page.
    EXPECT_EQ(out, "<h1>Logs</h1><li>1:one</li><li>2:two</li>!\r\n");
    EXPECT_EQ(tables, (std::vector<std::string>{"LINES", "LINES", "LINES"}));
    std::string empty;
    EXPECT_FALSE(HtmlPageProducerFromMemory("", index, empty, nullptr, rows));
}

TEST(HtmlPageProducer, NestedBlocksAndTheOtherClosingForm) {
    const std::string page = "<#TABLE_ROWS outer>[<#TABLE_ROWS inner>i</#TABLE_ROWS><#V>]<#/TABLE_ROWS>";
    auto rows = [](const std::string& table, int row, TStringIndex& data, bool& more, void*) {
        more = row <= (table == "OUTER" ? 2 : 1);
        data.Add("v", table + std::to_string(row));
    };
    std::string out;
    HtmlPageProducerFromMemory(page, TStringIndex(), out, nullptr, rows);
    // The inner block starts again for each outer row. Its "v" does not leak out: the tag after it
    // still shows OUTER1, not INNER1.
    EXPECT_EQ(out, "[iOUTER1][iOUTER2]\r\n");
}

TEST(HtmlPageProducer, OddTagsAndMissingFilesGiveAPageThatSaysSo) {
    TempFolder folder;
    std::ofstream(folder.Path("t.html")) << "Hello <#WHO>";
    std::string out;
    // The list alternates names and values, which is why a lone "who" below is an error.
    HtmlPageProducer(folder.Path("t.html"), {"who", "you"}, out, nullptr, nullptr);
    EXPECT_EQ(out, "Hello you\r\n");
    out.clear();
    HtmlPageProducer(folder.Path("t.html"), {"who"}, out, nullptr, nullptr);
    EXPECT_NE(out.find("Odd number of tags for substition in '"), std::string::npos);
    out.clear();
    HtmlPageProducer(folder.Path("none.html"), {}, out, nullptr, nullptr);
    EXPECT_NE(out.find("Unable to open '" + folder.Path("none.html") + "'<BR>"), std::string::npos);
}

TEST(HtmlPageProducer, ThePrefixCanBeChanged) {
    const std::string previous = HtmlPageProducerSetTagPrefix("$");
    EXPECT_EQ(previous, "#");
    TStringIndex index;
    index.Add("a", "x");
    std::string out;
    HtmlPageProducerFromMemory("<$A><#A>", index, out, nullptr, nullptr);
    EXPECT_EQ(out, "x<#A>\r\n");
    // Without this, later tests in the same process would find their "#" tags left as plain text.
    HtmlPageProducerSetTagPrefix(previous);
}

}  // namespace
