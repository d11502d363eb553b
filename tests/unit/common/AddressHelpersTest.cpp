/*
 * Checks the IPv4 text helpers: classifying addresses, listing the machine's own ones, picking a
 * public or same-class local address, and cutting and padding the octet fields of filter entries.
 * Tests that need known local addresses first install a table with SetLocalIPv4Table and then call
 * the helper, so their results don't depend on the host. That table outlives a single test, so the
 * fixture resets it after each one.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "common/AddressHelpers.h"
#include "platform/AddressTable.h"

using namespace tellar;

namespace {

// Each test states the machine's addresses it runs with.
class AddressHelpersTest : public ::testing::Test {
protected:
    // gtest runs TearDown even after a failed ASSERT, so a table set by one test cannot reach
    // RealTableReadsAtLeastLoopback, which sets none.
    void TearDown() override { ResetLocalIPv4Table(); }
};

}  // namespace

TEST_F(AddressHelpersTest, ClassOfAddress) {
    struct Case { const char* text; int cls; } cases[] = {
        {"127.0.0.1", 0},   {"0.0.0.0", 0},      {"127.0.0.2", 5},    {"192.168.1.5", 1},
        {"172.16.0.1", 2},  {"172.31.255.1", 2}, {"172.32.0.1", 5},   {"172.5.0.1", 5},
        {"172.15.0.1", 5},  {"169.254.3.4", 3},  {"10.1.2.3", 4},     {"100.1.2.3", 5},
        {"8.8.8.8", 5},     {"not an address", 5}, {"", 5},           {"172", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyIPv4(c.text), c.cls) << c.text;
}

TEST_F(AddressHelpersTest, PublicAndRoutable) {
    EXPECT_TRUE(IsPublicIPv4("1.2.3.4"));
    // Three parts are no address, so this is not public even though no private range matches it.
    EXPECT_FALSE(IsPublicIPv4("1.2.34"));
    EXPECT_FALSE(IsPublicIPv4("10.0.0.1"));
    struct Case { const char* text; bool routable; } cases[] = {
        {"0.0.0.0", false},    {"127.0.0.1", false},  {"192.168.0.1", false}, {"172.16.4.4", false},
        {"10.9.9.9", false},   {"172.20.1.1", true},  {"169.254.1.1", true},  {"8.8.4.4", true},
        {"100.64.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRoutableAddress(c.text), c.routable) << c.text;
    EXPECT_EQ(ClassifyIPv4("172.20.1.1"), 2);
    EXPECT_EQ(ClassifyIPv4("169.254.1.1"), 3);
}

TEST_F(AddressHelpersTest, TextOfTableValue) {
    in_addr value{};
    ASSERT_EQ(inet_pton(AF_INET, "192.168.10.20", &value), 1);
    EXPECT_EQ(IPv4ToText(value.s_addr), "192.168.10.20");
    // The value is in network byte order: on a little-endian machine 0x0100007F lies in memory as
    // 7F 00 00 01, which reads 127.0.0.1.
    EXPECT_EQ(IPv4ToText(0x0100007F), "127.0.0.1");
}

TEST_F(AddressHelpersTest, LocalListIsSortedWithoutUnspecified) {
    SetLocalIPv4Table({"192.168.1.9", "0.0.0.0", "10.0.0.2", "127.0.0.1", "bogus", "10.0.0.2"});
    StringList list = LocalIPv4List();
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0], "10.0.0.2");
    EXPECT_EQ(list[1], "127.0.0.1");
    EXPECT_EQ(list[2], "192.168.1.9");
}

TEST_F(AddressHelpersTest, EmptyTableGivesLoopback) {
    SetLocalIPv4Table({});
    StringList list = LocalIPv4List();
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0], "127.0.0.1");
}

TEST_F(AddressHelpersTest, RealTableReadsAtLeastLoopback) {
    StringList list = LocalIPv4List();
    EXPECT_TRUE(list.Contains("127.0.0.1"));
}

TEST_F(AddressHelpersTest, FindPublicLocalAddress) {
    SetLocalIPv4Table({"10.0.0.2", "127.0.0.1", "81.2.3.4", "90.1.1.1"});
    std::string found;
    EXPECT_TRUE(FindPublicLocalAddress(found));
    EXPECT_EQ(found, "81.2.3.4");
    SetLocalIPv4Table({"10.0.0.2", "127.0.0.1", "192.168.0.7"});
    EXPECT_FALSE(FindPublicLocalAddress(found));
    EXPECT_EQ(found, "192.168.0.7");
}

TEST_F(AddressHelpersTest, LanAddressOfSameClass) {
    SetLocalIPv4Table({"127.0.0.1"});
    EXPECT_EQ(LanAddressOfSameClass("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(LanAddressOfSameClass("192.168.5.5"), "");
    SetLocalIPv4Table({"10.1.1.1", "127.0.0.1", "192.168.0.3", "192.168.7.7", "81.2.3.4"});
    EXPECT_EQ(LanAddressOfSameClass("192.168.200.1"), "192.168.0.3");
    EXPECT_EQ(LanAddressOfSameClass("10.200.0.1"), "10.1.1.1");
    // A public address finds no LAN partner.
    EXPECT_EQ(LanAddressOfSameClass("8.8.8.8"), "");
}

TEST_F(AddressHelpersTest, CutAtDotAndSplitRange) {
    // CutAtDot shortens its argument: it returns the part before the first dot and leaves the part
    // after it. Without a dot it returns everything and leaves an empty string.
    std::string text = "1.2.3";
    EXPECT_EQ(CutAtDot(text), "1");
    EXPECT_EQ(text, "2.3");
    std::string last = "4";
    EXPECT_EQ(CutAtDot(last), "4");
    EXPECT_EQ(last, "");
    std::string low, high;
    SplitRange("5-7", low, high);
    EXPECT_EQ(low, "5");
    EXPECT_EQ(high, "7");
    // A single number fills both ends, so callers can treat it as the range 9 to 9.
    SplitRange("9", low, high);
    EXPECT_EQ(low, "9");
    EXPECT_EQ(high, "9");
}

TEST_F(AddressHelpersTest, PadOctetRange) {
    // Each end is padded to three digits on its own. Longer numbers such as 1005 are not cut, and
    // an empty upper end becomes 000.
    struct Case { const char* in; const char* out; } cases[] = {
        {"5", "005"}, {"5-7", "005-007"}, {"7-7", "007-007"}, {"100", "100"}, {"1005", "1005"},
        {"005", "005"}, {"100-", "100-000"},
    };
    for (const auto& c : cases) {
        std::string field = c.in;
        PadOctetRange(field);
        EXPECT_EQ(field, c.out) << c.in;
    }
}

TEST_F(AddressHelpersTest, NextFilterOctetWalksEntry) {
    // Each call removes one octet from entry and returns it padded, so four calls use up the whole
    // entry.
    std::string entry = "192.5-7.0.12";
    EXPECT_EQ(NextFilterOctet(entry), "192");
    EXPECT_EQ(NextFilterOctet(entry), "005-007");
    EXPECT_EQ(NextFilterOctet(entry), "000");
    EXPECT_EQ(NextFilterOctet(entry), "012");
    EXPECT_EQ(entry, "");
}

TEST_F(AddressHelpersTest, InvalidOctetRange) {
    // Both ends must be numbers up to 255, so 100-256 fails on its upper end alone. An empty upper
    // end is accepted, a letter there is not.
    struct Case { const char* field; bool invalid; } cases[] = {
        {"256", true},     {"300-200", true}, {"100-256", true}, {"1005", true}, {"abc", true},
        {"000", false},    {"255", false},    {"010-200", false}, {"100-", false}, {"100-x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsInvalidOctetRange(c.field), c.invalid) << c.field;
}
