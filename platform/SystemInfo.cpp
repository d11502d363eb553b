/*
 * Asks the kernel about limits, processors and scheduling times, and starts helper programs
 * without a shell. The queries are independent of each other and keep no state between calls.
 * Failures come back as plain values, such as an empty text, 0, false or -1, and the two time
 * readers leave their output untouched when they fail.
 */
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cstdio>

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

namespace tellar {

std::string KernelRelease() {
    utsname info{};
    if (::uname(&info) != 0) return std::string();
    return info.release;
}

unsigned long RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // When the system refuses the new limit, limit still holds the old one, and that is what
        // gets answered.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

unsigned UsableCpuCount() {
    // The mask is sized for every processor the system may have, not the
    // fixed 1024 of cpu_set_t.
    const unsigned online = std::thread::hardware_concurrency();
    // sched_getaffinity fails when the mask is smaller than the kernel's own, hence the generous
    // room: 8 processors give 1024 bits, 600 give 1200.
    const int room = std::max(1024, static_cast<int>(online) * 2);
    cpu_set_t* mask = CPU_ALLOC(room);
    if (!mask) return online > 0 ? online : 1;
    const size_t size = CPU_ALLOC_SIZE(room);
    CPU_ZERO_S(size, mask);
    int usable = ::sched_getaffinity(0, size, mask) == 0 ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    // hardware_concurrency may answer 0 when it does not know, so the last line still guards the
    // minimum of 1.
    if (usable <= 0) usable = static_cast<int>(online);
    return usable > 0 ? static_cast<unsigned>(usable) : 1;
}

bool ReadThreadTimes(int systemThreadId, ThreadTimes& out) {
    if (systemThreadId <= 0) return false;
    // The task's schedstat: nanoseconds on a processor, nanoseconds waiting
    // in a run queue, and the number of time slices.
    const std::string path = "/proc/self/task/" + std::to_string(systemThreadId) + "/schedstat";
    // The "e" sets close-on-exec, so a program started meanwhile by another thread does not
    // inherit the descriptor.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    unsigned long long ran = 0, waited = 0;
    const bool read = std::fscanf(file, "%llu %llu", &ran, &waited) == 2;
    std::fclose(file);
    if (!read) return false;
    out.ran = std::chrono::nanoseconds(static_cast<int64_t>(ran));
    out.waited = std::chrono::nanoseconds(static_cast<int64_t>(waited));
    return true;
}

bool ReadProcessorTimes(ProcessorTimes& out) {
    // The first line of /proc/stat: user, nice, system, idle, iowait, irq,
    // softirq and steal, in clock ticks (guest time is counted within user).
    std::FILE* file = std::fopen("/proc/stat", "re");
    if (!file) return false;
    unsigned long long t[8] = {};
    const bool read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &t[0], &t[1], &t[2], &t[3],
                                  &t[4], &t[5], &t[6], &t[7]) == 8;
    std::fclose(file);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!read || ticks <= 0) return false;
    unsigned long long total = 0;
    for (unsigned long long n : t) total += n;
    // Length of one tick: at 100 ticks a second it is 10,000,000 ns, so 250 stolen ticks come to
    // 2.5 seconds.
    const auto tick = std::chrono::nanoseconds(1000000000LL / ticks);
    out.total = tick * static_cast<int64_t>(total);
    out.stolen = tick * static_cast<int64_t>(t[7]);
    return true;
}

}  // namespace tellar

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tellar {

int RunProgramQuietly(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the spawn call. The cast is there
    // because posix_spawnp takes char* const[]; it does not change the texts.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled by this process can interrupt the wait; giving up then would leave the
        // child as a zombie.
        if (errno != EINTR) return -1;
    }
    // A program ended by a signal has no exit status and answers -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramOnPath(const std::string& name) {
    if (name.empty()) return false;
    // A name with a slash is a path and is tested as it stands, just as posix_spawnp skips the
    // search for it.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes the size itself so that an empty last entry counts: "/bin:" is tried as
    // "/bin" and then as ".", because an empty entry in PATH means the current folder.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        if (folder.empty()) folder.assign(1, '.');
        if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace tellar
