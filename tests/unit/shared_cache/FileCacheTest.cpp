/*
 * Checks a single cache entry, and the byte ranges that decide when it is whole, with no cache
 * around them. Range sets are tried by hand and at random; entries then go through the order a
 * transfer uses: BeginWrite, WriteAt, AddRange, EndWrite, BeginRead and finally EndRead. A
 * BeginRead on a complete entry that nobody is filling seals its bytes, and several tests turn on
 * that moment. Tests of large entries also watch the shared count and budget of MemoryFile, so
 * they compare with a count taken at their own start.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/shared/FileCache.h"

using namespace tellar;

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;  // start, end

// The chain walk by FindRangeEnd: from 0, jump to the end of the first range
// holding the position until the expected size is reached.
bool ChainReaches(const fileCacheRanges& ranges) {
    int64_t position = 0;
    // The body runs at least once, so an expected size of 0 still needs a range that holds
    // position 0. For {0,100}, {150,200}, {90,160} and size 200 the position goes 0, 100, 160,
    // 200. The walk ends because a range holds its start but not its end, so each jump moves
    // forward.
    do {
        position = ranges.FindRangeEnd(position);
        // 0 is the answer for "no range holds this position", which means a gap before the
        // expected size.
        if (position == 0) return false;
    } while (position < ranges.GetExpectedSize());
    return true;
}

}  // namespace

// Each case gives the ranges in the order they arrive, and order must not matter: {50,200} before
// {0,60} is as complete as the reverse. Overlaps, a negative start and an end past the size are
// accepted, while one missing byte, as in {0,199} of 200, is not. Without any range above zero
// even a size of 0 stays incomplete.
TEST(FileCacheRanges, CompleteOnlyWhenRangesChainFromZero) {
    struct Case {
        Ranges ranges;
        int64_t expected;
        bool complete;
    } cases[] = {
        {{{0, 100}, {100, 200}}, 200, true},
        {{{0, 100}, {150, 200}}, 200, false},
        {{{0, 100}, {150, 200}, {100, 150}}, 200, true},
        {{{0, 100}, {150, 200}, {90, 160}}, 200, true},
        {{{50, 200}}, 200, false},
        {{{50, 200}, {0, 60}}, 200, true},
        {{{0, 199}}, 200, false},
        {{{0, 300}}, 200, true},
        {{{-10, 5}, {5, 10}}, 10, true},
        {{{10, 0}, {0, 10}}, 10, true},  // an inverted range counts for nothing
        {{{10, 0}}, 10, false},
        {{}, 0, false},
        {{{0, 0}}, 0, false},
        {{{0, 1}}, 0, true},
        {{{150, 200}, {100, 150}, {50, 100}, {0, 50}}, 200, true},
    };
    for (const Case& c : cases) {
        fileCacheRanges ranges(c.expected);
        // AddRange takes the end first and the start second, the reverse of the pairs in the
        // table.
        for (const auto& [start, end] : c.ranges) ranges.AddRange(end, start);
        EXPECT_EQ(ranges.IsComplete(), c.complete) << "case with " << c.ranges.size() << " ranges, size " << c.expected;
        // The chain walk is a second, independent way to the answer, so a wrong expectation in the
        // table would show here too.
        EXPECT_EQ(ChainReaches(ranges), c.complete);
    }
}

// Small numbers make overlaps, gaps and touching ends frequent. Starts run from -3 to 66 and an
// end lies from 2 below its start to 27 above it, so empty, inverted and oversized ranges all
// occur. The fixed seed repeats the same rounds on each run, and the round number in the message
// finds a failing one again.
TEST(FileCacheRanges, SweepAgreesWithTheChainOnRandomRanges) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const int64_t expected = random() % 64;
        fileCacheRanges ranges(expected);
        const int count = random() % 6;
        for (int i = 0; i < count; ++i) {
            const int64_t start = static_cast<int64_t>(random() % 70) - 3;
            const int64_t end = start + static_cast<int64_t>(random() % 30) - 2;
            ranges.AddRange(end, start);
        }
        ASSERT_EQ(ranges.IsComplete(), ChainReaches(ranges)) << "round " << round;
    }
}

// Position 20 lies in both [10,40) and [0,90), and the range added first answers with 40 although
// the other reaches further. Position 40 is outside the first range because ends are exclusive, so
// it gets 90; nothing holds 90, which gives 0.
TEST(FileCacheRanges, FindRangeEndTakesTheFirstRangeInListOrder) {
    fileCacheRanges ranges(100);
    ranges.AddRange(40, 10);
    ranges.AddRange(90, 0);
    EXPECT_EQ(ranges.FindRangeEnd(20), 40);
    EXPECT_EQ(ranges.FindRangeEnd(5), 90);
    EXPECT_EQ(ranges.FindRangeEnd(40), 90);
    EXPECT_EQ(ranges.FindRangeEnd(90), 0);
    EXPECT_EQ(ranges.RangeCount(), 2u);
}

// A folder's entry has no length known beforehand, so it starts complete without any range. What
// keeps readers away from a half-written listing is therefore the writer count, not completeness.
TEST(FileCache, ListingEntryIsCompleteAtOnceWithRoomForTheListing) {
    fileCache entry("/srv/pub/<LIST|FTPDirList>", 8192, true, 0, 0);
    EXPECT_TRUE(entry.IsComplete());
    EXPECT_EQ(entry.StreamSize(), 8192);
}

// The stream has room for 8192 bytes while the expected size stays 0, so the two must not be
// confused. The range [0,0) covers no byte and leaves the entry incomplete; [0,1) is enough.
TEST(FileCache, EmptyFileEntryNeedsARangeAboveZero) {
    fileCache entry("/srv/empty", 0, false, 0, 0);
    EXPECT_EQ(entry.StreamSize(), 8192);
    EXPECT_EQ(entry.GetSize(), 0);
    EXPECT_FALSE(entry.IsComplete());
    entry.AddRange(0, 0);
    EXPECT_FALSE(entry.IsComplete());
    entry.AddRange(1, 0);
    EXPECT_TRUE(entry.IsComplete());
}

// An End without its Begin is absorbed at 0. Were a count to reach -1, the next Begin would only
// bring it back to 0 and an entry in use would look idle.
TEST(FileCache, CountsNeverGoBelowZero) {
    fileCache entry("/srv/a", 10, false, 0, 0);
    entry.EndRead();
    entry.EndWrite();
    EXPECT_EQ(entry.ReaderCount(), 0);
    EXPECT_EQ(entry.WriterCount(), 0);
    EXPECT_FALSE(entry.InUse());
    entry.BeginWrite();
    // The argument is the time of use; it becomes the last use, and the same call counts one hit.
    entry.BeginRead(55);
    EXPECT_TRUE(entry.IsWriting());
    EXPECT_TRUE(entry.IsReading());
    EXPECT_EQ(entry.GetHits(), 1);
    EXPECT_EQ(entry.GetLastUse(), 55u);
    entry.EndWrite();
    // The surplus call must not touch the reader count, so the entry is still in use until
    // EndRead.
    entry.EndWrite();
    EXPECT_FALSE(entry.IsWriting());
    EXPECT_TRUE(entry.InUse());
    entry.EndRead();
    EXPECT_FALSE(entry.InUse());
}

// A read is cut to what the stream holds: 16 bytes asked at offset 8 of 10 give 2. At the end or
// at a negative offset it gives 0 instead of failing, whereas a write at a negative offset or a
// negative size is refused with false.
TEST(FileCache, StreamReadsAndWritesStayInBounds) {
    fileCache entry("/srv/a", 10, false, 0, 0);
    EXPECT_TRUE(entry.WriteAt(0, "0123456789", 10));
    char buffer[16] = {};
    EXPECT_EQ(entry.ReadAt(8, buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(entry.ReadAt(10, buffer, sizeof buffer), 0u);
    EXPECT_EQ(entry.ReadAt(-1, buffer, sizeof buffer), 0u);
    std::string out = "head:";
    // AppendTo adds behind the text already there: "78" from offset 7, then "9" from offset 9,
    // make "head:789".
    EXPECT_EQ(entry.AppendTo(7, out, 2), 2u);
    EXPECT_EQ(entry.AppendTo(9, out, 16), 1u);
    EXPECT_EQ(entry.AppendTo(10, out, 16), 0u);
    EXPECT_EQ(entry.AppendTo(-1, out, 16), 0u);
    EXPECT_EQ(out, "head:789");
    EXPECT_FALSE(entry.WriteAt(-1, "x", 1));
    // A write past the end grows the stream (a file that grew while sent).
    EXPECT_TRUE(entry.WriteAt(12, "ab", 2));
    EXPECT_EQ(entry.StreamSize(), 14);
    EXPECT_EQ(entry.ReadAt(12, buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_FALSE(entry.SetStreamSize(-5));
    EXPECT_TRUE(entry.SetStreamSize(3));
    EXPECT_EQ(entry.ReadAt(0, buffer, sizeof buffer), 3u);
}

// The entry is created as a file here, despite its listing key, so that completeness depends on
// ranges. After UpdateSize the expected size is 300 instead of 8192, and the range [0,300)
// completes it.
TEST(FileCache, UpdateSizeTakesTheStreamLengthAsExpectedSize) {
    fileCache entry("/srv/pub/<LIST|FTPDirList>", 8192, false, 0, 0);
    ASSERT_TRUE(entry.SetStreamSize(300));
    EXPECT_EQ(entry.UpdateSize(), 300);
    EXPECT_EQ(entry.GetSize(), 300);
    entry.AddRange(300, 0);
    EXPECT_TRUE(entry.IsComplete());
}

TEST(FileCache, CompletenessFollowsEveryChangeOfRangesAndSize) {
    // The answer is kept between changes; each change is seen at once.
    fileCacheRanges ranges(10);
    EXPECT_FALSE(ranges.IsComplete());
    ranges.AddRange(10, 0);
    EXPECT_TRUE(ranges.IsComplete());
    EXPECT_TRUE(ranges.IsComplete());
    // Raising the size from 10 to 12 makes a kept "complete" stale, and the range [10,12) then
    // closes the gap.
    ranges.SetExpectedSize(12);
    EXPECT_FALSE(ranges.IsComplete());
    ranges.AddRange(12, 10);
    EXPECT_TRUE(ranges.IsComplete());
}

TEST(FileCache, AnEntryOpenedForReadingIsNeverWrittenAgain) {
    fileCache entry("/srv/b", 4, false, 0, 0);
    entry.BeginWrite();
    ASSERT_TRUE(entry.WriteAt(0, "abcd", 4));
    // Read while it is filled: not sealed, the filler goes on.
    entry.BeginRead(1);
    entry.EndRead();
    EXPECT_TRUE(entry.WriteAt(0, "wxyz", 4));
    entry.AddRange(4, 0);
    entry.EndWrite();
    // Complete and nobody filling it: the bytes stay as the readers lend them.
    entry.BeginRead(2);
    // Once sealed, an entry refuses overwriting, growing and resizing alike, since each could
    // change or move bytes that a reader is looking at through LendBytes.
    EXPECT_FALSE(entry.WriteAt(0, "0000", 4));
    EXPECT_FALSE(entry.WriteAt(4, "more", 4));
    EXPECT_FALSE(entry.SetStreamSize(1));
    EXPECT_EQ(entry.StreamSize(), 4);
    std::string lent;
    // Ten bytes are asked for from offset 1, but only 3 remain, so the view is cut to "xyz".
    EXPECT_TRUE(entry.LendBytes(1, 10, [&](std::string_view bytes) {
        lent = std::string(bytes);
        return true;
    }));
    EXPECT_EQ(lent, "xyz");
    char buffer[8] = {};
    EXPECT_EQ(entry.ReadAt(0, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
    entry.EndRead();
}

TEST(FileCache, FileTimeIsTheStampInUtc) {
    // 2021-03-04 05:06:07.250 UTC
    const int64_t stamp = 1614834367LL * 1000000000 + 250000000;
    fileCache entry("/srv/a", 1, false, stamp, 0);
    const SystemTime time = entry.GetFileTime();
    EXPECT_EQ(time.wYear, 2021);
    EXPECT_EQ(time.wMonth, 3);
    EXPECT_EQ(time.wDay, 4);
    EXPECT_EQ(time.wHour, 5);
    EXPECT_EQ(time.wMinute, 6);
    EXPECT_EQ(time.wSecond, 7);
    EXPECT_EQ(time.wMilliseconds, 250);
    EXPECT_EQ(entry.GetFileStamp(), stamp);
}

TEST(FileCache, ConcurrentWritersAndReadersNeverTearABlock) {
    // Each writer stores whole blocks of one letter at block boundaries; a
    // reader must always see a block made of one letter.
    constexpr int kBlock = 256;
    constexpr int kBlocks = 64;
    // The stream must have its full length of 256 * 64 bytes from the start, because readers may
    // run before any writer and a short read counts as torn. A block not yet written is all zeros
    // and so passes as uniform.
    fileCache entry("/srv/big", kBlock * kBlocks, false, 0, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&entry, w] {
            std::string block(kBlock, static_cast<char>('a' + w));
            for (int round = 0; round < 50; ++round) {
                for (int b = 0; b < kBlocks; ++b) entry.WriteAt(int64_t{b} * kBlock, block.data(), block.size());
            }
        });
    }
    std::atomic<int> torn{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&entry, &torn] {
            char buffer[kBlock];
            for (int round = 0; round < 50; ++round) {
                for (int b = 0; b < kBlocks; ++b) {
                    size_t n = entry.ReadAt(int64_t{b} * kBlock, buffer, kBlock);
                    if (n != kBlock) {
                        ++torn;
                        continue;
                    }
                    for (int i = 1; i < kBlock; ++i) {
                        if (buffer[i] != buffer[0]) {
                            ++torn;
                            break;
                        }
                    }
                }
            }
        });
    }
    // Both the counter and the entry are captured by reference, so every thread must be joined
    // before they are read or go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

std::string Bytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Fills a file's entry in the pieces a few transfers would write, then
// seals it as the cache does (complete, nobody filling it, read).
void FillAndSeal(fileCache& entry, const std::string& bytes) {
    // The caller must call EndRead later, as the BeginRead at the end leaves one reader open. That
    // BeginRead has to come after AddRange and EndWrite, or the entry would not be sealed.
    entry.BeginWrite();
    for (size_t at = 0; at < bytes.size(); at += 10000) {
        const size_t n = std::min<size_t>(10000, bytes.size() - at);
        ASSERT_TRUE(entry.WriteAt(static_cast<int64_t>(at), bytes.data() + at, n));
    }
    entry.AddRange(static_cast<int64_t>(bytes.size()), 0);
    entry.EndWrite();
    entry.BeginRead(1);
}

// Every reader of the entry, and the memory file the system sends from,
// see the same bytes.
void ExpectEveryReaderSees(const fileCache& entry, const std::string& bytes) {
    // Asking for 16 bytes more than exist shows that the read stops at the entry's end. The bytes
    // must number at least 100 for the append below, which starts there.
    std::string read(bytes.size() + 16, '\0');
    EXPECT_EQ(entry.ReadAt(0, read.data(), read.size()), bytes.size());
    read.resize(bytes.size());
    EXPECT_TRUE(read == bytes);
    std::string appended;
    EXPECT_EQ(entry.AppendTo(100, appended, bytes.size()), bytes.size() - 100);
    EXPECT_TRUE(appended == bytes.substr(100));
    std::string lent;
    EXPECT_TRUE(entry.LendBytes(7, 20000, [&](std::string_view view) {
        lent = std::string(view);
        return true;
    }));
    EXPECT_TRUE(lent == bytes.substr(7, 20000));
}

// Memory files may be had again when the test ends.
struct BudgetScope {
    // The old budget is saved by the initialiser before the body replaces it, and the destructor
    // puts it back even when an ASSERT leaves the test early.
    explicit BudgetScope(size_t files) : kept(MemoryFile::Budget()) { MemoryFile::SetBudget(files); }
    ~BudgetScope() { MemoryFile::SetBudget(kept); }
    size_t kept;
};

}  // namespace

TEST(FileCache, ALargeSealedEntryIsTheSameBytesThroughEveryReaderAndItsMemoryFile) {
    const std::string bytes = Bytes(64 * 1024 + 123, 5);
    const size_t aliveBefore = MemoryFile::Alive();
    std::shared_ptr<const MemoryFile> memory;
    {
        fileCache entry("/srv/big.bin", static_cast<int64_t>(bytes.size()), false, 0, 0);
        // The memory file is taken when the entry is created, before any byte is written.
        EXPECT_EQ(MemoryFile::Alive(), aliveBefore + 1);
        EXPECT_EQ(entry.SealedMemoryFile(), nullptr);  // still being filled
        FillAndSeal(entry, bytes);
        ExpectEveryReaderSees(entry, bytes);
        memory = entry.SealedMemoryFile();
        ASSERT_NE(memory, nullptr);
        // The file may be longer than the entry, so comparisons use the entry's length and not
        // Size().
        ASSERT_GE(memory->Size(), bytes.size());
        EXPECT_TRUE(std::string_view(memory->Data(), bytes.size()) == bytes);
        // What sendfile reads: the descriptor at the entry's offsets.
        std::string fromHandle(bytes.size(), '\0');
        // pread takes its own offset and leaves the descriptor's position alone, so it does not
        // disturb others who use the same handle.
        ASSERT_EQ(::pread(memory->Handle(), fromHandle.data(), fromHandle.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(fromHandle == bytes);
        entry.EndRead();
    }
    // A send still holding the file keeps it (and its descriptor) alive.
    EXPECT_EQ(MemoryFile::Alive(), aliveBefore + 1);
    EXPECT_TRUE(std::string_view(memory->Data(), bytes.size()) == bytes);
    memory.reset();
    EXPECT_EQ(MemoryFile::Alive(), aliveBefore);
}

TEST(FileCache, EntriesWithoutAMemoryFileKeepTheirBytesInMemory) {
    // Small files and listings never take one; with the budget spent (or the
    // system refusing) a large file's entry keeps its bytes on the heap and
    // is read as before.
    struct Case {
        const char* what;
        size_t size;
        bool isFolder;
        size_t budget;
    } cases[] = {
        {"below the threshold", fileCache::kMemoryFileFrom - 1, false, 4096},
        {"a folder's listing", 64 * 1024, true, 4096},
        {"budget spent", 64 * 1024, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the entry, the scope ends after it, so the budget stays in force for the
        // entry's whole life.
        BudgetScope budget(c.budget);
        const size_t aliveBefore = MemoryFile::Alive();
        const std::string bytes = Bytes(c.size, 9);
        fileCache entry("/srv/doc", static_cast<int64_t>(c.size), c.isFolder, 0, 0);
        EXPECT_EQ(MemoryFile::Alive(), aliveBefore);
        FillAndSeal(entry, bytes);
        EXPECT_EQ(entry.SealedMemoryFile(), nullptr);
        ExpectEveryReaderSees(entry, bytes);
        entry.EndRead();
    }
    EXPECT_EQ(MemoryFile::Create(0), nullptr);
}

TEST(FileCache, AnEntryThatGrowsPastItsMemoryFileMovesToMemoryWithItsBytes) {
    const std::string first = Bytes(32 * 1024, 2);
    const std::string grown = Bytes(8 * 1024, 3);
    const size_t aliveBefore = MemoryFile::Alive();
    fileCache entry("/srv/growing", static_cast<int64_t>(first.size()), false, 0, 0);
    EXPECT_EQ(MemoryFile::Alive(), aliveBefore + 1);
    ASSERT_TRUE(entry.WriteAt(0, first.data(), first.size()));
    // Shrinking and growing within the file keeps it; new bytes are zero.
    ASSERT_TRUE(entry.SetStreamSize(1000));
    // Bytes 1000 to 1999 held data before the shrink, so growing again must clear them rather than
    // bring the old content back.
    ASSERT_TRUE(entry.SetStreamSize(2000));
    char zeros[1000];
    ASSERT_EQ(entry.ReadAt(1000, zeros, sizeof zeros), sizeof zeros);
    EXPECT_TRUE(std::string_view(zeros, sizeof zeros) == std::string(sizeof zeros, '\0'));
    ASSERT_TRUE(entry.WriteAt(0, first.data(), first.size()));
    EXPECT_EQ(MemoryFile::Alive(), aliveBefore + 1);
    // The file grew while it was read: past the memory file's end.
    ASSERT_TRUE(entry.WriteAt(static_cast<int64_t>(first.size()), grown.data(), grown.size()));
    // The write ends at 40960, past the 32768 bytes the entry was created with, and the entry
    // gives its memory file up at once. The bytes already written have to move along.
    EXPECT_EQ(MemoryFile::Alive(), aliveBefore);
    // Without this the expected size would still be 32768, and the entry could count as complete
    // before the grown part is in.
    EXPECT_EQ(entry.UpdateSize(), static_cast<int64_t>(first.size() + grown.size()));
    FillAndSeal(entry, first + grown);
    EXPECT_EQ(entry.SealedMemoryFile(), nullptr);
    ExpectEveryReaderSees(entry, first + grown);
    entry.EndRead();
}
