// Many transfers on one cache at once: every byte a transfer gets must be the
// file's, and the cache's accounting must add up once they are done.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CacheFixture.h"
#include "platform/StringList.h"

using namespace tellar;
using namespace cachetest;

namespace {

class ThreadedCacheTest : public CacheFixture {
protected:
    // Adds up the sizes in one display snapshot, so a test can compare the cache's reported total
    // with what its rows hold. The tests call it after joining their threads, since a transfer
    // running between the two reads could change either figure.
    int64_t SumOfRows() const {
        int64_t sum = 0;
        for (const auto& row : cache.TakeDisplaySnapshot().Rows) sum += row.Size;
        return sum;
    }
};

}  // namespace

TEST_F(ThreadedCacheTest, ConcurrentWritersAndReadersOfTheSameFiles) {
    std::vector<std::string> paths, contents;
    for (int i = 0; i < 3; ++i) {
        // The three files hold 20000, 23000 and 26000 bytes, each with its own content name, so
        // bytes served from the wrong file can be told apart.
        contents.push_back(Content("file" + std::to_string(i), 20000 + 3000 * i));
        paths.push_back(MakeFile("f" + std::to_string(i), contents.back()));
    }
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, so the vectors must stay unchanged and alive until the joins.
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            for (int round = 0; round < 150; ++round) {
                const size_t which = random() % paths.size();
                const int64_t size = static_cast<int64_t>(contents[which].size());
                // Mostly whole downloads, some restarted or partial ones.
                int64_t start = 0, length = -1;
                if (random() % 3 == 0) {
                    // The remainder keeps the start below the file's size, so the substr call
                    // below cannot throw.
                    start = random() % size;
                    // A length may be 0 or run past the end: 4000 bytes from 25000 in the
                    // 26000-byte file must give just the last 1000, as substr does.
                    length = random() % 2 ? -1 : static_cast<int64_t>(random() % 5000);
                }
                Transfer got = Download(paths[which], start, length);
                const size_t n = length < 0 ? std::string::npos : static_cast<size_t>(length);
                if (got.bytes != contents[which].substr(start, n)) ++wrong;
                if (got.result == serverCache::kOpenRead) ++reads;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
    for (size_t i = 0; i < paths.size(); ++i) {
        Transfer whole = Download(paths[i]);
        // A file may not be held when the threads finish. The first download then fills it, and
        // the second must be a read.
        if (whole.result == serverCache::kOpenFill) whole = Download(paths[i]);
        EXPECT_EQ(whole.result, serverCache::kOpenRead);
        EXPECT_EQ(whole.bytes, contents[i]);
    }
    EXPECT_EQ(cache.GetEntryCount(), 3);
    EXPECT_EQ(cache.GetTotalSize(), SumOfRows());
}

TEST_F(ThreadedCacheTest, ReadersWhileAListingIsWritten) {
    const std::string folder = MakeFolder("pub");
    const std::string listing = Content("listing", 3000);
    std::atomic<int> wrong{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                Transfer got = List(folder, listing);
                if (got.bytes != listing) ++wrong;
                if (got.result == serverCache::kOpenRead) ++served;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(served.load(), 0);
    // However many threads listed the folder, its 3000 bytes count once.
    EXPECT_EQ(cache.GetTotalSize(), 3000);
}

TEST_F(ThreadedCacheTest, ChurnKeepsBytesRightAndTheTotalExact) {
    // The six files come to 51000 bytes and the listing to 5000, so they cannot all fit in 30000.
    cache.SetMaxSize(30000);
    std::vector<std::string> paths, contents;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(Content("churn" + std::to_string(i), 6000 + 1000 * i));
        paths.push_back(MakeFile("c" + std::to_string(i), contents.back()));
    }
    const std::string folder = MakeFolder("pub");
    const std::string listing = Content("list", 5000);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> transfers;
    for (int t = 0; t < 6; ++t) {
        transfers.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            for (int round = 0; round < 300; ++round) {
                if (random() % 5 == 0) {
                    if (List(folder, listing).bytes != listing) ++wrong;
                    continue;
                }
                const size_t which = random() % paths.size();
                // Half the downloads start at 0, the others at a random offset inside the file.
                const int64_t start = random() % 2 ? 0 : static_cast<int64_t>(random() % contents[which].size());
                Transfer got = Download(paths[which], start);
                if (got.bytes != contents[which].substr(start)) ++wrong;
            }
        });
    }
    std::thread housekeeping([&] {
        std::mt19937 random(7);
        StringList rows;
        std::string rate, total;
        // Keeps changing the cache until the transfers are done. None of these actions may alter
        // the bytes a transfer gets.
        while (!stop.load()) {
            switch (random() % 7) {
                case 0: cache.InvalidatePath(paths[random() % paths.size()]); break;
                case 1: cache.InvalidatePath(folder); break;
                case 2: cache.Clear(); break;
                case 3: cache.SetMode(static_cast<int>(random() % 4)); break;
                case 4: cache.MakeRoom(true, 1); break;
                case 5:
                    rows.Clear();
                    cache.GetDisplayData(rows, rate, total);
                    break;
                default: Advance(1500); break;  // validations touch the disk now and then
            }
            std::this_thread::yield();
        }
    });
    for (auto& t : transfers) t.join();
    // The flag is set only after the transfers are joined, so housekeeping overlaps them to the
    // end. It must be set before the join below, which would otherwise wait forever.
    stop = true;
    housekeeping.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.GetTotalSize(), cache.GetMaxSize());
    EXPECT_EQ(cache.GetTotalSize(), SumOfRows());
    // With no thread left, clearing must remove every entry and bring the total back to exactly 0.
    cache.Clear();
    EXPECT_EQ(cache.GetEntryCount(), 0) << "an entry was left marked in use";
    EXPECT_EQ(cache.GetTotalSize(), 0);
}
