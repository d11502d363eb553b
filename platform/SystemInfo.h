// Facts about the running system.
#pragma once

#include <chrono>
#include <string>

namespace tellar {

// The kernel release ("6.1.0-18-amd64"); the empty text when unknown.
std::string KernelRelease();

// Raises the process's soft limit of open descriptors (RLIMIT_NOFILE) to its
// hard limit; answers the soft limit in force afterwards (0 when unknown).
unsigned long RaiseOpenFileLimit();

// How many processors the process may run on: its affinity mask, which
// taskset, a cgroup's cpuset or a service manager may narrow; every online
// processor when the mask cannot be read. At least 1.
unsigned UsableCpuCount();

// What the scheduler counted for one thread of this process since it
// started: the time it ran, and the time it was ready to run but waited for
// a processor. False when the system keeps no such count or the thread has
// gone.
struct ThreadTimes {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
};
bool ReadThreadTimes(int systemThreadId, ThreadTimes& out);

// The machine's processor time since it started, summed over its
// processors, and the part of it the hypervisor took for others (steal; 0
// outside a virtual machine). False when the system keeps no such count.
struct ProcessorTimes {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds stolen{0};
};
bool ReadProcessorTimes(ProcessorTimes& out);

}  // namespace tellar

#include <vector>

namespace tellar {

// Runs a program found on PATH with the given arguments (argv[0] is its
// name), no shell, standard input from /dev/null and its output discarded,
// and waits for it. Answers its exit status, or -1 when it could not be run.
int RunProgramQuietly(const std::vector<std::string>& argv);
// Whether a program of that name is found on PATH.
bool ProgramOnPath(const std::string& name);

}  // namespace tellar
