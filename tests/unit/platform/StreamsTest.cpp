#include "platform/Streams.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace tellar;

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    MemoryStream stream("hello");
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(stream.Seek(-1, SeekOrigin::End), 4);
    EXPECT_EQ(stream.Write("o world", 7), 7);
    EXPECT_EQ(stream.Data(), "hello world");
    EXPECT_EQ(stream.Seek(-100, SeekOrigin::Current), 0);
    EXPECT_EQ(stream.Seek(20, SeekOrigin::Begin), 20);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(stream.Read(buffer, -1), 0);
}

TEST(Streams, FileReadStreamIsReadOnly) {
    TempFolder temp;
    std::ofstream(temp.Path("f")) << "0123456789";
    FileReadStream stream;
    ASSERT_EQ(stream.Open(temp.Path("f")), 0);
    EXPECT_EQ(stream.Size(), 10);
    stream.Seek(6, SeekOrigin::Begin);
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_THROW(stream.Write("x", 1), std::runtime_error);
    FileReadStream missing;
    EXPECT_EQ(missing.Open(temp.Path("none")), ENOENT);
    FileReadStream folder;
    EXPECT_EQ(folder.Open(temp.Folder()), EISDIR);
}
