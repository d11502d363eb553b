/*
 * Lowers and reports the scheduling of the calling thread through pthread and Linux system calls.
 */
#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tellar {

bool SetCurrentThreadIdlePriority() {
    sched_param param{};
    // SCHED_IDLE takes no static priority other than 0.
    param.sched_priority = 0;
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0) return true;
    // The nice value of one thread: setpriority with the thread's own id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, 19) == 0;
}

// Stays false after the fallback to a nice value, since that leaves the policy as it was.
bool CurrentThreadHasIdlePriority() {
    int policy = 0;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0) return false;
    return policy == SCHED_IDLE;
}

uint64_t CurrentThreadNumber() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace tellar
