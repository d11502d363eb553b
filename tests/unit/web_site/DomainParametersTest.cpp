/*
 * Checks the tables that map file extensions to MIME types and compression levels. A row is text
 * of the form "words*value", with the words separated by blanks; a lookup goes through the rows
 * for the first whose words hold the extension and falls back to a fixed answer when none does.
 * The same matching serves both tables, and each test that needs them builds its own object, so no
 * state is shared.
 */
#include <gtest/gtest.h>

#include "engine/web/site/HttpDomainParameters.h"

using tellar::httpDomainParameters;
using tellar::StringList;

TEST(DomainParameters, ExtensionMatchesOnlyAsAWholeWord) {
    httpDomainParameters p;
    p.AddMIMERow("htm html shtml*text/html");
    for (const char* e : {"htm", "html", "shtml", "HTML"}) EXPECT_EQ(p.GetMIMEType(e), "text/html") << e;
    // "tml" sits inside "html" and "ht" begins "htm", so a plain substring search would accept
    // them.
    for (const char* e : {"tml", "htmlx", "ht", ""}) EXPECT_EQ(p.GetMIMEType(e), "application/octet-stream") << e;
}

TEST(DomainParameters, ExtensionListWordsAndBlanks) {
    using tellar::ExtensionListHolds;
    // An empty extension matches wherever the list has an empty word: an empty list, two blanks in
    // a row, or a blank at either end. "gif" alone has none. "gif j" crosses a blank and is
    // therefore no word of "gif jpg", although it is a substring.
    struct Case {
        const char* list;
        const char* extension;
        bool holds;
    } cases[] = {
        {"gif", "gif", true},     {"gif jpg", "JPG", true},  {"gif jpg png", "jpg", true}, {"gif jpg", "gi", false},
        {"gif jpg", "if", false}, {"gif jpg", "gif j", false}, {"", "", true},             {"gif", "", false},
        {"gif  jpg", "", true},   {" gif", "", true},        {"gif ", "", true},           {" gif ", "gif", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtensionListHolds(c.list, c.extension), c.holds) << c.list << "/" << c.extension;
}

TEST(DomainParameters, FirstRowWinsAndTheValueKeepsLaterStars) {
    httpDomainParameters p;
    p.AddMIMERow("jpg*image/jpeg");
    p.AddMIMERow("jpg jpe*image/pjpeg");
    // The row is split at its first star, giving the word "a" and the value "b*c".
    p.AddMIMERow("a*b*c");
    EXPECT_EQ(p.GetMIMEType("jpg"), "image/jpeg");
    EXPECT_EQ(p.GetMIMEType("jpe"), "image/pjpeg");
    EXPECT_EQ(p.GetMIMEType("a"), "b*c");
}

TEST(DomainParameters, RowsWithoutListOrStarNeverMatch) {
    httpDomainParameters p;
    p.AddMIMERow("*text/plain");
    p.AddMIMERow("txt text/plain");
    EXPECT_EQ(p.GetMIMEType("txt"), "application/octet-stream");
    StringList lists, types;
    p.GetMIMETypes(lists, types);
    // The row with an empty word list is still handed out, while the row without a star is left
    // out of both lists, which keeps them the same length.
    ASSERT_EQ(lists.Count(), 1u);
    EXPECT_EQ(lists[0], "");
    EXPECT_EQ(types[0], "text/plain");
}

TEST(DomainParameters, CompressionLevels) {
    httpDomainParameters p;
    p.AddCompressionRow("FOLDER*1");
    p.AddCompressionRow("html htm*3");
    EXPECT_EQ(p.GetCompressionLevel("folder"), "1");
    EXPECT_EQ(p.GetCompressionLevel("htm"), "3");
    // Without a matching row the level is the text "0".
    EXPECT_EQ(p.GetCompressionLevel("exe"), "0");
}

TEST(DomainParameters, SetTypesStopsAtTheShorterList) {
    httpDomainParameters p;
    p.AddMIMERow("old*x/old");
    // The new rows replace "old", and "d" has no partner among the types and is dropped: two rows
    // remain.
    p.SetMIMETypes(StringList({"a", "b c", "d"}), StringList({"t/a", "t/b"}));
    ASSERT_EQ(p.GetMIMERowCount(), 2u);
    EXPECT_EQ(p.GetMIMERow(1), "b c*t/b");
    EXPECT_EQ(p.GetMIMEType("c"), "t/b");
    p.SetCompressionTypes(StringList({"x"}), StringList({"2", "3"}));
    EXPECT_EQ(p.GetCompressionRowCount(), 1u);
}

TEST(DomainParameters, SizeLimitIsKeptIn64Bits) {
    httpDomainParameters p;
    // This is 2 to the power of 32; cut to 32 bits it would become 0.
    p.SetCompressionMaxSize(4294967296LL);
    EXPECT_EQ(p.GetCompressionMaxSize(), 4294967296LL);
}

TEST(DomainParameters, ListingLookIsHandedOutAsACopy) {
    httpDomainParameters p;
    tellar::HTMLPreferences look = p.GetHTMLPreferences();
    EXPECT_EQ(look.FontSize, 0);
    // Changing the copy must not reach the object until it is set back.
    look.Title = "Files";
    look.FontSize = 4;
    EXPECT_EQ(p.GetHTMLPreferences().Title, "");
    p.SetHTMLPreferences(look);
    EXPECT_EQ(p.GetHTMLPreferences(), look);
}

TEST(DomainParameters, LookupsFollowEveryChangeOfTheTables) {
    httpDomainParameters p;
    p.AddMIMERow("txt*text/plain");
    p.AddCompressionRow("txt*6");
    // Looking up before the tables change matters: an answer remembered from here would show below
    // as a stale one.
    EXPECT_EQ(p.GetMIMEType("TXT"), "text/plain");
    EXPECT_EQ(p.GetCompressionLevel("txt"), "6");
    p.AddMIMERow("gif*image/gif");
    p.AddMIMERow("txt*text/other");  // a later row never wins
    EXPECT_EQ(p.GetMIMEType("gif"), "image/gif");
    EXPECT_EQ(p.GetMIMEType("txt"), "text/plain");
    StringList lists, values;
    lists.Add("htm html");
    values.Add("text/html");
    // Setting replaces the whole table, so "txt" loses its type although nothing removed it by
    // name.
    p.SetMIMETypes(lists, values);
    EXPECT_EQ(p.GetMIMEType("txt"), "application/octet-stream");
    EXPECT_EQ(p.GetMIMEType("html"), "text/html");
    values.Clear();
    values.Add("9");
    p.SetCompressionTypes(lists, values);
    EXPECT_EQ(p.GetCompressionLevel("txt"), "0");
    EXPECT_EQ(p.GetCompressionLevel("HTM"), "9");
}
