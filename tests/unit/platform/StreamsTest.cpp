/*
 * These tests check two streams with the same Read, Write and Seek behaviour, one over memory and
 * one over a file. Both keep a position that reads and writes advance, and short or zero counts
 * mark the end of the data. A failed Open is returned as an errno value, while a write to a stream
 * opened for reading throws.
 */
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
    // The position is 4, so the write replaces the last "o" of "hello" and then extends the data:
    // "hell" plus "o world".
    EXPECT_EQ(stream.Write("o world", 7), 7);
    EXPECT_EQ(stream.Data(), "hello world");
    // A target before the start, here 11 - 100, is held at 0.
    EXPECT_EQ(stream.Seek(-100, SeekOrigin::Current), 0);
    // Seeking past the end is allowed and keeps the data as it is; a read from there returns 0.
    EXPECT_EQ(stream.Seek(20, SeekOrigin::Begin), 20);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(stream.Read(buffer, -1), 0);
}

TEST(Streams, FileStreamOpenedForReading) {
    TempFolder temp;
    std::ofstream(temp.Path("f")) << "0123456789";
    FileStream stream;
    ASSERT_EQ(stream.Open(temp.Path("f"), FileStream::Mode::Read), 0);
    EXPECT_EQ(stream.Size(), 10);
    stream.Seek(6, SeekOrigin::Begin);
    char buffer[8];
    // Ten bytes less the position 6 leaves 4, so the read is short although 8 were asked for.
    EXPECT_EQ(stream.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_THROW(stream.Write("x", 1), std::runtime_error);
    FileStream missing;
    EXPECT_EQ(missing.Open(temp.Path("none"), FileStream::Mode::Read), ENOENT);
    FileStream folder;
    EXPECT_EQ(folder.Open(temp.Folder(), FileStream::Mode::Read), EISDIR);
}

TEST(Streams, FileStreamWritesInTheModesAsked) {
    TempFolder temp;
    std::string path = temp.Path("w");
    {
        FileStream out;
        ASSERT_EQ(out.Open(path, FileStream::Mode::CreateNew), 0);
        EXPECT_EQ(out.Write("hello", 5), 5);
        // Without an origin the offset counts from the beginning, so the "E" replaces the second
        // letter.
        out.Seek(1);
        EXPECT_EQ(out.Write("E", 1), 1);
    }
    FileStream again;
    EXPECT_EQ(again.Open(path, FileStream::Mode::CreateNew), EEXIST);
    FileStream existing;
    ASSERT_EQ(existing.Open(path, FileStream::Mode::WriteExisting), 0);
    existing.Seek(0, SeekOrigin::End);
    existing.Write("!", 1);
    char buffer[16];
    FileStream in;
    ASSERT_EQ(in.Open(path, FileStream::Mode::Read), 0);
    // The writing stream is still open here, so its "!" must already be in the file for the count
    // to be 6.
    EXPECT_EQ(in.Read(buffer, 16), 6);
    EXPECT_EQ(std::string(buffer, 6), "hEllo!");
    FileStream truncated;
    ASSERT_EQ(truncated.Open(path, FileStream::Mode::Create), 0);
    EXPECT_EQ(truncated.Size(), 0);
    // A C string would end at the zero byte and name the file "a" instead, so such a path is
    // refused.
    EXPECT_EQ(FileStream().Open(std::string("a\0b", 3), FileStream::Mode::Read), EINVAL);
}
