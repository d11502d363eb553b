// Scheduling class of the calling thread, for background work that must
// never compete with the servers' own threads.
#pragma once

#include <cstdint>

namespace tellar {

// Moves the calling thread into the idle class (SCHED_IDLE): it runs only
// when no other thread of the machine wants the processor. Falls back to the
// lowest nice value when the idle class is refused. False when neither
// could be set.
bool SetCurrentThreadIdlePriority();
// Whether the calling thread runs in the idle class.
bool CurrentThreadHasIdlePriority();
// The system's number of the calling thread.
uint64_t CurrentThreadNumber();

}  // namespace tellar
