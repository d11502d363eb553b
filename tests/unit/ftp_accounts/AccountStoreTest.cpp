// Loading, finding, adding and removing accounts, passwords and home folders.
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// Runs an ftpPermissions store through loading, account changes, home folders and saving, then
// checks the result through its getters or in the files of the test's program folder. Each test
// builds its own store and calls LoadAll before it touches accounts. Index files planted by hand
// are written before the load that reads them, and SaveAll comes before a check that an account's
// file exists. ForgetCachedSettings stands between two stores in one test so that the second does
// not work from settings cached for the first. The last test uses one store from two threads.
class AccountStoreTest : public AccountsTest {};

TEST_F(AccountStoreTest, MissingGroupIndexStillGivesAllOthers) {
    ftpPermissions store("Default");
    store.LoadAll();
    // CommaText puts quotes around an item that holds a blank, so the single group name appears
    // quoted here.
    EXPECT_EQ(store.GetGroupNames().CommaText(), "\"All Others\"");
    EXPECT_TRUE(store.GroupExists("all others"));
    EXPECT_TRUE(store.GetUserNames().Empty());
    EXPECT_TRUE(store.Loaded());
}

TEST_F(AccountStoreTest, MissingEmptyRepeatedAndUnsafeIndexNamesAreSkipped) {
    // UserCount=6 covers User0 to User5. User1 is missing, User2 is empty, User3 repeats anna in
    // another case and User4 holds path characters, which leaves anna and bob.
    WriteFile("usersgroups.ini",
              "[Usernames]\r\nUserCount=6\r\nUser0=anna\r\nUser2=\r\nUser3=ANNA\r\nUser4=../etc\r\nUser5=bob\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    EXPECT_EQ(store.GetUserNames().CommaText(), "anna,bob");
    EXPECT_EQ(store.Users().size(), 2u);
    // The empty User2 slot must not turn into an account that an empty login name could find.
    EXPECT_FALSE(store.FindUser(std::string("")));
}

TEST_F(AccountStoreTest, FirstRunGivesAnonymousItsRootFolder) {
    ftpPermissions store("Default");
    // The true argument asks for the anonymous account, which is made only while the store has no
    // users; NoFirstRunAccountWithoutTheFlagOrWithUsers covers both conditions.
    store.LoadAll(true);
    // The lookup goes by "ftp" although the account is called "anonymous"; both names lead to the
    // same user.
    auto anonymous = store.FindUser(std::string("ftp"));
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->GetAnonymous());
    EXPECT_EQ(anonymous->GetGroup(), "All Others");
    EXPECT_EQ(anonymous->GetPassword(), "");
    std::string root = home.Path("PLRoot/");
    EXPECT_TRUE(std::filesystem::is_directory(root));
    ASSERT_EQ(anonymous->FolderCount(), 1u);
    // A folder line is the rights characters, the path with its trailing slash, and a closing
    // star. A star inside a path would blur that end, and GrantGet takes no such path.
    EXPECT_EQ(anonymous->FolderAt(0)->ToLine(), "g-lc---i" + root + "*");
    EXPECT_EQ(store.GetHomeFolder("anonymous"), root);
    EXPECT_TRUE(store.CanGet("anonymous", root));
    EXPECT_FALSE(store.CanPut("anonymous", root));
}

TEST_F(AccountStoreTest, NoFirstRunAccountWithoutTheFlagOrWithUsers) {
    ftpPermissions store("Default");
    store.LoadAll(false);
    EXPECT_FALSE(store.FindUser(std::string("anonymous")));
    // This store stays in scope until the test ends, so it is saved and emptied before the index
    // is written by hand.
    store.SaveAndClear();

    WriteFile("usersgroups.ini", "[Usernames]\r\nUserCount=1\r\nUser0=anna\r\n");
    ForgetCachedSettings();
    ftpPermissions withUsers("Default");
    withUsers.LoadAll(true);
    EXPECT_FALSE(withUsers.FindUser(std::string("anonymous")));
}

TEST_F(AccountStoreTest, FtpIsAnonymousAndTheCallersTextIsRewritten) {
    ftpPermissions store("Default");
    store.LoadAll();
    std::string name = "FTP";
    // The name is passed as a variable because AddUser writes the stored name back into it: "FTP"
    // comes back as "anonymous".
    EXPECT_TRUE(store.AddUser(name, "ignored", ""));
    EXPECT_EQ(name, "anonymous");
    std::string again = "Anonymous";
    // "Anonymous" is the same account as the "FTP" added above, so it counts as a duplicate.
    EXPECT_FALSE(store.AddUser(again, "x", ""));
    auto user = store.FindUser(std::string("anonymous"));
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->GetAnonymous());
    // The anonymous account accepts a password that differs from the one given to AddUser.
    EXPECT_TRUE(store.CheckPassword(std::string("ftp"), "anything at all"));
}

// One login attempt and whether CheckPassword should accept it.
struct PasswordCase {
    const char* name;
    const char* password;
    bool accepted;
};

class CheckPasswordTest : public AccountsTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(CheckPasswordTest, OnlyUsersWithTheExactPasswordPass) {
    ftpPermissions store("Default");
    store.LoadAll();
    // The group has to exist before anna is added, because AddUser puts a user with an unknown
    // group into All Others instead of failing.
    ASSERT_TRUE(store.AddGroup("staff", "grouppw"));
    ASSERT_TRUE(store.AddUser(std::string("anna"), "Secret", "staff"));
    const PasswordCase& c = GetParam();
    EXPECT_EQ(store.CheckPassword(std::string(c.name), c.password), c.accepted);
}

// Names match ignoring case, passwords match exactly, including case and trailing blanks. A group
// is refused even with its own correct password, and an unknown name is refused with an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, CheckPasswordTest,
                         ::testing::Values(PasswordCase{"anna", "Secret", true}, PasswordCase{"ANNA", "Secret", true},
                                           PasswordCase{"anna", "secret", false},
                                           PasswordCase{"anna", "Secret ", false}, PasswordCase{"anna", "", false},
                                           PasswordCase{"staff", "grouppw", false},
                                           PasswordCase{"nobody", "", false}));

TEST_F(AccountStoreTest, GroupsAndUsers) {
    ftpPermissions store("Default");
    store.LoadAll();
    EXPECT_TRUE(store.AddGroup("staff", ""));
    EXPECT_FALSE(store.AddGroup("STAFF", ""));
    EXPECT_TRUE(store.AddUser(std::string("staff"), "pw", "staff"));  // a user may share a group's name
    EXPECT_TRUE(store.FindAccount(std::string("staff"))->IsGroup());  // the group is found first
    // An unknown group does not make AddUser fail; the user lands in All Others. SetUserGroup is
    // stricter and refuses an unknown group, leaving the user where it was.
    EXPECT_TRUE(store.AddUser(std::string("carl"), "pw", "no such group"));
    EXPECT_EQ(store.GetUserGroup(std::string("carl")), "All Others");
    // The text "0" is the answer for a user that does not exist, so it differs from a real group
    // name such as All Others.
    EXPECT_EQ(store.GetUserGroup(std::string("nobody")), "0");
    EXPECT_TRUE(store.SetUserGroup(std::string("carl"), "staff"));
    EXPECT_FALSE(store.SetUserGroup(std::string("carl"), "missing"));
    EXPECT_EQ(store.GetUserGroup(std::string("carl")), "staff");
    // Account names become part of file names such as "user - anna.fcf", so names with path
    // characters are refused for users and groups alike.
    EXPECT_FALSE(store.AddUser(std::string("a/b"), "pw", ""));
    EXPECT_FALSE(store.AddGroup("..", ""));
    EXPECT_FALSE(store.AddGroup("", ""));
    // The two groups are staff and the built-in All Others.
    EXPECT_EQ(store.GetGroupCount(), 2);
    // Pairs follow the order in which the users were added, one "user,group" line each, ended by
    // CR LF.
    EXPECT_EQ(store.GetUserGroupPairs().Text(), "staff,staff\r\ncarl,staff\r\n");
}

TEST_F(AccountStoreTest, UserGroupPairsQuoteNamesWithBlanks) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("john"), "pw", ""));
    EXPECT_EQ(store.GetUserGroupPairs()[0], "john,\"All Others\"");
}

TEST_F(AccountStoreTest, RemoveUserWithPurgeDeletesItsFiles) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", ""));
    store.GrantGet("anna", "/srv/x");
    store.SaveAll();
    ASSERT_TRUE(FileExists("user - anna.fcf"));
    // The name is given in another case than it was stored in. The file on disk is "user -
    // anna.fcf", so the purge has to go by the stored spelling where file names are
    // case-sensitive.
    store.RemoveUser(std::string("ANNA"), true);
    EXPECT_FALSE(store.FindUser(std::string("anna")));
    EXPECT_FALSE(FileExists("user - anna.fcf"));
    EXPECT_TRUE(store.GetUserNames().Empty());
    TMemIniFile ini(home.Path("usersgroups.ini"));
    // The section is already gone from the settings file without a further SaveAll.
    EXPECT_FALSE(ini.SectionExists("anna"));
}

TEST_F(AccountStoreTest, DeletedGroupTakesItsMembersAlong) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddGroup("G1", ""));
    ASSERT_TRUE(store.AddGroup("G2", ""));
    ASSERT_TRUE(store.AddUser(std::string("u1"), "pw", "G1"));
    // The group is given as "g1", yet u2 counts as a member of G1 and goes with it below.
    ASSERT_TRUE(store.AddUser(std::string("u2"), "pw", "g1"));
    ASSERT_TRUE(store.AddUser(std::string("u3"), "pw", "G2"));
    store.GrantGet("G1", "/srv/g1");
    store.SaveAll();
    ASSERT_TRUE(FileExists("group - G1.fcf"));
    ASSERT_TRUE(FileExists("group - G2.fcf"));

    // Deleting G1 takes u1 and u2 out of the store and removes the group's own file and section.
    // G2 and its member u3 stay.
    store.DeleteGroup("g1");
    EXPECT_FALSE(store.GroupExists("G1"));
    EXPECT_FALSE(FileExists("group - G1.fcf"));
    EXPECT_EQ(store.GetGroupNames().CommaText(), "\"All Others\",G2");
    EXPECT_EQ(store.GetUserNames().CommaText(), "u3");
    // The members can no longer log in; their own files stay on disk.
    EXPECT_FALSE(store.FindUser(std::string("u1")));
    EXPECT_FALSE(store.CheckPassword(std::string("u1"), "pw"));
    EXPECT_TRUE(FileExists("user - u1.fcf"));
    TMemIniFile ini(home.Path("usersgroups.ini"));
    EXPECT_FALSE(ini.SectionExists("G1"));
    // The member's section stays as well, unlike after RemoveUser with purge, which takes both the
    // section and the file.
    EXPECT_TRUE(ini.SectionExists("u1"));
}

TEST_F(AccountStoreTest, SecondLoadSavesFirstAndDoesNotDuplicateServerLists) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", ""));
    ASSERT_TRUE(store.AddIPEntry("10.0.0.1"));
    store.LoadAll();  // saves and clears, then reads everything again
    ASSERT_TRUE(store.FindUser(std::string("anna")));
    EXPECT_EQ(store.FindUser(std::string("anna"))->GetPassword(), "pw");
    StringList ips;
    store.GetIPList(ips);
    EXPECT_EQ(ips.CommaText(), "10.0.0.1");
    // The test adds no compression entries, so the four come from the store itself. A second load
    // that appended to the old list would give eight.
    EXPECT_EQ(store.CompressionEntries().Count(), 4u);
}

TEST_F(AccountStoreTest, HomeFolderRulesAndFallBack) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddGroup("staff", ""));
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", "staff"));
    // The first folder becomes the home while neither user nor group has one.
    store.GrantGet("anna", "/srv/a");
    store.GrantGet("anna", "/srv/b");
    // The path was granted without a trailing slash and is stored with one. The second grant does
    // not move the home, since the user has one by then.
    EXPECT_EQ(store.GetHomeFolder("anna"), "/srv/a/");
    EXPECT_TRUE(store.IsHomeFolder("anna", "/srv/a/"));
    // The comparison takes the text as given: without the trailing slash it is not the home
    // folder.
    EXPECT_FALSE(store.IsHomeFolder("anna", "/srv/a"));
    // The home of an unknown account reads as empty, so a plain text comparison would answer true
    // here.
    EXPECT_FALSE(store.IsHomeFolder("nobody", ""));
    // Removing the home folder moves the home to the first remaining one.
    store.RemoveFolder("anna", "/srv/a/");
    EXPECT_EQ(store.GetHomeFolder("anna"), "/srv/b/");
    store.RemoveFolder("anna", "/srv/b/");
    // This asks the account itself, because the store's GetHomeFolder falls back to the group and
    // could hide a home left behind on the user.
    EXPECT_EQ(store.FindUser(std::string("anna"))->GetHomeFolder(), "");
    // A user without its own home takes its group's.
    EXPECT_TRUE(store.SetHomeFolder("staff", "/srv/staff/"));
    EXPECT_EQ(store.GetHomeFolder("anna"), "/srv/staff/");
    // A user's home need not be one of its folders.
    EXPECT_TRUE(store.SetHomeFolder("anna", "/elsewhere/"));
    EXPECT_EQ(store.GetHomeFolder("anna"), "/elsewhere/");
    EXPECT_FALSE(store.SetHomeFolder("nobody", "/x/"));
    EXPECT_EQ(store.GetHomeFolder("nobody"), "");
}

TEST_F(AccountStoreTest, AllFoldersListEachPrefixOnce) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("a"), "pw", ""));
    ASSERT_TRUE(store.AddGroup("b", ""));
    ASSERT_TRUE(store.AddUser(std::string("c"), "pw", ""));
    store.GrantInherit("a", "/x");
    store.GrantGet("b", "/x");
    store.GrantInherit("c", "/x/");
    store.GrantGet("c", "/X");
    StringList all;
    store.GetAllFolders(all);
    // Four grants give three lines. The prefix is "i" where subfolders inherit and "-" where they
    // do not. The "/x" of a and the "/x/" of c become the same line "i/x/", while "/X/" stays
    // apart because paths keep their case.
    EXPECT_EQ(all.CommaText(), "-/X/,-/x/,i/x/");
}

TEST_F(AccountStoreTest, SessionHoldsAnAccountThatIsRemovedMeanwhile) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", ""));
    // The returned pointer shares ownership, so a session that holds it can go on reading the
    // account after the store has dropped it.
    auto held = store.FindUser(std::string("anna"));
    store.RemoveUser(std::string("anna"), true);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->GetName(), "anna");  // still a valid object
    EXPECT_FALSE(store.FindUser(std::string("anna")));
}

}  // namespace

namespace {

class StorableTextTest : public AccountsTest {};

// Names, passwords and paths are refused when their stored form would break the line or section
// layout of the files. What was accepted must read back unchanged through a second store.
TEST_F(StorableTextTest, TextsTheFilesCannotHoldAreRefused) {
    ftpPermissions store("Default");
    store.LoadAll();
    EXPECT_FALSE(store.AddUser(std::string("a]b"), "pw", ""));     // would end its section name
    EXPECT_FALSE(store.AddUser(std::string("tab\tname"), "pw", ""));
    EXPECT_FALSE(store.AddUser(std::string("eve"), "x\xf5y", ""));  // its stored form holds LF
    // Raw line breaks are allowed in a password, since what counts is the stored form and not the
    // text as typed.
    ASSERT_TRUE(store.AddUser(std::string("anna"), "line\r\nbreaks are fine", ""));
    EXPECT_FALSE(store.SetPassword("anna", "\xf2"));
    EXPECT_FALSE(store.SetPassword("nobody", "pw"));
    // A byte above 127 is accepted and has to survive saving and loading. The letter after the
    // escape must not be a hexadecimal digit, or the compiler would read it as part of the escape.
    EXPECT_TRUE(store.SetPassword("anna", "n\xe9w"));
    // The paths hold a star, lack the leading slash, are empty or contain a line break. The test
    // reads the refusal from the folder count, which has to stay at zero.
    for (const char* path : {"/srv/a*b", "srv/relative", "", "/srv/line\nbreak"}) {
        store.GrantGet("anna", path);
        EXPECT_EQ(store.GetFolders("anna").Count(), 0u) << path;
    }
    // Written as it stands, this text would begin a new section in the settings file.
    EXPECT_FALSE(store.SetHomeFolder("anna", "/srv/x\r\n[evil]"));
    store.SaveAll();
    ForgetCachedSettings();
    ftpPermissions again("Default");
    again.LoadAll();
    EXPECT_TRUE(again.CheckPassword(std::string("anna"), "n\xe9w"));
    EXPECT_EQ(again.GetUserNames().CommaText(), "anna");
}

TEST_F(StorableTextTest, ServerAndAdministrationThreadsShareTheStore) {
    ftpPermissions store("Default");
    store.LoadAll();
    std::string folder = MakeFolder("shared/sub");
    ASSERT_TRUE(store.AddGroup("staff", ""));
    ASSERT_TRUE(store.AddUser(std::string("anna"), "pw", "staff"));
    // Rights are given to the group on the parent folder only. anna reaches "shared/sub" through
    // her membership and the inherit right, so each CanGet walks from user to group and from
    // folder to parent.
    store.GrantGet("staff", home.Path("shared"));
    store.GrantInherit("staff", home.Path("shared"));
    std::atomic<bool> stop{false};
    std::atomic<int> allowed{0};
    // The lambda uses the locals by reference, so the thread must be joined before they go out of
    // scope. An ASSERT between here and the join would return early and destroy a joinable thread,
    // which ends the program.
    std::thread server([&] {
        while (!stop) {
            if (store.CanGet("anna", folder)) ++allowed;
            store.GetAliasList("anna");
            // A place is released only if it was reserved; otherwise the count checked at the end
            // would not come back to zero.
            if (store.ReserveConnection("anna", "10.0.0.1")) store.ReleaseConnection("anna", "10.0.0.1");
            store.CheckPassword(std::string("temp"), "pw");
            store.IsConnectionAllowed("10.0.0.1", "-", "-");
        }
    });
    for (int i = 0; i < 200; ++i) {
        store.AddUser(std::string("temp"), "pw", "staff");
        store.GrantList("temp", folder);
        store.SetMaxAccountConnections("anna", i % 3);
        // The right disappears for a moment in each round, so the server thread's CanGet may
        // answer either way. It is checked only after the join, when the last grant is in place.
        store.RevokeGet("staff", home.Path("shared"));
        store.GrantGet("staff", home.Path("shared"));
        store.AddIPEntry("10.0.0." + std::to_string(i % 50));
        store.RemoveUser(std::string("temp"), true);
        // Clears at rounds 0, 50, 100 and 150, so the address list shrinks to nothing while the
        // other thread may be reading it.
        if (i % 50 == 0) store.ClearIPList();
    }
    // The flag must be set before the join, or the server loop would never end.
    stop = true;
    server.join();
    EXPECT_TRUE(store.CanGet("anna", folder));
    EXPECT_FALSE(store.FindUser(std::string("temp")));
    EXPECT_EQ(store.FindUser(std::string("anna"))->GetAccountConnectionCount(), 0);
}

}  // namespace
