// Monotonic 64-bit millisecond clock.
#pragma once

#include <cstdint>

namespace tellar {

uint64_t MonotonicMs();

}  // namespace tellar
