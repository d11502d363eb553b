// Writes to a pipe whose reader has gone fail with EPIPE and never end the
// program, whether SIGPIPE is held back per call or ignored by the process.
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "platform/NoPipeSignal.h"

using namespace tellar;

namespace {

ssize_t WriteToClosedPipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const ssize_t n = CallWithoutPipeSignal([&] { return ::write(ends[1], "x", 1); });
    const int error = errno;
    ::close(ends[1]);
    errno = error;
    return n;
}

bool PipeSignalBlockedOrPending() {
    sigset_t mask, pending;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return sigismember(&mask, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

TEST(NoPipeSignal, AWriteToAGoneReaderFailsWithEpipeHeldBackOrIgnored) {
    // Held back around the call: the default disposition would end the test.
    EXPECT_EQ(WriteToClosedPipe(), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(PipeSignalBlockedOrPending());

    // Ignored by the whole process: the call goes straight through.
    IgnorePipeSignal();
    EXPECT_TRUE(PipeSignalIgnoredFlag().load());
    EXPECT_EQ(WriteToClosedPipe(), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(PipeSignalBlockedOrPending());
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}
