/*
 * Checks what an administrator's view of the server is fed with: the table of online users, the
 * masking of passwords in command lines and the screen log. The table is keyed by peer address and
 * port and returns its rows as comma text. The log keeps stamped lines, and a reader passes the
 * last stamp it saw to Since to get only what came later.
 */
#include <gtest/gtest.h>

#include "common/LogHelpers.h"
#include "engine/ftp/server/ActionsData.h"
#include "platform/StringList.h"

using namespace tellar;

namespace {

// Builds a row with fixed values for all that the tests do not vary; the caller owns it until it
// is moved into Update.
std::unique_ptr<actionsData> Row(const std::string& address, const std::string& port, const std::string& user,
                                 bool tls = false) {
    auto row = std::make_unique<actionsData>();
    row->User = user;
    row->Group = "All Others";
    row->PeerAddress = address;
    row->PeerPort = port;
    row->Country = "-";
    row->LastCommand = "LIST";
    row->Folder = "\\pub\\";
    row->ActivityCode = 4;
    row->Progress = "0Bytes/?";
    row->Tls = tls;
    return row;
}

// Text is comma text on two levels: the outer split gives the rows, and each row is split again
// into its columns.
std::vector<std::vector<std::string>> Rows(const OnlineUsersTable& table) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& row : StringList::SplitCommaText(table.Text())) rows.push_back(StringList::SplitCommaText(row));
    return rows;
}

}  // namespace

TEST(OnlineUsers, RowsHoldNineColumnsInOrder) {
    OnlineUsersTable table;
    table.Update(Row("127.0.0.1", "40000", "anna", true));
    auto rows = Rows(table);
    ASSERT_EQ(rows.size(), 1u);
    // Tls has no column of its own but shows as " SSL" after the user name. The folder comes
    // before the last command.
    std::vector<std::string> expected = {"127.0.0.1", "40000", "anna SSL", "All Others", "-",
                                         "\\pub\\",  "LIST",  "4",        "0Bytes/?"};
    EXPECT_EQ(rows[0], expected);
}

TEST(OnlineUsers, SameAddressAndPortReplacesTheRow) {
    OnlineUsersTable table;
    table.Update(Row("10.0.0.1", "5000", "first"));
    table.Update(Row("10.0.0.1", "5001", "other port"));
    table.Update(Row("10.0.0.1", "5000", "second"));
    auto rows = Rows(table);
    ASSERT_EQ(rows.size(), 2u);
    // The replaced row keeps its place, so "second" stands first although it was added last.
    EXPECT_EQ(rows[0][2], "second");
    EXPECT_EQ(rows[1][2], "other port");
    table.Clear();
    EXPECT_EQ(table.Text(), "");
}

TEST(OnlineUsers, NotLoggedInWithTls) {
    OnlineUsersTable table;
    auto row = Row("10.0.0.1", "5000", "<NOT LOGGED IN>", true);
    row->Group = "<NOT LOGGED IN>";
    table.Update(std::move(row));
    auto rows = Rows(table);
    EXPECT_EQ(rows[0][2], "<NOT LOGGED IN> SSL");
    EXPECT_EQ(rows[0][3], "<NOT LOGGED IN>");
}

TEST(MaskedCommandLine, HidesPasswords) {
    EXPECT_EQ(MaskedCommandLine("PASS secret"), "PASS ********");
    EXPECT_EQ(MaskedCommandLine("CHPWD newsecret"), "CHPWD ********");
    EXPECT_EQ(MaskedCommandLine("pass x y"), "pass ********");
    // The keyword must match as a whole and stand first, so PASSX and a PASS among the parameters
    // stay readable.
    EXPECT_EQ(MaskedCommandLine("PASSX a"), "PASSX a");
    EXPECT_EQ(MaskedCommandLine("RETR PASS file"), "RETR PASS file");
    EXPECT_EQ(MaskedCommandLine("PASS"), "PASS");
}

TEST(ScreenLog, KeepsNothingWhileOff) {
    ScreenLogBuffer log;
    log.Add("line", false);
    EXPECT_EQ(log.Count(), 0u);
    log.Add("line", true);
    // The flag counts for reading too: with false, Since gives nothing although a line is held.
    EXPECT_EQ(log.Since(0, false), "");
    EXPECT_NE(log.Since(0, true), "");
}

TEST(ScreenLog, HoldsAtMost2001Lines) {
    ScreenLogBuffer log;
    for (int i = 0; i < 2001; ++i) log.Add("line " + std::to_string(i), true);
    EXPECT_EQ(log.Count(), 2001u);
    log.Add("newest", true);
    EXPECT_EQ(log.Count(), 2001u);
    std::vector<std::string> lines = log.Lines();
    // A held line is its stamp, a "*" and the text, so the text starts after the first "*".
    EXPECT_EQ(lines.front().substr(lines.front().find('*') + 1), "line 1");
    EXPECT_EQ(lines.back().substr(lines.back().find('*') + 1), "newest");
}

TEST(ScreenLog, SinceGivesTheNewerTextsWithoutStamps) {
    ScreenLogBuffer log;
    log.Add("first", true);
    log.Add("a*b", true);
    std::vector<std::string> all = StringList::SplitCommaText(log.Since(0, true));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "first");
    EXPECT_EQ(all[1], "a*b");  // only the stamp's "*" is cut

    // Since leaves out the line whose stamp it is given, so two lines added right after each other
    // need different, rising stamps; with equal ones "a*b" would be missed here.
    int64_t firstStamp = StampOfLine(log.Lines()[0]);
    std::vector<std::string> newer = StringList::SplitCommaText(log.Since(firstStamp, true));
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0], "a*b");

    int64_t lastStamp = StampOfLine(log.Lines()[1]);
    EXPECT_EQ(log.Since(lastStamp, true), "");
    log.Clear();
    EXPECT_EQ(log.Since(0, true), "");
}
