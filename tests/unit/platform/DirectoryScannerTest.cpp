/*
 * Checks how folders are scanned by mask, what is reported about an entry, and the file system
 * helpers that set times and make folders and files. Tests on the fixture start from the same six
 * entries in a temp folder of their own, so they may change it freely. Failures come back as errno
 * values, with 0 for success, and the tests compare them directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TempFolder.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Collects the names a mask finds. FindFirst already delivers the first entry, so the name is read
// before FindNext moves on. The order in which a folder lists its entries is not fixed, hence the
// sort.
std::vector<std::string> Scan(const std::string& folder, const std::string& mask, bool caseSensitive = true) {
    std::vector<std::string> names;
    DirectoryScanner scanner;
    for (bool any = scanner.FindFirst(folder, mask, caseSensitive); any; any = scanner.FindNext())
        names.push_back(scanner.Entry().name);
    std::sort(names.begin(), names.end());
    return names;
}

class DirectoryScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names cover the cases of the masks: an extension in capitals, no dot, two dots and a
        // leading dot.
        for (const char* name : {"a.txt", "b.TXT", "README", "c.tar.gz", ".hidden"})
            ASSERT_EQ(WriteFileAtomic(dir.Path(name), "data", 0644), 0);
        ASSERT_EQ(::mkdir(dir.Path("sub.d").c_str(), 0755), 0);
    }
    TempFolder dir;
};

}  // namespace

TEST_F(DirectoryScannerTest, MaskRules) {
    using V = std::vector<std::string>;
    // A final .* also matches a name without any dot, so *.* finds README. ?.* wants exactly one
    // character before the dot, which leaves out README, .hidden and sub.d. Expected names stand
    // in byte order, capitals before small letters, as the sort leaves them.
    struct Case { const char* mask; bool caseSensitive; V names; } cases[] = {
        {"*.*", true, V{".hidden", "README", "a.txt", "b.TXT", "c.tar.gz", "sub.d"}},
        {"*", true, V{".hidden", "README", "a.txt", "b.TXT", "c.tar.gz", "sub.d"}},
        {"*.txt", true, V{"a.txt"}},
        {"*.txt", false, V{"a.txt", "b.TXT"}},
        {"?.*", true, V{"a.txt", "b.TXT", "c.tar.gz"}},
        {"README.*", true, V{"README"}},
        {"*.gz", true, V{"c.tar.gz"}},
        {"nothing*", true, V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scan(dir.Folder(), c.mask, c.caseSensitive), c.names) << c.mask;
}

TEST_F(DirectoryScannerTest, EntryFacts) {
    DirectoryScanner scanner;
    ASSERT_TRUE(scanner.FindFirst(dir.Folder(), "sub.d"));
    EXPECT_TRUE(scanner.Entry().facts.isFolder);
    EXPECT_FALSE(scanner.FindNext());
    // The same scanner is used again after its scan has run out; FindFirst begins a new one.
    ASSERT_TRUE(scanner.FindFirst(dir.Folder(), "a.txt"));
    EXPECT_FALSE(scanner.Entry().facts.isFolder);
    EXPECT_EQ(scanner.Entry().facts.size, 4u);
}

TEST_F(DirectoryScannerTest, MissingFolderReportsError) {
    DirectoryScanner scanner;
    EXPECT_FALSE(scanner.FindFirst(dir.Path("missing"), "*"));
    EXPECT_EQ(scanner.Error(), ENOENT);
    // After a failed start there is nothing to go on with, and FindNext has to say so.
    EXPECT_FALSE(scanner.FindNext());
}

TEST_F(DirectoryScannerTest, SymlinkFactsAreTheTargets) {
    ASSERT_EQ(::symlink(dir.Path("sub.d").c_str(), dir.Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("gone").c_str(), dir.Path("dangling").c_str()), 0);
    FileFacts facts;
    ASSERT_EQ(ReadFileFacts(dir.Path("link"), facts), 0);
    EXPECT_TRUE(facts.isFolder);
    EXPECT_TRUE(facts.isSymlink);
    // A link whose target is gone still has facts, those of the link itself. The folder flag is
    // still true from the link before, so it must be cleared by this call.
    ASSERT_EQ(ReadFileFacts(dir.Path("dangling"), facts), 0);
    EXPECT_TRUE(facts.isSymlink);
    EXPECT_FALSE(facts.isFolder);
    EXPECT_EQ(ReadFileFacts(dir.Path("none"), facts), ENOENT);
}

TEST_F(DirectoryScannerTest, FileTimes) {
    // The arguments are the modified seconds and nanoseconds, then the accessed seconds and
    // nanoseconds.
    ASSERT_EQ(SetFileTimes(dir.Path("a.txt"), 1600000000, 5, 1500000000, 0), 0);
    FileFacts facts;
    ASSERT_EQ(ReadFileFacts(dir.Path("a.txt"), facts), 0);
    EXPECT_EQ(facts.modifiedSec, 1600000000);
    EXPECT_EQ(facts.modifiedNsec, 5);
    EXPECT_EQ(facts.accessedSec, 1500000000);
    // A negative access time leaves it alone.
    ASSERT_EQ(SetFileTimes(dir.Path("a.txt"), 1600000100, 0), 0);
    ASSERT_EQ(ReadFileFacts(dir.Path("a.txt"), facts), 0);
    EXPECT_EQ(facts.modifiedSec, 1600000100);
    // The call above passes no access time, and its default leaves the earlier one in place.
    EXPECT_EQ(facts.accessedSec, 1500000000);
    EXPECT_EQ(SetFileTimes(dir.Path("none"), 1, 0), ENOENT);
}

TEST_F(DirectoryScannerTest, MakeFolders) {
    EXPECT_EQ(MakeFolders(dir.Path("x/y/z")), 0);
    EXPECT_TRUE(IsExistingFolder(dir.Path("x/y/z")));
    // Folders that exist already are no failure, with or without a slash at the end, but a file in
    // the middle of the path is.
    EXPECT_EQ(MakeFolders(dir.Path("x/y/z/")), 0);
    EXPECT_EQ(MakeFolders(dir.Path("a.txt/sub")), ENOTDIR);
}

TEST_F(DirectoryScannerTest, ExclusiveAndUniqueFiles) {
    int fd = -1;
    EXPECT_EQ(CreateExclusiveFile(dir.Path("a.txt"), 0600, fd), EEXIST);
    ASSERT_EQ(CreateExclusiveFile(dir.Path("new.txt"), 0600, fd), 0);
    ::close(fd);
    // The path goes in as the wanted name and comes back as the one created, so it has to be set
    // again before each call.
    std::string path = dir.Path("a.txt");
    ASSERT_EQ(CreateUniqueFile(path, 0600, fd), 0);
    ::close(fd);
    // The number goes before the extension and counts up until a name is free. README below has no
    // extension and gets it at the end.
    EXPECT_EQ(path, dir.Path("a_1.txt"));
    path = dir.Path("a.txt");
    ASSERT_EQ(CreateUniqueFile(path, 0600, fd), 0);
    ::close(fd);
    EXPECT_EQ(path, dir.Path("a_2.txt"));
    path = dir.Path("README");
    ASSERT_EQ(CreateUniqueFile(path, 0600, fd), 0);
    ::close(fd);
    EXPECT_EQ(path, dir.Path("README_1"));
    path = dir.Path("sub.d/fresh");
    ASSERT_EQ(CreateUniqueFile(path, 0600, fd), 0);
    ::close(fd);
    // A name that is still free is used unchanged.
    EXPECT_EQ(path, dir.Path("sub.d/fresh"));
}

TEST(Glob, CaseRule) {
    EXPECT_TRUE(GlobMatch("A*", "abc", false));
    EXPECT_FALSE(GlobMatch("A*", "abc", true));
    // MatchMask lets a final .* match nothing at all, but in x.*z the text after the star still
    // has to be found.
    EXPECT_TRUE(MatchMask("x", "x.*", true));
    EXPECT_FALSE(MatchMask("x.y", "x.*z", true));
}
