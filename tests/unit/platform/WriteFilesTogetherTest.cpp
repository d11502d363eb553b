/*
 * These tests check that several files are written as one step: either all of them appear with
 * their contents and modes, or none is changed. On failure the call returns the errno value and
 * names the path that caused it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "TempFolder.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Counts the direct entries of the folder, including any leftover temporary file under an unknown
// name.
size_t EntriesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(WriteFilesTogether, WritesAllWithTheirModes) {
    TempFolder dir;
    // It starts with text so that the empty string expected after success proves that the call
    // cleared it.
    std::string failed = "x";
    ASSERT_EQ(WriteFilesTogether({{dir.Path("a.key"), "secret", 0600}, {dir.Path("a.crt"), "public", 0644}}, failed),
              0);
    EXPECT_EQ(failed, "");
    std::string text;
    ASSERT_EQ(ReadWholeFile(dir.Path("a.key"), text), 0);
    EXPECT_EQ(text, "secret");
    ASSERT_EQ(ReadWholeFile(dir.Path("a.crt"), text), 0);
    EXPECT_EQ(text, "public");
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("a.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.Path("a.crt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WriteFilesTogether, FailureChangesNothing) {
    TempFolder dir;
    ASSERT_EQ(WriteFileAtomic(dir.Path("a.key"), "old", 0600), 0);
    std::string failed;
    // The first file could be written without trouble, but the folder of the second does not
    // exist. The failure of the second must keep "new" from replacing "old" in the first.
    int err = WriteFilesTogether({{dir.Path("a.key"), "new", 0600}, {dir.Path("missing/a.crt"), "c", 0644}}, failed);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(failed, dir.Path("missing/a.crt"));
    std::string text;
    ASSERT_EQ(ReadWholeFile(dir.Path("a.key"), text), 0);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(EntriesIn(dir.Folder()), 1u);  // no temporary file left
}
