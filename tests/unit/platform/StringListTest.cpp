/*
 * These tests check a list of strings that can be turned into one line of comma text and back,
 * kept sorted without duplicates, or used as name=value pairs. Searches by item or name ignore
 * case, while stored items keep their spelling.
 */
#include <gtest/gtest.h>

#include "platform/StringList.h"

using tellar::StringList;

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
    StringList list({"plain", "with blank", "a,b", "say \"hi\"", ""});
    // Quotes inside an item are doubled, and the empty item is written as a pair of quotes so that
    // it survives the way back.
    EXPECT_EQ(list.CommaText(), "plain,\"with blank\",\"a,b\",\"say \"\"hi\"\"\",\"\"");
    StringList back;
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(back.Items(), list.Items());
}

TEST(StringList, CommaTextSplitsOnBlanksOutsideQuotesAndKeepsTrailingEmpty) {
    EXPECT_EQ(StringList::SplitCommaText("a b,c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(StringList::SplitCommaText("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(StringList::SplitCommaText("  "), std::vector<std::string>{});
    EXPECT_EQ(StringList::SplitCommaText("\"x, y\",z"), (std::vector<std::string>{"x, y", "z"}));
}

TEST(StringList, SortedListDropsDuplicatesIgnoringCase) {
    StringList list;
    list.SetSorted(true);
    list.Add("beta");
    list.Add("Alpha");
    // "ALPHA" equals the stored "Alpha", so nothing is added and the index of the existing item is
    // returned.
    EXPECT_EQ(list.Add("ALPHA"), 0u);
    list.Add("gamma");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(list.IndexOf("GAMMA"), 2);
    EXPECT_EQ(list.IndexOf("delta"), -1);
}

TEST(StringList, NameValueItemsAndText) {
    StringList list;
    // CR LF, LF and a lone CR each end a line, which gives three items and no empty one at the
    // end.
    list.SetText("a=1\r\nB=2\nc\r");
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Value("b"), "2");
    list.SetValue("A", "9");
    EXPECT_EQ(list[0], "A=9");
    // Setting an empty value removes the whole item, so "B" is missing from the text below.
    list.SetValue("b", "");
    EXPECT_EQ(list.Text(), "A=9\r\nc\r\n");
}
