#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/shared/Throttle.h"

using namespace tellar;

namespace {

// A throttle on a simulated clock that records the pauses it was asked to
// carry out itself.
struct SimulatedThrottle {
    std::shared_ptr<uint64_t> now = std::make_shared<uint64_t>(1000000);
    std::shared_ptr<std::vector<int64_t>> waits = std::make_shared<std::vector<int64_t>>();
    TSMThrottle throttle{[n = now] { return *n; }, [w = waits](int64_t ms) { w->push_back(ms); }};

    void Advance(uint64_t ms) { *now += ms; }
};

}  // namespace

TEST(Throttle, ClearSetsStartingState) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    t.Delay(100, 1000, true);
    t.Delay(200, 1000, true);
    t.Clear();
    EXPECT_EQ(t.CallCount, 0);
    EXPECT_EQ(t.CallsPerMeasure, 1);
    EXPECT_EQ(t.MeasureTick, 0);
    EXPECT_EQ(t.MeasurePosition, 0);
    EXPECT_EQ(t.LastLimit, 0);
    EXPECT_EQ(t.LastDelay, 0);
    EXPECT_EQ(t.StepBytes, 0);
    EXPECT_EQ(t.LastPosition, 0);
    EXPECT_EQ(t.MeasuredBytes, 5);
    EXPECT_EQ(t.MeasuredTime, 1);
    EXPECT_EQ(t.Carry, 0.0);
}

TEST(Throttle, NoLimitNeverAdjustsButRecords) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    for (int64_t pos = 1000; pos <= 10000; pos += 1000) {
        sim.Advance(10);
        EXPECT_EQ(t.Delay(pos, -1, true), -1);
        EXPECT_EQ(t.LastPosition, pos);
        EXPECT_EQ(t.MeasurePosition, pos);
        EXPECT_EQ(t.MeasureTick, static_cast<int64_t>(*sim.now));
    }
    EXPECT_EQ(t.LastLimit, 0);
    EXPECT_EQ(t.CallsPerMeasure, 1);
}

TEST(Throttle, FirstCallOnlySetsBaseline) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    EXPECT_EQ(t.Delay(0, 1000, true), -1);  // position 0 gives no baseline
    EXPECT_EQ(t.MeasurePosition, 0);
    EXPECT_EQ(t.Delay(500, 1000, true), -1);
    EXPECT_EQ(t.MeasurePosition, 500);
    EXPECT_EQ(t.LastLimit, 0);
}

TEST(Throttle, FreshEstimateChoosesInterval) {
    // Bytes of the measured block, and the expected single-block pause
    // (bytes * 1000 / (limit * 3)), interval, and the answer.
    struct Case { int64_t bytes; int64_t calls; int64_t answer; } cases[] = {
        {6, 50, 100},      // single pause 2: 50 calls, 50 times the pause
        {0, 50, 0},        // single pause 0
        {9, 30, 90},       // single pause 3
        {15, 30, 150},     // single pause 5
        {18, 10, 60},      // single pause 6
        {30, 10, 100},     // single pause 10
        {33, 1, 11},       // single pause 11 keeps one call per measurement
        {30000, 1, 10000}, // exactly 10000 stays
        {40000, 1, 5000},  // above 10000 becomes 5000
    };
    for (const auto& c : cases) {
        SimulatedThrottle sim;
        TSMThrottle& t = sim.throttle;
        t.Delay(10, 1000, true);
        sim.Advance(7);
        EXPECT_EQ(t.Delay(10 + c.bytes, 1000, true), c.answer) << c.bytes;
        EXPECT_EQ(t.CallsPerMeasure, c.calls) << c.bytes;
        EXPECT_EQ(t.LastLimit, 1000);
        EXPECT_EQ(t.LastDelay, c.answer);
        EXPECT_EQ(t.MeasuredTime, 7);
        if (c.calls > 1) {
            // The interval starts again at the previous call's position.
            EXPECT_EQ(t.MeasurePosition, 10) << c.bytes;
            EXPECT_EQ(t.CallCount, 0);
        } else {
            EXPECT_EQ(t.MeasurePosition, 10 + c.bytes);
        }
    }
}

TEST(Throttle, IntervalMeasuresEveryNthCall) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    t.Delay(10, 1000, true);
    sim.Advance(1);
    ASSERT_EQ(t.Delay(16, 1000, true), 100);
    ASSERT_EQ(t.CallsPerMeasure, 50);
    // 49 calls in between answer -1; the 50th measures.
    int64_t pos = 16;
    for (int i = 0; i < 49; ++i) {
        pos += 6;
        sim.Advance(2);
        EXPECT_EQ(t.Delay(pos, 1000, true), -1) << i;
    }
    pos += 6;
    sim.Advance(2);
    int64_t answer = t.Delay(pos, 1000, true);
    EXPECT_EQ(t.MeasuredBytes, pos - 10);
    EXPECT_EQ(t.MeasuredTime, 100);
    // Steady regulation: previous pause 100 scaled by rate / target.
    double rate = double(pos - 10) / 100.0;
    double x = 100.0 / ((1000.0 / 1024.0) / rate);
    EXPECT_EQ(answer, static_cast<int64_t>(x));
    EXPECT_NEAR(t.Carry, x - static_cast<int64_t>(x), 1e-9);
}

TEST(Throttle, SteadyRegulationEdgeCases) {
    // Interval of 0 ms is taken as 1 ms.
    {
        SimulatedThrottle sim;
        TSMThrottle& t = sim.throttle;
        t.Delay(100, 1024, true);
        sim.Advance(5);
        ASSERT_EQ(t.Delay(200, 1024, true), 32);  // 100000 / 3072 = 32.55 -> 32, one call per measure
        EXPECT_EQ(t.Delay(300, 1024, true), 3200);  // same tick: 100 bytes in "1" ms, target 1 B/ms
        EXPECT_EQ(t.MeasuredTime, 1);
    }
    // An interval that moved nothing counts as 0.001 bytes per ms.
    {
        SimulatedThrottle sim;
        TSMThrottle& t = sim.throttle;
        t.Delay(100, 1024, true);
        sim.Advance(5);
        ASSERT_EQ(t.Delay(200, 1024, true), 32);
        sim.Advance(1000);
        // x = 32 * 0.001 / 1 = 0.032 -> 0, carry 0.032
        EXPECT_EQ(t.Delay(200, 1024, true), 0);
        EXPECT_NEAR(t.Carry, 0.032, 1e-12);
        // Previous pause 0 starts from 1: x = 1 * (100 / 10) / 1 + 0.032
        sim.Advance(10);
        EXPECT_EQ(t.Delay(300, 1024, true), 10);
        EXPECT_NEAR(t.Carry, 0.032, 1e-9);
    }
}

TEST(Throttle, NewLimitMakesFreshEstimate) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    t.Delay(100, 1000, true);
    sim.Advance(10);
    ASSERT_EQ(t.Delay(40100, 1000, true), 5000);
    sim.Advance(10);
    // Limit doubled: fresh estimate 40000 * 1000 / 6000 = 6666.
    EXPECT_EQ(t.Delay(80100, 2000, true), 6666);
    EXPECT_EQ(t.LastLimit, 2000);
}

TEST(Throttle, WaitsOnlyWhenAsked) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    t.Delay(10, 1000, false);
    sim.Advance(3);
    EXPECT_EQ(t.Delay(43, 1000, true), 11);
    EXPECT_TRUE(sim.waits->empty());
    sim.Advance(3);
    int64_t answer = t.Delay(76, 1000, false);
    ASSERT_EQ(sim.waits->size(), 1u);
    EXPECT_EQ(sim.waits->front(), answer);
}

TEST(Throttle, ZeroLimitIsSwallowed) {
    SimulatedThrottle sim;
    TSMThrottle& t = sim.throttle;
    t.Delay(10, 0, true);
    sim.Advance(5);
    // LastLimit 0 equals the limit: steady regulation divides by a zero target.
    EXPECT_EQ(t.Delay(20, 0, true), -1);
}

TEST(Throttle, RealClockRuns) {
    TSMThrottle t;
    t.Delay(1000, 100000, true);
    int64_t pause = t.Delay(2000, 100000, true);
    EXPECT_GE(pause, 0);  // 1000 bytes at 100000 B/s: a short pause, worked out on the monotonic clock
    EXPECT_GT(t.MeasureTick, 0);
}
