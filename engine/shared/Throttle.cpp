/*
 * Works out the pauses of a transfer from the rate it achieves. The first Delay call with a
 * position above 0 only sets a baseline; after that a measurement is taken every CallsPerMeasure
 * calls and handed to Adjust, which estimates afresh when the limit has changed and otherwise
 * scales the last pause. Both ways build on what earlier calls left behind, so Clear has to run
 * between transfers.
 */
#include "engine/shared/Throttle.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Clock.h"

namespace tellar {

namespace {

// Truncation towards zero that fails instead of overflowing.
bool Truncate(double value, int64_t& out) {
    // A limit of 0 leads to a division by zero, whose infinite result is refused here; 9.2e18 lies
    // just below the int64_t maximum.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return false;
    out = static_cast<int64_t>(value);
    return true;
}

}  // namespace

TSMThrottle::TSMThrottle(Clock clock, Waiter waiter)
    : clock_(clock ? std::move(clock) : Clock([] { return MonotonicMs(); })),
      waiter_(waiter ? std::move(waiter) : Waiter([](int64_t ms) {
          if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      })) {
    Clear();
}

void TSMThrottle::Clear() {
    CallCount = 0;
    CallsPerMeasure = 1;
    MeasureTick = 0;
    MeasurePosition = 0;
    LastLimit = 0;
    LastDelay = 0;
    StepBytes = 0;
    LastPosition = 0;
    MeasuredBytes = 5;
    MeasuredTime = 1;
    Carry = 0.0;
}

int64_t TSMThrottle::Delay(int64_t position, int64_t limit, bool noWait) {
    int64_t result = -1;
    const int64_t now = static_cast<int64_t>(clock_());
    StepBytes = position - LastPosition;
    if (MeasurePosition != 0) {
        ++CallCount;
        if (CallCount >= CallsPerMeasure) {
            CallCount = 0;
            MeasuredBytes = position - MeasurePosition;
            MeasuredTime = now - MeasureTick;
            MeasurePosition = position;
            MeasureTick = now;
            // The rate is bytes divided by this time, so two calls in the same millisecond must
            // not give 0.
            if (MeasuredTime == 0) MeasuredTime = 1;
            int64_t pause = 0;
            if (limit != -1 && Adjust(position, limit, noWait, pause)) result = pause;
        }
    }
    LastPosition = position;
    // While every call measures, the baseline moves along with each one; this also sets the very
    // first baseline.
    if (CallsPerMeasure == 1) {
        MeasureTick = now;
        MeasurePosition = position;
    }
    return result;
}

bool TSMThrottle::Adjust(int64_t position, int64_t limit, bool noWait, int64_t& pause) {
    bool ok = limit == LastLimit ? SteadyRegulation(limit, pause) : FreshEstimate(position, limit, pause);
    if (!ok) return false;
    if (pause >= 0 && !noWait) waiter_(pause);
    LastDelay = pause;
    return true;
}

bool TSMThrottle::SteadyRegulation(int64_t limit, int64_t& pause) {
    double rate = static_cast<double>(MeasuredBytes) / static_cast<double>(MeasuredTime);
    if (rate == 0.0) rate = 0.001;
    // The new pause is a multiple of the last one, so a 0 would stay 0 however fast the transfer
    // ran.
    if (LastDelay == 0) LastDelay = 1;
    const double target = static_cast<double>(limit) / 1024.0;
    // The pause grows by the ratio of rate to target: at 200 bytes per millisecond against a
    // target of 100, a pause of 10 becomes 20.
    const double x = static_cast<double>(LastDelay) / (target / rate) + Carry;
    int64_t whole = 0;
    if (!Truncate(x, whole)) return false;
    Carry = x - static_cast<double>(whole);
    pause = whole;
    return true;
}

bool TSMThrottle::FreshEstimate(int64_t position, int64_t limit, int64_t& pause) {
    LastLimit = limit;
    const int64_t perSecond3 = limit * 3;
    const double bytes1000 = static_cast<double>(MeasuredBytes) * 1000.0;
    int64_t w = 0;
    if (perSecond3 == 0 || !Truncate(bytes1000 / static_cast<double>(perSecond3), w)) return false;
    const uint32_t asUnsigned = static_cast<uint32_t>(w);
    // Small steps are measured in groups: 8192 bytes at a limit of 1000000 give w = 2, so 50 calls
    // share one pause, recomputed below as 136 ms.
    CallsPerMeasure = asUnsigned < 3 ? 50 : asUnsigned <= 5 ? 30 : asUnsigned <= 10 ? 10 : 1;
    if (CallsPerMeasure > 1) {
        CallCount = 0;
        const double share = static_cast<double>(perSecond3) / static_cast<double>(CallsPerMeasure);
        if (!Truncate(bytes1000 / share, w)) return false;
        MeasurePosition = position - StepBytes;
    }
    if (w > 10000) w = 5000;
    pause = w;
    return true;
}

}  // namespace tellar
