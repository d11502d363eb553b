/*
 * Drives the whole cache over real files and a clock that moves only when a test calls Advance.
 * Opening a path answers with fill, read or bypass; a fill must be closed with EndWrite and a read
 * with EndRead, because an open entry cannot be evicted and one being written is not read.
 * Download and List make a whole transfer, while Open and OpenEntry leave the entry open so that
 * something else can happen meanwhile. Tests compare the kept keys and the byte total as well as
 * the result, and check that a holder keeps its bytes after the cache has dropped the entry.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CacheFixture.h"
#include "common/TextHelpers.h"
#include "platform/StringList.h"

using namespace tellar;
using namespace cachetest;

namespace {

class ServerCacheTest : public CacheFixture {
protected:
    // Keys come from the display snapshot and are sorted by the set, so expectations do not depend
    // on the order in which the cache holds its entries.
    std::set<std::string> Keys() const {
        std::set<std::string> keys;
        for (const auto& row : cache.TakeDisplaySnapshot().Rows) keys.insert(row.Key);
        return keys;
    }
};

}  // namespace

// A listing shares its folder's path and adds a last part in angle brackets; the builder supplies
// a missing slash, and an empty command leaves the path as it is. Each strip function removes only
// its own kind of listing part, and StripListingKey handles both. Keys of plain files and folders
// pass through unchanged.
TEST(CacheKeys, ListingKeysAndTheirPathParts) {
    EXPECT_EQ(FtpListingCacheKey("/srv/pub/", "LIST"), "/srv/pub/<LIST|FTPDirList>");
    EXPECT_EQ(FtpListingCacheKey("/srv/pub", "MLSD"), "/srv/pub/<MLSD|FTPDirList>");
    EXPECT_EQ(FtpListingCacheKey("/srv/pub/a.txt", ""), "/srv/pub/a.txt");
    struct Case {
        const char* key;
        const char* ftp;
        const char* http;
        const char* path;
    } cases[] = {
        {"/srv/pub/<LIST|FTPDirList>", "/srv/pub/", "/srv/pub/<LIST|FTPDirList>", "/srv/pub/"},
        {"/srv/a<b/<NLST|FTPDirList>", "/srv/a", "/srv/a<b/<NLST|FTPDirList>", "/srv/a"},
        {"/www/a<b/<Srv|host|ann|HTTPDirList>", "/www/a<b/<Srv|host|ann|HTTPDirList>", "/www/a<b/", "/www/a<b/"},
        {"/srv/plain.txt", "/srv/plain.txt", "/srv/plain.txt", "/srv/plain.txt"},
        {"/srv/folder/", "/srv/folder/", "/srv/folder/", "/srv/folder/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripFtpListingKey(c.key), c.ftp) << c.key;
        EXPECT_EQ(StripHttpListingKey(c.key), c.http) << c.key;
        EXPECT_EQ(StripListingKey(c.key), c.path) << c.key;
    }
}

TEST_F(ServerCacheTest, FirstDownloadFillsAndTheSecondReadsTheEntry) {
    const std::string content = Content("a", 5000);
    const std::string path = MakeFile("a.bin", content);
    Transfer first = Download(path);
    EXPECT_EQ(first.result, serverCache::kOpenFill);
    EXPECT_EQ(first.bytes, content);
    // The total counts the entry's size as soon as its download has ended.
    EXPECT_EQ(cache.GetTotalSize(), 5000);
    Transfer second = Download(path);
    EXPECT_EQ(second.result, serverCache::kOpenRead);
    EXPECT_EQ(second.bytes, content);
    // Each Download also calls LookupPath, yet only OpenEntry counts as a request: two downloads
    // make 2 requests, and one hit among them gives 50%.
    EXPECT_EQ(cache.GetRequests(), 2);
    EXPECT_EQ(cache.GetHits(), 1);
    EXPECT_FLOAT_EQ(cache.GetHitRate(), 50.0f);
    EXPECT_EQ(cache.GetEntryCount(), 1);
}

TEST_F(ServerCacheTest, TheEntryGivesTheFileTime) {
    const std::string path = MakeFile("t.bin", "12345", 1614834367);  // 2021-03-04 05:06:07 UTC
    std::shared_ptr<fileCache> entry;
    SystemTime time;
    // OpenEntry is called with an unknown state and both kind flags false, so it has to find the
    // file and its time on the disk by itself.
    ASSERT_EQ(cache.OpenEntry(path, serverCache::kStateUnknown, false, false, entry, time), serverCache::kOpenFill);
    EXPECT_EQ(time.wYear, 2021);
    EXPECT_EQ(time.wHour, 5);
    EXPECT_EQ(time.wSecond, 7);
    cache.EndWrite(entry, false, 5, 0);
}

// Several transfers may fill one entry together, each reporting its own range when it ends. An
// entry becomes readable only when the ranges cover it and the last writer has left; both
// conditions are met one after the other here.
TEST_F(ServerCacheTest, TwoWritersFillOneEntryAndReadersWaitForCompleteness) {
    const std::string content = Content("two", 1000);
    const std::string path = MakeFile("two.bin", content);
    Opened a = Open(path);
    Opened b = Open(path);
    ASSERT_EQ(a.result, serverCache::kOpenFill);
    ASSERT_EQ(b.result, serverCache::kOpenFill);
    EXPECT_EQ(a.entry, b.entry);
    EXPECT_EQ(a.entry->WriterCount(), 2);

    a.entry->WriteAt(0, content.data(), 600);
    // EndWrite takes the end before the start, so this reports [0,600) of the 1000 bytes.
    cache.EndWrite(a.entry, false, 600, 0);
    // Not complete yet: a third request joins the writers instead of reading.
    Opened c = Open(path);
    EXPECT_EQ(c.result, serverCache::kOpenFill);
    b.entry->WriteAt(600, content.data() + 600, 400);
    cache.EndWrite(b.entry, false, 1000, 600);
    EXPECT_TRUE(b.entry->IsComplete());
    // Complete, but still being written by c: no reader yet.
    EXPECT_EQ(Open(path).result, serverCache::kOpenBypass);
    // The third writer wrote nothing and reports the empty range [0,0). It adds no bytes, but its
    // leaving makes the entry readable.
    cache.EndWrite(c.entry, false, 0, 0);
    Transfer read = Download(path);
    EXPECT_EQ(read.result, serverCache::kOpenRead);
    EXPECT_EQ(read.bytes, content);
    EXPECT_EQ(cache.GetEntryCount(), 1);
    // Three writers shared one entry, and its size is counted once.
    EXPECT_EQ(cache.GetTotalSize(), 1000);
}

// After four fills the ranges chain from 0 to 200, then through [150,500) to 500 and through
// [500,1000) to the end. The short fill at [100,150) lies inside what is already there and must
// not count towards the missing bytes.
TEST_F(ServerCacheTest, ByteRangesCompleteTheEntryOnlyWithoutGaps) {
    const std::string content = Content("r", 1000);
    const std::string path = MakeFile("r.bin", content);
    struct Step {
        int64_t start;
        int64_t length;
        int result;
    } steps[] = {
        {500, -1, serverCache::kOpenFill},   // a restarted download fills the tail
        {0, 200, serverCache::kOpenFill},    // a gap remains at [200, 500)
        {100, 50, serverCache::kOpenFill},
        {150, 350, serverCache::kOpenFill},  // closes the gap
        {250, 100, serverCache::kOpenRead},
        {0, -1, serverCache::kOpenRead},
        {990, 100, serverCache::kOpenRead},
    };
    for (const Step& s : steps) {
        Transfer t = Download(path, s.start, s.length);
        EXPECT_EQ(t.result, s.result) << "range at " << s.start;
        // npos makes substr run to the end of the content, the same meaning that -1 has for
        // Download.
        const size_t length = s.length < 0 ? std::string::npos : static_cast<size_t>(s.length);
        EXPECT_EQ(t.bytes, content.substr(s.start, length)) << "range at " << s.start;
    }
}

TEST_F(ServerCacheTest, ListingIsWrittenByOneTransferAndThenServed) {
    const std::string folder = MakeFolder("pub");
    const std::string listing = "-rw-r--r-- 1 ftp ftp 5 Jan 01 2021 a.txt\r\n";
    Opened writer = Open(FtpListingCacheKey(folder, "LIST"));
    ASSERT_EQ(writer.result, serverCache::kOpenFill);
    // A listing's entry is complete from the start, so the open writer alone keeps the next
    // request from reading it half written.
    EXPECT_TRUE(writer.entry->IsComplete());
    // A second listing while the first is written reads the disk.
    EXPECT_EQ(List(folder, listing).result, serverCache::kOpenBypass);
    writer.entry->SetStreamSize(static_cast<int64_t>(listing.size()));
    writer.entry->WriteAt(0, listing.data(), listing.size());
    cache.EndWrite(writer.entry, false, static_cast<int64_t>(listing.size()), 0);
    // The entry was opened before the listing's length was known. This call puts the real length
    // in place of the first size, in the entry and in the cache's total.
    cache.UpdateEntrySize(writer.entry);
    EXPECT_EQ(cache.GetTotalSize(), static_cast<int64_t>(listing.size()));
    // A different text is passed in, so getting the first listing back proves that the bytes came
    // from the entry.
    Transfer served = List(folder, "something else");
    EXPECT_EQ(served.result, serverCache::kOpenRead);
    EXPECT_EQ(served.bytes, listing);
}

// A listing entry counts as complete even when its writer breaks off, so completeness cannot keep
// the half text from readers. The failed end together with invalidating the folder takes the entry
// and its size out of the cache.
TEST_F(ServerCacheTest, AFailedListingIsNeverServed) {
    const std::string folder = MakeFolder("pub");
    EXPECT_EQ(List(folder, "half a listi", true).result, serverCache::kOpenFill);
    EXPECT_EQ(cache.GetEntryCount(), 0);
    EXPECT_EQ(cache.GetTotalSize(), 0);
    Transfer next = List(folder, "whole listing\r\n");
    EXPECT_EQ(next.result, serverCache::kOpenFill);
    // The empty argument would be returned by a fill or a bypass; only a read gives the stored
    // text.
    EXPECT_EQ(List(folder, "").bytes, "whole listing\r\n");
}

// The limit of 240 is exactly filled by a (60), b (100) and c (80), then d asks for 70. By fewest
// hits c goes and leaves 230; by last use b goes, being the oldest after a was read again.
// Smallest first removes a, but 180 + 70 is still 250, so c follows. Largest first needs only b.
// An unknown mode evicts nothing, so d bypasses the cache.
TEST_F(ServerCacheTest, EvictionOrders) {
    struct Case {
        int mode;
        std::set<std::string> kept;
        int newResult;
    } cases[] = {
        {serverCache::kModeFewestHits, {"a", "b", "d"}, serverCache::kOpenFill},
        {serverCache::kModeLeastRecentlyUsed, {"a", "c", "d"}, serverCache::kOpenFill},
        {serverCache::kModeSmallestFirst, {"b", "d"}, serverCache::kOpenFill},
        {serverCache::kModeLargestFirst, {"a", "c", "d"}, serverCache::kOpenFill},
        {7, {"a", "b", "c"}, serverCache::kOpenBypass},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // Each mode gets its own cache and folder, so hits and times from one case cannot
        // influence the next.
        serverCache local([this] { return now.load(); });
        local.SetFileCacheEnabled(true);
        local.SetMode(c.mode);
        local.SetMaxSize(240);
        const std::pair<const char*, size_t> files[] = {{"a", 60}, {"b", 100}, {"c", 80}, {"d", 70}};
        for (const auto& [name, size] : files) {
            std::ofstream(folder.Path(name), std::ios::binary) << Content(name, size);
        }
        // Whatever is opened is also ended in here. An entry left open would count as in use and
        // could not be evicted, which would spoil the order under test.
        auto download = [&](const char* name) {
            std::shared_ptr<fileCache> entry;
            SystemTime time;
            const std::string path = folder.Path(name);
            const int result = local.OpenEntry(path, serverCache::kStateUnknown, true, false, entry, time);
            if (result == serverCache::kOpenFill) {
                const std::string bytes = ReadDiskFile(path);
                entry->WriteAt(0, bytes.data(), bytes.size());
                local.EndWrite(entry, false, static_cast<int64_t>(bytes.size()), 0);
            } else if (result == serverCache::kOpenRead) {
                local.EndRead(entry);
            }
            return result;
        };
        for (const char* name : {"a", "b", "c"}) {
            ASSERT_EQ(download(name), serverCache::kOpenFill);
            // Moving the clock gives each entry its own time of last use; with equal times the
            // least recently used order would have nothing to go by.
            Advance(10);
        }
        ASSERT_EQ(download("a"), serverCache::kOpenRead);  // a: one hit, used last
        Advance(10);
        EXPECT_EQ(download("d"), c.newResult) << "mode " << c.mode;
        std::set<std::string> kept;
        // Cutting off the folder leaves the bare file name, the form used in the table.
        for (const auto& row : local.TakeDisplaySnapshot().Rows) kept.insert(row.Key.substr(folder.Folder().size()));
        EXPECT_EQ(kept, c.kept) << "mode " << c.mode;
        int64_t sum = 0;
        for (const auto& row : local.TakeDisplaySnapshot().Rows) sum += row.Size;
        // The total is kept apart from the rows, so each eviction must take off exactly the size
        // of the entry it removes.
        EXPECT_EQ(local.GetTotalSize(), sum) << "mode " << c.mode;
    }
}

// This order evicts only entries without a hit. Both a and b were read once, so the 50 bytes of c
// find no room in the full 200 and c is served from the disk, although removing either would have
// been enough.
TEST_F(ServerCacheTest, FewestHitsKeepsEntriesThatWereAllRead) {
    cache.SetMode(serverCache::kModeFewestHits);
    cache.SetMaxSize(200);
    const std::string a = MakeFile("a", Content("a", 100));
    const std::string b = MakeFile("b", Content("b", 100));
    const std::string c = MakeFile("c", Content("c", 50));
    for (const std::string& p : {a, b}) {
        ASSERT_EQ(Download(p).result, serverCache::kOpenFill);
        ASSERT_EQ(Download(p).result, serverCache::kOpenRead);
    }
    EXPECT_EQ(Download(c).result, serverCache::kOpenBypass);
    EXPECT_EQ(Keys(), (std::set<std::string>{a, b}));
}

// Eviction does not pass over an entry in use to try the next in order. While big is read, small
// stays as well; once the reader ends, removing big leaves 50 + 100 within the limit of 200.
TEST_F(ServerCacheTest, AnEntryInUseIsNeverEvicted) {
    cache.SetMode(serverCache::kModeLargestFirst);
    cache.SetMaxSize(200);
    const std::string big = MakeFile("big", Content("big", 150));
    const std::string small = MakeFile("small", Content("small", 50));
    const std::string next = MakeFile("next", Content("next", 100));
    ASSERT_EQ(Download(big).result, serverCache::kOpenFill);
    ASSERT_EQ(Download(small).result, serverCache::kOpenFill);
    Opened reader = Open(big);
    ASSERT_EQ(reader.result, serverCache::kOpenRead);
    // The largest entry is in use, so the order stops and the new file
    // reads the disk.
    EXPECT_EQ(Download(next).result, serverCache::kOpenBypass);
    EXPECT_EQ(Keys(), (std::set<std::string>{big, small}));
    cache.EndRead(reader.entry);
    EXPECT_EQ(Download(next).result, serverCache::kOpenFill);
    EXPECT_EQ(Keys(), (std::set<std::string>{small, next}));
}

TEST_F(ServerCacheTest, AMaximumOfZeroCachesNothing) {
    const std::string path = MakeFile("a", Content("a", 10));
    const std::string held = MakeFile("held", Content("held", 10));
    const std::string folder = MakeFolder("pub");
    ASSERT_EQ(Download(path).result, serverCache::kOpenFill);
    ASSERT_EQ(Download(path).result, serverCache::kOpenRead);  // read: the fewest-hits order would keep it
    Opened reader = Open(held);
    ASSERT_EQ(reader.result, serverCache::kOpenFill);
    // A limit of 0 overrides the rule that spares entries with hits, so the entry that was read
    // goes too.
    cache.SetMaxSize(0);
    // Entries not in use are gone; the one being filled stays.
    EXPECT_EQ(Keys(), std::set<std::string>{held});
    // From here on nothing is in use, so the last entry can leave as well.
    cache.EndWrite(reader.entry, false, 10, 0);
    for (int mode = 0; mode < 4; ++mode) {
        cache.SetMode(mode);
        EXPECT_EQ(Download(path).result, serverCache::kOpenBypass);
        EXPECT_EQ(List(folder, "x").result, serverCache::kOpenBypass);
    }
    // Called with no size to make room for, it must leave an empty cache and a total of 0.
    cache.MakeRoom(true, 0);
    EXPECT_EQ(cache.GetEntryCount(), 0);
    EXPECT_EQ(cache.GetTotalSize(), 0);
}

// The three files hold 1000 bytes. A limit of 600 removes the largest, b, and leaves 500, which
// also fits under 501 with one byte to spare.
TEST_F(ServerCacheTest, ALowerLimitEvictsUntilTheCacheFits) {
    cache.SetMode(serverCache::kModeLargestFirst);
    const std::string a = MakeFile("a", Content("a", 300));
    const std::string b = MakeFile("b", Content("b", 500));
    const std::string c = MakeFile("c", Content("c", 200));
    for (const std::string& p : {a, b, c}) ASSERT_EQ(Download(p).result, serverCache::kOpenFill);
    cache.SetMaxSize(600);
    EXPECT_EQ(Keys(), (std::set<std::string>{a, c}));
    EXPECT_EQ(cache.GetTotalSize(), 500);
    cache.SetMaxSize(501);
    EXPECT_EQ(Keys(), (std::set<std::string>{a, c}));
    // A new limit leaves room for at least one more byte.
    cache.SetMaxSize(500);
    // 500 bytes under a limit of 500 leave no spare byte, so a, now the largest, goes and only the
    // 200 bytes of c remain.
    EXPECT_EQ(Keys(), std::set<std::string>{c});
}

// One byte over the limit is enough to rule a file out, in every mode and however often it is
// asked for. The size has to be checked before any eviction, or a request that cannot succeed
// would empty the cache.
TEST_F(ServerCacheTest, AFileLargerThanTheMaximumIsNeverCached) {
    const std::string small = MakeFile("small", Content("s", 40));
    const std::string large = MakeFile("large", Content("l", 101));
    for (int mode = 0; mode < 4; ++mode) {
        cache.Clear();
        cache.SetMode(mode);
        cache.SetMaxSize(100);
        ASSERT_EQ(Download(small).result, serverCache::kOpenFill);
        for (int i = 0; i < 3; ++i) {
            Transfer t = Download(large);
            EXPECT_EQ(t.result, serverCache::kOpenBypass) << "mode " << mode;
            EXPECT_EQ(t.bytes, Content("l", 101));
        }
        // Nothing was evicted for a file that could never fit.
        EXPECT_EQ(Keys(), std::set<std::string>{small}) << "mode " << mode;
    }
}

// A download of an empty file could only report the range [0,0), which never completes an entry,
// so no entry is made.
TEST_F(ServerCacheTest, AnEmptyFileReadsTheDisk) {
    const std::string path = MakeFile("empty", "");
    EXPECT_EQ(Download(path).result, serverCache::kOpenBypass);
    EXPECT_EQ(cache.GetEntryCount(), 0);
}

// A changed file does not alter the entry that readers hold; the cache gives up that entry and
// starts another under the same key. The old one lives on through the reader's shared pointer and
// no longer belongs to the count or the total.
TEST_F(ServerCacheTest, AChangedFileGetsAFreshEntryWhileTheOldReaderFinishes) {
    const std::string v1 = Content("v1", 3000);
    const std::string v2 = Content("v2", 2000);
    const std::string path = MakeFile("doc", v1, 1600000000);
    ASSERT_EQ(Download(path).result, serverCache::kOpenFill);
    Opened reader = Open(path);
    ASSERT_EQ(reader.result, serverCache::kOpenRead);

    MakeFile("doc", v2, 1600000100);
    Advance(5000);  // past the validation interval
    Transfer fresh = Download(path);
    EXPECT_EQ(fresh.result, serverCache::kOpenFill);
    EXPECT_EQ(fresh.bytes, v2);

    // The old reader still holds the old bytes, whole.
    std::string old(3000, '\0');
    EXPECT_EQ(reader.entry->ReadAt(0, old.data(), old.size()), 3000u);
    EXPECT_EQ(old, v1);
    // Ending the old read must leave the new entry under the same key untouched, which the read,
    // the count of 1 and the total of 2000 confirm.
    cache.EndRead(reader.entry);

    Transfer again = Download(path);
    EXPECT_EQ(again.result, serverCache::kOpenRead);
    EXPECT_EQ(again.bytes, v2);
    EXPECT_EQ(cache.GetEntryCount(), 1);
    EXPECT_EQ(cache.GetTotalSize(), 2000);
}

TEST_F(ServerCacheTest, AnUploadInvalidatesAtOnceEvenWhileTheOldEntryIsRead) {
    const std::string v1 = Content("v1", 1500);
    const std::string v2 = Content("v2", 1500);
    const std::string path = MakeFile("doc", v1, 1600000000);
    ASSERT_EQ(Download(path).result, serverCache::kOpenFill);
    Opened reader = Open(path);
    ASSERT_EQ(reader.result, serverCache::kOpenRead);

    MakeFile("doc", v2, 1600000001);
    // The clock has not moved since the first download, so without this call the old entry would
    // still pass as current.
    cache.InvalidatePath(path);  // no wait for the validation interval
    EXPECT_EQ(cache.GetEntryCount(), 0);
    // The bytes of a dropped entry leave the total at once, even while a reader still holds them
    // in memory.
    EXPECT_EQ(cache.GetTotalSize(), 0);
    Transfer fresh = Download(path);
    EXPECT_EQ(fresh.result, serverCache::kOpenFill);
    EXPECT_EQ(fresh.bytes, v2);
    EXPECT_EQ(Download(path).bytes, v2);

    std::string old(1500, '\0');
    reader.entry->ReadAt(0, old.data(), old.size());
    EXPECT_EQ(old, v1);
    cache.EndRead(reader.entry);
    // The late EndRead must not bring the old entry back or harm the one that replaced it.
    EXPECT_EQ(Download(path).bytes, v2);
}

// Both versions have 800 bytes, so only the write time tells them apart. After 2000 ms the old
// bytes are still served without a look at the disk; at exactly 4000 ms the file is checked and
// filled anew. The read in between does not start the interval again.
TEST_F(ServerCacheTest, TheDiskIsCheckedAtMostEveryFourSeconds) {
    const std::string v1 = Content("v1", 800);
    const std::string v2 = Content("v2", 800);
    const std::string path = MakeFile("doc", v1, 1600000000);
    ASSERT_EQ(Download(path).result, serverCache::kOpenFill);
    MakeFile("doc", v2, 1600000050);
    Advance(2000);
    Transfer early = Download(path);
    EXPECT_EQ(early.result, serverCache::kOpenRead);
    EXPECT_EQ(early.bytes, v1);
    Advance(2000);
    Transfer checked = Download(path);
    EXPECT_EQ(checked.result, serverCache::kOpenFill);
    EXPECT_EQ(checked.bytes, v2);
}

TEST_F(ServerCacheTest, LookupPathNormalisesKeys) {
    const std::string folder = MakeFolder("pub");
    MakeFile("pub/report@ann.pdf", "decorated");
    MakeFile("pub/plain.txt", "plain text");
    struct Case {
        std::string key;
        std::string normal;
        bool isFolder;
        bool isFile;
        int64_t size;
    } cases[] = {
        {temp.Path("pub"), folder, true, false, 0},
        {folder, folder, true, false, 0},
        {temp.Path("pub/plain.txt"), temp.Path("pub/plain.txt"), false, true, 10},
        {temp.Path("pub/report.pdf"), temp.Path("pub/report@ann.pdf"), false, true, 9},
        {temp.Path("pub/missing"), temp.Path("pub/missing"), false, false, 0},
        {FtpListingCacheKey(folder, "LIST"), FtpListingCacheKey(folder, "LIST"), true, false, 0},
    };
    for (const Case& c : cases) {
        std::string key = c.key;
        // The flags start out opposite to the expected values and the size at -1, so LookupPath
        // has to set all three itself; a value left untouched would fail.
        bool isFolder = !c.isFolder, isFile = !c.isFile;
        int64_t size = -1;
        EXPECT_EQ(cache.LookupPath(key, isFolder, isFile, size), serverCache::kStateChanged) << c.key;
        EXPECT_EQ(key, c.normal);
        EXPECT_EQ(isFolder, c.isFolder) << c.key;
        EXPECT_EQ(isFile, c.isFile) << c.key;
        EXPECT_EQ(size, c.size) << c.key;
    }
    // A current entry answers from the cache.
    ASSERT_EQ(Download(temp.Path("pub/plain.txt")).result, serverCache::kOpenFill);
    std::string key = temp.Path("pub/plain.txt");
    bool isFolder = true, isFile = false;
    int64_t size = 0;
    EXPECT_EQ(cache.LookupPath(key, isFolder, isFile, size), serverCache::kStateCurrent);
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(isFile);
    EXPECT_EQ(size, 10);
    // Keys follow the file system's case rule.
    key = temp.Path("pub/PLAIN.TXT");
    EXPECT_EQ(cache.LookupPath(key, isFolder, isFile, size), serverCache::kStateChanged);
    EXPECT_FALSE(isFile);
}

// The two switches work separately: files and listings can each be turned off while the other kind
// goes on being cached.
TEST_F(ServerCacheTest, SwitchesDecideWhatIsCached) {
    const std::string path = MakeFile("a", Content("a", 100));
    const std::string folder = MakeFolder("pub");
    cache.SetFileCacheEnabled(false);
    EXPECT_EQ(Download(path).result, serverCache::kOpenBypass);
    EXPECT_EQ(List(folder, "listing").result, serverCache::kOpenFill);
    cache.SetFileCacheEnabled(true);
    cache.SetDirectoryCacheEnabled(false);
    EXPECT_EQ(List(folder, "listing").result, serverCache::kOpenBypass);
    EXPECT_EQ(Download(path).result, serverCache::kOpenFill);
    // Turning a switch off stops the use of that kind but does not remove its entries; the listing
    // is still counted here.
    EXPECT_EQ(cache.GetEntryCount(), 2);

    // The first flag drops file entries and the second drops listings, so this call removes the
    // listing only.
    cache.ClearDisabled(false, true);
    EXPECT_EQ(Keys(), std::set<std::string>{path});
    Opened reader = Open(path);
    ASSERT_EQ(reader.result, serverCache::kOpenRead);
    cache.ClearDisabled(true, false);
    EXPECT_EQ(Keys(), std::set<std::string>{path}) << "an entry in use stays";
    cache.EndRead(reader.entry);
    cache.ClearDisabled(true, false);
    EXPECT_EQ(cache.GetEntryCount(), 0);
    EXPECT_EQ(cache.GetTotalSize(), 0);
}

// The folder's own listing, the file in it and the one in its subfolder all go, even though the
// last is being read. Only the 100 bytes of the file outside remain in the total.
TEST_F(ServerCacheTest, InvalidatingAFolderDropsEverythingBelowIt) {
    const std::string folder = MakeFolder("d");
    MakeFolder("d/sub");
    const std::string a = MakeFile("d/a", Content("a", 100));
    const std::string b = MakeFile("d/sub/b", Content("b", 100));
    const std::string other = MakeFile("other", Content("o", 100));
    for (const std::string& p : {a, b, other}) ASSERT_EQ(Download(p).result, serverCache::kOpenFill);
    ASSERT_EQ(List(folder, "listing of d").result, serverCache::kOpenFill);
    Opened reader = Open(b);
    ASSERT_EQ(reader.result, serverCache::kOpenRead);

    cache.InvalidatePath(folder);
    EXPECT_EQ(Keys(), std::set<std::string>{other});
    EXPECT_EQ(cache.GetTotalSize(), 100);
    std::string bytes(100, '\0');
    reader.entry->ReadAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, Content("b", 100));
    cache.EndRead(reader.entry);
    // The entry's size was taken off when it was dropped, so ending the read must not subtract it
    // a second time.
    EXPECT_EQ(cache.GetTotalSize(), 100);
}

// A path matches an entry that is equal to it or lies below it after a slash, and not by its first
// letters alone. Dropping d/a.txt therefore spares d/a.txt.bak, and dropping d/a takes d/a/x but
// leaves d/ab.
TEST_F(ServerCacheTest, InvalidatingAPathSparesNamesThatOnlyBeginLikeIt) {
    MakeFolder("d");
    const std::string exact = MakeFile("d/a.txt", Content("a", 100));
    const std::string longer = MakeFile("d/a.txt.bak", Content("b", 100));
    const std::string folder = MakeFolder("d/a");
    const std::string below = MakeFile("d/a/x", Content("x", 100));
    const std::string sibling = MakeFile("d/ab", Content("y", 100));
    for (const std::string& p : {exact, longer, below, sibling}) ASSERT_EQ(Download(p).result, serverCache::kOpenFill);

    cache.InvalidatePath(exact);
    EXPECT_EQ(Keys(), (std::set<std::string>{longer, below, sibling}));
    // The closing slash is cut off so that the folder is named as a plain path; entries below it
    // have to be found all the same.
    cache.InvalidatePath(folder.substr(0, folder.size() - (folder.back() == '/' ? 1 : 0)));
    EXPECT_EQ(Keys(), (std::set<std::string>{longer, sibling}));
}

TEST_F(ServerCacheTest, WebListingsAreDroppedByFolderAndByUser) {
    const std::string www = MakeFolder("www");
    const std::string docs = MakeFolder("docs");
    // Server, domain and user are parts of the key, so each user has a listing of the same folder
    // to himself, and the parts can be matched one by one.
    auto key = [](const std::string& folder, const std::string& domain, const std::string& user) {
        return JoinPath(folder, "<Web|" + domain + "|" + user + "|/|HTTPDirList>");
    };
    // Each check starts from the same four listings, since the one before it has removed some.
    auto fill = [&] {
        cache.Clear();
        for (const std::string& k : {key(www, "example.com", "ann"), key(www, "example.com", "bob"),
                                     key(docs, "example.com", "ann"), key(www, "other.org", "ann")}) {
            std::shared_ptr<fileCache> entry;
            SystemTime time;
            ASSERT_EQ(cache.OpenEntry(k, serverCache::kStateUnknown, false, true, entry, time), serverCache::kOpenFill);
            cache.EndWrite(entry, false, 1, 0);
        }
    };
    fill();
    // Server and domain names match regardless of case. Both users' listings of this folder go,
    // while the same domain's other folder and the other domain's listing of this folder stay.
    cache.InvalidateFolderListing("WEB", "Example.COM", www);
    EXPECT_EQ(Keys(), (std::set<std::string>{key(docs, "example.com", "ann"), key(www, "other.org", "ann")}));

    fill();
    StringList domains;
    domains.Add("example.com");
    // This time the folder does not matter: ann loses both her listings in the given domain, but
    // keeps the one in other.org, which is not in the list.
    cache.InvalidateUserListings("Web", domains, "ann");
    EXPECT_EQ(Keys(), (std::set<std::string>{key(www, "example.com", "bob"), key(www, "other.org", "ann")}));

    fill();
    domains.Add("other.org");
    // "<All Users>" stands for every user, so with both domains in the list nothing is left.
    cache.InvalidateUserListings("Web", domains, "<All Users>");
    EXPECT_EQ(cache.GetEntryCount(), 0);
    EXPECT_EQ(cache.GetTotalSize(), 0);
}

TEST_F(ServerCacheTest, VirtualFoldersMustBeCurrentForTheHomeListing) {
    const std::string home = MakeFolder("home");
    const std::string alias = MakeFolder("alias");
    const std::vector<std::string> deps{alias};
    const std::string listingKey = FtpListingCacheKey(home, "LIST");
    std::shared_ptr<fileCache> entry;
    SystemTime time;
    // The virtual folder has no entry yet, so its state is not known to be current and the listing
    // is not cached. The request is counted all the same.
    EXPECT_EQ(cache.OpenEntry(listingKey, serverCache::kStateUnknown, false, true, entry, time, true, &deps),
              serverCache::kOpenBypass);
    EXPECT_EQ(cache.GetRequests(), 1);
    // Without the check the dependency does not matter.
    EXPECT_EQ(cache.OpenEntry(listingKey, serverCache::kStateUnknown, false, true, entry, time, false, &deps),
              serverCache::kOpenFill);
    // Ending as failed matters for the last step: a listing entry that ended well would be served
    // from then on, and the open below would answer with a read instead of a fill.
    cache.EndWrite(entry, true, 0, 0);
    // Once the virtual folder has a current entry of its own, the listing
    // may be cached.
    ASSERT_EQ(cache.OpenEntry(alias, serverCache::kStateUnknown, false, true, entry, time), serverCache::kOpenFill);
    cache.EndWrite(entry, false, 1, 0);
    EXPECT_EQ(cache.OpenEntry(listingKey, serverCache::kStateUnknown, false, true, entry, time, true, &deps),
              serverCache::kOpenFill);
    cache.EndWrite(entry, false, 1, 0);
}

// Requests are counted before it is decided whether an entry can be used. The first path does not
// exist, and the second is a real file opened with the final argument set to true, which forces a
// bypass.
TEST_F(ServerCacheTest, BypassAndUnknownPathsStillCountAsRequests) {
    std::shared_ptr<fileCache> entry;
    SystemTime time;
    EXPECT_EQ(cache.OpenEntry(temp.Path("nothing"), serverCache::kStateUnknown, false, false, entry, time),
              serverCache::kOpenBypass);
    EXPECT_FALSE(entry);
    const std::string path = MakeFile("a", "abc");
    EXPECT_EQ(cache.OpenEntry(path, serverCache::kStateUnknown, false, false, entry, time, false, nullptr, true),
              serverCache::kOpenBypass);
    EXPECT_EQ(cache.GetRequests(), 2);
    EXPECT_EQ(cache.GetEntryCount(), 0);
}

// Without requests the rate is a plain 0%. Sizes are cut down to whole kilobytes: 3000 bytes show
// as 2KB, and the total of 5048 bytes as 4KB, worked out from the bytes. A key containing a space
// is put in quotes; hits and the folder flag follow the size.
TEST_F(ServerCacheTest, DisplayData) {
    StringList rows;
    std::string rate, total;
    cache.GetDisplayData(rows, rate, total);
    EXPECT_EQ(rows.Count(), 0u);
    EXPECT_EQ(rate, "0%");
    EXPECT_EQ(total, "0KB");

    const std::string path = MakeFile("my file.txt", Content("f", 3000));
    const std::string folder = MakeFolder("pub");
    ASSERT_EQ(Download(path).result, serverCache::kOpenFill);
    ASSERT_EQ(List(folder, std::string(2048, 'x')).result, serverCache::kOpenFill);
    ASSERT_EQ(Download(path).result, serverCache::kOpenRead);  // 1 hit of 3 requests
    cache.GetDisplayData(rows, rate, total);
    ASSERT_EQ(rows.Count(), 2u);
    EXPECT_EQ(rows[0], "\"" + path + "\",2KB,1,false");
    EXPECT_EQ(rows[1], FtpListingCacheKey(folder, "LIST") + ",2KB,0,true");
    EXPECT_EQ(rate, "33.33%");
    EXPECT_EQ(total, "4KB");
}

// The length of a listing is known only once it is written, so the limit has to be applied again
// at that point. The 1000 bytes of a and 9500 of the listing make 10500, 500 too many; the
// smallest, a, goes and the listing stays.
TEST_F(ServerCacheTest, AListingThatOutgrowsTheLimitMakesRoom) {
    cache.SetMode(serverCache::kModeSmallestFirst);
    cache.SetMaxSize(10000);
    const std::string a = MakeFile("a", Content("a", 1000));
    const std::string folder = MakeFolder("pub");
    ASSERT_EQ(Download(a).result, serverCache::kOpenFill);
    ASSERT_EQ(List(folder, std::string(9500, 'x')).result, serverCache::kOpenFill);
    EXPECT_LE(cache.GetTotalSize(), cache.GetMaxSize());
    EXPECT_EQ(Keys(), std::set<std::string>{FtpListingCacheKey(folder, "LIST")});
}

// The cache and its holders share ownership of an entry. Here the cache is destroyed while a fill
// is still open, and the holder can go on writing and reading without touching the cache that is
// gone.
TEST_F(ServerCacheTest, EntriesOutliveTheCacheForTheirHolders) {
    const std::string path = MakeFile("a", Content("a", 100));
    Opened reader;
    {
        serverCache local([this] { return now.load(); });
        local.SetFileCacheEnabled(true);
        std::shared_ptr<fileCache> entry;
        SystemTime time;
        ASSERT_EQ(local.OpenEntry(path, serverCache::kStateUnknown, true, false, entry, time), serverCache::kOpenFill);
        reader.entry = entry;
    }
    const std::string bytes = Content("a", 100);
    EXPECT_TRUE(reader.entry->WriteAt(0, bytes.data(), bytes.size()));
    std::string back(100, '\0');
    EXPECT_EQ(reader.entry->ReadAt(0, back.data(), back.size()), 100u);
    EXPECT_EQ(back, bytes);
}
