/*
 * Counts milliseconds on the steady clock, which changes of the system time leave untouched.
 */
#include "platform/Clock.h"

#include <chrono>

namespace tellar {

uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace tellar
