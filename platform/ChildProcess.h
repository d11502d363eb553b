// One child process run on an event loop: the program started with
// posix_spawn (no shell) in its own process group, with exactly the given
// environment and working folder and no descriptor of ours but its three
// pipes; its input written, its output and error text read, all by the
// loop's readiness waits (no thread of its own). The run ends when the
// program has ended and both pipes are closed, or when the time limit has
// passed: then the whole group is killed. Every run reaps its child; the
// group is killed once the program has ended, so nothing it started is left
// behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tellar {

class EventLoop;

struct ChildProcessPlan {
    std::string program;                 // a full path
    std::vector<std::string> arguments;  // after the program's own name
    std::vector<std::string> environment;  // "NAME=VALUE" entries, the whole environment
    std::string workFolder;              // empty: the engine's own
    // Standard output beyond this many bytes stops the run: the group is
    // killed and the result says so (0: no bound).
    size_t maxOutput = 0;
};

struct ChildProcessResult {
    bool started = false;
    int startError = 0;  // errno of a start that failed
    bool timedOut = false;
    int exitStatus = -1;  // the exit code; -1 when it ended by a signal or is unknown
    bool outputCut = false;  // the output passed the plan's bound: the run was stopped
    std::string output;   // standard output
    std::string errors;   // standard error, its first kMaxErrorText bytes
};

// "NAME=value" for each of the named variables that the engine's own
// environment sets, in the order given.
std::vector<std::string> InheritedEnvironment(const std::vector<std::string>& names);

class ChildProcessRun : public std::enable_shared_from_this<ChildProcessRun> {
public:
    using Done = std::function<void(ChildProcessResult&)>;
    // How long the pipes may stay open once the program has ended or was
    // killed.
    static constexpr std::chrono::milliseconds kDrainBound{1000};
    // Error text kept of a run; the rest is read and dropped.
    static constexpr size_t kMaxErrorText = 64 * 1024;

    // Starts the program on the loop's thread (call it there). done runs
    // once on that loop, also for a start that failed (then at once, before
    // Start returns). A limit of 0 waits without bound.
    static std::shared_ptr<ChildProcessRun> Start(EventLoop& loop, const ChildProcessPlan& plan, std::string input,
                                                  std::chrono::milliseconds limit, Done done);
    ~ChildProcessRun();  // kills and reaps a child still there
    ChildProcessRun(const ChildProcessRun&) = delete;
    ChildProcessRun& operator=(const ChildProcessRun&) = delete;

    // Kills the group and forgets the caller: done is not called; the child
    // is still reaped.
    void Cancel();
    int ProcessId() const;

    struct State;

private:
    explicit ChildProcessRun(EventLoop& loop);
    std::unique_ptr<State> state_;
};

}  // namespace tellar
