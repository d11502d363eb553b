/*
 * Checks how a raw request path becomes a status, a physical path and a URL path, using real
 * folders and symbolic links built in a temporary folder. One fixture leaves all resolving to the
 * mapper. The other can also hand it folders resolved beforehand, and both ways must give the same
 * answers, even after a folder on disk has been swapped. The alias callbacks belong to the tests,
 * so the tests decide which folder a label after "/>" leads to. The two string helpers for folder
 * prefixes are also checked on their own, with tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "engine/web/server/WebPathMapper.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// The alias callback in site captures this, so a site copied from it must not outlive the fixture.
// The test framework builds a new fixture object for each test, so a test may change site freely.
class WebPathMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(tmp.Path("home/sub"));
        fs::create_directories(tmp.Path("pics/deep"));
        fs::create_directories(tmp.Path("outside"));
        // Shares its first letters with home, which shows whether a prefix check stops at a whole
        // component.
        fs::create_directories(tmp.Path("home2"));
        std::ofstream(tmp.Path("home/a.txt")) << "a";
        std::ofstream(tmp.Path("pics/p.gif")) << "p";
        std::ofstream(tmp.Path("outside/leak.txt")) << "x";
        // Two links below home: one leads out of the listed folders and must be refused, the other
        // stays inside and must be followed.
        fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("home/out"));
        fs::create_directory_symlink(tmp.Path("home/sub"), tmp.Path("home/inside-link"));
        site.HomeFolder = tmp.Path("home/");
        site.Folders = {tmp.Path("home/"), tmp.Path("pics/")};
        // The number tells apart folders of one name, and a label without a number asks for 1.
        // Number 2 answers with a real folder that site.Folders does not list, so the mapper has
        // to check the callback's answer as well.
        site.AliasFolder = [this](const std::string& name, int number) -> std::string {
            if (name == "pics" && number == 1) return tmp.Path("pics/");
            if (name == "pics" && number == 2) return tmp.Path("outside/");  // not one of the folders
            return "";
        };
    }
    TempFolder tmp;
    webPathSite site;
};

TEST_F(WebPathMapperTest, MapsInsideTheHomeAndAliases) {
    struct Case {
        const char* raw;
        const char* physical;  // below the temporary folder
        // Decoded and freed of dot segments, but link names and labels stay as asked:
        // "/inside-link/" keeps its name here although the physical path is home/sub/.
        const char* url;
    } cases[] = {
        {"/", "home/", "/"},
        {"/a.txt", "home/a.txt", "/a.txt"},
        {"/sub/", "home/sub/", "/sub/"},
        {"/sub/../a.txt", "home/a.txt", "/a.txt"},
        {"/sub/./", "home/sub/", "/sub/"},
        {"/sub/..", "home/", "/"},
        {"/a%20b.txt", "home/a b.txt", "/a b.txt"},
        {"//a.txt", "home/a.txt", "/a.txt"},
        {"/%3Epics/p.gif", "pics/p.gif", "/>pics/p.gif"},
        {"/>pics/deep/", "pics/deep/", "/>pics/deep/"},
        {"/>pics:1/p.gif", "pics/p.gif", "/>pics:1/p.gif"},
        {"/inside-link/", "home/sub/", "/inside-link/"},
        {"/new/file.txt", "home/new/file.txt", "/new/file.txt"},
        // Past the first segment ">" is part of a name, never a virtual folder.
        {"/sub/>pics/p.gif", "home/sub/>pics/p.gif", "/sub/>pics/p.gif"},
        {"/sub/%3Epics/", "home/sub/>pics/", "/sub/>pics/"},
        {"/a>b.txt", "home/a>b.txt", "/a>b.txt"},
        {"/>pics", "pics", "/>pics"},
        {"/>pics/../a.txt", "home/a.txt", "/a.txt"},
    };
    // The trailing slash follows the request, not the folder: "/>pics" gives "pics" although the
    // callback returned "pics/". "/sub/.." gives "home/", since what remains is the root.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        webPathMapping m = MapWebPath(c.raw, site);
        EXPECT_EQ(m.Status, 0);
        EXPECT_EQ(m.Physical, tmp.Path(c.physical));
        EXPECT_EQ(m.UrlPath, c.url);
    }
}

TEST_F(WebPathMapperTest, RefusesWhatCouldLeaveTheDomain) {
    struct Case {
        const char* raw;
        // 400 is for a path that is malformed or climbs above the root, 403 for one that resolves
        // outside the folders, 404 for a label that names no folder. Climbing is judged after
        // decoding: "/..%2foutside%2fleak.txt" becomes "/../outside/leak.txt" and gets 400.
        int status;
    } cases[] = {
        {"/../outside/leak.txt", 400},
        {"/%2e%2e/outside/leak.txt", 400},
        {"/sub/../../outside/leak.txt", 400},
        {"/..%2foutside%2fleak.txt", 400},
        {"/..%5coutside%5cleak.txt", 400},
        {"/a.txt%00.html", 400},
        {"/a%0d%0a.txt", 400},
        {"/a%7f.txt", 400},
        {"/bad%zz", 400},
        {"/bad%4", 400},
        {"/out/leak.txt", 403},
        {"/out/", 403},
        {"/>pics:2/leak.txt", 403},
        {"/>nothing/x", 404},
        {"/>pics:x/p.gif", 404},
        {"/>/p.gif", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        webPathMapping m = MapWebPath(c.raw, site);
        EXPECT_EQ(m.Status, c.status);
        // A refused path must carry no physical path, so a caller that overlooks the status has
        // nothing to open.
        EXPECT_TRUE(m.Physical.empty());
    }
}

TEST_F(WebPathMapperTest, FoldersResolvedByTheCallerMapAlike) {
    namespace fs = std::filesystem;
    webPathSite kept = site;
    // canonical() returns the folder without a trailing slash, so one is added to match the form
    // used in Folders. ResolvedBases stays empty here, so only the list of allowed folders is
    // supplied.
    kept.CanonicalFolders = {fs::canonical(tmp.Path("home")).string() + "/",
                             fs::canonical(tmp.Path("pics")).string() + "/"};
    // The list mixes accepted paths with all three kinds of refusal, because the kept folders must
    // change neither.
    for (const char* raw : {"/", "/a.txt", "/sub/", "/>pics/p.gif", "/inside-link/", "/new/file.txt", "/out/leak.txt",
                            "/>pics:2/leak.txt", "/../x", "/>nothing/x"}) {
        SCOPED_TRACE(raw);
        const webPathMapping a = MapWebPath(raw, site);
        const webPathMapping b = MapWebPath(raw, kept);
        EXPECT_EQ(a.Status, b.Status);
        EXPECT_EQ(a.Physical, b.Physical);
        EXPECT_EQ(a.UrlPath, b.UrlPath);
    }
    // What the caller keeps is what counts: a folder no longer kept is left.
    kept.CanonicalFolders = {fs::canonical(tmp.Path("home")).string() + "/"};
    // Folders still lists pics/ and the callback still returns it, so the 403 comes from the
    // canonical list alone.
    EXPECT_EQ(MapWebPath("/>pics/p.gif", kept).Status, 403);
}

TEST_F(WebPathMapperTest, VirtualFolderLabelsNameOneFolderEach) {
    namespace fs = std::filesystem;
    // Three folders that compete for similar labels: one whose own name is "a:2", and two named
    // "a" under different parents, which only a number can tell apart.
    fs::create_directories(tmp.Path("a:2"));
    fs::create_directories(tmp.Path("x/a"));
    fs::create_directories(tmp.Path("y/a"));
    site.Folders = {tmp.Path("home/"), tmp.Path("a:2/"), tmp.Path("x/a/"), tmp.Path("y/a/")};
    // Records each question put to the callback, so the order of the lookups can be checked as
    // well as the result.
    std::vector<std::pair<std::string, int>> asked;
    site.AliasFolder = [&](const std::string& name, int number) -> std::string {
        asked.emplace_back(name, number);
        if (name == "a:2" && number == 1) return tmp.Path("a:2/");
        if (name == "a" && number == 1) return tmp.Path("x/a/");
        if (name == "a:3" && number == 1) return "";
        if (name == "a" && number == 3) return tmp.Path("y/a/");
        return "";
    };
    // A folder whose own name holds ":" is its alias, not another folder's.
    EXPECT_EQ(MapWebPath("/>a:2/", site).Physical, tmp.Path("a:2/"));
    // No number means number 1, hence x/a/ and not y/a/.
    EXPECT_EQ(MapWebPath("/>a/", site).Physical, tmp.Path("x/a/"));
    // The whole label "a:3" is asked first and yields nothing. Only then is it split into name "a"
    // and number 3, which gives y/a/.
    EXPECT_EQ(MapWebPath("/>a:3/", site).Physical, tmp.Path("y/a/"));
    // Drops the questions of the lookups above, so the list below holds those of one label.
    asked.clear();
    EXPECT_EQ(MapWebPath("/>a:9/x", site).Status, 404);
    // Exactly two questions, whole label first. In the other order, a folder named "a:2" could be
    // hidden by the second folder named "a".
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"a:9", 1}, {"a", 9}}));
    // The part after ":" must be a positive number that fits an int, and the name before it must
    // not be empty. 99999999999 is beyond a 32-bit int and must end in 404, not wrap round to some
    // other folder's number.
    for (const char* raw : {"/>a:/x", "/>a:0/x", "/>a:-1/x", "/>:2/x", "/>a:99999999999/x"})
        EXPECT_EQ(MapWebPath(raw, site).Status, 404) << raw;
}

// With no home folder there is nothing to map below, so even a plain path gets 404.
TEST_F(WebPathMapperTest, ADomainWithoutHomeMapsNothing) {
    site.HomeFolder.clear();
    site.Folders.clear();
    EXPECT_EQ(MapWebPath("/a.txt", site).Status, 404);
}

TEST(PathInsideFolder, ComparesTheFormsWithSlash) {
    // Only the strings are compared, so none of these paths has to exist. A folder counts as
    // inside itself with or without the slash, an empty path or folder matches nothing, and letter
    // case counts.
    struct Case { const char* path; const char* folder; bool inside; } cases[] = {
        {"/a/b", "/a", true},      {"/a/b", "/a/", true},    {"/a/", "/a", true},    {"/a", "/a/", true},
        {"/a", "/a", true},        {"/ab", "/a", false},     {"/ab/", "/a/", false}, {"/a", "/a/b", false},
        {"/a/", "/a/b/", false},   {"/", "/", true},         {"/x", "/", true},      {"", "/a", false},
        {"/a", "", false},         {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/A/b", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    // A slash is supplied only where a form has none: "" and "/" are the same, but "/a/" and
    // "/a//" both end in one already and stay different.
    struct Same { const char* a; const char* b; bool same; } sames[] = {
        {"/a", "/a/", true}, {"/a/", "/a/", true}, {"/a", "/a", true},  {"", "/", true},    {"", "", true},
        {"/a", "/b", false}, {"/a", "/ab", false}, {"/a/", "/a//", false}, {"/A", "/a", false}, {"/a/b", "/a", false},
    };
    for (const auto& c : sames) {
        EXPECT_EQ(SameWithTrailingSlash(c.a, c.b), c.same) << c.a << " / " << c.b;
        // The order of the arguments must not matter.
        EXPECT_EQ(SameWithTrailingSlash(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST_F(WebPathMapperTest, FolderPrefixesCountWholeComponents) {
    EXPECT_TRUE(PathInsideFolder(tmp.Path("home/a.txt"), tmp.Path("home/")));
    EXPECT_TRUE(PathInsideFolder(tmp.Path("home/"), tmp.Path("home")));
    EXPECT_FALSE(PathInsideFolder(tmp.Path("home2/a.txt"), tmp.Path("home")));
    // A folder named like the home with more letters is not inside it.
    site.Folders = {tmp.Path("home")};
    // Written without a slash on purpose: the link resolves to ".../home2", which begins with the
    // letters of ".../home" and would pass a plain prefix comparison.
    site.HomeFolder = tmp.Path("home");
    std::filesystem::create_directory_symlink(tmp.Path("home2"), tmp.Path("home/h2"));
    EXPECT_EQ(MapWebPath("/h2/", site).Status, 403);
}

// A site whose folders were resolved once, as the domain keeps them: paths
// below a folder start from its canonical form. Each case must map as
// resolving the whole path does.
class KeptFoldersTest : public ::testing::Test {
protected:
    // Puts each kind of link below home: to a folder and a file inside, to a folder and a file
    // outside, and to nothing at all.
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(tmp.Path("base/home/sub"));
        fs::create_directories(tmp.Path("pics"));
        fs::create_directories(tmp.Path("outside"));
        std::ofstream(tmp.Path("base/home/4k.bin")) << "k";
        std::ofstream(tmp.Path("base/home/sub/deep.txt")) << "d";
        std::ofstream(tmp.Path("pics/p.gif")) << "p";
        std::ofstream(tmp.Path("outside/leak.txt")) << "x";
        fs::create_directory_symlink(tmp.Path("base/home/sub"), tmp.Path("base/home/in-link"));
        fs::create_symlink(tmp.Path("base/home/4k.bin"), tmp.Path("base/home/file-link"));
        fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("base/home/out-link"));
        fs::create_symlink(tmp.Path("outside/leak.txt"), tmp.Path("base/home/out-file-link"));
        // The target does not exist, so the link cannot be resolved, and the path is expected to
        // map to the link's own name.
        fs::create_symlink(tmp.Path("nothing"), tmp.Path("base/home/dangling"));
        // A link in the home folder's own path.
        fs::create_directory_symlink(tmp.Path("base"), tmp.Path("via"));
    }
    // The site of a home folder (written so) and "pics", resolved now.
    webPathSite Site(const std::string& home, bool kept) const {
        webPathSite site;
        site.HomeFolder = home;
        site.Folders = {home, tmp.Path("pics/")};
        // Captures the fixture, not the local site, so the callback stays valid in the returned
        // copy.
        site.AliasFolder = [this](const std::string& name, int number) -> std::string {
            return name == "pics" && number == 1 ? tmp.Path("pics/") : "";
        };
        // Both lists stay empty in this case, and the mapper has to resolve each path as a whole.
        if (!kept) return site;
        for (const std::string& folder : site.Folders) {
            // canonical() throws for a folder that does not exist, so the tree must be complete
            // before this is called.
            const std::string canonical = std::filesystem::canonical(folder).string() + "/";
            site.CanonicalFolders.push_back(canonical);
            EntryIdentity identity;
            EXPECT_EQ(ReadEntryIdentity(canonical, false, identity), 0);
            // Ties the folder as written to its canonical form and to the identity of the entry
            // found there now, so a later swap on disk can be noticed.
            site.ResolvedBases.push_back({folder, canonical, identity});
        }
        return site;
    }
    TempFolder tmp;
};

TEST_F(KeptFoldersTest, MapsAsResolvingTheWholePath) {
    // Status 0 does not mean that the file exists: "/no/such/chain/" and "/4k.bin/x" map too. A
    // link that leads out is refused even when the name behind it does not exist.
    struct Case {
        const char* raw;
        int status;
        const char* physical;  // below the temporary folder
    } cases[] = {
        {"/", 0, "base/home/"},
        {"/4k.bin", 0, "base/home/4k.bin"},
        {"/sub/", 0, "base/home/sub/"},
        {"/sub", 0, "base/home/sub"},
        {"/sub/deep.txt", 0, "base/home/sub/deep.txt"},
        {"/missing.txt", 0, "base/home/missing.txt"},
        {"/no/such/chain/", 0, "base/home/no/such/chain/"},
        {"/sub/no/such", 0, "base/home/sub/no/such"},
        {"/4k.bin/", 0, "base/home/4k.bin/"},
        {"/4k.bin/x", 0, "base/home/4k.bin/x"},
        // Links inside the home that stay inside: mapped to their targets.
        {"/in-link/deep.txt", 0, "base/home/sub/deep.txt"},
        {"/in-link/", 0, "base/home/sub/"},
        {"/in-link/new.txt", 0, "base/home/sub/new.txt"},
        {"/file-link", 0, "base/home/4k.bin"},
        {"/dangling", 0, "base/home/dangling"},
        {"/>pics/p.gif", 0, "pics/p.gif"},
        {"/>pics", 0, "pics"},
        {"/>pics/new/", 0, "pics/new/"},
        // Links that lead out of the folders.
        {"/out-link/leak.txt", 403, ""},
        {"/out-link/", 403, ""},
        {"/out-link/missing", 403, ""},
        {"/out-file-link", 403, ""},
        {"/sub/../../4k.bin", 400, ""},
        {"/%zz", 400, ""},
    };
    // The second spelling passes through the link "via", yet the same physical paths below
    // base/home/ are expected, because the home folder is resolved first.
    for (const std::string& home : {tmp.Path("base/home/"), tmp.Path("via/home/")}) {
        const webPathSite kept = Site(home, true);
        const webPathSite whole = Site(home, false);
        // One mapping for every path in turn, as a connection keeps it: it
        // holds nothing of the path before.
        webPathMapping reused;
        for (const Case& c : cases) {
            SCOPED_TRACE(home + " " + c.raw);
            const webPathMapping m = MapWebPath(c.raw, kept);
            EXPECT_EQ(m.Status, c.status);
            EXPECT_EQ(m.Physical, c.status == 0 ? tmp.Path(c.physical) : std::string());
            const webPathMapping w = MapWebPath(c.raw, whole);
            EXPECT_EQ(m.Status, w.Status);
            EXPECT_EQ(m.Physical, w.Physical);
            EXPECT_EQ(m.UrlPath, w.UrlPath);
            // Accepted and refused paths follow each other, so a field left over from the previous
            // path would show: after "/>pics/new/" the refused "/out-link/leak.txt" must leave
            // Physical empty again.
            MapWebPath(c.raw, kept, reused);
            EXPECT_EQ(reused.Status, m.Status);
            EXPECT_EQ(reused.Physical, m.Physical);
            EXPECT_EQ(reused.UrlPath, m.UrlPath);
            EXPECT_EQ(reused.AliasName, m.AliasName);
        }
    }
}

TEST_F(KeptFoldersTest, AHomeReplacedAfterItWasResolvedServesNothingOutside) {
    namespace fs = std::filesystem;
    // Each round ends by restoring the tree, so the second spelling of the home starts from the
    // same state.
    for (const std::string& home : {tmp.Path("base/home/"), tmp.Path("via/home/")}) {
        SCOPED_TRACE(home);
        // Resolved before anything is moved. The rest of the round relies on this site being out
        // of date.
        const webPathSite kept = Site(home, true);
        EXPECT_EQ(MapWebPath("/4k.bin", kept).Status, 0);
        // The home folder moved away and a link to the outside put there.
        fs::rename(tmp.Path("base/home"), tmp.Path("base/home-old"));
        // The rename comes first because a link can only be created under a name that is free.
        fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("base/home"));
        for (const char* raw : {"/leak.txt", "/4k.bin", "/", "/sub/deep.txt"}) {
            SCOPED_TRACE(raw);
            EXPECT_EQ(MapWebPath(raw, kept).Status, 403);
        }
        // A link to the moved folder itself is no longer the folder resolved
        // either.
        fs::remove(tmp.Path("base/home"));
        // The content is the original, but the path now resolves to base/home-old, which is not
        // among the kept canonical folders. The remove before it took away only the link, not its
        // target.
        fs::create_directory_symlink(tmp.Path("base/home-old"), tmp.Path("base/home"));
        EXPECT_EQ(MapWebPath("/4k.bin", kept).Status, 403);
        // A new folder in its place is the domain's folder by its path.
        fs::remove(tmp.Path("base/home"));
        fs::create_directories(tmp.Path("base/home"));
        std::ofstream(tmp.Path("base/home/new.txt")) << "n";
        // The recorded identity no longer fits, but the path still resolves to the kept canonical
        // base/home/, so it is accepted.
        const webPathMapping m = MapWebPath("/new.txt", kept);
        EXPECT_EQ(m.Status, 0);
        EXPECT_EQ(m.Physical, tmp.Path("base/home/new.txt"));
        // Puts the original folder back for the next round and for the check after the loop.
        fs::remove_all(tmp.Path("base/home"));
        fs::rename(tmp.Path("base/home-old"), tmp.Path("base/home"));
    }
    // The link in the home's written path now leads elsewhere.
    const webPathSite kept = Site(tmp.Path("via/home/"), true);
    fs::create_directories(tmp.Path("other/home"));
    // The same file name exists behind the new target, so the 403 cannot come from an absent file.
    std::ofstream(tmp.Path("other/home/4k.bin")) << "o";
    fs::remove(tmp.Path("via"));
    fs::create_directory_symlink(tmp.Path("other"), tmp.Path("via"));
    EXPECT_EQ(MapWebPath("/4k.bin", kept).Status, 403);
}

}  // namespace
