// The MODE Z streams: block-by-block compression that a standard inflater
// reads back exactly, the stream finished only where the caller says the data
// ends, bounded inflating with output in pieces, and corrupt input refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ftp/server/ModeZStream.h"

using namespace tellar;

namespace {

std::string Sample(size_t size, unsigned seed = 1) {
    std::string out;
    unsigned n = seed;
    while (out.size() < size) {
        n = n * 1103515245u + 12345u;
        out += "row " + std::to_string(out.size()) + " " + std::to_string(n >> 16) + "\n";
    }
    out.resize(size);
    return out;
}

// Inflates a whole zlib stream with zlib itself; fails the test when the
// stream is not complete and valid.
std::string ZlibInflate(const std::string& packed, bool& ended) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    ended = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

// The download loop's way of compressing: blocks of blockSize, the stream
// finished with the block that reaches the end (or an empty call after it).
std::string DeflateLikeADownload(const std::string& data, int level, size_t blockSize) {
    ModeZDeflater deflater;
    EXPECT_TRUE(deflater.Start(level));
    std::string packed;
    size_t position = 0;
    for (;;) {
        const size_t count = std::min(blockSize, data.size() - position);
        const bool atEnd = count == 0 || position + count >= data.size();
        const size_t out = deflater.Deflate(data.data() + position, count, atEnd);
        position += count;
        if (out == 0) break;
        packed.append(deflater.Output(), out);
    }
    EXPECT_TRUE(deflater.Finished());
    return packed;
}

}  // namespace

TEST(ModeZStream, DownloadStreamsInflateToExactlyTheData) {
    const size_t sizes[] = {0, 1, 8191, 8192, 8192 * 3, 100001};
    const int levels[] = {0, 1, 3, 6, 9, -1};
    for (size_t size : sizes) {
        const std::string data = Sample(size, static_cast<unsigned>(size));
        for (int level : levels) {
            bool ended = false;
            const std::string packed = DeflateLikeADownload(data, level, 8192);
            EXPECT_EQ(ZlibInflate(packed, ended), data) << "size " << size << " level " << level;
            EXPECT_TRUE(ended) << "size " << size << " level " << level;
        }
    }
}

TEST(ModeZStream, EveryBlockEndsOnAFullFlush) {
    const std::string data = Sample(20000);
    ModeZDeflater deflater;
    ASSERT_TRUE(deflater.Start(6));
    const size_t out = deflater.Deflate(data.data(), 8192, false);
    ASSERT_GT(out, 0u);
    EXPECT_FALSE(deflater.Finished());
    // What the client has received so far decodes completely on its own.
    ModeZInflater inflater;
    ASSERT_TRUE(inflater.Start());
    std::string got;
    inflater.Inflate(deflater.Output(), out, [&](const char* d, size_t n) { got.append(d, n); });
    EXPECT_EQ(got, data.substr(0, 8192));
    EXPECT_FALSE(inflater.Finished());
}

TEST(ModeZStream, ShortBlocksOfAPacedTransferNeverFinishTheStream) {
    // A paced transfer may deliver blocks of any size (and the limiter's
    // pauses come between them): only the caller's end finishes the stream.
    const std::string data = Sample(50000, 9);
    const size_t pieces[] = {100, 8192, 3, 5000, 0, 8192, 1};
    ModeZDeflater deflater;
    ASSERT_TRUE(deflater.Start(3));
    std::string packed;
    size_t position = 0;
    for (size_t piece : pieces) {
        const size_t out = deflater.Deflate(data.data() + position, piece, false);
        position += piece;
        packed.append(deflater.Output(), out);
        EXPECT_FALSE(deflater.Finished());
    }
    const size_t last = deflater.Deflate(data.data() + position, data.size() - position, true);
    packed.append(deflater.Output(), last);
    EXPECT_TRUE(deflater.Finished());
    EXPECT_EQ(deflater.Deflate(nullptr, 0, true), 0u);
    bool ended = false;
    EXPECT_EQ(ZlibInflate(packed, ended), data);
    EXPECT_TRUE(ended);
}

TEST(ModeZStream, AFileOfWholeBlocksEndsWithAnEmptyFinishingCall) {
    const std::string data = Sample(8192 * 2);
    ModeZDeflater deflater;
    ASSERT_TRUE(deflater.Start(1));
    std::string packed;
    packed.append(deflater.Output(), deflater.Deflate(data.data(), 8192, false));
    packed.append(deflater.Output(), deflater.Deflate(data.data() + 8192, 8192, false));
    const size_t tail = deflater.Deflate(nullptr, 0, true);
    EXPECT_GT(tail, 0u);
    packed.append(deflater.Output(), tail);
    bool ended = false;
    EXPECT_EQ(ZlibInflate(packed, ended), data);
    EXPECT_TRUE(ended);
}

TEST(ModeZStream, IncompressibleBlocksFitAtEveryLevel) {
    std::string noise(262144, '\0');
    unsigned n = 77;
    for (char& c : noise) {
        n = n * 1664525u + 1013904223u;
        c = static_cast<char>(n >> 24);
    }
    for (int level : {0, 9}) {
        bool ended = false;
        EXPECT_EQ(ZlibInflate(DeflateLikeADownload(noise, level, noise.size()), ended), noise);
        EXPECT_TRUE(ended);
    }
}

TEST(ModeZStream, LevelsZlibRefusesAreRefused) {
    ModeZDeflater deflater;
    EXPECT_FALSE(deflater.Start(10));
    EXPECT_FALSE(deflater.Ready());
    EXPECT_THROW(deflater.Deflate("x", 1, true), std::runtime_error);
    EXPECT_FALSE(deflater.Start(-2));
    EXPECT_TRUE(deflater.Start(9));
}

TEST(ModeZStream, LevelTextOfTheCompressionTable) {
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"3", 3}, {"9", 9}, {"-1", -1}, {"", 0},
                                                  {"abc", 0}, {"10", 0}, {"-5", 0}, {"2x", 0}};
    for (const auto& [text, level] : cases) EXPECT_EQ(ModeZLevelOf(text), level) << text;
}

TEST(ModeZStream, UploadsInflateInBoundedPieces) {
    // 8 MiB of zeros packs into a few KiB: the inflater never holds more
    // than its buffer and hands the output on in pieces.
    const std::string zeros(8 * 1024 * 1024, '\0');
    uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
    std::string packed(packedSize, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    ModeZInflater inflater(4096);
    ASSERT_TRUE(inflater.Start());
    uint64_t total = 0;
    size_t largest = 0;
    bool allZero = true;
    auto sink = [&](const char* d, size_t n) {
        total += n;
        largest = std::max(largest, n);
        for (size_t i = 0; i < n; ++i) allZero = allZero && d[i] == 0;
    };
    // Delivered the way a socket does: in arbitrary small receives.
    uint64_t handed = 0;
    for (size_t i = 0; i < packed.size(); i += 333)
        handed += inflater.Inflate(packed.data() + i, std::min<size_t>(333, packed.size() - i), sink);
    EXPECT_EQ(total, zeros.size());
    EXPECT_EQ(handed, zeros.size());
    EXPECT_LE(largest, 4096u);
    EXPECT_EQ(inflater.OutputSize(), 4096u);
    EXPECT_TRUE(allZero);
    EXPECT_TRUE(inflater.Finished());
}

TEST(ModeZStream, CorruptUploadDataIsRefused) {
    ModeZInflater inflater;
    ASSERT_TRUE(inflater.Start());
    const std::string garbage = "this is not a zlib stream";
    size_t pieces = 0;
    EXPECT_THROW(inflater.Inflate(garbage.data(), garbage.size(), [&](const char*, size_t) { ++pieces; }),
                 std::runtime_error);
    EXPECT_EQ(pieces, 0u);

    // A valid stream followed by more bytes: the extra bytes are refused.
    const std::string data = Sample(1000);
    std::string packed = DeflateLikeADownload(data, 6, 8192) + "extra";
    ModeZInflater second;
    ASSERT_TRUE(second.Start());
    std::string got;
    EXPECT_THROW(second.Inflate(packed.data(), packed.size(), [&](const char* d, size_t n) { got.append(d, n); }),
                 std::runtime_error);
    EXPECT_EQ(got, data);

    // A stream cut in its middle by damaged bytes.
    std::string damaged = DeflateLikeADownload(Sample(30000), 6, 8192);
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 40; ++i) damaged[i] = static_cast<char>(0xFF);
    ModeZInflater third;
    ASSERT_TRUE(third.Start());
    EXPECT_THROW(third.Inflate(damaged.data(), damaged.size(), [](const char*, size_t) {}), std::runtime_error);
}

TEST(ModeZStream, ASinkThatRefusesStopsTheOutput) {
    // The upload's quota check raises from the sink: nothing after that
    // piece is handed on.
    const std::string data = Sample(200000);
    const std::string packed = DeflateLikeADownload(data, 6, 8192);
    ModeZInflater inflater(1000);
    ASSERT_TRUE(inflater.Start());
    size_t pieces = 0;
    EXPECT_THROW(inflater.Inflate(packed.data(), packed.size(),
                                  [&](const char*, size_t) {
                                      if (++pieces == 3) throw std::runtime_error("Quota exceeded");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(pieces, 3u);
}
