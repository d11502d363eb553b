#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/shared/AddressCounts.h"

using tellar::AddressConnectionCounts;

TEST(AddressCounts, LinesKeepTheOrderOfTheFirstConnection) {
    AddressConnectionCounts counts;
    EXPECT_EQ(counts.Change("10.0.0.2", 1), 1);
    EXPECT_EQ(counts.Change("10.0.0.1", 2), 2);
    EXPECT_EQ(counts.Change("10.0.0.3", 1), 1);
    EXPECT_EQ(counts.Lines().CommaText(), "10.0.0.2*1,10.0.0.1*2,10.0.0.3*1");
    // A line that falls to 0 goes; when the address comes back it is last.
    EXPECT_EQ(counts.Change("10.0.0.2", -1), 0);
    EXPECT_EQ(counts.Lines().CommaText(), "10.0.0.1*2,10.0.0.3*1");
    EXPECT_EQ(counts.Change("10.0.0.2", 1), 1);
    EXPECT_EQ(counts.Lines().CommaText(), "10.0.0.1*2,10.0.0.3*1,10.0.0.2*1");
    // Set keeps a line's place and removes it at 0 or less.
    counts.Set("10.0.0.1", 7);
    counts.Set("10.0.0.3", -2);
    EXPECT_EQ(counts.Lines().CommaText(), "10.0.0.1*7,10.0.0.2*1");
    // A new address drops the entries at 0 and the others stay exact.
    counts.Set("10.0.0.9", 4);
    EXPECT_EQ(counts.Get("10.0.0.1"), 7);
    EXPECT_EQ(counts.Get("10.0.0.3"), 0);
    EXPECT_EQ(counts.Lines().CommaText(), "10.0.0.1*7,10.0.0.2*1,10.0.0.9*4");
}

TEST(AddressCounts, CountsStayWithinZeroAndTheLimit) {
    AddressConnectionCounts counts;
    EXPECT_EQ(counts.Change("::1", -1), 0);
    EXPECT_TRUE(counts.Lines().Empty());
    EXPECT_EQ(counts.Change("::1", INT32_MAX), INT32_MAX);
    EXPECT_EQ(counts.Change("::1", 5), INT32_MAX);
    EXPECT_EQ(counts.Change("::1", INT32_MIN), 0);
    EXPECT_EQ(counts.Get("::1"), 0);
    // Addresses are told apart exactly.
    counts.Change("10.0.0.1", 1);
    EXPECT_EQ(counts.Get("10.0.0.10"), 0);
    EXPECT_EQ(counts.Get("10.0.0."), 0);
}

// Threads raise and lower their own and one shared address while new
// addresses come and go: no count is lost and none is left behind.
TEST(AddressCounts, ConcurrentChangesAreExact) {
    AddressConnectionCounts counts;
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&counts, t] {
            const std::string own = "10.1.0." + std::to_string(t);
            for (int i = 0; i < 3000; ++i) {
                counts.Change("127.0.0.1", 1);
                counts.Change(own, 1);
                if (i % 50 == 0) {
                    const std::string passing = "10.2." + std::to_string(t) + "." + std::to_string(i);
                    counts.Change(passing, 1);
                    counts.Change(passing, -1);
                }
                counts.Change("127.0.0.1", -1);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(counts.Get("127.0.0.1"), 0);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(counts.Get("10.1.0." + std::to_string(t)), 3000);
    EXPECT_EQ(counts.Lines().Count(), 6u);
}
