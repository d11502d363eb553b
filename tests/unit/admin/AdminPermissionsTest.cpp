/*
 * Exercises the store of administrator accounts and its password digests, both through the public
 * calls and through the settings file those calls leave behind. A test builds an AdminPermissions
 * on UsersFile(), changes accounts, and then asks the same object again, reads the file with Key()
 * or Read(), or constructs a second object to see what a load makes of it. Where particular stored
 * content is needed, Write() runs before the constructor so that the load sees it. Users returned
 * by FindUser act on the live store: a change through one shows in the other.
 */
#include <sys/stat.h>

#include <filesystem>

#include "AdminFixture.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminPasswords.h"
#include "engine/admin/AdminPermissions.h"

using namespace tellar;
using Strings = std::vector<std::string>;

namespace {

// Adds nothing to the fixture; the name of its own groups these tests in a suite apart from others
// built on AdminFixture.
class Admins : public AdminFixture {};

}  // namespace

TEST(AdminPasswords, DigestsVerifyAndNeverHoldTheClearText) {
    std::string stored = HashAdminPassword("s3cret pass");
    // rfind with position 0 can match only at the start, so a result of 0 is a prefix test.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$100000$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_NE(stored, HashAdminPassword("s3cret pass")) << "every digest has its own salt";
    EXPECT_TRUE(VerifyAdminPassword(stored, "s3cret pass"));
    EXPECT_FALSE(VerifyAdminPassword(stored, "S3cret pass"));
    EXPECT_FALSE(VerifyAdminPassword(stored, ""));
    EXPECT_EQ(HashAdminPassword(""), "");
    EXPECT_TRUE(VerifyAdminPassword("", ""));
    EXPECT_FALSE(VerifyAdminPassword("", "x"));
    // Stored values that are not well formed: no separators, letters where the number belongs, an
    // unknown scheme, and a part that is not hexadecimal. "plain" is also the password tried, so
    // the first case would pass if a stored value were ever compared as clear text.
    for (const char* broken : {"plain", "pbkdf2-sha256$x$00$00", "md5$1$00$00", "pbkdf2-sha256$1$zz$00"})
        EXPECT_FALSE(VerifyAdminPassword(broken, "plain")) << broken;
    // Unlike the salted digest, the memo of one password comes out the same each time, so two
    // memos can be compared directly.
    EXPECT_EQ(AdminPasswordMemo("a"), AdminPasswordMemo("a"));
    EXPECT_NE(AdminPasswordMemo("a"), AdminPasswordMemo("b"));
}

TEST_F(Admins, FirstStartHasOnlyRootWithTheEmptyPassword) {
    AdminPermissions admins(UsersFile());
    EXPECT_EQ(admins.GetUserNames(), Strings{"root"});
    EXPECT_TRUE(admins.CheckPassword("root", ""));
    EXPECT_TRUE(admins.IsSuperUser("ROOT", ""));
    EXPECT_FALSE(admins.CheckPassword("root", "x"));
}

TEST_F(Admins, NamesWithoutKeysLoadAsDelegatedWithTheirNameAsPassword) {
    // The file names two accounts and has no further keys for either, so the expectations below
    // show what a load fills in. ROOT comes back as root.
    Write("AdminServerUsers.ini", "[Admin Server]\r\nUsers=alice,ROOT\r\n");
    AdminPermissions admins(UsersFile());
    EXPECT_EQ(admins.GetUserNames(), (Strings{"alice", "root"}));
    auto alice = admins.FindUser("ALICE");
    ASSERT_TRUE(alice);
    EXPECT_FALSE(alice->IsSuper());
    EXPECT_TRUE(admins.CheckPassword("alice", "alice"));
    // Account names are matched without regard to case, passwords are not.
    EXPECT_FALSE(admins.CheckPassword("alice", "Alice"));
    // The limit an account gets when the file has no FTPUserLimit key for it.
    EXPECT_EQ(alice->GetFtpUserLimit(), 1);
    EXPECT_TRUE(admins.IsSuperUser("root", ""));
}

TEST_F(Admins, AddRemoveAndTheRootRules) {
    AdminPermissions admins(UsersFile());
    EXPECT_TRUE(admins.AddUser("alice", "pw"));
    // Alice and alice are the same account, so this is a duplicate, and the password given with it
    // is not taken over.
    EXPECT_FALSE(admins.AddUser("Alice", "other"));
    EXPECT_FALSE(admins.AddUser("carol", "")) << "a new account needs a password";
    EXPECT_FALSE(admins.RemoveUser("Root"));
    EXPECT_FALSE(admins.RemoveUser("nobody"));
    EXPECT_FALSE(admins.SetNameAndPassword("alice", "ROOT", "x")) << "nobody becomes root";
    EXPECT_FALSE(admins.SetNameAndPassword("root", "alice", "x")) << "root keeps its name";
    // A new name that differs from the old one only in letter case is no rename for root, so the
    // call succeeds and sets the password.
    EXPECT_TRUE(admins.SetNameAndPassword("root", "Root", "new"));
    EXPECT_TRUE(admins.IsSuperUser("root", "new"));
    EXPECT_FALSE(admins.CheckPassword("root", ""));
    // A reset makes the account's own name its password, the same state as an account loaded
    // without keys.
    EXPECT_TRUE(admins.ResetPassword("alice"));
    EXPECT_TRUE(admins.CheckPassword("alice", "alice"));
    EXPECT_TRUE(admins.RemoveUser("ALICE"));
    EXPECT_FALSE(admins.FindUser("alice"));
}

TEST_F(Admins, EveryChangeIsOnDiskWithDigestsOnlyAndRemovedKeysErased) {
    {
        AdminPermissions admins(UsersFile());
        ASSERT_TRUE(admins.AddUser("alice", "alice-pw"));
        ASSERT_TRUE(admins.AddUser("bob", "bob-pw"));
        admins.SetPaths("bob", {"/srv/ftp", "/srv/my files"});
        ASSERT_TRUE(admins.RemoveUser("alice"));
        // Not destroyed yet: the file already holds everything.
        const std::string text = Read("AdminServerUsers.ini");
        // Searching the whole text for the name covers the Users list as well as the keys that
        // begin with it, so a leftover alice-PasswordHash would fail here.
        EXPECT_EQ(text.find("alice"), std::string::npos) << text;
        EXPECT_EQ(text.find("bob-pw"), std::string::npos) << text;
        EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "Users"), "bob,root");
        // The path with a space is written in quotes and the other one bare; the second object
        // below has to get both back without quotes.
        EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "bob-Paths"), "/srv/ftp,\"/srv/my files\"");
        struct stat facts {};
        ASSERT_EQ(::stat(UsersFile().c_str(), &facts), 0);
        // The mask drops the file type bits from st_mode. 0600 leaves reading and writing to the
        // owner and nothing to group or others, because the file holds password digests.
        EXPECT_EQ(facts.st_mode & 0777, 0600u);
    }
    // The first object is gone by now, so whatever this one knows comes from the file.
    AdminPermissions again(UsersFile());
    EXPECT_EQ(again.GetUserNames(), (Strings{"bob", "root"}));
    EXPECT_TRUE(again.CheckPassword("bob", "bob-pw"));
    EXPECT_EQ(again.GetPaths("bob"), (Strings{"/srv/ftp", "/srv/my files"}));
}

TEST_F(Admins, SavingListsAccountsInReverseAndLoadingPutsRootLast) {
    {
        AdminPermissions admins(UsersFile());
        admins.AddUser("alice", "a");
        admins.AddUser("bob", "b");
        // Memory: root, alice, bob.
        EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "Users"), "bob,alice,root");
    }
    AdminPermissions again(UsersFile());
    // The load keeps the order of the file, so after a restart bob stands before alice although
    // alice was added first.
    EXPECT_EQ(again.GetUserNames(), (Strings{"bob", "alice", "root"}));
}

TEST_F(Admins, OldScrambledPasswordsAreTakenOverOnceAndErased) {
    // carol's password is stored in the older form, under carol-Password instead of
    // carol-PasswordHash.
    Write("AdminServerUsers.ini", "[Admin Server]\r\nUsers=carol,root\r\ncarol-Password=" +
                                      ScramblePassword("carol-secret") + "\r\ncarol-SuperUser=1\r\n");
    {
        AdminPermissions admins(UsersFile());
        EXPECT_TRUE(admins.IsSuperUser("carol", "carol-secret"));
    }
    // Key() answers "<missing>" for a key that is not in the file: the old entry has to be gone,
    // not merely joined by the digest.
    EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "carol-Password"), "<missing>");
    EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "carol-PasswordHash").rfind("pbkdf2-sha256$", 0), 0u);
    // This load finds the digest alone, so a successful login proves that the conversion kept the
    // password.
    AdminPermissions again(UsersFile());
    EXPECT_TRUE(again.CheckPassword("carol", "carol-secret"));
}

TEST_F(Admins, APasswordChangeForgetsTheRememberedLogin) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "one");
    EXPECT_TRUE(admins.CheckPassword("alice", "one"));
    // The repeat lets a remembered login come into use before the password changes.
    EXPECT_TRUE(admins.CheckPassword("alice", "one"));
    // The change goes through the user itself and not through AdminPermissions; the remembered
    // login has to be dropped on this path too.
    admins.FindUser("alice")->SetPassword("two");
    EXPECT_FALSE(admins.CheckPassword("alice", "one"));
    EXPECT_TRUE(admins.CheckPassword("alice", "two"));
}

TEST_F(Admins, OwnershipOfFtpAccounts) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    auto alice = admins.FindUser("alice");
    auto root = admins.FindUser("root");
    // No ownership has been recorded yet, and alice, a delegate, owns this pair all the same.
    EXPECT_TRUE(alice->OwnsFtpUser("all others", "Any"));
    EXPECT_FALSE(root->OwnsFtpUser("bob", "Main")) << "super owns only what is recorded";
    EXPECT_TRUE(admins.AddFtpUserOwnership("Bob", "Main", "alice"));
    EXPECT_FALSE(admins.AddFtpUserOwnership("BOB", "main", "alice"));
    // Both parts are folded to lower case and joined as server*account. Bob on Main and BOB on
    // main both give main*bob, which is why the second addition was refused.
    EXPECT_EQ(alice->GetFtpUsers(), Strings{"main*bob"});
    EXPECT_TRUE(alice->OwnsFtpUser("bob", "MAIN"));
    EXPECT_EQ(alice->GetFtpUsersOfServer("Main"), Strings{"bob"});
    EXPECT_FALSE(admins.AddFtpUserOwnership("x", "Main", "nobody"));
}

TEST_F(Admins, RemainingFtpUsersFromStoredCounts) {
    // Remaining is the limit plus one, less the stored count. With a limit of 3, no entry gives 3
    // + 1 - 0 = 4, main*1 gives 3, Main*4 gives 0, and Main*5 gives -1 instead of stopping at
    // zero. A count that is not a number, as in Main*x, is taken as 0 and gives 4.
    struct Case {
        const char* servers;
        int remaining;
    } cases[] = {{"", 4}, {"main*1", 3}, {"Main*4", 0}, {"Main*5", -1}, {"Main*x", 4}};
    for (const auto& c : cases) {
        Write("AdminServerUsers.ini", std::string("[Admin Server]\r\nUsers=alice\r\nalice-FTPUserLimit=3\r\n") +
                                          "alice-FTPServers=" + c.servers + "\r\n");
        AdminPermissions admins(UsersFile());
        EXPECT_EQ(admins.FindUser("alice")->GetRemainingFtpUsers("Main"), c.remaining) << c.servers;
    }
}

TEST_F(Admins, FtpUserCounting) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    auto alice = admins.FindUser("alice");
    alice->SetFtpUserLimit(3);
    // Counts go through the increment path.
    alice->SetFtpServers({"Main"});
    // A newly assigned server starts at 1, not 0. The remaining number therefore begins at the
    // limit itself, 3 + 1 - 1 = 3, and reaches 0 when the count is 4.
    EXPECT_EQ(alice->GetFtpServers(), Strings{"Main*1"});
    EXPECT_EQ(alice->GetRemainingFtpUsers("main"), 3);
    EXPECT_EQ(alice->IncrementFtpUserCount("MAIN"), 2);
    EXPECT_EQ(alice->IncrementFtpUserCount("Main"), 3);
    EXPECT_EQ(alice->IncrementFtpUserCount("Main"), 4);
    EXPECT_EQ(alice->GetRemainingFtpUsers("Main"), 0);
    EXPECT_EQ(alice->IncrementFtpUserCount("Main"), 5);
    EXPECT_EQ(alice->GetRemainingFtpUsers("Main"), -1);
    // A server without an entry counts as 0, so 3 + 1 - 0 = 4.
    EXPECT_EQ(alice->GetRemainingFtpUsers("Other"), 4);
    EXPECT_EQ(alice->IncrementFtpUserCount("Other"), 0) << "no entry, no change";
    // Names a server but no administrator; alice's count for it goes from 5 to 4.
    admins.DecrementFtpUserCountAll("main");
    EXPECT_EQ(alice->GetFtpServers(), Strings{"Main*4"});
    EXPECT_EQ(admins.FindUser("root")->GetRemainingFtpUsers("Main"), 1);
}

TEST_F(Admins, SettingAndResettingFtpServers) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    auto alice = admins.FindUser("alice");
    alice->SetFtpServers({"Main"});
    alice->IncrementFtpUserCount("Main");
    alice->IncrementFtpUserCount("Main");
    ASSERT_EQ(alice->GetFtpServers(), Strings{"Main*3"});
    // Main is already assigned and keeps its count of 3. The 7 given with Other is dropped, and
    // the new entry starts at 1.
    alice->SetFtpServers({"Main", "Other*7"});
    EXPECT_EQ(alice->GetFtpServers(), (Strings{"Main*3", "Other*1"}));
    alice->SetFtpServers({"Other"});
    EXPECT_EQ(alice->GetFtpServers(), Strings{"Other*1"});
    // Main was left out of the previous list, which discarded its count, so it starts at 1 again
    // and the two increments bring it to 3.
    alice->SetFtpServers({"Main"});
    alice->IncrementFtpUserCount("Main");
    alice->IncrementFtpUserCount("Main");
    admins.AddFtpUserOwnership("bob", "main", "alice");
    admins.AddFtpUserOwnership("ann", "other", "alice");
    alice->ResetFtpServer("Main");
    // A reset sets the count to 0, not to the 1 of a new assignment, and leaves the entry in lower
    // case. Ownership records for that server go with it, those for other servers stay.
    EXPECT_EQ(alice->GetFtpServers(), Strings{"main*0"});
    EXPECT_EQ(alice->GetFtpUsers(), Strings{"other*ann"});
}

TEST_F(Admins, ForgettingAnOwnedAccountAndSettingACount) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    auto alice = admins.FindUser("alice");
    alice->SetFtpServers({"Main"});
    admins.AddFtpUserOwnership("Bob", "Main", "alice");
    admins.AddFtpUserOwnership("bob", "other", "alice");
    EXPECT_TRUE(alice->RemoveFtpUser("BOB", "main"));
    // The result tells whether a record was removed, so the second attempt is false. The bob on
    // the other server is a record of its own and is not touched.
    EXPECT_FALSE(alice->RemoveFtpUser("bob", "main"));
    EXPECT_EQ(alice->GetFtpUsers(), Strings{"other*bob"});
    alice->SetFtpUserCount("MAIN", 4);
    EXPECT_EQ(alice->GetFtpServers(), Strings{"Main*4"});
    alice->SetFtpUserCount("Other", 2);
    EXPECT_EQ(alice->GetFtpServers(), Strings{"Main*4"}) << "no entry, no count";
}

TEST_F(Admins, AssignedServersAndDomains) {
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    // The web entries have the form server*domain. The last two arguments are the super flag and
    // the FTP user limit, read back below.
    admins.SetAdminSettings("alice", {"Main"}, {"Web*www.example.com", "Other"}, false, 5);
    EXPECT_TRUE(admins.HasFtpServer("alice", "MAIN"));
    EXPECT_FALSE(admins.HasFtpServer("alice", "Test"));
    EXPECT_TRUE(admins.HasHttpServer("alice", "web"));
    EXPECT_TRUE(admins.HasHttpServer("alice", "Other")) << "an entry without * is both parts";
    EXPECT_TRUE(admins.HasHttpDomain("alice", "WEB", "WWW.example.com"));
    EXPECT_FALSE(admins.HasHttpDomain("alice", "Web", "example.com"));
    EXPECT_FALSE(admins.HasFtpServer("nobody", "Main"));
    // The two lists are what can be chosen from, web entries first and FTP servers second. The
    // second comes back as allFtpServers, beside the servers alice really has.
    auto settings = admins.GetAdminSettings("alice", {"Web*www.example.com"}, {"Main", "Test"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ftpServers, Strings{"Main"});
    EXPECT_EQ(settings->ftpUserLimit, 5);
    EXPECT_FALSE(settings->super);
    EXPECT_EQ(settings->allFtpServers, (Strings{"Main", "Test"}));
    EXPECT_FALSE(admins.GetAdminSettings("nobody", {}, {}));
    admins.SetAdminSettings("root", {}, {}, false, 0);
    EXPECT_TRUE(admins.IsSuperUser("root", "")) << "root stays super";
}

TEST_F(Admins, PathsAreComparedCanonicallyByWholeComponents) {
    namespace fs = std::filesystem;
    fs::create_directories(home.Path("srv/ftp/a"));
    fs::create_directories(home.Path("srv/ftp2/x"));
    fs::create_directories(home.Path("outside"));
    // Two traps for a comparison of plain text: ftp2 begins with the same letters as ftp, and link
    // lies inside the allowed folder but leads out of it, which shows only once the link is
    // resolved.
    fs::create_symlink(home.Path("outside"), home.Path("srv/ftp/link"));
    AdminPermissions admins(UsersFile());
    admins.AddUser("alice", "a");
    admins.SetPaths("alice", {home.Path("srv/ftp")});
    // Besides the neighbour and the link, a path that does not exist is refused even below an
    // allowed folder.
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {home.Path("srv/ftp"), true},       {home.Path("srv/ftp/"), true},        {home.Path("srv/ftp/a"), true},
        {home.Path("srv/ftp2/x"), false},   {home.Path("srv/ftp/../ftp2"), false}, {home.Path("srv/ftp/link"), false},
        {home.Path("srv/ftp/missing"), false}, {home.Path("outside"), false},
    };
    for (const auto& c : cases) {
        // IsPathAllowed takes the path by reference and may rewrite it, so it works on a copy.
        std::string path = c.path;
        EXPECT_EQ(admins.IsPathAllowed("alice", path), c.allowed) << c.path;
    }
    std::string path = home.Path("srv/ftp/a/../a");
    ASSERT_TRUE(admins.IsPathAllowed("alice", path));
    // For a delegate, an allowed path is replaced by its canonical form with a slash at the end,
    // so srv/ftp/a/../a becomes srv/ftp/a/ below the real home folder.
    EXPECT_EQ(path, fs::canonical(home.Path("srv/ftp/a")).string() + "/");
    std::string rootPath = "/etc/../tmp";
    EXPECT_TRUE(admins.IsPathAllowed("root", rootPath));
    EXPECT_EQ(rootPath, "/etc/../tmp") << "a super administrator's path is left as it is";
    // An empty list of paths means no access, not unlimited access.
    admins.SetPaths("alice", {});
    path = home.Path("srv/ftp");
    EXPECT_FALSE(admins.IsPathAllowed("alice", path));
}
