/*
 * Checks the protocol vocabulary and the messages built from it. PLTypeList holds the command
 * words, the field names and, for each side of the exchange, the fields that a word carries.
 * PLData takes a word and a side, copies that field layout and then accepts values for those
 * fields alone. Comma text, tested last, packs a list of strings into one value and splits it
 * again.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "platform/TextCase.h"

using namespace tellar;

// Names are folded to one case before they go into the set, so two entries that differ in case
// alone count as duplicates. Lookup ignores case, and such a pair would be ambiguous.
TEST(PLTypeList, HoldsEveryWordAndFieldOnce) {
    const auto& words = PLTypeList::CommandWords();
    const auto& fields = PLTypeList::FieldNames();
    // The counts are fixed, so adding or removing an entry means changing them here as well.
    EXPECT_EQ(words.size(), 180u);
    EXPECT_EQ(fields.size(), 166u);
    std::set<std::string> seen;
    for (const auto& w : words) EXPECT_TRUE(seen.insert(UpperAscii(w)).second) << w;
    seen.clear();
    for (const auto& f : fields) EXPECT_TRUE(seen.insert(LowerAscii(f)).second) << f;
    EXPECT_STREQ(PLTypeList::CHECK_CONNECTION, "CHECK_CONNECTION");
    EXPECT_STREQ(PLTypeList::IPStatusString, "IPStatusString");
    EXPECT_STREQ(PLTypeList::idleTimout, "idleTimout");
}

// A word may exist as a request, as a reply, as both or as neither. ERROR is a reply only, and a
// word without a type on one side gives an empty type there.
TEST(PLTypeList, SidesOfWords) {
    struct Case {
        const char* word;
        bool request;
        bool reply;
    } cases[] = {
        {"ERROR", false, true},           {"WARNING_TYPE", false, true},          {"CHECK_CONNECTION", true, true},
        {"SET_P2P_NETWORK_SETTINGS", false, false}, {"GET_ADMIN_USERS", true, true}, {"NO_SUCH_WORD", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!PLTypeList::FindRequestType(c.word).Empty(), c.request) << c.word;
        EXPECT_EQ(!PLTypeList::FindResponseType(c.word).Empty(), c.reply) << c.word;
    }
    EXPECT_EQ(PLTypeList::FindRequestType("GET_ADMIN_USERS").FieldNames(), std::vector<std::string>{"result"});
    EXPECT_EQ(PLTypeList::FindResponseType("GET_ADMIN_FOLDERS").FieldNames(),
              (std::vector<std::string>{"adminUsername", "adminFolders"}));
}

// The word is matched without regard to case and stored in its listed spelling. CHECK_CONNECTION
// is known but has no request fields, and reading a field that the message lacks gives the text
// "notFound", not an empty string.
TEST(PLData, LowerCaseWordTakesTheVocabularyForm) {
    PLData request("check_connection", true);
    EXPECT_EQ(request.Word(), "CHECK_CONNECTION");
    EXPECT_EQ(request.FieldCount(), 0u);
    EXPECT_EQ(request.GetValue(PLTypeList::serverName), "notFound");

    PLData unknown("NOT_A_WORD", true);
    EXPECT_EQ(unknown.Word(), "");
    EXPECT_EQ(unknown.FieldCount(), 0u);
    // A message with an unknown word has no fields, so the value is dropped without an error.
    unknown.SetValue("path", "x");
    EXPECT_EQ(unknown.GetValue("path"), "notFound");
}

// Fields can be reached by index, which makes their order part of the contract. A fresh field
// holds an empty text, unlike a missing one.
TEST(PLData, InitializeReplyHasEightEmptyFieldsInOrder) {
    PLData reply(PLTypeList::INITIALIZE, false);
    const std::vector<std::string> expected = {"ftpServerNameList", "httpServerNameList", "engineVersion",
                                               "adminServerIP",     "adminServerPort",    "adminSecureServerPort",
                                               "IPStatusString",    "adminIsSuper"};
    ASSERT_EQ(reply.FieldCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reply.FieldName(i), expected[i]);
        EXPECT_EQ(reply.ValueAt(i), "");
    }
}

TEST(PLData, FieldNamesIgnoreCaseAndUnknownFieldsChangeNothing) {
    PLData request(PLTypeList::GET_FOLDER_LIST, true);
    request.SetValue("PATH", "/srv");
    EXPECT_EQ(request.GetValue("path"), "/srv");
    // serverName is not a field of this request; setting it must neither add a field nor touch the
    // two checked below.
    request.SetValue("serverName", "x");
    EXPECT_EQ(request.ValueAt(0), "/srv");
    EXPECT_EQ(request.ValueAt(1), "");
}

TEST(PLData, BooleansReadOnlyTrueAsTrue) {
    PLData request(PLTypeList::GET_FOLDER_LIST, true);
    for (const char* v : {"true", "TRUE", "True"}) {
        request.SetValue(PLTypeList::selectFile, v);
        EXPECT_TRUE(request.GetBool(PLTypeList::selectFile)) << v;
    }
    // Any text other than "true" reads as false, even " true", because blanks are not trimmed
    // first.
    for (const char* v : {"yes", "1", "", "false", " true"}) {
        request.SetValue(PLTypeList::selectFile, v);
        EXPECT_FALSE(request.GetBool(PLTypeList::selectFile)) << v;
    }
    request.SetBool(PLTypeList::selectFile, false);
    EXPECT_EQ(request.GetValue(PLTypeList::selectFile), "false");
}

// An item with a blank, a comma or a quote is wrapped in quotes, and quotes inside it are doubled.
// Outside quotes a blank splits just as a comma does, so "a b,c" gives three items.
TEST(CommaText, QuotesAndSplits) {
    EXPECT_EQ(ToCommaText({"a b", "c"}), "\"a b\",c");
    EXPECT_EQ(FromCommaText("a b,c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(FromCommaText("\"a b\",c"), (std::vector<std::string>{"a b", "c"}));
    // A single empty item is written as a pair of quotes, which keeps it apart from an empty list.
    EXPECT_EQ(ToCommaText({""}), "\"\"");
    EXPECT_EQ(FromCommaText("\"\""), std::vector<std::string>{""});
    EXPECT_EQ(ToCommaText({"say \"hi\"", "x,y"}), "\"say \"\"hi\"\"\",\"x,y\"");
    EXPECT_EQ(FromCommaText("\"say \"\"hi\"\"\",\"x,y\""), (std::vector<std::string>{"say \"hi\"", "x,y"}));
    // A comma at the end announces one more item, which is empty.
    EXPECT_EQ(FromCommaText("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(FromCommaText(""), std::vector<std::string>{});
    std::vector<std::string> items = {"/srv/my files/", "tab\there", "plain"};
    EXPECT_EQ(FromCommaText(ToCommaText(items)), items);
}
