// The rights walk against a real folder tree, symlinks included, the group
// fall-back, grants and revokes, and the alias table.
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// The tree has ftp, holding a, which holds b and a file, with other beside ftp. User u is a member
// of staff, and neither has an entry at first, so a test sees only the grants it makes itself.
// Real folders are needed because the walk follows links on disk.
class FolderRightsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        ftp = MakeFolder("tree/ftp");
        a = MakeFolder("tree/ftp/a");
        b = MakeFolder("tree/ftp/a/b");
        other = MakeFolder("tree/other");
        WriteFile("tree/ftp/a/file.txt", "data");
        namespace fs = std::filesystem;
        fs::create_directory_symlink(other, home.Path("tree/ftp/out"));   // leads out of the grant
        fs::create_directory_symlink(b, home.Path("tree/ftp/in"));        // stays inside
        fs::create_directory_symlink(a, home.Path("tree/other/toA"));     // from outside into the grant
        // Lies outside ftp and is itself the target of a grant in GrantedLinkNamesItsTarget.
        fs::create_directory_symlink(other, home.Path("tree/linkToOther"));
        store.LoadAll();
        // The group is added first because the user is created as its member.
        ASSERT_TRUE(store.AddGroup("staff", ""));
        ASSERT_TRUE(store.AddUser(std::string("u"), "pw", "staff"));
    }

    // Turns letters into flags by their place in kFtpFlagLetters: "gi" finds 0 and 7, so Get and
    // Inherit are granted. Each call adds to the entry and takes nothing away, so letters left out
    // are not revoked. A failed assertion here leaves only this helper, not the calling test.
    void GiveU(const std::string& path, const std::string& letters) {
        for (char c : letters) {
            size_t k = kFtpFlagLetters.find(c);
            ASSERT_NE(k, std::string_view::npos);
            store.Grant("u", path, static_cast<FtpFlag>(k));
        }
    }

    // Built before SetUp runs, so loading is left to SetUp, once the base fixture has done its
    // part.
    ftpPermissions store{"Default"};
    std::string ftp, a, b, other;
};

struct WalkCase {
    const char* path;  // under the tree
    const char* key;
    bool allowed;
};

// Takes WithParamInterface instead of TestWithParam, since the fixture already brings in
// ::testing::Test and a second copy of that base would make the class ambiguous.
class InheritedGrantTest : public FolderRightsTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(InheritedGrantTest, WalksUpToTheInheritingEntry) {
    // The only entry of the tree, giving get, list and CWD, with inherit so that it reaches the
    // folders below.
    GiveU(ftp, "glci");
    const WalkCase& c = GetParam();
    EXPECT_EQ(store.HasRight("u", home.Path(std::string("tree/") + c.path), c.key), c.allowed) << c.path << " " << c.key;
}

// For "ftp/a/b" neither b nor a has an entry, so the walk reaches ftp, which inherits and has g on
// but p off: get passes, put fails. Keys in the wrong case, and "inherit", are refused even on a
// granted folder. Links are resolved before the walk: "ftp/out/.." becomes the parent of other,
// which is the tree folder and has no entry.
INSTANTIATE_TEST_SUITE_P(
    Tree, InheritedGrantTest,
    ::testing::Values(WalkCase{"ftp", "get", true}, WalkCase{"ftp/a/b", "get", true}, WalkCase{"ftp/a/b/", "CWD", true},
                      WalkCase{"ftp/a/b", "put", false}, WalkCase{"ftp/a/b", "cwd", false},
                      WalkCase{"ftp/a/b", "inherit", false}, WalkCase{"other", "get", false},
                      WalkCase{"ftp/out", "get", false},         // symlink out of the grant
                      WalkCase{"ftp/in", "get", true},           // symlink to a granted folder
                      WalkCase{"other/toA", "get", true},        // its target is granted
                      WalkCase{"ftp/a/file.txt", "get", false},  // a file is no folder
                      WalkCase{"ftp/missing", "get", false}, WalkCase{"ftp/a/../a/b", "list", true},
                      WalkCase{"ftp/out/..", "get", false}));  // ".." after a link leaves its target

// A folder counts as granted when the entry that decides for it has at least one right on; inherit
// alone is not a right. The link "in" leads to b, so it first gets list from ftp and loses it once
// a has an entry that inherits but gives nothing.
TEST_F(FolderRightsTest, GrantedFoldersAreThoseWhoseEntryGivesARight) {
    GiveU(ftp, "li");
    EXPECT_TRUE(store.IsGrantedFolder("u", ftp + "/"));
    EXPECT_TRUE(store.IsGrantedFolder("u", home.Path("tree/ftp/in")));  // a link to a folder inside
    store.Grant("u", a, FtpFlag::Inherit);  // an entry of its own that gives nothing
    EXPECT_FALSE(store.IsGrantedFolder("u", a));
    EXPECT_FALSE(store.IsGrantedFolder("u", home.Path("tree/ftp/in")));  // a's entry answers for b too
    EXPECT_FALSE(store.IsGrantedFolder("u", home.Path("tree/ftp/out")));
    EXPECT_FALSE(store.IsGrantedFolder("u", other));
    EXPECT_FALSE(store.IsGrantedFolder("u", home.Path("tree/ftp/a/file.txt")));
    // The group's folders count for its members.
    store.Grant("staff", other, FtpFlag::Put);
    EXPECT_TRUE(store.IsGrantedFolder("u", other));
    EXPECT_FALSE(store.IsGrantedFolder("nobody", ftp));
}

// The walk from a comes to ftp, but an entry without i speaks only for its own folder, so nothing
// is left to allow it.
TEST_F(FolderRightsTest, WithoutInheritOnlyTheFolderItself) {
    GiveU(ftp, "g");
    EXPECT_TRUE(store.CanGet("u", ftp));
    EXPECT_FALSE(store.CanGet("u", a));
}

// The bare entry on a refuses get for a itself, as the folder's own entry is final there. From b
// the walk passes over it, because it does not inherit, and reaches ftp with g and i on.
TEST_F(FolderRightsTest, OwnEntryDecidesAndEntriesWithoutInheritArePassedOver) {
    GiveU(ftp, "gi");
    store.Grant("u", a, FtpFlag::List);
    store.Revoke("u", a, FtpFlag::List);  // an entry with no flags at all
    EXPECT_FALSE(store.CanGet("u", a));
    EXPECT_TRUE(store.CanGet("u", b));
}

// From a, the ftp entry comes first and inherits, so its missing g settles the answer and the g
// higher up is not reached. From other, the walk goes straight to the tree folder.
TEST_F(FolderRightsTest, NearestInheritingEntryDecidesEvenWhenItsFlagIsOff) {
    GiveU(home.Path("tree/"), "gi");
    GiveU(ftp, "i");
    EXPECT_FALSE(store.CanGet("u", a));
    EXPECT_TRUE(store.CanGet("u", other));
}

// The root is the last ancestor of any absolute path, so one inheriting entry there covers the
// whole disk for the letters it has.
TEST_F(FolderRightsTest, RootEntryReachesEverything) {
    GiveU("/", "li");
    EXPECT_TRUE(store.CanList("u", b));
    EXPECT_FALSE(store.CanGet("u", b));
}

// The user's own walk and the group's walk are separate, and either one can allow. Once b has an
// entry of u with only p, the user's side refuses get, but the group's ftp entry still grants it.
TEST_F(FolderRightsTest, GroupAddsRightsAndNeverTakesThemAway) {
    store.GrantGet("staff", ftp);
    // Without inherit the group's entry would stop at ftp and not reach b two levels down.
    store.GrantInherit("staff", ftp);
    EXPECT_TRUE(store.CanGet("u", b));  // user has no entry; the group's ancestor entry allows
    store.Grant("u", b, FtpFlag::Put);  // the user's own entry has g off
    EXPECT_TRUE(store.CanGet("u", b));
    EXPECT_TRUE(store.CanPut("u", b));
    EXPECT_FALSE(store.CanPut("staff", b));  // a group is checked without its users
    EXPECT_FALSE(store.CanGet("nobody", b));
}

// Link and target are one folder to the check, so the grant holds under both paths.
TEST_F(FolderRightsTest, GrantedLinkNamesItsTarget) {
    GiveU(home.Path("tree/linkToOther"), "g");
    EXPECT_TRUE(store.CanGet("u", other));
    EXPECT_TRUE(store.CanGet("u", home.Path("tree/linkToOther")));
}

// Renaming has no letter of its own: the source needs d and the target needs p. Making and
// removing folders have their own letters, m and r, so having d and p does not open them.
TEST_F(FolderRightsTest, RenameChecksAreDeleteAndPut) {
    GiveU(ftp, "d");
    EXPECT_TRUE(store.CanRenameFrom("u", ftp));
    EXPECT_FALSE(store.CanRenameTo("u", ftp));
    GiveU(ftp, "p");
    EXPECT_TRUE(store.CanRenameTo("u", ftp));
    EXPECT_FALSE(store.CanMkDir("u", ftp));
    EXPECT_FALSE(store.CanRmd("u", ftp));
}

TEST_F(FolderRightsTest, GrantCreatesEntryAndRevokeKeepsIt) {
    ASSERT_TRUE(store.AddGroup("g1", ""));
    // The folder does not have to exist for a grant, and the stored path gets its trailing slash.
    store.GrantList("g1", "/srv/pub");
    auto g1 = store.FindGroup("g1");
    ASSERT_EQ(g1->FolderCount(), 1u);
    EXPECT_EQ(g1->FolderAt(0)->ToLine(), "--l-----/srv/pub/*");
    // The first entry an account receives also becomes its home folder.
    EXPECT_EQ(g1->GetHomeFolder(), "/srv/pub/");
    store.RevokeList("g1", "/srv/pub/");
    EXPECT_EQ(g1->FolderAt(0)->ToLine(), "--------/srv/pub/*");
    EXPECT_EQ(g1->FolderCount(), 1u);
    // Revoking on a folder without an entry must not create one.
    store.RevokeGet("g1", "/srv/none");
    EXPECT_EQ(g1->FolderCount(), 1u);
    // A grant to an unknown account is ignored, and its folder list reads as empty.
    store.GrantGet("nobody", "/srv/pub");
    EXPECT_EQ(store.GetFolders("nobody").Count(), 0u);
}

// Works on entries alone: none of the folders named in these tests is created on disk.
class AliasTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        store.LoadAll();
        ASSERT_TRUE(store.AddGroup("staff", ""));
        ASSERT_TRUE(store.AddUser(std::string("u"), "pw", "staff"));
    }
    ftpPermissions store{"Default"};
};

// An alias is named after the last part of the path, and the root, having none, is called "root".
// Names are compared without case but keep their spelling, so "Music" is followed by "music:2".
// The home, here the first grant, and folders inside it need no alias.
TEST_F(AliasTest, FoldersOutsideHomeBecomeNumberedAliases) {
    store.GrantList("u", "/srv/ftp");
    store.GrantList("u", "/d/Music");
    store.GrantList("u", "/e/x/music/");
    store.GrantList("u", "/");
    store.GrantList("u", "/srv/ftpdata");  // beside the home, not inside it
    store.GrantList("u", "/srv/ftp/inner");
    ASSERT_EQ(store.GetHomeFolder("u"), "/srv/ftp/");
    auto aliases = store.GetAliasList("u");
    ASSERT_TRUE(aliases);
    std::vector<std::string> labels;
    for (const auto& alias : *aliases) labels.push_back(alias.Label() + "=" + alias.PhysicalPath);
    EXPECT_EQ(labels, (std::vector<std::string>{"Music=/d/Music/", "music:2=/e/x/music/", "root=/",
                                                "ftpdata=/srv/ftpdata/"}));
    // Found although the slash is missing; a folder inside the home gives an empty string instead.
    EXPECT_EQ(store.PhysicalToVirtualPath("u", "/e/x/music"), "music:2");
    EXPECT_EQ(store.PhysicalToVirtualPath("u", "/"), "root");
    EXPECT_EQ(store.PhysicalToVirtualPath("u", "/srv/ftp/inner/"), "");
    // The name ignores case and the number picks among equal names, so 2 means the /e/x folder and
    // 3 finds nothing.
    EXPECT_EQ(store.AliasToPhysicalPath("u", "MUSIC", 2), "/e/x/music/");
    EXPECT_EQ(store.AliasToPhysicalPath("u", "music", 3), "");
    EXPECT_EQ(store.AliasToPhysicalPath("u", "", 1), "");

    // Starts at a value no table can have, so the call has to set it.
    int32_t count = -1;
    std::vector<std::string> names, paths;
    std::vector<int32_t> ids;
    store.GetAliasArrays("u", count, names, ids, paths);
    EXPECT_EQ(count, 4);
    // The ids run parallel to the names; a label without a suffix has id 1.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 1, 1}));
    // The arrays still hold the last result and must come back emptied. GetAliasList instead tells
    // an unknown account from one without aliases by returning nothing.
    store.GetAliasArrays("nobody", count, names, ids, paths);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(store.GetAliasList("nobody"));
}

TEST_F(AliasTest, UserAndGroupEntriesForOneFolderGiveTwoIds) {
    // Both homes are set first, otherwise /srv/share would become the first entry and so the home,
    // which gets no alias.
    store.SetHomeFolder("u", "/home/u/");
    store.SetHomeFolder("staff", "/home/staff/");
    store.GrantGet("u", "/srv/share");
    store.GrantGet("staff", "/srv/share");
    // The user's entries are numbered before the group's, so the second "share" is the one from
    // staff.
    auto aliases = store.GetAliasList("u");
    ASSERT_TRUE(aliases);
    ASSERT_EQ(aliases->size(), 2u);
    EXPECT_EQ((*aliases)[0].Label(), "share");
    EXPECT_EQ((*aliases)[1].Label(), "share:2");
    EXPECT_EQ((*aliases)[1].PhysicalPath, "/srv/share/");
    // The group's own table numbers without the user's entries.
    EXPECT_EQ(store.AliasToPhysicalPath("staff", "share", 1), "/srv/share/");
}

TEST_F(AliasTest, EmptyHomeGivesNoAliases) {
    ASSERT_TRUE(store.AddUser(std::string("v"), "pw", "staff"));
    store.GrantGet("v", "/srv/x");
    store.GrantGet("v", "/srv/y");
    EXPECT_EQ(store.GetAliasList("v")->size(), 1u);  // /srv/x/ is the home, /srv/y/ an alias
    // With an empty home every path counts as inside it, so no folder is left to need an alias.
    // The list exists but is empty.
    store.SetHomeFolder("v", "");
    EXPECT_TRUE(store.FindUser(std::string("v"))->IsInsideHome("/anything/"));
    EXPECT_TRUE(store.GetAliasList("v")->empty());
}

}  // namespace
