// An upload's file: nothing shows in the folder until it is complete, a
// complete one replaces the target in one step, and one given up leaves
// the old file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "engine/web/server/UploadFile.h"

using tellar::uploadFile;
namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Entries(const std::string& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(UploadFile, ReplacesOnlyWhenComplete) {
    TempFolder dir;
    const std::string target = dir.Path("keep.txt");
    std::ofstream(target) << "old content";
    {
        uploadFile file;
        ASSERT_EQ(file.Open(target, true), 0);
        ASSERT_TRUE(file.Write("new", 3));
        EXPECT_EQ(Read(target), "old content");
        EXPECT_EQ(Entries(dir.Folder()), 2u);
        // Given up: the temporary file goes, the old file stays.
    }
    EXPECT_EQ(Read(target), "old content");
    EXPECT_EQ(Entries(dir.Folder()), 1u);

    uploadFile file;
    ASSERT_EQ(file.Open(target, true), 0);
    ASSERT_TRUE(file.Write("new", 3));
    uint64_t replaced = 0;
    EXPECT_EQ(file.Commit(replaced), 0);
    EXPECT_EQ(replaced, 11u);
    EXPECT_EQ(file.Written(), 3u);
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(dir.Folder()), 1u);
    // A second commit has nothing to put in place.
    EXPECT_NE(file.Commit(replaced), 0);
    EXPECT_EQ(Read(target), "new");
}

TEST(UploadFile, NewFileAndFailures) {
    TempFolder dir;
    uploadFile file;
    ASSERT_EQ(file.Open(dir.Path("fresh.bin"), false), 0);
    uint64_t replaced = 7;
    EXPECT_EQ(file.Commit(replaced), 0);
    EXPECT_EQ(replaced, 0u);
    EXPECT_EQ(Read(dir.Path("fresh.bin")), "");
    // A folder in the target's place is not replaced.
    fs::create_directory(dir.Path("sub"));
    ASSERT_EQ(file.Open(dir.Path("sub"), true), 0);
    EXPECT_NE(file.Commit(replaced), 0);
    EXPECT_TRUE(fs::is_directory(dir.Path("sub")));
    EXPECT_EQ(Entries(dir.Folder()), 2u);
    // A folder that does not exist.
    EXPECT_NE(file.Open(dir.Path("missing/x"), true), 0);
}

TEST(UploadFile, WithoutTheRightToReplaceNothingThatAppearedIsReplaced) {
    TempFolder dir;
    const std::string target = dir.Path("late.txt");
    uploadFile file;
    ASSERT_EQ(file.Open(target, false), 0);
    ASSERT_TRUE(file.Write("upload", 6));
    // Another client stores a file of that name while this one uploads.
    std::ofstream(target) << "theirs";
    uint64_t replaced = 0;
    EXPECT_EQ(file.Commit(replaced), EEXIST);
    EXPECT_EQ(Read(target), "theirs");
    EXPECT_EQ(Entries(dir.Folder()), 1u);
    // A dangling link in the place counts as something there.
    fs::create_symlink(dir.Path("nowhere"), dir.Path("link.txt"));
    ASSERT_EQ(file.Open(dir.Path("link.txt"), false), 0);
    EXPECT_EQ(file.Commit(replaced), EEXIST);
    EXPECT_TRUE(fs::is_symlink(dir.Path("link.txt")));
    EXPECT_EQ(Entries(dir.Folder()), 2u);
}
