/*
 * Checks how one folder entry is read from and written to its text form, and how a store keeps
 * such entries in one file per account. A line is eight letter places, a path and a star; parsing
 * fills an entry, and writing it back gives the same text. The later tests work in the fixture's
 * temporary folder: they load a store, change accounts or grants through it, then look at the
 * entries or the saved files. LoadAll comes first in each of them, and files that a test prepares
 * are written before it.
 */
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// One input line with the path and the letters that parsing has to yield from it.
struct LineCase {
    const char* line;
    const char* path;
    const char* flags;  // the letters that must be on, in "gplcmdri" order
};

class FtpPathLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FtpPathLineTest, ReadsFlagsAndPath) {
    const LineCase& c = GetParam();
    ftpPath entry;
    entry.FromLine(c.line);
    EXPECT_EQ(entry.GetPath(), c.path);
    std::string on;
    // The flag number doubles as the index into the letter string, so the enum order and
    // kFtpFlagLetters have to change together.
    for (int k = 0; k < 8; ++k)
        if (entry.GetFlag(static_cast<FtpFlag>(k))) on += kFtpFlagLetters[static_cast<size_t>(k)];
    EXPECT_EQ(on, c.flags);
}

// A letter counts only in its own place and in lower case: "G" leaves Get off, and "ilcgpmdr"
// turns nothing on because each letter stands in another's place. The path ends at the star, so
// "tail" is dropped, or at the end of the line when there is no star.
INSTANTIATE_TEST_SUITE_P(Lines, FtpPathLineTest,
                         ::testing::Values(LineCase{"g-lc---i/srv/pub/*", "/srv/pub/", "glci"},
                                           LineCase{"G-lc---i/srv/pub/*", "/srv/pub/", "lci"},
                                           LineCase{"gplcmdri/a b/*tail", "/a b/", "gplcmdri"},
                                           LineCase{"--------*", "", ""},
                                           LineCase{"gplcmdri", "", ""},
                                           LineCase{"xxxxxxxx/no/star", "/no/star", ""},
                                           LineCase{"ilcgpmdr/x/*", "/x/", ""}));

TEST(FtpPathTest, LineRoundTripKeepsPathAndLetters) {
    ftpPath entry;
    entry.SetPath("/srv/pub/");
    entry.SetFlag(FtpFlag::Get, true);
    entry.SetFlag(FtpFlag::List, true);
    entry.SetFlag(FtpFlag::CWD, true);
    entry.SetFlag(FtpFlag::Inherit, true);
    EXPECT_EQ(entry.ToLine(), "g-lc---i/srv/pub/*");
    ftpPath copy;
    copy.FromLine(entry.ToLine());
    EXPECT_EQ(copy.ToLine(), entry.ToLine());
}

// Keys match letter for letter, so "CWD" is known and "cwd" is not. Inherit is a flag of the entry
// but no right that can be asked for, hence it has no key.
TEST(FtpPathTest, RightKeysCompareWithCase) {
    EXPECT_EQ(FlagOfRightKey("CWD"), FtpFlag::CWD);
    EXPECT_EQ(FlagOfRightKey("mkDir"), FtpFlag::MkDir);
    EXPECT_FALSE(FlagOfRightKey("cwd"));
    EXPECT_FALSE(FlagOfRightKey("GET"));
    EXPECT_FALSE(FlagOfRightKey("inherit"));
}

class FolderFileTest : public AccountsTest {};

TEST_F(FolderFileTest, FileNamesFollowServerAndKind) {
    ftpPermissions defaults("default");  // any letter case counts as Default
    defaults.LoadAll();
    ASSERT_TRUE(defaults.AddUser(std::string("anna"), "pw", ""));
    ASSERT_TRUE(defaults.AddGroup("staff", ""));
    EXPECT_EQ(defaults.FindUser(std::string("anna"))->FolderFileName(), "user - anna.fcf");
    EXPECT_EQ(defaults.FindGroup("staff")->FolderFileName(), "group - staff.fcf");

    ftpPermissions web("Web1");
    web.LoadAll();
    ASSERT_TRUE(web.AddUser(std::string("anna"), "pw", ""));
    ASSERT_TRUE(web.AddGroup("staff", ""));
    EXPECT_EQ(web.FindUser(std::string("anna"))->FolderFileName(), "FTP - user - Web1 - anna.fcf");
    EXPECT_EQ(web.FindGroup("staff")->FolderFileName(), "FTP - group - Web1 - staff.fcf");
    web.SaveAll();
    EXPECT_TRUE(FileExists("FTP - Web1 - usersgroups.ini"));
    EXPECT_TRUE(FileExists("FTP - group - Web1 - staff.fcf"));
}

TEST_F(FolderFileTest, ReadingKeepsFileOrderAndLaterLineWins) {
    // The first line is the default home folder: it must stay first even
    // though "p" sorts after "g".
    WriteFile("user - anna.fcf",
              "p-l-----/srv/b/\r\n"
              "g-l-----/srv/a/*\r\n"
              "gplcmdri/srv/b*\r\n"
              "short\r\n"
              "--------*\r\n");
    WriteFile("usersgroups.ini", "[Usernames]\r\nUserCount=1\r\nUser0=anna\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    auto anna = store.FindUser(std::string("anna"));
    ASSERT_TRUE(anna);
    // Five lines leave two entries: "/srv/b/" and "/srv/b" name the same folder, while "short" and
    // the line without a path are skipped.
    ASSERT_EQ(anna->FolderCount(), 2u);
    EXPECT_EQ(anna->FolderAt(0)->ToLine(), "gplcmdri/srv/b*");
    EXPECT_EQ(anna->FolderAt(1)->ToLine(), "g-l-----/srv/a/*");
    // The home is the path of the first entry, spelled as the later line wrote it, without the
    // slash.
    EXPECT_EQ(store.GetHomeFolder("anna"), "/srv/b");
}

TEST_F(FolderFileTest, LookupAddsTrailingSlashAndRefusesTripleDots) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddGroup("g1", ""));
    store.GrantGet("g1", "/srv/pub");
    auto g1 = store.FindGroup("g1");
    std::string probe = "/srv/pub";
    // The lookup writes the added slash back into the caller's string, which is why a named
    // variable is passed here.
    auto found = g1->FindFolderEntry(probe);
    ASSERT_TRUE(found);
    EXPECT_EQ(probe, "/srv/pub/");
    EXPECT_EQ(found->GetPath(), "/srv/pub/");
    EXPECT_FALSE(g1->FindFolderEntry(std::string("/srv/PUB")));  // physical paths keep their case
    EXPECT_FALSE(g1->FindFolderEntry(std::string("/srv/pub/.../x")));
    EXPECT_TRUE(store.HasFolder("G1", "/srv/pub/"));

    // Removing names the entry exactly as stored.
    store.RemoveFolder("g1", "/srv/pub");
    // HasFolder adds the slash before it looks, so this still finds "/srv/pub/", which the removal
    // without a slash did not match.
    EXPECT_TRUE(store.HasFolder("g1", "/srv/pub"));
    store.RemoveFolder("g1", "/srv/pub/");
    EXPECT_FALSE(store.HasFolder("g1", "/srv/pub"));
}

TEST_F(FolderFileTest, AccountWithoutEntriesWritesEmptyFile) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddGroup("empty", ""));
    store.SaveAll();
    EXPECT_TRUE(FileExists("group - empty.fcf"));
    EXPECT_EQ(ReadFile("group - empty.fcf"), "");
}

TEST_F(FolderFileTest, UnwritableFolderFileEndsTheSaveWithAnError) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddGroup("staff", ""));
    // A folder in the way of the file makes the atomic replace fail.
    std::filesystem::create_directories(home.Path("group - staff.fcf/blocker"));
    // The folder in the way is not empty, so it cannot simply be replaced by the new file.
    EXPECT_THROW(store.SaveAll(), FtpAccountFileError);
    // The settings lock has to be released on the error path as well.
    EXPECT_TRUE(SettingsLockFree());
}

}  // namespace
