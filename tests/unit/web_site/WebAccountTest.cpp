/*
 * Checks a web account by itself and as the domain finds it. An account object is tied to a
 * domain, takes its name and its stored values through Init, and keeps them in a section of the
 * accounts file that carries its name. The first tests cover loading, saving and renaming of that
 * section, often by reading the file back directly. The rest cover the counters, which must stay
 * exact and within their limits under many threads, and the domain's lookups by name, which must
 * follow each change at once. Accounts built directly in a test are not in the domain's lists;
 * those made by AddUser are.
 */
#include "SiteFixture.h"

#include <atomic>
#include <thread>
#include <vector>

#include "common/SettingsFiles.h"
#include "platform/TextCase.h"

using tellar::httpDomainPermissions;
using tellar::httpUserGroupPermissions;

namespace {

const char* kAccounts = "HTTP - web1 - usersgroups.ini";

}  // namespace

class WebAccount : public SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        domain_ = LoadedDomain("web1", "Default");
    }
    std::shared_ptr<httpDomainPermissions> domain_;
};

TEST_F(WebAccount, MissingSectionGivesTheDefaults) {
    httpUserGroupPermissions a(*domain_);
    // No section has this name, so each field shows its default; of those checked, the idle
    // timeout is the one that is not zero or empty.
    a.Init("nobody", httpUserGroupPermissions::kUser);
    EXPECT_EQ(a.GetIdleTimeout(), 600);
    EXPECT_EQ(a.GetPassword(), "");
    EXPECT_EQ(a.GetGroup(), "");
    EXPECT_EQ(a.GetUDRatio(), 0.0);
    EXPECT_EQ(a.GetMaxAccountConnections(), 0);
    EXPECT_EQ(a.GetMaximumQuota(), 0);
    EXPECT_EQ(a.GetMaxUploadRate(), 0);
}

TEST_F(WebAccount, GroupIsTakenOnlyWhenTheDomainHasIt) {
    WriteFile(Home() + kAccounts,
              "[carol]\r\nGroup=Nowhere\r\n\r\n[dave]\r\nGroup=all others\r\n\r\n[grp]\r\nGroup=All Others\r\n");
    // The domain was loaded before the file was written, so cached settings must go for Init to
    // see the new sections.
    ReloadFiles();
    httpUserGroupPermissions carol(*domain_), dave(*domain_), grp(*domain_);
    carol.Init("carol", httpUserGroupPermissions::kUser);
    dave.Init("dave", httpUserGroupPermissions::kUser);
    grp.Init("grp", httpUserGroupPermissions::kGroup);
    // The domain has no group "Nowhere", so the stored value is dropped. Dave's "all others"
    // matches "All Others" without case and keeps the spelling of the file. A group cannot belong
    // to a group, so the key is ignored for grp and SetGroup fails.
    EXPECT_EQ(carol.GetGroup(), "");
    EXPECT_EQ(dave.GetGroup(), "all others");
    EXPECT_EQ(grp.GetGroup(), "");
    EXPECT_FALSE(grp.SetGroup("All Others"));
}

TEST_F(WebAccount, RatioIsWrittenWithAPointAndZeroesTheCounters) {
    httpUserGroupPermissions a(*domain_);
    a.Init("erin", httpUserGroupPermissions::kUser);
    a.SetUploadBytes(10);
    a.SetDownloadBytes(20);
    // A new ratio starts a new count: both byte counters go back to 0.
    a.SetUDRatio(0.25);
    EXPECT_EQ(a.GetUploadBytes(), 0);
    EXPECT_EQ(a.GetDownloadBytes(), 0);
    a.Save();
    EXPECT_NE(ReadFile(Home() + kAccounts).find("UD Ratio=0.25\r\n"), std::string::npos);
}

TEST_F(WebAccount, NumbersThatDoNotReadKeepTheirValueAndTheLoadGoesOn) {
    WriteFile(Home() + kAccounts,
              "[frank]\r\nUD Ratio=half\r\nMax Account Connections=x\r\nIdle Timeout=y\r\nUpload Bytes=12.9\r\n"
              "Usage Quota=lots\r\nMaximum Quota=5000\r\nMax Download Rate=7\r\nMax Upload Rate=8\r\n");
    ReloadFiles();
    httpUserGroupPermissions a(*domain_);
    a.Init("frank", httpUserGroupPermissions::kUser);
    // Values that are no number leave the default in place, 600 for the idle timeout, and do not
    // end the load: the keys behind them are still read. "12.9" is cut to 12, not rounded.
    EXPECT_EQ(a.GetUDRatio(), 0.0);
    EXPECT_EQ(a.GetMaxAccountConnections(), 0);
    EXPECT_EQ(a.GetIdleTimeout(), 600);
    EXPECT_EQ(a.GetUploadBytes(), 12);
    EXPECT_EQ(a.GetUsageQuota(), 0);
    EXPECT_EQ(a.GetMaximumQuota(), 5000);
    EXPECT_EQ(a.GetMaxDownloadRate(), 7);
    EXPECT_EQ(a.GetMaxUploadRate(), 8);
}

TEST_F(WebAccount, UsageNeverGoesBelowZero) {
    httpUserGroupPermissions a(*domain_);
    a.Init("gina", httpUserGroupPermissions::kUser);
    a.SetUsageQuota(100);
    // 100 - 150 would be -50; it is held at 0, so the next 40 count from there and give 40 rather
    // than -10.
    a.AddUsage(-150);
    EXPECT_EQ(a.GetUsageQuota(), 0);
    a.AddUsage(40);
    EXPECT_EQ(a.GetUsageQuota(), 40);
}

TEST_F(WebAccount, AddressCountsKeepOneRowPerAddress) {
    httpUserGroupPermissions a(*domain_);
    a.Init("hank", httpUserGroupPermissions::kUser);
    // The second address is the beginning of the first, so a search by prefix or substring would
    // mix up their rows.
    a.IncIPConnections("10.0.0.15");
    a.IncIPConnections("10.0.0.1");
    EXPECT_EQ(a.GetIPConnections("10.0.0.15"), 1);
    EXPECT_EQ(a.GetIPConnections("10.0.0.1"), 1);
    a.DecIPConnections("10.0.0.1");
    EXPECT_EQ(a.GetIPConnections("10.0.0.1"), 0);
    EXPECT_EQ(a.GetIPConnections("10.0.0.15"), 1);
    // A row goes away when its count reaches 0, so addresses that have left do not pile up.
    // Decrementing an unknown address below neither adds nor removes a row.
    EXPECT_EQ(a.GetIPConnectionLines().Count(), 1u);
    a.DecIPConnections("10.9.9.9");
    EXPECT_EQ(a.GetIPConnectionLines().Count(), 1u);
}

TEST_F(WebAccount, RenameWritesTheNewSectionAndErasesTheOldInOneStep) {
    httpUserGroupPermissions a(*domain_);
    a.Init("bob", httpUserGroupPermissions::kUser);
    a.SetPassword("pw");
    a.SetMaximumQuota(777);
    a.Save();
    // No Save follows: SetName writes the new section itself.
    a.SetName("alice");
    // Straight from the disk: nothing is lost between the two steps.
    tellar::IniFile disk(Home() + kAccounts);
    EXPECT_FALSE(disk.SectionExists("bob"));
    EXPECT_EQ(disk.ReadString("alice", "Maximum Quota", ""), "777");
    // Scrambling twice gives the original text, so the same function that hides the password for
    // the file also makes it readable.
    EXPECT_EQ(tellar::ScramblePassword(disk.ReadString("alice", "Password", "")), "pw");
}

TEST_F(WebAccount, RenameToTheSameNameOrAFirstNameErasesNothing) {
    httpUserGroupPermissions a(*domain_);
    a.Init("bob", httpUserGroupPermissions::kUser);
    a.SetMaximumQuota(5);
    a.Save();
    a.SetName("bob");
    // Section names match without case, so erasing "bob" after writing "BOB" would delete the
    // values just stored.
    a.SetName("BOB");
    tellar::IniFile disk(Home() + kAccounts);
    EXPECT_EQ(disk.ReadString("bob", "Maximum Quota", ""), "5");

    httpUserGroupPermissions fresh(*domain_);
    // This account never went through Init and has no earlier name, so there is no old section to
    // erase.
    fresh.SetName("zed");
    EXPECT_TRUE(tellar::IniFile(Home() + kAccounts).SectionExists("bob"));
}

TEST_F(WebAccount, UnstorablePasswordIsRefused) {
    httpUserGroupPermissions a(*domain_);
    a.Init("ivy", httpUserGroupPermissions::kUser);
    EXPECT_TRUE(a.SetPassword("ok"));
    // The escape ends before "z", which is no hex digit, so the text is three bytes long. The
    // refusal leaves the earlier password in force.
    EXPECT_FALSE(a.SetPassword(std::string("a\xF2z")));
    EXPECT_EQ(a.GetPassword(), "ok");
}

TEST_F(WebAccount, NamesThatCannotNameASectionAreRefused) {
    httpUserGroupPermissions a(*domain_);
    a.Init("joe", httpUserGroupPermissions::kUser);
    // A bracket or a line break would spoil the section header; a refused name leaves the old one
    // in place.
    for (const char* bad : {"", "../x", "a]b", "new\nline"}) EXPECT_FALSE(a.SetName(bad)) << bad;
    EXPECT_EQ(a.GetName(), "joe");
}

TEST_F(WebAccount, ConcurrentRequestsLoseNoCount) {
    httpUserGroupPermissions a(*domain_);
    a.Init("busy", httpUserGroupPermissions::kUser);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&a] {
            // Each increment has its decrement, so both connection counts must end at 0, and the
            // bytes at 4 * 1000 * 3 = 12000. With one shared address its row is also added and
            // removed over and over.
            for (int i = 0; i < 1000; ++i) {
                a.IncAccountConnections();
                a.IncIPConnections("10.0.0.1");
                a.AddDownloadBytes(3);
                a.DecIPConnections("10.0.0.1");
                a.DecAccountConnections();
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(a.GetAccountConnections(), 0);
    EXPECT_EQ(a.GetIPConnections("10.0.0.1"), 0);
    EXPECT_EQ(a.GetDownloadBytes(), 12000);
}

// Uploads on many threads reserve their bytes against one maximum while
// others count traffic: the maximum is never passed, every reservation that
// passed is counted, and the byte counters lose nothing.
TEST_F(WebAccount, ConcurrentReservationsNeverPassTheMaximum) {
    httpUserGroupPermissions a(*domain_);
    a.Init("uploads", httpUserGroupPermissions::kUser);
    constexpr int64_t kMaximum = 10007;
    std::atomic<int64_t> granted{0};
    std::atomic<int> overMaximum{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 1 to 7 and are shifted by the thread number, so threads ask for
                // different amounts at the same time.
                const int64_t bytes = 1 + (i + t) % 7;
                // Only reservations that succeed are added up, which lets the final usage be
                // compared with them exactly.
                if (a.ReserveUsage(kMaximum, bytes)) granted += bytes;
                if (a.GetUsageQuota() > kMaximum) ++overMaximum;
                a.AddUploadBytes(bytes);
                a.AddDownloadBytes(2 * bytes);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(overMaximum, 0);
    EXPECT_EQ(a.GetUsageQuota(), granted.load());
    // Far more was asked than fits: the quota is full up to the last few bytes.
    EXPECT_GT(a.GetUsageQuota(), kMaximum - 7);
    int64_t asked = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 2000; ++i) asked += 1 + (i + t) % 7;
    EXPECT_EQ(a.GetUploadBytes(), asked);
    EXPECT_EQ(a.GetDownloadBytes(), 2 * asked);
    // Freed bytes are reserved again, never more than the maximum.
    a.AddUsage(-100);
    // The 100 freed bytes fit exactly. The next request asks for one byte more than is left, and a
    // negative amount is refused outright.
    EXPECT_TRUE(a.ReserveUsage(kMaximum, 100));
    EXPECT_FALSE(a.ReserveUsage(kMaximum, 1 + kMaximum - a.GetUsageQuota()));
    EXPECT_FALSE(a.ReserveUsage(kMaximum, -1));
}

TEST_F(WebAccount, CountersStopAtTheirLimits) {
    httpUserGroupPermissions a(*domain_);
    a.Init("edges", httpUserGroupPermissions::kUser);
    a.SetUploadBytes(INT64_MAX - 1);
    // The sum would overflow, so the counter stops at INT64_MAX instead of wrapping to a negative
    // number.
    a.AddUploadBytes(5);
    EXPECT_EQ(a.GetUploadBytes(), INT64_MAX);
    a.AddUsage(-5);
    EXPECT_EQ(a.GetUsageQuota(), 0);
    a.SetUsageQuota(INT64_MAX - 2);
    a.AddUsage(INT64_MAX);
    EXPECT_EQ(a.GetUsageQuota(), INT64_MAX);
    // A maximum below the usage reserves nothing, even a sum that overflows.
    a.SetUsageQuota(-10);
    EXPECT_FALSE(a.ReserveUsage(INT64_MAX, INT64_MAX));
    a.DecAccountConnections();
    EXPECT_EQ(a.GetAccountConnections(), 0);
    // The ratio zeroes the byte counters with it.
    a.SetDownloadBytes(9);
    a.SetUDRatio(2.5);
    EXPECT_EQ(a.GetUDRatio(), 2.5);
    EXPECT_EQ(a.GetUploadBytes(), 0);
    EXPECT_EQ(a.GetDownloadBytes(), 0);
}

// Lookups on many threads while the administration side adds, renames and
// removes accounts: each lookup finds what the lists held at some moment,
// and once a change is made every thread sees it.
TEST_F(WebAccount, LookupsOnManyThreadsFollowEveryChange) {
    ASSERT_TRUE(domain_->AddGroup("staff", ""));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // "Guest" and "staff" are there all the time, so a single miss is an error. "temp"
                // comes and goes, so missing it is fine, but a hit must carry that name.
                if (!domain_->FindUser("Guest") || !domain_->FindGroup("staff")) ++wrong;
                if (auto temp = domain_->FindUser("temp"); temp && !tellar::SameText(temp->GetName(), "temp")) ++wrong;
            }
        });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(domain_->AddUser("temp", "pw", "staff"));
        domain_->RemoveUser("temp", true);
    }
    // Ends the loops of the readers; joining before it would wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(domain_->FindUser("temp"));
    // A change made now is seen by a thread that looked before.
    EXPECT_FALSE(domain_->FindUser("carol"));
    ASSERT_TRUE(domain_->AddUser("carol", "pw", "staff"));
    EXPECT_TRUE(domain_->FindUser("carol"));
    auto carol = domain_->FindUser("carol");
    ASSERT_TRUE(carol);
    // The rename goes through the account and not the domain, yet the domain must stop answering
    // to the old name and give the same object for the new one.
    carol->SetName("dave");
    EXPECT_FALSE(domain_->FindUser("carol"));
    EXPECT_EQ(domain_->FindUser("dave"), carol);
    // Another domain object is never answered from this one's copies.
    auto other = LoadedDomain("web1", "Other");
    EXPECT_FALSE(other->FindUser("dave"));
    // Back to the first domain after asking another on the same thread, which shows that switching
    // spoils neither.
    EXPECT_EQ(domain_->FindUser("dave"), carol);
}

// A domain with many accounts: each is found by its name in any case, a
// rename and a removal are seen at once, and no name leads to another.
TEST_F(WebAccount, LookupsAmongManyAccountsFindEachByItsName) {
    ASSERT_TRUE(domain_->AddGroup("staff", ""));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(domain_->AddUser("user" + std::to_string(i), "pw", "staff"));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "user" + std::to_string(i);
        auto found = domain_->FindUser(tellar::UpperAscii(name));
        ASSERT_TRUE(found) << name;
        EXPECT_TRUE(tellar::SameText(found->GetName(), name));
    }
    // The accounts end at user39, and "user" is the beginning of every name, so neither may lead
    // to an account.
    EXPECT_FALSE(domain_->FindUser("user40"));
    EXPECT_FALSE(domain_->FindUser("user"));
    EXPECT_TRUE(domain_->FindGroup("STAFF"));
    // The group's name is found among the groups only, not by a search for users.
    EXPECT_FALSE(domain_->FindUser("staff"));
    auto seven = domain_->FindUser("user7");
    ASSERT_TRUE(seven);
    seven->SetName("seventh");
    EXPECT_FALSE(domain_->FindUser("user7"));
    EXPECT_EQ(domain_->FindUser("Seventh"), seven);
    domain_->RemoveUser("user8", true);
    EXPECT_FALSE(domain_->FindUser("user8"));
    // Removing user8 must not disturb the accounts stored around it.
    EXPECT_TRUE(domain_->FindUser("user9"));
}
