/*
 * Compares the MD5 digest of files, as capital hex digits, with known values, and checks that no
 * value comes back for a missing file, a folder or a stopped run.
 */
#include "platform/FileDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "TempFolder.h"
#include "platform/FileSystem.h"

using namespace tellar;

TEST(FileDigest, Md5OfContent) {
    TempFolder temp;
    std::string big;
    // Two MiB and 5 bytes leave a short rest after any block size that is a power of two, and the
    // pattern repeats every 251 bytes, out of step with such blocks.
    for (size_t i = 0; i < 2 * 1048576 + 5; ++i) big += static_cast<char>((i * 7 + 3) % 251);
    struct Case {
        std::string content, digest;
    } cases[] = {{"hello", "5D41402ABC4B2A76B9719D911017C592"}, {"", "D41D8CD98F00B204E9800998ECF8427E"}, {big, "A3E9E36E7A5A80DD0BFE9C9FA51F4C62"}};
    for (const auto& c : cases) {
        std::string path = temp.Path("f");
        ASSERT_EQ(WriteFileAtomic(path, c.content, 0644), 0);
        EXPECT_EQ(FileMd5Digest(path).value_or("none"), c.digest) << c.content.size() << " bytes";
    }
    EXPECT_FALSE(FileMd5Digest(temp.Path("missing")));
    EXPECT_FALSE(FileMd5Digest(temp.Folder())) << "a folder has no content";
    std::atomic<bool> stop{true};
    EXPECT_FALSE(FileMd5Digest(temp.Path("f"), &stop)) << "a stopped digest is no digest";
}
