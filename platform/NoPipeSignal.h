// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of
// raising SIGPIPE, which would end a program that does not ignore it: the
// signal is held back on the calling thread for the call, and one the call
// raised is taken away again. For calls that take no MSG_NOSIGNAL flag
// (write, sendfile). A program that ignores SIGPIPE for the whole process
// through IgnorePipeSignal needs none of that: the calls then go straight
// to the system (three system calls fewer per write or sendfile).
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>

namespace tellar {

inline std::atomic<bool>& PipeSignalIgnoredFlag() {
    static std::atomic<bool> ignored{false};
    return ignored;
}

// Ignores SIGPIPE in the whole process from now on: a write to a gone reader
// fails with EPIPE wherever it is made.
inline void IgnorePipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) == 0) PipeSignalIgnoredFlag().store(true);
}

template <typename Call>
ssize_t CallWithoutPipeSignal(Call call) {
    if (PipeSignalIgnoredFlag().load(std::memory_order_relaxed)) return call();
    sigset_t pipeSignal, old, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = call();
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

}  // namespace tellar
