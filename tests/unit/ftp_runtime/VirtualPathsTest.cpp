/*
 * Checks the translation between the virtual folders an FTP client sees and the physical paths
 * behind them. BuildFilePath takes a virtual folder plus a client-supplied name to a physical
 * path, and VirtualFolderOf goes the other way; the last test joins the two. NextVirtualDirectory
 * is tested on virtual paths alone, without a home folder or alias lookup. Alias lookups go
 * through the Resolve callback, so the tests need no account data or real directories.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/ftp/server/VirtualPaths.h"

using namespace tellar;

namespace {

// Aliases of a test account: music (id 1) and music (id 2), docs.
std::string Resolve(const std::string& name, const std::string& id) {
    // Ids are matched as text, and "12" sits beside "1" and "2" so that reading just the first
    // digit of an id would give a different folder.
    static const std::map<std::pair<std::string, std::string>, std::string> table = {
        {{"music", "1"}, "/srv/mp3/"},
        {{"music", "2"}, "/data/music/"},
        {{"music", "12"}, "/data/twelve/"},
        {{"docs", "1"}, "/srv/docs/"},
        {{"root", "1"}, "/"},
    };
    // An empty result means the alias is unknown; BuildFilePath then keeps the marker as an
    // ordinary name under the home folder.
    auto it = table.find({name, id});
    return it == table.end() ? std::string() : it->second;
}

const std::string kHome = "/home/bob/";

std::string Build(const std::string& folder, const std::string& name) {
    return BuildFilePath(kHome, folder, name, Resolve);
}

}  // namespace

TEST(BuildFilePath, MapsNamesIntoTheHomeFolderAndAliases) {
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"\\", "readme.txt", "/home/bob/readme.txt"},
        {"\\pub\\", "", "/home/bob/pub/"},
        {"\\", "", "/home/bob/"},
        {"\\pub\\", "/", "/home/bob/"},
        {"\\pub\\", "\\", "/home/bob/"},
        {"\\pub\\", "sub/file", "/home/bob/pub/sub/file"},
        {"\\pub\\", "/etc/passwd", "/home/bob/etc/passwd"},
        // ".." never climbs above the root.
        {"\\pub\\", "../../../x", "/home/bob/x"},
        {"\\", "..", "/home/bob/"},
        {"\\pub\\", "..\\..\\..\\..\\etc\\shadow", "/home/bob/etc/shadow"},
        {"\\pub\\sub\\", "./../a.txt", "/home/bob/pub/a.txt"},
        // A leading "\\" or "//" is an absolute virtual path, not a share.
        {"\\pub\\", "//server/share/f.txt", "/home/bob/server/share/f.txt"},
        {"\\pub\\", "\\\\server\\share\\f.txt", "/home/bob/server/share/f.txt"},
        // A drive letter is an ordinary name.
        {"\\", "C:/Windows/x", "/home/bob/C:/Windows/x"},
        // Aliases.
        {"\\", "/>music/a.mp3", "/srv/mp3/a.mp3"},
        {"\\", ">music:2\\a.mp3", "/data/music/a.mp3"},
        {"\\", "pub\\>music\\a.mp3", "/srv/mp3/a.mp3"},
        {"\\>music\\rock\\", "song.mp3", "/srv/mp3/rock/song.mp3"},
        {"\\>music\\rock\\", "..", "/srv/mp3/"},
        {"\\>music\\", "..", "/home/bob/"},
        {"\\>music\\", "../../../etc/passwd", "/home/bob/etc/passwd"},
        {"\\", ">music", "/srv/mp3"},
        {"\\", ">music/", "/srv/mp3/"},
        {"\\", ">root", "/"},
        // Unknown aliases stay under the home folder.
        {"\\", ">nosuch\\a.mp3", "/home/bob/>nosuch/a.mp3"},
        // A ">" inside a name is no marker.
        {"\\pub\\", "a>music\\x", "/home/bob/pub/a>music/x"},
    };
    // Build returns a std::string, so the comparison is by content, not by pointer. The streamed
    // inputs identify the failing row, and the remaining rows still run.
    for (const Case& c : cases) EXPECT_EQ(Build(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
}

TEST(BuildFilePath, WithoutAHomeFolderNamesNothing) {
    EXPECT_EQ(BuildFilePath("", "\\", "x", Resolve), "");
}

// The path is rewritten in place, so it is assigned afresh before each call.
TEST(ResolveVirtualFolders, ReplacesTheMarker) {
    std::string path = ">music\\a.mp3";
    EXPECT_EQ(ResolveVirtualFolders(path, Resolve), kAliasResolved);
    EXPECT_EQ(path, "/srv/mp3/a.mp3");

    path = ">music:12\\x";
    EXPECT_EQ(ResolveVirtualFolders(path, Resolve), kAliasResolved);
    EXPECT_EQ(path, "/data/twelve/x");

    path = ">music:abc\\x";  // an id that is no number means id 1
    EXPECT_EQ(ResolveVirtualFolders(path, Resolve), kAliasResolved);
    EXPECT_EQ(path, "/srv/mp3/x");

    // Only the status is checked here; the path's content after an unknown alias is not pinned.
    path = ">nosuch\\x";
    EXPECT_EQ(ResolveVirtualFolders(path, Resolve), kUnknownAlias);

    path = "docs\\readme";
    EXPECT_EQ(ResolveVirtualFolders(path, Resolve), kNoAliasMarker);
    EXPECT_EQ(path, "docs\\readme");
}

// A marker discards the folders before it, so \pub\>music\rock becomes \>music\rock\. Results use
// backslashes and end in one, even when the input used slashes.
TEST(NextVirtualDirectory, FollowsTheFolderRules) {
    EXPECT_EQ(NextVirtualDirectory("\\", "\\pub\\>music\\rock"), "\\>music\\rock\\");
    EXPECT_EQ(NextVirtualDirectory("\\pub\\", "."), "\\pub\\");
    EXPECT_EQ(NextVirtualDirectory("\\pub\\", "sub"), "\\pub\\sub\\");
    EXPECT_EQ(NextVirtualDirectory("\\pub\\", "\\other"), "\\other\\");
    EXPECT_EQ(NextVirtualDirectory("\\pub\\", "/other/x"), "\\other\\x\\");
    EXPECT_EQ(NextVirtualDirectory("\\pub\\", ".."), "\\..\\");
    EXPECT_EQ(NextVirtualDirectory("", "\\"), "\\");
    EXPECT_EQ(NextVirtualDirectory("\\", "\\\\server\\share\\x"), "\\\\server\\share\\x\\");
}

TEST(VirtualFolderOf, GivesTheVirtualFormBack) {
    std::vector<aliasData> aliases = {{"/srv/mp3/", "music", 1}, {"/data/music/", "music", 2}};
    EXPECT_EQ(VirtualFolderOf("/home/bob/pub", kHome, aliases), "\\pub\\");
    EXPECT_EQ(VirtualFolderOf("/home/bob/", kHome, aliases), "\\");
    EXPECT_EQ(VirtualFolderOf("/srv/mp3/rock/", kHome, aliases), "\\>music\\rock\\");
    EXPECT_EQ(VirtualFolderOf("/srv/mp3", kHome, aliases), "\\>music\\");
    // Id 1 is left out of the virtual form, while other ids need the ":2" suffix to tell aliases
    // of the same name apart.
    EXPECT_EQ(VirtualFolderOf("/data/music/rock/", kHome, aliases), "\\>music:2\\rock\\");
    EXPECT_EQ(VirtualFolderOf("/elsewhere/", kHome, aliases), "\\");
    // Whole components only: /home/bobby/ is not inside /home/bob/.
    EXPECT_EQ(VirtualFolderOf("/home/bobby/", kHome, aliases), "\\");
    // A folder inside the home keeps the home form even under an alias that
    // holds the home folder.
    std::vector<aliasData> wide = {{"/home/", "home", 1}};
    EXPECT_EQ(VirtualFolderOf("/home/bob/pub/", kHome, wide), "\\pub\\");
    EXPECT_EQ(VirtualFolderOf("/home/anna/", kHome, wide), "\\>home\\anna\\");
}

TEST(VirtualFolderOf, RoundTripsThroughBuildFilePath) {
    // These entries must agree with the table in Resolve, because the return trip looks the
    // aliases up there.
    std::vector<aliasData> aliases = {{"/srv/mp3/", "music", 1}, {"/data/music/", "music", 2}};
    for (const char* physical : {"/home/bob/pub/sub/", "/srv/mp3/rock/", "/data/music/x/", "/home/bob/"}) {
        std::string virtualFolder = VirtualFolderOf(physical, kHome, aliases);
        // The empty name keeps the folder's trailing slash, which is why each physical path in the
        // list ends in one.
        EXPECT_EQ(BuildFilePath(kHome, virtualFolder, "", Resolve), physical) << virtualFolder;
    }
}
