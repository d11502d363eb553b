// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of
// raising SIGPIPE, which would end a program that does not ignore it: the
// signal is held back on the calling thread for the call, and one the call
// raised is taken away again. For calls that take no MSG_NOSIGNAL flag
// (write, sendfile).
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>

namespace tellar {

template <typename Call>
ssize_t CallWithoutPipeSignal(Call call) {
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
