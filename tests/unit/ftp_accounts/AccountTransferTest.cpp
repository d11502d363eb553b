// Import and export of a group's users as name-and-password lines.
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/TextCase.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// Moves a group's users out to text and back in through ExportGroupUsers and ImportUsers. An
// import makes the group match the text: listed members are kept or updated, new names are added
// and unlisted ones are removed, unless the caller's callback keeps them. If one line is refused,
// nothing changes and the error names that line. The tests start from a loaded store with the
// empty groups staff and other, and NamesOf shows the members with their passwords for comparison.
class AccountTransferTest : public AccountsTest {
protected:
    // The store member is constructed before SetUp runs, so it is loaded here, after the base
    // class has done its own set-up. A failed ASSERT in SetUp also keeps the test body from
    // running.
    void SetUp() override {
        AccountsTest::SetUp();
        store.LoadAll();
        ASSERT_TRUE(store.AddGroup("staff", ""));
        ASSERT_TRUE(store.AddGroup("other", ""));
    }
    // Goes through the users in store order, picks the group ignoring case, and joins
    // "name:password" items as comma text. An item with a blank gets quotes, as in "anna:two
    // words".
    std::string NamesOf(const std::string& group) {
        StringList names;
        for (const auto& user : store.Users())
            if (SameText(user->GetGroup(), group)) names.Add(user->GetName() + ":" + user->GetPassword());
        return names.CommaText();
    }
    ftpPermissions store{"Default"};
};

TEST_F(AccountTransferTest, ExportOfEmptyGroupIsEmpty) { EXPECT_EQ(store.ExportGroupUsers("staff"), ""); }

TEST_F(AccountTransferTest, ExportThenImportReproducesTheUsers) {
    ASSERT_TRUE(store.AddUser(std::string("anna"), "two words", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("bob"), "b", "STAFF"));
    ASSERT_TRUE(store.AddUser(std::string("carl"), "c", "other"));
    std::string text = store.ExportGroupUsers("Staff");
    // A line is the name, one blank, the password and CR LF. Only the first blank separates, so a
    // password may contain blanks itself.
    EXPECT_EQ(text, "anna two words\r\nbob b\r\n");
    std::string error;
    ASSERT_TRUE(store.ImportUsers(text, "staff", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(NamesOf("staff"), "\"anna:two words\",bob:b");
    EXPECT_EQ(NamesOf("other"), "carl:c");
}

TEST_F(AccountTransferTest, ImportReplacesGroupUsersAndTakesAnyLineEnd) {
    ASSERT_TRUE(store.AddUser(std::string("old"), "o", "staff"));
    std::string error;
    // The text mixes LF, CR LF and a lone CR, which also leaves an empty line before bob, and the
    // last line has no end. The result is three users: alice, anonymous (given as "ftp") and bob.
    ASSERT_TRUE(store.ImportUsers("alice two words\nftp guest\r\n\rbob pw", "staff", error)) << error;
    EXPECT_FALSE(store.FindUser(std::string("old")));
    EXPECT_EQ(store.FindUser(std::string("alice"))->GetPassword(), "two words");
    EXPECT_TRUE(store.FindUser(std::string("anonymous")));
    EXPECT_EQ(store.GetUserGroup(std::string("anonymous")), "staff");
    EXPECT_EQ(store.FindUser(std::string("bob"))->GetPassword(), "pw");
    EXPECT_TRUE(store.CheckPassword(std::string("alice"), "two words"));
}

// An import text and the exact message it must be refused with.
struct RefusedCase {
    const char* text;
    const char* error;
};

class RefusedImportTest : public AccountTransferTest, public ::testing::WithParamInterface<RefusedCase> {};

// Most rows put the valid line "first pw" ahead of the bad one. If lines were applied while being
// read, the user first would exist afterwards, so the whole text has to be checked before the
// store is touched.
TEST_P(RefusedImportTest, ChangesNothing) {
    ASSERT_TRUE(store.AddUser(std::string("keep"), "k", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("carl"), "c", "other"));
    std::string error;
    EXPECT_FALSE(store.ImportUsers(GetParam().text, "staff", error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(NamesOf("staff"), "keep:k");
    EXPECT_FALSE(store.FindUser(std::string("first")));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedImportTest,
    ::testing::Values(
        RefusedCase{"my.user pw", "Username cannot include \"-*/. (space)\". Error in line: 1"},
        RefusedCase{"first pw\r\nx-y pw", "Username cannot include \"-*/. (space)\". Error in line: 2"},
        RefusedCase{"first pw\r\na*b pw", "Username cannot include \"-*/. (space)\". Error in line: 2"},
        RefusedCase{"first pw\r\na/b pw", "Username cannot include \"-*/. (space)\". Error in line: 2"},
        RefusedCase{"first pw\r\na\\b pw", "Username cannot include \"-*/. (space)\". Error in line: 2"},
        RefusedCase{"first pw\r\nbob", "Password missing for user \"bob\". Error in line: 2"},
        RefusedCase{"first pw\r\nbob ", "Password missing for user \"bob\". Error in line: 2"},
        RefusedCase{"first pw\r\n\r\nCARL pw", "Username \"CARL\" already exists in another group! Error in line: 3"},
        RefusedCase{"first pw\r\nfirst again", "Username \"first\" already exists in another group! Error in line: 2"}));

TEST_F(AccountTransferTest, AnonymousNeedsNoPasswordInTheText) {
    ASSERT_TRUE(store.AddUser(std::string("ftp"), "", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", "staff"));
    std::string text = store.ExportGroupUsers("staff");
    // With an empty password the line ends in a blank. For an ordinary user such a line is
    // refused, but anonymous has to pass so that an export can be imported again.
    EXPECT_EQ(text, "anonymous \r\nanna pw\r\n");
    std::string error;
    ASSERT_TRUE(store.ImportUsers(text, "staff", error)) << error;
    ASSERT_TRUE(store.FindUser(std::string("anonymous")));
    EXPECT_TRUE(store.CheckPassword(std::string("ftp"), "guest@example.org"));
    EXPECT_TRUE(store.ImportUsers("FTP", "staff", error)) << error;
}

TEST_F(AccountTransferTest, ImportKeepsListedMembersWithTheirSettings) {
    ASSERT_TRUE(store.AddUser(std::string("anna"), "a", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("bob"), "b", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("gone"), "g", "staff"));
    store.GrantGet("anna", "/srv/anna");
    store.SetMaximumQuota("bob", 7);
    auto anna = store.FindUser(std::string("anna"));
    std::string error;
    // anna's line keeps her password, bob's sets a new one, carl is new.
    ASSERT_TRUE(store.ImportUsers("anna\r\nbob fresh\r\ncarl c\r\n", "staff", error)) << error;
    // Compares the pointers: anna must be the same object, not a new account of that name, which
    // is how her folder and bob's quota survive.
    EXPECT_EQ(store.FindUser(std::string("anna")), anna);
    EXPECT_TRUE(store.HasFolder("anna", "/srv/anna/"));
    EXPECT_EQ(store.GetMaximumQuota("bob"), 7);
    // Kept members stay in their places and the new user comes after them.
    EXPECT_EQ(NamesOf("staff"), "anna:a,bob:fresh,carl:c");
    EXPECT_FALSE(store.FindUser(std::string("gone")));
}

TEST_F(AccountTransferTest, ExportedTextImportedAgainChangesNothing) {
    ASSERT_TRUE(store.AddUser(std::string("anna"), "two words", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("bob"), "b", "staff"));
    const std::string text = store.ExportGroupUsers("staff");
    auto bob = store.FindUser(std::string("bob"));
    std::string error;
    ASSERT_TRUE(store.ImportUsers(text, "staff", error)) << error;
    EXPECT_EQ(store.ExportGroupUsers("staff"), text);
    // The same object again, so importing an unchanged line does not rebuild the account.
    EXPECT_EQ(store.FindUser(std::string("bob")), bob);
}

TEST_F(AccountTransferTest, UnlistedMembersTheCallerKeepsStay) {
    ASSERT_TRUE(store.AddUser(std::string("mine"), "m", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("theirs"), "t", "staff"));
    std::string error;
    // The callback is asked about members missing from the text, and true means keep. theirs
    // stays, mine is removed.
    ASSERT_TRUE(store.ImportUsers("new n", "staff", error,
                                  [](const std::string& name) { return name == "theirs"; }))
        << error;
    EXPECT_EQ(NamesOf("staff"), "theirs:t,new:n");
}

TEST_F(AccountTransferTest, NameOfAGroupIsRefused) {
    std::string error;
    EXPECT_FALSE(store.ImportUsers("x pw\r\nOTHER pw", "staff", error));
    EXPECT_EQ(error, "Username \"OTHER\" already exists in another group! Error in line: 2");
    EXPECT_FALSE(store.FindUser(std::string("x")));
}

TEST_F(AccountTransferTest, ImportIntoMissingGroupIsRefused) {
    std::string error;
    EXPECT_FALSE(store.ImportUsers("a b", "nosuch", error));
    // Only the presence of a message is checked, not its wording.
    EXPECT_NE(error, "");
    EXPECT_FALSE(store.FindUser(std::string("a")));
}

TEST_F(AccountTransferTest, EmptyImportEmptiesTheGroup) {
    ASSERT_TRUE(store.AddUser(std::string("old"), "o", "staff"));
    std::string error;
    // An empty text is a valid list of no users, so the import succeeds and removes old.
    EXPECT_TRUE(store.ImportUsers("", "staff", error));
    EXPECT_FALSE(store.FindUser(std::string("old")));
    EXPECT_TRUE(store.GetUserNames().Empty());
}

TEST_F(AccountTransferTest, RemoveGroupUsersPurges) {
    ASSERT_TRUE(store.AddUser(std::string("old"), "o", "staff"));
    ASSERT_TRUE(store.AddUser(std::string("stay"), "s", "other"));
    store.SaveAll();
    ASSERT_TRUE(FileExists("user - old.fcf"));
    // The group is matched ignoring case, and the user's file goes too, as with a purging
    // RemoveUser.
    store.RemoveGroupUsers("STAFF");
    EXPECT_FALSE(FileExists("user - old.fcf"));
    EXPECT_EQ(store.GetUserNames().CommaText(), "stay");
}

}  // namespace
