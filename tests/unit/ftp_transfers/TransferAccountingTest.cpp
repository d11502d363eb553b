// The accounting of the FTP server thread around data transfers: the ratio
// cost, the cache entry a download reads or fills and its release, and the
// traffic totals and ratio credit when a download or upload ends.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"

using namespace tellar;

// The cost is the size times the ratio, negated, with the fraction dropped rather than rounded: 3
// bytes at 0.5 make 1.5 and cost 1, while a single byte at 0.5 costs nothing. The last case is 5
// GiB, more than 32 bits can hold, so a narrower integer along the way would show.
TEST(TransferAccounting, RatioCostIsTruncatedTowardZero) {
    struct Case {
        uint64_t size;
        double ratio;
        int64_t cost;
    };
    const Case cases[] = {{1, 0.5, 0},          {2, 0.5, -1},         {3, 0.5, -1},
                          {1000, 4.0, -4000},   {1000, 0.25, -250},   {0, 3.0, 0},
                          {5368709120ull, 1.0, -5368709120ll}};
    for (const Case& c : cases) EXPECT_EQ(ftpServerThread::RatioCost(c.size, c.ratio), c.cost) << c.size;
}

namespace {

// Gives each test one server with the user bob, one server thread and one session whose fields the
// tests set directly, so the accounting runs without a login. The thread refers to the server and
// the session points to the server's accounts, which decides the order of teardown.
class Accounting : public ::testing::Test {
protected:
    void SetUp() override {
        // The program folder has to point into the temp folder before the server is built and
        // loads its settings.
        SetProgramFolder(temp_.Folder());
        // The slash at the end matters: MakeFile joins this folder and a name with nothing in
        // between.
        home_ = temp_.Path("bob/");
        std::filesystem::create_directories(home_);
        server_ = std::make_unique<ftpServer>("Default", nullptr);
        server_->LoadSettings();
        server_->Accounts->AddUser("bob", "pw", ftpPermissions::kAllOthers);
        server_->Accounts->SetHomeFolder("bob", home_);
        // The tests open entries for files as well as for listings, so both kinds of caching are
        // switched on.
        cache_.SetFileCacheEnabled(true);
        cache_.SetDirectoryCacheEnabled(true);
        thread_ = std::make_unique<ftpServerThread>(*server_, &cache_);
        session_ = std::make_unique<ftpServerClientClass>(loop_, nullptr);
        session_->UserName = "bob";
        session_->HomeDir = home_;
        session_->Accounts = server_->Accounts.get();
    }

    void TearDown() override {
        // Users go before what they use: the session holds a plain pointer to the server's
        // accounts and the thread a reference to the server, so the server is freed last.
        session_.reset();
        thread_.reset();
        server_.reset();
        FreeIniCache();
    }

    std::string MakeFile(const std::string& name, const std::string& data) {
        std::ofstream(home_ + name, std::ios::binary) << data;
        return home_ + name;
    }

    TempFolder temp_;
    std::string home_;
    serverCache cache_;
    std::unique_ptr<ftpServer> server_;
    std::unique_ptr<ftpServerThread> thread_;
    EventLoop loop_;
    std::unique_ptr<ftpServerClientClass> session_;
};

}  // namespace

// CacheMode tells what a transfer does with its entry: 1 fills it, -1 reads it and 0 means it has
// none. The first download here fills and releases the entry, and the second finds the same one
// complete.
TEST_F(Accounting, AFilledEntryServesTheNextDownloadAndIsReleased) {
    const std::string data(5000, 'k');
    const std::string path = MakeFile("k.txt", data);
    thread_->OpenCacheEntry(path, *session_, "", nullptr);
    ASSERT_EQ(session_->CacheMode, 1);
    std::shared_ptr<fileCache> entry = session_->CacheEntry;
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->IsWriting());
    // The download wrote every byte from 0.
    ASSERT_TRUE(entry->WriteAt(0, data.data(), data.size()));
    session_->TransferStart = 0;
    // The start and the read position bound what was written, here [0, 5000). That is the whole
    // file, so ending the transfer can mark the entry complete.
    session_->ReadPosition = static_cast<int64_t>(data.size());
    thread_->EndTransferCache(*session_, false);
    EXPECT_FALSE(session_->CacheEntry);
    EXPECT_EQ(session_->CacheMode, 0);
    EXPECT_FALSE(entry->IsWriting());
    EXPECT_TRUE(entry->IsComplete());

    thread_->OpenCacheEntry(path, *session_, "", nullptr);
    ASSERT_EQ(session_->CacheMode, -1);
    EXPECT_EQ(session_->CacheEntry, entry);
    EXPECT_EQ(entry->ReaderCount(), 1);
    // The transfer counts as failed this time, yet the reader must still be given back, or the
    // count would stay at 1.
    thread_->EndTransferCache(*session_, true);
    EXPECT_EQ(entry->ReaderCount(), 0);
}

TEST_F(Accounting, APartialFillKeepsItsRangeEvenWhenTheTransferFailed) {
    const std::string data(8000, 'p');
    const std::string path = MakeFile("p.txt", data);
    // A resumed download wrote [3000, 8000) and was cut off.
    thread_->OpenCacheEntry(path, *session_, "", nullptr);
    ASSERT_EQ(session_->CacheMode, 1);
    std::shared_ptr<fileCache> entry = session_->CacheEntry;
    // The source pointer is moved by the same 3000 as the position, so the entry holds the bytes
    // that belong there.
    ASSERT_TRUE(entry->WriteAt(3000, data.data() + 3000, 5000));
    session_->TransferStart = 3000;
    session_->ReadPosition = 8000;
    thread_->EndTransferCache(*session_, true);
    EXPECT_FALSE(entry->IsComplete());
    // The next download from 0 fills the rest into the same entry.
    thread_->OpenCacheEntry(path, *session_, "", nullptr);
    ASSERT_EQ(session_->CacheMode, 1);
    EXPECT_EQ(session_->CacheEntry, entry);
    // Only the missing front is written. [0, 3000) and the kept [3000, 8000) together cover the
    // 8000 bytes, which makes the entry complete.
    ASSERT_TRUE(entry->WriteAt(0, data.data(), 3000));
    session_->TransferStart = 0;
    session_->ReadPosition = 3000;
    thread_->EndTransferCache(*session_, false);
    EXPECT_TRUE(entry->IsComplete());
}

// Unlike the part of a file kept above, a listing that failed is thrown away even though its full
// length was written.
TEST_F(Accounting, AFailedListingFillLeavesNoEntryBehind) {
    session_->ListingKind = "LIST";
    session_->ListingFolder = home_;
    thread_->OpenCacheEntry(home_, *session_, "LIST", nullptr);
    ASSERT_EQ(session_->CacheMode, 1);
    std::shared_ptr<fileCache> first = session_->CacheEntry;
    const std::string listing = "listing text\r\n";
    // The length of the listing text is set on the entry by hand, before the bytes go in.
    ASSERT_TRUE(first->SetStreamSize(static_cast<int64_t>(listing.size())));
    ASSERT_TRUE(first->WriteAt(0, listing.data(), listing.size()));
    session_->TransferStart = 0;
    session_->ReadPosition = static_cast<int64_t>(listing.size());
    thread_->EndTransferCache(*session_, true);
    // A fresh entry is made: the failed one is gone.
    thread_->OpenCacheEntry(home_, *session_, "LIST", nullptr);
    ASSERT_EQ(session_->CacheMode, 1);
    // The test still holds the first entry, so its address cannot be used again and the comparison
    // of pointers really tells two entries apart.
    EXPECT_NE(session_->CacheEntry, first);
    // Nothing was written to this entry; ending without failure is what lets the next open read
    // it.
    thread_->EndTransferCache(*session_, false);
    // That one ended well: the next listing reads it.
    thread_->OpenCacheEntry(home_, *session_, "LIST", nullptr);
    EXPECT_EQ(session_->CacheMode, -1);
    thread_->EndTransferCache(*session_, false);
}

TEST_F(Accounting, DownloadsCostRatioCreditAndUploadsEarnIt) {
    server_->Accounts->SetUDRatio("bob", 0.5);
    session_->TransferDone = 3001;
    // The restart offset and the transfer size start out nonzero so that the reset at the close
    // can be seen.
    session_->SetRestartOffset(77);
    session_->TransferSize = 9000;
    thread_->FtpServerRetrSessionClosed(*session_, 0);
    // 3001 bytes at 0.5 cost 1500.5, cut to 1500, while the traffic total below counts the full
    // 3001.
    EXPECT_EQ(session_->GetSessionBytes(), -1500);
    EXPECT_EQ(thread_->SentTotal(), 3001u);
    EXPECT_EQ(session_->RestartPos, 0);
    EXPECT_EQ(session_->TransferSize, 0);

    session_->TransferDone = 2000;
    session_->SetRestartOffset(5);
    thread_->FtpServerStorSessionClosed(*session_, 0);
    // An upload earns its plain byte count, not scaled by the ratio: -1500 + 2000 = 500.
    EXPECT_EQ(session_->GetSessionBytes(), 500);
    EXPECT_EQ(thread_->ReceivedTotal(), 2000u);
    EXPECT_EQ(session_->RestartPos, 0);

    // A listing costs no credit but counts as traffic.
    session_->ListingKind = "LIST";
    session_->TransferDone = 400;
    thread_->FtpServerRetrSessionClosed(*session_, 0);
    EXPECT_EQ(session_->GetSessionBytes(), 500);
    EXPECT_EQ(thread_->SentTotal(), 3401u);
    // The close has to clear the kind, or a later file download in this session would pass as a
    // listing and cost nothing.
    EXPECT_TRUE(session_->ListingKind.empty());
}

// No ratio is set for bob here, so neither the bytes sent nor the bytes received change his
// credit.
TEST_F(Accounting, WithoutARatioTheCreditNeverMoves) {
    session_->TransferDone = 10000;
    thread_->FtpServerRetrSessionClosed(*session_, 0);
    thread_->FtpServerStorSessionClosed(*session_, 0);
    EXPECT_EQ(session_->GetSessionBytes(), 0);
}

TEST_F(Accounting, ADownloadConnectedInModeZStartsTheCompressorAtTheTableLevel) {
    const std::string path = MakeFile("notes.txt", std::string(100, 'n'));
    // The connect step opens the cache entry itself from this path, which is why the mode is 1
    // below without a call to OpenCacheEntry.
    session_->FilePath = path;
    session_->ModeZActive = true;
    thread_->FtpServerRetrSessionConnected(*session_, 0);
    ASSERT_TRUE(session_->DeflateStream);
    EXPECT_TRUE(session_->DeflateStream->Ready());
    EXPECT_EQ(session_->CacheMode, 1);
    session_->TransferDone = 0;
    thread_->FtpServerRetrSessionClosed(*session_, 0);
    // The close frees the compressor and the cache entry together, even though no byte was sent.
    EXPECT_FALSE(session_->DeflateStream);
    EXPECT_FALSE(session_->CacheEntry);

    // An upload in MODE Z gets its decompressor for as long as it runs.
    thread_->FtpServerStorSessionConnected(*session_, 0);
    ASSERT_TRUE(session_->InflateStream);
    thread_->FtpServerStorSessionClosed(*session_, 0);
    EXPECT_FALSE(session_->InflateStream);
}
