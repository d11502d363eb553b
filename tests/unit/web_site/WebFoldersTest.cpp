/*
 * Exercises the folder list of a web domain against a real directory tree: which folder governs a
 * path, who is admitted to it, and with which rights. The fixture builds the tree and loads one
 * domain, and each test adds folders, accounts and entries to it before asking for lookups or
 * decisions. Lookups work on resolved paths, so links count by their targets, while the list keeps
 * the paths as they were written. The persistence tests save first, then call ReloadFiles, then
 * load a domain under the same names, and that order matters because the loaded state must come
 * from the settings file.
 */
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "SiteFixture.h"

using tellar::httpDomainPermissions;
using tellar::perDirectoryPermissions;
using tellar::StringList;

namespace fs = std::filesystem;

class WebFolders : public SiteTest {
protected:
    // The tree is on disk before any test adds a folder or resolves a path. create_directories
    // also makes the parents, so "Web/sub/deep" provides "Web" and "Web/sub" as well. Existing on
    // disk does not put a directory in the domain's list; AddFolder does that.
    void SetUp() override {
        SiteTest::SetUp();
        root_ = Home() + "tree/";
        for (const char* d : {"Web/sub/deep", "Web2", "Data/Pics", "Other/Pics", "Secret", "Shared"})
            fs::create_directories(root_ + d);
        d_ = LoadedDomain("web1", "Default");
    }
    // Plain concatenation without normalising, so P("Web") and P("Web/") are different strings.
    // Tests use this to show which calls accept a path without its final slash.
    std::string P(const std::string& rel) const { return root_ + rel; }

    std::string root_;
    std::shared_ptr<httpDomainPermissions> d_;
};

TEST_F(WebFolders, FindFolderComparesFullPathsWithCase) {
    auto web = d_->AddFolder(P("Web"));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->GetPath(), P("Web/"));
    // All four spellings reduce to the stored form with one trailing slash; "Web/sub/.." folds
    // back to "Web/".
    for (const std::string& p : {P("Web"), P("Web/"), P("Web/."), P("Web/sub/..")}) EXPECT_EQ(d_->FindFolder(p, false), web) << p;
    EXPECT_FALSE(d_->FindFolder(P("WEB/"), false));
    // With false only the folder itself matches. With true the search climbs, here from
    // Web/sub/deep/ through Web/sub/ to Web/.
    EXPECT_FALSE(d_->FindFolder(P("Web/sub/deep/"), false));
    EXPECT_EQ(d_->FindFolder(P("Web/sub/deep/"), true), web);
    // "Web" is a string prefix of "Web2", so matching must stop at a directory boundary. The
    // stored trailing slash gives that: ".../Web/" does not begin ".../Web2/".
    EXPECT_FALSE(d_->FindFolder(P("Web2/"), true));
    EXPECT_FALSE(d_->FindFolder(std::string(), true));
    // A modifiable string is normalised in place, even when the result is ignored. Callers that
    // need their original spelling must keep a copy.
    std::string caller = P("Web");
    d_->FindFolder(caller, false);
    EXPECT_EQ(caller, P("Web/"));
}

TEST_F(WebFolders, HomeFolderFollowsAddAndRemove) {
    ASSERT_TRUE(d_->AddFolder(P("Web")));
    ASSERT_TRUE(d_->AddFolder(P("Web2")));
    EXPECT_EQ(d_->GetHomeFolder(), P("Web/"));
    // A duplicate is detected after normalising, so the trailing slash does not make it a new
    // folder.
    EXPECT_FALSE(d_->AddFolder(P("Web/")));
    // Both '*' and '|' occur as punctuation in the PathData records used by the loading tests
    // below, so a path holding either is refused.
    EXPECT_FALSE(d_->AddFolder(P("bad*name")));
    EXPECT_FALSE(d_->AddFolder(P("bad|name")));
    d_->RemoveFolder(P("Web/"));
    // Removing the home hands the role to a folder still in the list; only an empty list leaves
    // the home path empty.
    EXPECT_EQ(d_->GetHomeFolder(), P("Web2/"));
    d_->RemoveFolder(P("Web2/"));
    EXPECT_EQ(d_->GetHomeFolder(), "");
    EXPECT_EQ(d_->GetFolderCount(), 0u);
}

TEST_F(WebFolders, ClearingTheHomeFlag) {
    d_->AddFolder(P("Web"));
    d_->AddFolder(P("Web2"));
    d_->AddFolder(P("Shared"));
    d_->SetHomeFolderFlag(P("Web2"), false);  // not the home: nothing changes
    EXPECT_EQ(d_->GetHomeFolder(), P("Web/"));
    d_->SetHomeFolderFlag(P("Web"), false);  // the home and first: home moves to the last
    EXPECT_EQ(d_->GetHomeFolder(), P("Shared/"));
    // Shared is the home but not the first folder, so clearing it sends the home back to the
    // first, Web. Together with the step above: clearing the first picks the last, clearing
    // another picks the first.
    d_->SetHomeFolderFlag(P("Shared"), false);
    EXPECT_EQ(d_->GetHomeFolder(), P("Web/"));
    d_->SetHomeFolderFlag(P("Web2"), true);
    EXPECT_TRUE(d_->IsHomeFolder(P("Web2")));
    // Setting the flag on a path that is not in the list leaves the present home alone.
    d_->SetHomeFolderFlag(P("Nowhere"), true);
    EXPECT_EQ(d_->GetHomeFolder(), P("Web2/"));
}

TEST_F(WebFolders, OpenFolderListsOnlyGuest) {
    auto web = d_->AddFolder(P("Web"));
    ASSERT_TRUE(d_->AddUser("bob", "pw", "All Others"));
    EXPECT_TRUE(d_->AddFolderUser(P("Web"), "bob"));
    EXPECT_FALSE(d_->AddFolderUser(P("Web"), "nobody"));
    // bob's assignment is stored but hidden while the folder is open. It shows up below once
    // authorization is required, without being added again.
    EXPECT_EQ(d_->GetFolderUsers(P("Web"))->CommaText(), "Guest");
    EXPECT_EQ(d_->GetFolderGroups(P("Web"))->Count(), 0u);
    // A directory that is not in the list yields a null list, unlike the empty but valid group
    // list above.
    EXPECT_FALSE(d_->GetFolderUsers(P("Web2")));
    web->SetRequireAuthorization(true);
    EXPECT_EQ(d_->GetFolderUsers(P("Web"))->CommaText(), "bob");
}

TEST_F(WebFolders, AuthorizationActsOnlyOnVerifiedUsers) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("bob", "pw", "All Others"));
    ASSERT_TRUE(d_->AddUser("sue", "s3", "staff"));
    ASSERT_TRUE(d_->AddUser("eve", "ev", "All Others"));
    d_->AddFolder(P("Web"));
    auto secret = d_->AddFolder(P("Secret"));
    secret->SetRequireAuthorization(true);
    d_->AddFolderUser(P("Secret"), "bob");
    d_->AddFolderGroup(P("Secret"), "staff");

    // Web is open and Secret is closed to all but bob and the group staff. A wrong password fails
    // even on the open folder, and a group name does not work as an account. User names ignore
    // case while passwords do not. sue gets in through her group, Web2 is refused because no
    // listed folder covers it, and Secret/x is judged by Secret although it does not exist on
    // disk.
    struct Case {
        const char* user;
        const char* password;
        const char* folder;
        bool expected;
    } cases[] = {
        {"Guest", "", "Web", true},      {"bob", "pw", "Web", true},      {"bob", "wrong", "Web", false},
        {"staff", "", "Web", false},     {"nobody", "", "Web", false},    {"Guest", "", "Secret", false},
        {"bob", "pw", "Secret", true},   {"BOB", "pw", "Secret", true},   {"bob", "PW", "Secret", false},
        {"sue", "s3", "Secret", true},   {"eve", "ev", "Secret", false},  {"bob", "pw", "Web2", false},
        {"bob", "pw", "Secret/x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d_->CheckAuthorization(c.user, c.password, P(c.folder)), c.expected)
            << c.user << "/" << c.password << " on " << c.folder;
}

TEST_F(WebFolders, EffectiveRightsJoinUserAndGroupOfTheNearestFolder) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("sue", "s3", "staff"));
    ASSERT_TRUE(d_->AddUser("tom", "t", "staff"));
    ASSERT_TRUE(d_->AddUser("ann", "a", "All Others"));
    auto web = d_->AddFolder(P("Web"));
    d_->AddFolder(P("Web/sub"));
    d_->AddFolderPermissionEntry(P("Web"), "sue", false);
    d_->AddFolderPermissionEntry(P("Web"), "staff", true);
    // The letters are positional: upload is first and download third. sue's own entry grants only
    // upload and her group's only download, so the union has both and no listing.
    web->FindEntry("sue", false)->ParseLetters("u------");
    web->FindEntry("staff", true)->ParseLetters("--d----");

    auto sue = d_->GetPermissions(P("Web/file.txt"), "sue", "s3");
    ASSERT_TRUE(sue);
    EXPECT_EQ(sue->Upload, 1);
    EXPECT_EQ(sue->Download, 1);
    EXPECT_EQ(sue->List, 0);
    auto tom = d_->GetPermissions(P("Web/file.txt"), "tom", "t");
    ASSERT_TRUE(tom);
    perDirectoryPermissions onlyDownload;
    onlyDownload.Download = 1;
    EXPECT_EQ(*tom, onlyDownload);
    // ann's password is right but neither she nor her group has an entry here. A verified user
    // does not fall back to Guest's rights.
    EXPECT_FALSE(d_->GetPermissions(P("Web/file.txt"), "ann", "a"));
    // The nearest folder alone counts.
    EXPECT_FALSE(d_->GetPermissions(P("Web/sub/file.txt"), "sue", "s3"));
    EXPECT_TRUE(d_->GetPermissions(P("Web/sub/deep/file.txt"), "Guest", ""));
    // A wrong password gets what "Guest" gets.
    auto wrong = d_->GetPermissions(P("Web/file.txt"), "sue", "bad");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->Upload, 0);
    EXPECT_EQ(*wrong, *d_->GetPermissions(P("Web/file.txt"), "Guest", ""));
    EXPECT_FALSE(d_->GetPermissions(P("Web2/file.txt"), "Guest", ""));
}

TEST_F(WebFolders, SymbolicLinksAreJudgedByTheirTarget) {
    d_->AddFolder(P("Web"));
    auto shared = d_->AddFolder(P("Shared"));
    shared->FindEntry("Guest", false)->ParseLetters("u-d--il");
    fs::create_directory_symlink(P("Secret"), P("Web/out"));
    fs::create_directory_symlink(P("Shared"), P("Web/in"));
    EXPECT_TRUE(d_->GetPermissions(P("Web/a.txt"), "Guest", ""));
    // The path lies below Web as text, but the link leads to Secret, which no listed folder
    // covers, so Web's Guest entry does not apply.
    EXPECT_FALSE(d_->GetPermissions(P("Web/out/a.txt"), "Guest", ""));
    EXPECT_FALSE(d_->HasFolder(P("Web/out/"), "Guest", true));
    auto in = d_->GetPermissions(P("Web/in/a.txt"), "Guest", "");
    ASSERT_TRUE(in);
    // Guest has no upload right on a newly added folder, so this one can only come from Shared,
    // the link's target.
    EXPECT_EQ(in->Upload, 1);
    // A folder given through a link answers for its target as well.
    fs::create_directory_symlink(P("Data"), P("DataLink"));
    auto link = d_->AddFolder(P("DataLink"));
    ASSERT_TRUE(link);
    EXPECT_EQ(d_->FindFolderForAccount(P("Data/Pics/"), true, "Guest"), link);
}

TEST_F(WebFolders, AFolderGivenThroughALinkGovernsItsTarget) {
    fs::create_directory_symlink(P("Data"), P("DataLink"));
    auto link = d_->AddFolder(P("DataLink"));
    ASSERT_TRUE(link);
    link->FindEntry("Guest", false)->ParseLetters("u-d--il");
    // A request's folder comes canonical from the mapper: the target.
    const auto found = d_->FindGoverningFolders(fs::canonical(P("Data/Pics")).string());
    EXPECT_EQ(found.nearest, link);
    EXPECT_FALSE(found.exact);
    EXPECT_EQ(d_->FindGoverningFolders(fs::canonical(P("Data")).string()).exact, link);
    auto rights = d_->GetVerifiedPermissions(found, "Guest");
    ASSERT_TRUE(rights);
    EXPECT_EQ(rights->Upload, 1);
    EXPECT_TRUE(d_->HasFolder(found, "Guest", true));
    // With false the exact folder is needed, and this lookup has none; the call above accepts the
    // nearest one.
    EXPECT_FALSE(d_->HasFolder(found, "Guest", false));
    EXPECT_FALSE(d_->HasFolder(found, "ghost", true));
    EXPECT_FALSE(d_->GetRequireAuthorization(found));
    EXPECT_TRUE(d_->CheckAuthorization("Guest", "", found));
    // The path as written names the same folder.
    EXPECT_EQ(d_->FindFolderForAccount(P("DataLink/Pics/"), true, "Guest"), link);
    // The resolved forms of the folder list.
    const auto table = d_->GetResolvedFolders();
    ASSERT_EQ(table->folders.size(), 1u);
    EXPECT_EQ(table->folders[0].written, P("DataLink/"));
    // canonical returns the path without a trailing slash, so it is added to match the stored
    // form.
    EXPECT_EQ(table->folders[0].resolved, fs::canonical(P("Data")).string() + "/");
    EXPECT_EQ(table->home, P("DataLink/"));
    EXPECT_EQ(table->homeResolved, table->folders[0].resolved);
}

TEST_F(WebFolders, AReloadFollowsAFolderLinkThatLeadsElsewhere) {
    fs::create_directory_symlink(P("Data"), P("DataLink"));
    auto link = d_->AddFolder(P("DataLink"));
    ASSERT_TRUE(link);
    // Saved before the link is switched. The record holds the path as written, DataLink/, so a
    // later load can resolve it to the new target.
    d_->SaveAll();
    const std::string data = fs::canonical(P("Data/Pics")).string() + "/";
    const std::string other = fs::canonical(P("Other/Pics")).string() + "/";
    EXPECT_EQ(d_->FindGoverningFolders(data).nearest, link);
    EXPECT_FALSE(d_->FindGoverningFolders(other).nearest);
    // remove deletes the link itself, not the directory it points to.
    fs::remove(P("DataLink"));
    fs::create_directory_symlink(P("Other"), P("DataLink"));
    // Loading the settings again resolves the folders again.
    ReloadFiles();
    d_->LoadAll();
    EXPECT_EQ(d_->GetFolderCount(), 1u);
    // The comparison is with the object obtained before the reload: LoadAll keeps the same folder
    // object and renews only what its path resolves to. The count above shows that it does not add
    // the folder twice.
    EXPECT_EQ(d_->FindGoverningFolders(other).nearest, link);
    EXPECT_FALSE(d_->FindGoverningFolders(data).nearest);
    EXPECT_EQ(d_->FindFolderForAccount(P("Other/Pics/"), true, "Guest"), link);
    EXPECT_FALSE(d_->FindFolderForAccount(P("Data/Pics/"), true, "Guest"));
    // So does a domain loaded from the file.
    auto fresh = LoadedDomain("web1", "Default");
    ASSERT_EQ(fresh->GetFolderCount(), 1u);
    EXPECT_TRUE(fresh->FindGoverningFolders(other).nearest);
    EXPECT_FALSE(fresh->FindGoverningFolders(data).nearest);
}

TEST_F(WebFolders, ResolvedFoldersFollowEveryChangeOfTheList) {
    auto web = d_->AddFolder(P("Web"));
    const std::string sub = fs::canonical(P("Web/sub")).string() + "/";
    const std::string shared = fs::canonical(P("Shared")).string() + "/";
    // These lookups come before the list grows, so an answer kept from them would show up as a
    // wrong result below.
    EXPECT_EQ(d_->FindGoverningFolders(sub).nearest, web);
    EXPECT_FALSE(d_->FindGoverningFolders(shared).nearest);
    auto inner = d_->AddFolder(P("Web/sub"));
    auto share = d_->AddFolder(P("Shared"));
    EXPECT_EQ(d_->FindGoverningFolders(sub).nearest, inner);
    EXPECT_EQ(d_->FindGoverningFolders(sub + "deep/").nearest, inner);
    EXPECT_EQ(d_->FindGoverningFolders(shared).exact, share);
    EXPECT_EQ(d_->GetResolvedFolders()->home, P("Web/"));
    d_->SetHomeFolderFlag(P("Shared"), true);
    EXPECT_EQ(d_->GetResolvedFolders()->home, P("Shared/"));
    d_->RemoveFolder(P("Web/sub/"));
    // With the inner folder gone, the same path is governed by the outer one again.
    EXPECT_EQ(d_->FindGoverningFolders(sub).nearest, web);
    d_->SaveAndClear();
    EXPECT_FALSE(d_->FindGoverningFolders(sub).nearest);
    EXPECT_TRUE(d_->GetResolvedFolders()->folders.empty());
}

TEST_F(WebFolders, LookupsWhileTheFolderListChanges) {
    auto web = d_->AddFolder(P("Web"));
    const std::string sub = fs::canonical(P("Web/sub")).string() + "/";
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                auto found = d_->FindGoverningFolders(sub).nearest;
                // Web stays listed throughout, so a null result is wrong at any moment. The inner
                // folder is compared by path because it is added anew in each round. It may also
                // be removed between the lookup and GetPath, which is why the reader must hold it.
                if (!found || (found != web && found->GetPath() != P("Web/sub/"))) ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) {
        d_->AddFolder(P("Web/sub"));
        d_->RemoveFolder(P("Web/sub/"));
    }
    // The readers loop until this is set, so joining before it would wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
    // The last change is what every lookup sees afterwards.
    EXPECT_EQ(d_->FindGoverningFolders(sub).nearest, web);
}

TEST_F(WebFolders, RightsForNamesThatAreNoAccount) {
    d_->AddFolder(P("Web"));
    EXPECT_FALSE(d_->HasFolder(P("Web"), "ghost", false));
    EXPECT_TRUE(d_->HasFolder(P("Web"), "guest", false));
    // The verified form takes the name as it stands and gives an unknown one nothing. Only
    // GetPermissions, which checks the password itself, falls back to Guest.
    EXPECT_FALSE(d_->GetVerifiedPermissions(P("Web/x"), "ghost"));
    // An unknown name with any password is taken as "Guest".
    EXPECT_TRUE(d_->GetPermissions(P("Web/x"), "ghost", "any"));
}

TEST_F(WebFolders, AliasTable) {
    d_->AddFolder(P("Web"));
    d_->AddFolder(P("Data/Pics"));
    d_->AddFolder(P("Other/Pics"));
    d_->AddFolder(P("Web2"));
    d_->AddFolder(P("Web/sub"));
    // The root path has no last component to take a name from, so its alias is "root".
    d_->AddFolder("/");
    auto aliases = d_->GetAliasList();
    // Six folders give four aliases: Web is left out as the home, and Web/sub because it already
    // lies inside the home.
    ASSERT_EQ(aliases.size(), 4u);
    EXPECT_EQ(aliases[0].AliasName, "Pics");
    // Id numbers folders that share a name, in list order: Data/Pics is 1 and Other/Pics is 2.
    // Name and Id are both needed to find a folder, and a pair that matches none gives an empty
    // path.
    EXPECT_EQ(aliases[0].Id, 1);
    EXPECT_EQ(aliases[1].AliasName, "Pics");
    EXPECT_EQ(aliases[1].Id, 2);
    EXPECT_EQ(aliases[2].AliasName, "Web2");
    EXPECT_EQ(aliases[3].AliasName, "root");
    EXPECT_EQ(d_->AliasToPhysicalPath("pics", 2), P("Other/Pics/"));
    EXPECT_EQ(d_->AliasToPhysicalPath("pics", 3), "");
    EXPECT_EQ(d_->AliasToPhysicalPath("", 1), "");
    d_->SetHomeFolder("");
    // Without a home there are no aliases, although all six folders are still listed.
    EXPECT_TRUE(d_->GetAliasList().empty());
}

TEST_F(WebFolders, RecordsComeBackFromTheSettingsFile) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("bob", "b", "staff"));
    ASSERT_TRUE(d_->AddUser("alice", "a", "staff"));
    d_->AddFolder(P("Web"));
    auto secret = d_->AddFolder(P("Secret"));
    secret->SetRequireAuthorization(true);
    // bob is added before alice, yet the record lists alice first, so the names are kept sorted
    // and not in the order of adding.
    d_->AddFolderUser(P("Secret"), "bob");
    d_->AddFolderUser(P("Secret"), "alice");
    d_->AddFolderGroup(P("Secret"), "staff");
    d_->AddFolderPermissionEntry(P("Secret"), "bob", false);
    d_->SetFolderPermission(P("Secret"), "bob", tellar::kRightUpload, true);
    d_->AddFolderPermissionEntry(P("Secret"), "staff", true);
    d_->SetFolderPermission(P("Secret"), "staff", tellar::kRightList, false);
    // The leading 'a' marks required authorization. After the path, '*' opens the user list and a
    // second '*' the group list, and each name ends with CRLF.
    EXPECT_EQ(httpDomainPermissions::FormatPathData(*secret), "a-" + P("Secret/") + "*alice\r\nbob\r\n*staff\r\n");
    d_->SaveAll();
    ReloadFiles();

    auto again = LoadedDomain("web1", "Default");
    ASSERT_EQ(again->GetFolderCount(), 2u);
    EXPECT_EQ(again->GetHomeFolder(), P("Web/"));
    auto s = again->FindFolder(P("Secret"), false);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->GetRequireAuthorization());
    // Users come back in the order they had.
    EXPECT_EQ(again->GetFolderUsers(P("Secret"))->CommaText(), "alice,bob");
    EXPECT_EQ(again->GetFolderGroups(P("Secret"))->CommaText(), "staff");
    // The two entries added above plus the Guest entry that came with the folder.
    ASSERT_EQ(s->GetEntryCount(), 3u);
    // A new entry starts as "--d--il-". Adding upload for bob gives "u-d--il-", and taking listing
    // from staff gives "--d--i--".
    EXPECT_EQ(s->FindEntry("bob", false)->FormatLetters(false), "u-d--il-");
    EXPECT_EQ(s->FindEntry("staff", true)->FormatLetters(false), "--d--i--");
}

TEST_F(WebFolders, TwoDomainsOfOneServerKeepTheirOwnEntriesOfOneFolder) {
    auto other = LoadedDomain("web1", "www.example.com");
    auto a = d_->AddFolder(P("Web"));
    auto b = other->AddFolder(P("Web"));
    a->FindEntry("Guest", false)->ParseLetters("u-d--il");
    b->FindEntry("Guest", false)->ParseLetters("-------");
    d_->SaveAll();
    // The second save is for the same server and the same path, and must leave the entries of the
    // first domain as they were.
    other->SaveAll();
    ReloadFiles();
    auto a2 = LoadedDomain("web1", "Default");
    auto b2 = LoadedDomain("web1", "www.example.com");
    EXPECT_EQ(a2->GetFolder(0)->FindEntry("Guest", false)->FormatLetters(false), "u-d--il-");
    EXPECT_EQ(b2->GetFolder(0)->FindEntry("Guest", false)->FormatLetters(false), "--------");
}

TEST_F(WebFolders, OlderFilesWithSharedFolderSectionsAreRead) {
    const std::string path = P("Web/");
    // In this layout the rights stand in a section named after the folder's path, outside any
    // domain's own data. The record's flags are "--", so no folder is marked as home and the only
    // one becomes it.
    WriteFile(Home() + "HTTP - web1 - PLS.ini",
              "[HTTPServerData]\r\nPathsCount=1\r\nPathData0=--" + path + "*Guest?|*\r\n\r\n[" + path +
                  "]\r\nUserCount=1\r\nUser0=Guest*u\r\nGuest*u=udd--ilh\r\n");
    ReloadFiles();
    auto d = LoadedDomain("web1", "Default");
    ASSERT_EQ(d->GetFolderCount(), 1u);
    EXPECT_EQ(d->GetFolder(0)->FindEntry("Guest", false)->FormatLetters(true), "udd--ilh");
    EXPECT_EQ(d->GetHomeFolder(), path);
}

TEST_F(WebFolders, LoadStopsAtARecordThatRepeatsAFolder) {
    const std::string path = P("Web/");
    WriteFile(Home() + "HTTP - web1 - PLS.ini", "[HTTPServerData]\r\nPathsCount=4\r\nPathData0=--" + path +
                                                     "*Guest?|*\r\nPathData1=x\r\nPathData2=--" + path +
                                                     "*Guest?|*\r\nPathData3=--" + P("Web2/") + "*Guest?|*\r\n");
    ReloadFiles();
    auto d = LoadedDomain("web1", "Default");
    // Web2 in PathData3 is a valid record but comes after the repeated one, so it is not loaded.
    // PathData1 adds no folder either.
    EXPECT_EQ(d->GetFolders().CommaText(), path);
}

TEST_F(WebFolders, FirstRunCreatesTheDefaultFolder) {
    auto d = LoadedDomain("web2", "Default", true);
    // The third argument true makes an empty domain create its default folder, both on disk and in
    // the list, open to all. With false, below, the list stays empty.
    ASSERT_EQ(d->GetFolderCount(), 1u);
    EXPECT_EQ(d->GetHomeFolder(), Home() + "PLRoot/");
    EXPECT_TRUE(fs::is_directory(Home() + "PLRoot"));
    EXPECT_FALSE(d->GetFolder(0)->GetRequireAuthorization());
    EXPECT_EQ(LoadedDomain("web3", "Default", false)->GetFolderCount(), 0u);
}

TEST_F(WebFolders, ANewDomainTakesTheProtectionOfTheModelsFolders) {
    const std::string plroot = Home() + "PLRoot/";
    for (const char* d : {"priv/deep", "open", "through"}) fs::create_directories(plroot + d);
    // The link stands in the test tree, outside PLRoot, but its target is inside. Its folder can
    // therefore be recognised as lying in the default folder only by its resolved path.
    fs::create_directory_symlink(plroot + "through", P("Linked"));
    // The model guards PLRoot/priv/ for alice, and PLRoot/through/ as given
    // through a link outside; PLRoot/open/ is open.
    ASSERT_TRUE(d_->AddUser("alice", "pw", ""));
    d_->AddFolder(plroot);
    auto priv = d_->AddFolder(plroot + "priv/");
    priv->SetRequireAuthorization(true);
    ASSERT_TRUE(d_->AddFolderUser(plroot + "priv/", "alice"));
    d_->AddFolder(plroot + "open/");
    d_->AddFolder(P("Linked"))->SetRequireAuthorization(true);
    d_->AddFolder(P("Web"))->SetRequireAuthorization(true);  // elsewhere: not taken

    auto fresh = LoadedDomain("web1", "c.test");
    ASSERT_TRUE(fresh->AddUser("alice", "pw", ""));
    fresh->CreateDefaultFolder(d_.get());
    EXPECT_EQ(fresh->GetHomeFolder(), plroot);
    // Taken are the default folder and the model's protected folders inside it. open/ is left out
    // since it needs no protection, and Web since it lies elsewhere.
    EXPECT_EQ(fresh->GetFolders().CommaText(), StringList({plroot, plroot + "priv/", P("Linked/")}).CommaText());
    const std::string inner = plroot + "priv/deep/x.txt";
    EXPECT_TRUE(fresh->GetRequireAuthorization(inner));
    // The model's assignment is not taken: nobody is admitted yet.
    EXPECT_FALSE(fresh->CheckAuthorization("alice", "pw", inner));
    EXPECT_EQ(fresh->GetFolderUsers(plroot + "priv/")->Count(), 0u);
    // Linked/ governs this path through its target, so protection holds even though the request
    // does not go through the link.
    EXPECT_TRUE(fresh->GetRequireAuthorization(plroot + "through/x.txt"));
    // With no folder of its own in the new domain, open/ is judged by the default folder, which is
    // open here.
    EXPECT_FALSE(fresh->GetRequireAuthorization(plroot + "open/x.txt"));
    ASSERT_TRUE(fresh->AddFolderUser(plroot + "priv/", "alice"));
    EXPECT_TRUE(fresh->CheckAuthorization("alice", "pw", inner));

    // A model that guards the default folder itself (from a folder above
    // it): the new domain's default folder is protected too.
    auto above = LoadedDomain("web1", "b.test");
    above->AddFolder(Home())->SetRequireAuthorization(true);
    auto second = LoadedDomain("web1", "d.test");
    second->CreateDefaultFolder(above.get());
    // Home() contains PLRoot, so the model's rule covers the whole default folder and every path
    // under it, even open/.
    EXPECT_TRUE(second->GetRequireAuthorization(plroot + "open/x.txt"));
}

TEST_F(WebFolders, ARemovedFolderStaysUsableForTheRequestHoldingIt) {
    d_->AddFolder(P("Web"));
    auto held = d_->FindFolderForAccount(P("Web/a.txt"), true, "Guest");
    ASSERT_TRUE(held);
    d_->RemoveFolder(P("Web"));
    EXPECT_FALSE(d_->FindFolderForAccount(P("Web/a.txt"), true, "Guest"));
    // Removal takes the folder out of the list but not from those who hold it: its entries and
    // path still answer, while the same lookup now finds nothing.
    EXPECT_TRUE(held->GetRights("Guest"));
    EXPECT_EQ(held->GetPath(), P("Web/"));
}

TEST_F(WebFolders, TheHomeLetterMovesTheHomeAtLoad) {
    d_->AddFolder(P("Web"));
    d_->AddFolder(P("Web2"));
    // Web2 is second in the list, so a load that simply took the first folder as home would give
    // Web.
    d_->SetHomeFolderFlag(P("Web2"), true);
    d_->SaveAll();
    // This clears the domain in memory only; the load below must still find both folders in the
    // file.
    d_->SaveAndClear();
    EXPECT_EQ(d_->GetFolderCount(), 0u);
    EXPECT_EQ(d_->Users().size(), 0u);
    ReloadFiles();
    auto again = LoadedDomain("web1", "Default");
    EXPECT_EQ(again->GetHomeFolder(), P("Web2/"));
    // Web2 is excluded as the home, which leaves Web as the only alias.
    EXPECT_EQ(again->GetAliasList().size(), 1u);
    EXPECT_EQ(again->GetAliasList()[0].AliasName, "Web");
}
