#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "engine/web/server/WebPathMapper.h"

using namespace tellar;

namespace {

class WebPathMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(tmp.Path("home/sub"));
        fs::create_directories(tmp.Path("pics/deep"));
        fs::create_directories(tmp.Path("outside"));
        fs::create_directories(tmp.Path("home2"));
        std::ofstream(tmp.Path("home/a.txt")) << "a";
        std::ofstream(tmp.Path("pics/p.gif")) << "p";
        std::ofstream(tmp.Path("outside/leak.txt")) << "x";
        fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("home/out"));
        fs::create_directory_symlink(tmp.Path("home/sub"), tmp.Path("home/inside-link"));
        site.HomeFolder = tmp.Path("home/");
        site.Folders = {tmp.Path("home/"), tmp.Path("pics/")};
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
    };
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
        {"/sub/%3Epics/p.gif", 400},
        {"/sub/>pics/p.gif", 400},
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
        EXPECT_TRUE(m.Physical.empty());
    }
}

TEST_F(WebPathMapperTest, FoldersResolvedByTheCallerMapAlike) {
    namespace fs = std::filesystem;
    webPathSite kept = site;
    kept.CanonicalFolders = {fs::canonical(tmp.Path("home")).string() + "/",
                             fs::canonical(tmp.Path("pics")).string() + "/"};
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
    EXPECT_EQ(MapWebPath("/>pics/p.gif", kept).Status, 403);
}

TEST_F(WebPathMapperTest, ADomainWithoutHomeMapsNothing) {
    site.HomeFolder.clear();
    site.Folders.clear();
    EXPECT_EQ(MapWebPath("/a.txt", site).Status, 404);
}

TEST_F(WebPathMapperTest, FolderPrefixesCountWholeComponents) {
    EXPECT_TRUE(PathInsideFolder(tmp.Path("home/a.txt"), tmp.Path("home/")));
    EXPECT_TRUE(PathInsideFolder(tmp.Path("home/"), tmp.Path("home")));
    EXPECT_FALSE(PathInsideFolder(tmp.Path("home2/a.txt"), tmp.Path("home")));
    // A folder named like the home with more letters is not inside it.
    site.Folders = {tmp.Path("home")};
    site.HomeFolder = tmp.Path("home");
    std::filesystem::create_directory_symlink(tmp.Path("home2"), tmp.Path("home/h2"));
    EXPECT_EQ(MapWebPath("/h2/", site).Status, 403);
}

}  // namespace
