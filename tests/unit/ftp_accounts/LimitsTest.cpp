// Connection limits with the group fall-back, ratios, usage and quotas.
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// Two users share one group, so a test can set a value on staff and see it reach a user that has
// none of its own.
class LimitsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        store.LoadAll();
        ASSERT_TRUE(store.AddGroup("staff", ""));
        ASSERT_TRUE(store.AddUser(std::string("u1"), "pw", "staff"));
        ASSERT_TRUE(store.AddUser(std::string("u2"), "pw", "staff"));
    }
    ftpPermissions store{"Default"};
};

// The maximum of 2 is taken from the group but counted per user: u1 and u2 hold two connections
// each, four in all, and only the third of each is refused.
TEST_F(LimitsTest, GroupMaximumLimitsEachUserSeparately) {
    store.SetMaxAccountConnections("staff", 2);
    EXPECT_TRUE(store.ReserveConnection("u1", "1.1.1.1"));
    EXPECT_TRUE(store.ReserveConnection("u1", "1.1.1.2"));
    EXPECT_FALSE(store.ReserveConnection("u1", "1.1.1.3"));
    EXPECT_EQ(store.GetAccountConnectionCount("u1"), 2);
    EXPECT_TRUE(store.ReserveConnection("u2", "1.1.1.1"));
    EXPECT_TRUE(store.ReserveConnection("u2", "1.1.1.1"));
    EXPECT_FALSE(store.ReserveConnection("u2", "1.1.1.1"));
}

TEST_F(LimitsTest, AddressLimitRefusalUndoesTheAccountCount) {
    store.SetMaxAccountConnections("u1", 2);
    store.SetMaxIPConnections("u1", 1);
    EXPECT_TRUE(store.ReserveConnection("u1", "10.0.0.1"));
    EXPECT_FALSE(store.ReserveConnection("u1", "10.0.0.1"));
    EXPECT_EQ(store.GetAccountConnectionCount("u1"), 1);
    EXPECT_TRUE(store.ReserveConnection("u1", "10.0.0.2"));
    EXPECT_EQ(store.GetAccountConnectionCount("u1"), 2);
    EXPECT_EQ(store.GetIPConnectionCount("u1", "10.0.0.1"), 1);
}

// Without a maximum nothing is counted, and the releases must not push the count below zero
// either. At -5 the later maximum of 1 would let extra logins in.
TEST_F(LimitsTest, LoginsUnderNoMaximumCountNothing) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(store.ReserveConnection("u1", "10.0.0.1"));
        store.ReleaseConnection("u1", "10.0.0.1");
    }
    EXPECT_EQ(store.GetAccountConnectionCount("u1"), 0);
    store.SetMaxAccountConnections("u1", 1);
    EXPECT_TRUE(store.ReserveConnection("u1", "10.0.0.1"));
    EXPECT_FALSE(store.ReserveConnection("u1", "10.0.0.1"));
}

TEST_F(LimitsTest, ReleaseLowersCountsAndDropsEmptyAddressLines) {
    store.SetMaxAccountConnections("u1", 3);
    store.SetMaxIPConnections("u1", 2);
    ASSERT_TRUE(store.ReserveConnection("u1", "10.0.0.1"));
    ASSERT_TRUE(store.ReserveConnection("u1", "10.0.0.2"));
    auto u1 = store.FindUser(std::string("u1"));
    // Each line is an address, a star and its open connections; a line goes away when its number
    // reaches 0.
    EXPECT_EQ(u1->GetIPConnectionLines().CommaText(), "10.0.0.1*1,10.0.0.2*1");
    store.ReleaseConnection("u1", "10.0.0.1");
    EXPECT_EQ(u1->GetIPConnectionLines().CommaText(), "10.0.0.2*1");
    store.ReleaseConnection("u1", "10.0.0.2");
    store.ReleaseConnection("u1", "10.0.0.2");  // already 0: stays 0
    EXPECT_EQ(u1->GetAccountConnectionCount(), 0);
    EXPECT_TRUE(u1->GetIPConnectionLines().Empty());
}

TEST_F(LimitsTest, AddressLinesMatchTheWholeAddress) {
    auto u1 = store.FindUser(std::string("u1"));
    u1->SetIPConnectionCount("10.0.0.12", 3);
    u1->SetIPConnectionCount("10.0.0.1", 1);
    EXPECT_EQ(u1->GetIPConnectionCount("10.0.0.1"), 1);
    EXPECT_EQ(u1->GetIPConnectionCount("10.0.0.12"), 3);
    u1->SetIPConnectionCount("10.0.0.2", 1);
    EXPECT_EQ(u1->GetIPConnectionLines().CommaText(), "10.0.0.12*3,10.0.0.1*1,10.0.0.2*1");
    // A negative count is treated as 0 and removes the line.
    u1->SetIPConnectionCount("10.0.0.1", -4);
    EXPECT_EQ(u1->GetIPConnectionLines().CommaText(), "10.0.0.12*3,10.0.0.2*1");
    u1->SetAccountConnectionCount(-2);
    EXPECT_EQ(u1->GetAccountConnectionCount(), 0);
}

TEST_F(LimitsTest, RatioFallsBackNearZero) {
    store.SetUDRatio("staff", 2.0);
    store.SetUDRatio("u1", 0.005);
    EXPECT_DOUBLE_EQ(store.GetUDRatio("u1"), 2.0);
    store.SetUDRatio("u1", -0.005);
    EXPECT_DOUBLE_EQ(store.GetUDRatio("u1"), 2.0);
    store.SetUDRatio("u1", 0.5);
    EXPECT_DOUBLE_EQ(store.GetUDRatio("u1"), 0.5);
    EXPECT_DOUBLE_EQ(store.GetUDRatio("staff"), 2.0);
}

TEST_F(LimitsTest, UsageNeverBelowZeroAndQuotaLeft) {
    store.SetUsageQuota("u1", 3000);
    // 3000 - 5000 would be -2000 and is held at 0.
    store.AddUsage("u1", -5000);
    EXPECT_EQ(store.GetUsageQuota("u1"), 0);
    store.AddUsage("u1", 40);
    EXPECT_EQ(store.GetQuotaLeft("u1"), 0);  // no maximum
    EXPECT_FALSE(store.HasMaximumQuota("u1"));
    store.SetMaximumQuota("staff", 100);  // falls back to the group
    EXPECT_TRUE(store.HasMaximumQuota("u1"));
    // The group's maximum of 100 less the user's own usage of 40 leaves 60. Usage above the
    // maximum, such as 150, leaves 0 and not -50.
    EXPECT_EQ(store.GetQuotaLeft("u1"), 60);
    store.SetUsageQuota("u1", 150);
    EXPECT_EQ(store.GetQuotaLeft("u1"), 0);
    store.SetUsageQuota("u1", INT64_MAX - 1);
    // The sum does not fit in 64 bits, so it stops at the largest value instead of wrapping to a
    // negative one.
    store.AddUsage("u1", INT64_MAX);
    EXPECT_EQ(store.GetUsageQuota("u1"), INT64_MAX);
    store.SetMaximumQuota("u1", -5);
    EXPECT_EQ(store.GetQuotaLeft("u1"), 0);
}

// The second argument asks for the group's rate when the user has none. An own rate wins even when
// it is lower, as 10 does against 700.
TEST_F(LimitsTest, RatesFallBackOnlyWhenAsked) {
    store.SetMaxDownloadRate("staff", 5000);
    store.SetMaxUploadRate("staff", 700);
    EXPECT_EQ(store.GetMaxDownloadRate("u1", true), 5000);
    EXPECT_EQ(store.GetMaxDownloadRate("u1", false), 0);
    EXPECT_EQ(store.GetMaxUploadRate("u1", true), 700);
    store.SetMaxUploadRate("u1", 10);
    EXPECT_EQ(store.GetMaxUploadRate("u1", true), 10);
}

TEST_F(LimitsTest, OtherValuesFallBackToo) {
    store.SetIdleTimeout("staff", 120);
    // A new account starts with 300, so it must be set to 0 before the group's timeout can show
    // through.
    store.FindUser(std::string("u1"))->SetIdleTimeout(0);
    EXPECT_EQ(store.GetIdleTimeout("u1"), 120);
    EXPECT_EQ(store.GetIdleTimeout("u2"), 300);  // a new account's own value
    store.SetChangePasswordEnabled("staff", true);
    EXPECT_TRUE(store.GetChangePasswordEnabled("u1"));
    store.SetMaxIPConnections("staff", 4);
    EXPECT_EQ(store.GetMaxIPConnections("u2"), 4);
}

// Setters on an unknown name change nothing and create no account, so the getters after them still
// return zero or false.
TEST_F(LimitsTest, UnknownAccountsGiveZeroAndIgnoreSetters) {
    store.SetMaxAccountConnections("nobody", 5);
    store.SetUDRatio("nobody", 1.0);
    store.AddUsage("nobody", 10);
    EXPECT_EQ(store.GetMaxAccountConnections("nobody"), 0);
    EXPECT_EQ(store.GetUDRatio("nobody"), 0.0);
    EXPECT_EQ(store.GetUsageQuota("nobody"), 0);
    EXPECT_EQ(store.GetQuotaLeft("nobody"), 0);
    EXPECT_EQ(store.GetIdleTimeout("nobody"), 0);
    EXPECT_FALSE(store.GetChangePasswordEnabled("nobody"));
    // What must hold is that no connection is counted for the unknown name; whether the
    // reservation itself is granted is left open.
    EXPECT_FALSE(store.ReserveConnection("nobody", "1.1.1.1") && store.GetAccountConnectionCount("nobody") != 0);
    EXPECT_EQ(store.GetMaxDownloadRate("nobody", true), 0);
}

// The switch takes no account name and is off in a new store.
TEST_F(LimitsTest, QuotaChoiceIsServerWide) {
    EXPECT_FALSE(store.GetQuotaChoice());
    store.SetQuotaChoice(true);
    EXPECT_TRUE(store.GetQuotaChoice());
}

}  // namespace
