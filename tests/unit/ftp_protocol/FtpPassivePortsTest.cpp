/*
 * Checks the table that hands out passive ports from a configured range and takes them back.
 * NextAvailable answers with text: a port number, "0" when no range is set, or an empty string
 * when every port of the range is held. The range may change while ports are held only as long as
 * none of them falls outside it.
 */
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/protocol/FtpPassivePorts.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tellar;

TEST(FtpPassivePorts, NoRangeMeansAnyPort) {
    FtpPassivePortTable t;
    EXPECT_EQ(t.NextAvailable(), "0");
    t.SetRangeSize(5);  // start still 0
    EXPECT_EQ(t.NextAvailable(), "0");
    EXPECT_EQ(t.HeldCount(), 0);
}

TEST(FtpPassivePorts, RangeOfTwoIsUsedUpAndGivenBack) {
    FtpPassivePortTable t;
    t.SetRangeStart(40000);
    t.SetRangeSize(2);
    EXPECT_EQ(t.NextAvailable(), "40000");
    EXPECT_EQ(t.NextAvailable(), "40001");
    EXPECT_EQ(t.NextAvailable(), "");
    t.Release(40000);
    EXPECT_EQ(t.NextAvailable(), "40000");
    t.Release(39999);  // outside: ignored
    t.Release(40002);
    t.Release(0);
    // Both ports count as held again, so the three releases outside the range changed nothing.
    EXPECT_EQ(t.HeldCount(), 2);
}

TEST(FtpPassivePorts, ChangesWhilePortsAreHeld) {
    FtpPassivePortTable t;
    t.SetRangeStart(50000);
    t.SetRangeSize(3);
    t.NextAvailable();
    t.NextAvailable();  // 50000 and 50001 held
    EXPECT_THROW(t.SetRangeStart(50010), FtpServerException);
    t.SetRangeStart(50000);  // equal value: no change, no error
    // A size of 1 would leave the held 50001 outside the range.
    EXPECT_THROW(t.SetRangeSize(1), FtpServerException);
    t.SetRangeSize(2);  // drops only the free 50002
    t.SetRangeSize(10); // growing works
    // 50000 and 50001 stayed held through the shrinking and growing, so the next free port is
    // 50002.
    EXPECT_EQ(t.NextAvailable(), "50002");
    EXPECT_TRUE(t.InUse(50001));
}

TEST(FtpPassivePorts, RangeErrors) {
    FtpPassivePortTable t;
    try {
        t.SetRangeStart(70000);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid PasvPortRangeStart 70000.");
    }
    try {
        t.SetRangeSize(-1);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid PasvPortRangeSize -1.");
    }
}
