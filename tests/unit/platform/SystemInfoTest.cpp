/*
 * These tests compare the answers about the running system with what the kernel reports directly,
 * and run small programs to check the exit codes handed back. Two tests change the process itself,
 * its limit of open files and the CPUs it may use, and then ask again.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "platform/SystemInfo.h"

using namespace tellar;

TEST(SystemInfo, KernelRelease) {
    std::string release = KernelRelease();
    EXPECT_FALSE(release.empty());
    EXPECT_NE(release.find('.'), std::string::npos) << release;
}

TEST(SystemInfo, RunProgramQuietly) {
    EXPECT_EQ(RunProgramQuietly({"true"}), 0);
    EXPECT_EQ(RunProgramQuietly({"false"}), 1);
    EXPECT_EQ(RunProgramQuietly({"sh", "-c", "echo noise; exit 7"}), 7);
    // A program that cannot be started gives -1, which no exit code can be, as those run from 0 to
    // 255.
    EXPECT_EQ(RunProgramQuietly({"no-such-program-for-tellar"}), -1);
    EXPECT_EQ(RunProgramQuietly({}), -1);
    EXPECT_TRUE(ProgramOnPath("sh"));
    EXPECT_FALSE(ProgramOnPath("no-such-program-for-tellar"));
    EXPECT_FALSE(ProgramOnPath(""));
}

TEST(SystemInfo, RaiseOpenFileLimitTakesTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit is lowered first; if it already equalled the hard limit, the call could do
    // nothing and still pass. Raising it again up to the hard limit needs no privileges.
    if (limit.rlim_max > 64) {
        rlimit lowered = limit;
        lowered.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    EXPECT_EQ(RaiseOpenFileLimit(), static_cast<unsigned long>(limit.rlim_max));
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, limit.rlim_max);
}

TEST(SystemInfo, UsableCpuCountFollowsTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(UsableCpuCount(), static_cast<unsigned>(allowed));
    EXPECT_LE(UsableCpuCount(), std::max(1u, std::thread::hardware_concurrency()));
    // Narrowed to one or two of them (as taskset would), the count follows.
    for (int keep : {1, 2}) {
        // A machine or container with a single usable CPU cannot be narrowed to two, so that round
        // is left out.
        if (keep > allowed) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        // The CPUs to keep are taken from the allowed set, because their numbers need not start at
        // 0 or follow one another.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++kept;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(UsableCpuCount(), static_cast<unsigned>(keep));
        // The full set is restored so that the next round and later tests are not confined to the
        // narrowed one.
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    }
}
