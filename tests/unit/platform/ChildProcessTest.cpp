// Child processes run on an event loop: input and output through their
// pipes, the time limit that kills the whole group, nothing of ours handed
// down, and every child reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"

using namespace tellar;

namespace {

// Keeps the process id beside the result, so that a test can look for the child and its group
// after the run has ended.
struct Ran {
    ChildProcessResult result;
    int pid = -1;
};

// Runs a script to its end and returns what came of it. The run is started and destroyed on the
// loop's own thread, while the calling thread waits for the promise that the completion callback
// fulfils.
Ran RunOnLoop(const std::string& script, std::string input, std::chrono::milliseconds limit,
              const std::string& program = "/bin/sh", size_t maxOutput = 0) {
    EventLoop loop;
    loop.Start("child test");
    std::promise<Ran> promise;
    auto future = promise.get_future();
    std::shared_ptr<ChildProcessRun> run;
    loop.Post([&] {
        ChildProcessPlan plan;
        plan.program = program;
        plan.arguments = {"-c", script};
        plan.environment = {"PATH=/usr/bin:/bin", "ONLY_THIS=1"};
        plan.workFolder = "/tmp";
        plan.maxOutput = maxOutput;
        // The callback is built before Start returns, when the id is not known yet. It therefore
        // shares this number, which is filled in right after the start.
        auto pid = std::make_shared<int>(-1);
        run = ChildProcessRun::Start(loop, plan, std::move(input), limit, [&promise, pid](ChildProcessResult& r) {
            promise.set_value(Ran{r, *pid});
        });
        *pid = run->ProcessId();
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Ran ran = future.get();
    // The run is released on the loop thread while the loop still works; once the loop has ended,
    // RunAndWait would no longer run anything.
    loop.RunAndWait([&] { run.reset(); });
    loop.QuitAndJoin();
    return ran;
}

// Killed members that were not our children are reaped by the system's
// first process, a moment later.
bool GroupGone(int pgid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only asks whether the target exists, and the negative id
        // addresses the whole group. ESRCH means that no member is left, not even one waiting to
        // be reaped.
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildProcess, InputReachesTheChildAndItsOutputComesBack) {
    // cat returns only at the end of its input, so reaching the echo and the exit also shows that
    // the input pipe was closed after the text.
    Ran ran = RunOnLoop("cat; echo oops >&2; exit 3", "hello input", std::chrono::milliseconds(10000));
    EXPECT_TRUE(ran.result.started);
    EXPECT_FALSE(ran.result.timedOut);
    EXPECT_EQ(ran.result.output, "hello input");
    EXPECT_EQ(ran.result.errors, "oops\n");
    EXPECT_EQ(ran.result.exitStatus, 3);
    // Reaped: the child is no longer ours to wait for.
    EXPECT_EQ(::waitpid(ran.pid, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, OnlyTheGivenEnvironmentFolderAndThreeDescriptors) {
    // $$ is the id of the shell, so the listing shows the shell's descriptors. tr puts them on one
    // line, where a plain text search can check them.
    Ran ran = RunOnLoop("env | sort; pwd; ls /proc/$$/fd | sort -n | tr '\\n' ' '", "", std::chrono::milliseconds(10000));
    EXPECT_NE(ran.result.output.find("PATH=/usr/bin:/bin\n"), std::string::npos) << ran.result.output;
    EXPECT_NE(ran.result.output.find("ONLY_THIS=1\n"), std::string::npos);
    EXPECT_EQ(ran.result.output.find("HOME="), std::string::npos);
    EXPECT_NE(ran.result.output.find("/tmp\n"), std::string::npos);
    // The shell's own three, plus the one ls opens for the listing.
    EXPECT_NE(ran.result.output.find("\n0 1 2 "), std::string::npos) << ran.result.output;
    EXPECT_EQ(ran.result.output.find("0 1 2 3 4"), std::string::npos) << ran.result.output;
}

TEST(ChildProcess, AnOutputLargerThanThePipeIsNotStuck) {
    // A million bytes do not fit into a pipe, so the output has to be read while the child is
    // still writing.
    Ran ran = RunOnLoop("head -c 1000000 /dev/zero | tr '\\0' x", "", std::chrono::milliseconds(10000));
    EXPECT_EQ(ran.result.output.size(), 1000000u);
    EXPECT_FALSE(ran.result.timedOut);
}

TEST(ChildProcess, EndlessOutputStopsTheRunAtTheBoundAndErrorTextIsCut) {
    // No time limit: only the output bound ends it.
    Ran endless = RunOnLoop("yes", "", std::chrono::milliseconds(0), "/bin/sh", 1 << 20);
    EXPECT_TRUE(endless.result.outputCut);
    EXPECT_FALSE(endless.result.timedOut);
    EXPECT_LE(endless.result.output.size(), size_t{1} << 20);
    EXPECT_TRUE(GroupGone(endless.pid));

    Ran chatty = RunOnLoop("head -c 1000000 /dev/zero | tr '\\0' e >&2; echo ok", "", std::chrono::milliseconds(10000),
                           "/bin/sh", 1 << 20);
    // The bound applies to the standard output alone. The error text is cut at its own limit, but
    // its pipe must still be drained, or the script would block before it reaches the last echo.
    EXPECT_FALSE(chatty.result.outputCut);
    EXPECT_EQ(chatty.result.output, "ok\n");
    EXPECT_EQ(chatty.result.errors, std::string(ChildProcessRun::kMaxErrorText, 'e'));
}

TEST(ChildProcess, ALargeInputTheChildNeverReadsDoesNotHangTheRun) {
    // The shell exits without reading, and a megabyte is more than the pipe takes, so the run has
    // to end with input left over.
    Ran ran = RunOnLoop("echo done", std::string(1 << 20, 'y'), std::chrono::milliseconds(10000));
    EXPECT_EQ(ran.result.output, "done\n");
}

TEST(ChildProcess, TheTimeLimitKillsTheWholeGroup) {
    const auto start = std::chrono::steady_clock::now();
    // The background sleep holds the output pipe open too, so killing the shell alone would leave
    // the run waiting for 30 seconds.
    Ran ran = RunOnLoop("sleep 30 & echo started; sleep 30", "", std::chrono::milliseconds(500));
    EXPECT_TRUE(ran.result.timedOut);
    EXPECT_EQ(ran.result.output, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(GroupGone(ran.pid));
}

TEST(ChildProcess, WhatAProgramLeavesRunningIsEndedWithIt) {
    // With its output sent elsewhere, the sleep does not keep the pipes open and the run ends
    // normally. It would live for 30 seconds, well past the wait in GroupGone, so only a kill
    // makes the group vanish in time.
    Ran ran = RunOnLoop("sleep 30 >/dev/null 2>&1 & echo left", "", std::chrono::milliseconds(10000));
    EXPECT_FALSE(ran.result.timedOut);
    EXPECT_EQ(ran.result.output, "left\n");
    EXPECT_TRUE(GroupGone(ran.pid));
}

TEST(ChildProcess, AProgramThatIsNotThereIsReportedAtOnce) {
    Ran ran = RunOnLoop("", "", std::chrono::milliseconds(1000), "/nonexistent/program");
    EXPECT_FALSE(ran.result.started);
    EXPECT_EQ(ran.result.startError, ENOENT);
}

}  // namespace
