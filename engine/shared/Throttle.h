// The speed limiter of one transfer. The transfer calls Delay after each
// block with its running byte count and the limit; Delay measures the rate
// achieved every few calls and answers the pause in milliseconds to take
// before the next block, or -1 when no pause was worked out on this call.
// One limiter belongs to one session or connection and is used by the one
// thread that serves it.
#pragma once

#include <cstdint>
#include <functional>

namespace tellar {

class TSMThrottle {
public:
    // Milliseconds of a monotonic 64-bit clock.
    using Clock = std::function<uint64_t()>;
    // Carries out a pause for callers that do not pause on their own.
    using Waiter = std::function<void(int64_t milliseconds)>;

    // Without a clock the system's monotonic clock is used; without a waiter
    // the calling thread sleeps. The state starts cleared.
    explicit TSMThrottle(Clock clock = nullptr, Waiter waiter = nullptr);

    // Back to the starting state; call before each new transfer.
    void Clear();
    // position: bytes of this transfer moved so far; limit: bytes per second
    // (-1 for none); noWait: the caller pauses on its own (every caller in the
    // system does). Answers the pause in milliseconds, or -1.
    int64_t Delay(int64_t position, int64_t limit, bool noWait);

    // The state, in the order the regulation keeps it.
    int64_t CallCount = 0;        // calls since the last measurement
    int64_t CallsPerMeasure = 1;  // 1, 10, 30 or 50
    int64_t MeasureTick = 0;      // clock at the last measurement
    int64_t MeasurePosition = 0;  // position at the last measurement; 0: no baseline yet
    int64_t LastLimit = 0;        // the limit the last adjustment worked with
    int64_t LastDelay = 0;        // the last pause worked out
    int64_t StepBytes = 0;        // position of this call minus that of the previous one
    int64_t LastPosition = 0;     // position of the previous call
    int64_t MeasuredBytes = 5;    // bytes of the last measurement interval
    int64_t MeasuredTime = 1;     // milliseconds of the last interval, at least 1
    double Carry = 0.0;           // fraction of a millisecond carried forward

private:
    // The pause for the measurement just taken; false when it cannot be
    // worked out (the call then answers -1).
    bool Adjust(int64_t position, int64_t limit, bool noWait, int64_t& pause);
    bool FreshEstimate(int64_t position, int64_t limit, int64_t& pause);
    bool SteadyRegulation(int64_t limit, int64_t& pause);

    Clock clock_;
    Waiter waiter_;
};

}  // namespace tellar
