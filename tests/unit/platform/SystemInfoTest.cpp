#include <gtest/gtest.h>
#include <sys/resource.h>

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
    EXPECT_EQ(RunProgramQuietly({"no-such-program-for-tellar"}), -1);
    EXPECT_EQ(RunProgramQuietly({}), -1);
    EXPECT_TRUE(ProgramOnPath("sh"));
    EXPECT_FALSE(ProgramOnPath("no-such-program-for-tellar"));
    EXPECT_FALSE(ProgramOnPath(""));
}

TEST(SystemInfo, RaiseOpenFileLimitTakesTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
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
