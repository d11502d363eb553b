/*
 * Starts a program with its standard streams on three pipes and follows it to its end through
 * callbacks on the event loop. Start launches it and sets four activities going side by side:
 * feeding the input, reading the output, reading the errors and waiting for the end. The run
 * finishes once the process is reaped and both read pipes are at their end, or when a drain timer
 * cuts the wait short. The callbacks share one State without a lock, so they must all run on the
 * loop's one thread. Each pending callback holds a reference to the run, which keeps that State
 * alive.
 */
#include "platform/ChildProcess.h"

#include "platform/NoPipeSignal.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/EventLoop.h"

namespace tellar {

namespace {

using Descriptor = asio::posix::stream_descriptor;

// O_CLOEXEC keeps these ends out of a program that another thread may start at the same moment.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// Read and WriteInput loop until the system reports EAGAIN; on a blocking descriptor they would
// hold up the whole event loop. Only our ends are changed: the child's ends of the pipes stay
// blocking, as ordinary programs expect.
void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a pipe whose reader has gone: EPIPE, without the signal that
// would end the engine.
ssize_t WriteWithoutSignal(int fd, const void* data, size_t size) {
    return CallWithoutPipeSignal([&] { return ::write(fd, data, size); });
}

// The -1 makes a second call harmless: the number may by then belong to another open file.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The signals the engine ignores or handles itself go back to their default
// in the child.
void DefaultSignals(sigset_t& set) {
    // A signal that is ignored stays ignored across exec, so without this list the child would
    // start with the engine's ignored signals.
    sigemptyset(&set);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&set, sig);
}

}  // namespace

struct ChildProcessRun::State {
    explicit State(EventLoop& l) : loop(l) {}

    EventLoop& loop;
    pid_t pid = -1;
    // Once this is set the pid may belong to another process, so nothing may signal it any more.
    bool reaped = false;
    // Set once, by Finish or by a start that failed; a late call of WriteInput, Read or WaitForEnd
    // then returns at once.
    bool finished = false;
    bool outEof = false, errEof = false;
    // ended is the process descriptor from pidfd_open, which becomes readable when the child ends;
    // null when the system gave none.
    std::unique_ptr<Descriptor> in, out, err, ended;
    std::unique_ptr<asio::steady_timer> limitTimer, drainTimer, pollTimer;
    std::string input;
    // Bytes of input already in the pipe; WriteInput goes on from here after each wait.
    size_t written = 0;
    size_t maxOutput = 0;
    ChildProcessResult result;
    Done done;
};

ChildProcessRun::ChildProcessRun(EventLoop& loop) : state_(std::make_unique<State>(loop)) {}

// Runs once no callback holds the run any more. A child can still be there if the drain timer
// finished the run before it was reaped, or if the loop went away. The wait blocks, but SIGKILL
// has been sent before it.
ChildProcessRun::~ChildProcessRun() {
    State& s = *state_;
    if (s.pid > 0 && !s.reaped) {
        // The group is killed while its leader is still unreaped, so its id
        // cannot have gone to another process.
        ::kill(-s.pid, SIGKILL);
        int status = 0;
        while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
        s.reaped = true;
    }
}

int ChildProcessRun::ProcessId() const { return state_->pid; }

namespace {

// The steps of a run. They are static and take self along with the State, so that each callback
// they queue can hold the run alive; s refers into self and stays valid just as long.
struct Runner {
    static void KillGroup(ChildProcessRun::State& s) {
        // The negative number addresses the whole group. The check of pid matters: before a start
        // pid is -1, and its negation would name process 1.
        if (s.pid > 0 && !s.reaped) ::kill(-s.pid, SIGKILL);
    }

    static void Finish(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s) {
        // The drain timer and the last pipe to close can both lead here; the first one wins.
        if (s.finished) return;
        s.finished = true;
        for (auto* timer : {s.limitTimer.get(), s.drainTimer.get(), s.pollTimer.get()})
            if (timer) timer->cancel();
        // Closing a descriptor ends its pending wait with an error code. The callbacks then do
        // nothing and let go of their reference to the run.
        for (auto* d : {s.in.get(), s.out.get(), s.err.get(), s.ended.get()}) {
            std::error_code ignored;
            if (d && d->is_open()) d->close(ignored);
        }
        // Moved out before the call, so that done cannot run twice and whatever it captured,
        // perhaps this very run, is released when it returns.
        ChildProcessRun::Done done = std::move(s.done);
        s.done = nullptr;
        if (done) done(s.result);
        (void)self;
    }

    static void CheckDone(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s) {
        // All three are needed: a program can close its output long before it ends, and can end
        // with output still unread in the pipe.
        if (s.reaped && s.outEof && s.errEof) Finish(self, s);
    }

    // Writes as much as the pipe takes, then waits for room. With 100000 bytes of input and a pipe
    // that holds 65536, the first pass ends at written = 65536 and the callback sends the other
    // 34464 once the child has read. Empty input skips the loop and closes the pipe at once.
    static void WriteInput(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s) {
        if (s.finished || !s.in || !s.in->is_open()) return;
        std::error_code ignored;
        while (s.written < s.input.size()) {
            const ssize_t n =
                WriteWithoutSignal(s.in->native_handle(), s.input.data() + s.written, s.input.size() - s.written);
            if (n > 0) {
                s.written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.in->async_wait(Descriptor::wait_write, [self, &s](const std::error_code& ec) {
                    if (!ec) WriteInput(self, s);
                });
                return;
            }
            break;  // the child stopped reading: the rest is dropped
        }
        s.in->close(ignored);  // the child sees the end of its input
    }

    // Empties one of the two pipes, then waits for more. Both are read as data comes in, since a
    // child blocked on a full error pipe would never get to finish its output.
    static void Read(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s, bool error) {
        Descriptor* d = error ? s.err.get() : s.out.get();
        std::string& text = error ? s.result.errors : s.result.output;
        bool& eof = error ? s.errEof : s.outEof;
        if (s.finished || eof || !d || !d->is_open()) return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(d->native_handle(), buffer, sizeof buffer);
            if (n > 0) {
                const size_t bound = error ? ChildProcessRun::kMaxErrorText : s.maxOutput;
                // The block that would pass the bound is dropped whole. With a bound of 100000 and
                // 65536 bytes held, another 65536 would make 131072, so the output stays at 65536
                // and the run is stopped.
                if (bound == 0 || text.size() + static_cast<size_t>(n) <= bound) {
                    text.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (error) {
                    // Fills up to the bound: with 60000 bytes held and 10000 read, 5536 are kept.
                    // Later blocks add nothing but are still read, so the child does not block on
                    // a full pipe.
                    text.append(buffer, bound - text.size());
                    continue;
                }
                // Output past the bound: the program is stopped rather
                // than held in memory without end.
                s.result.outputCut = true;
                KillGroup(s);
                break;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                d->async_wait(Descriptor::wait_read, [self, &s, error](const std::error_code& ec) {
                    if (!ec) Read(self, s, error);
                });
                return;
            }
            break;  // the end, or an error that ends it
        }
        // Set before CheckDone, which may finish the run on the strength of it.
        eof = true;
        std::error_code ignored;
        d->close(ignored);
        CheckDone(self, s);
    }

    static void Reap(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s) {
        if (s.reaped) return;
        // Whatever the program started goes with it.
        KillGroup(s);
        int status = 0;
        pid_t r;
        do {
            // WNOHANG keeps the loop from blocking: 0 means that the child has not ended yet, and
            // the wait is set up again.
            r = ::waitpid(s.pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            WaitForEnd(self, s);
            return;
        }
        // Also set when waitpid fails, since there is then no child left to wait for; exitStatus
        // stays -1, as it does for an end by signal.
        s.reaped = true;
        if (r == s.pid && WIFEXITED(status)) s.result.exitStatus = WEXITSTATUS(status);
        if (s.ended) {
            std::error_code ignored;
            s.ended->close(ignored);
        }
        if (s.pollTimer) s.pollTimer->cancel();
        CheckDone(self, s);
        // With both pipes already closed, CheckDone has finished the run and no drain timer is
        // needed.
        if (s.finished) return;
        // Every writer of the pipes is gone but a process that left the
        // group: the pipes get a bounded time to close.
        s.drainTimer = std::make_unique<asio::steady_timer>(s.loop.Context());
        // A timer set by the time limit is replaced here; destroying it cancels its wait, and its
        // callback returns on the error code.
        s.drainTimer->expires_after(ChildProcessRun::kDrainBound);
        s.drainTimer->async_wait([self, &s](const std::error_code& ec) {
            if (!ec) Finish(self, s);
        });
    }

    static void WaitForEnd(const std::shared_ptr<ChildProcessRun>& self, ChildProcessRun::State& s) {
        if (s.finished || s.reaped) return;
        if (s.ended && s.ended->is_open()) {
            // The wait only tells that the child has ended; the exit status still has to be
            // fetched by waitpid in Reap.
            s.ended->async_wait(Descriptor::wait_read, [self, &s](const std::error_code& ec) {
                if (!ec) Reap(self, s);
            });
            return;
        }
        // No process descriptor: look every 10 ms.
        if (!s.pollTimer) s.pollTimer = std::make_unique<asio::steady_timer>(s.loop.Context());
        s.pollTimer->expires_after(std::chrono::milliseconds(10));
        s.pollTimer->async_wait([self, &s](const std::error_code& ec) {
            if (!ec) Reap(self, s);
        });
    }
};

}  // namespace

std::shared_ptr<ChildProcessRun> ChildProcessRun::Start(EventLoop& loop, const ChildProcessPlan& plan,
                                                        std::string input, std::chrono::milliseconds limit,
                                                        Done done) {
    std::shared_ptr<ChildProcessRun> self(new ChildProcessRun(loop));
    State& s = *self->state_;
    s.done = std::move(done);
    s.input = std::move(input);
    s.maxOutput = plan.maxOutput;

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {inPipe, outPipe, errPipe}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
    };
    // Reports a start that failed, before Start returns. The caller passes errno as an argument,
    // so it is read before closeAll can change it.
    auto failed = [&](int error) {
        closeAll();
        s.result.startError = error;
        s.finished = true;
        Done d = std::move(s.done);
        s.done = nullptr;
        if (d) d(s.result);
        return self;
    };
    if (!MakePipe(inPipe) || !MakePipe(outPipe) || !MakePipe(errPipe)) return failed(errno);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copies made by dup2 at 0, 1 and 2 do not carry O_CLOEXEC, so they are what survives into
    // the new program.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Nothing of the engine's reaches the child but its three pipes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!plan.workFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, plan.workFolder.c_str());
    sigset_t noSignals, defaults;
    sigemptyset(&noSignals);
    DefaultSignals(defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid; that is why KillGroup can use
    // -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<char*> argv;
    // The pointers borrow the strings of plan, which outlives the spawn call. Both lists must end
    // with a null pointer.
    argv.push_back(const_cast<char*>(plan.program.c_str()));
    for (const std::string& a : plan.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : plan.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, plan.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) return failed(rc);

    s.pid = pid;
    s.result.started = true;
    // The child's ends must be closed here. While we held a write end of the output pipes, Read
    // would never see their end; while we held the read end of the input, a child that stopped
    // reading would not show as EPIPE.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    SetNonBlocking(inPipe[1]);
    SetNonBlocking(outPipe[0]);
    SetNonBlocking(errPipe[0]);
    asio::io_context& context = loop.Context();
    s.in = std::make_unique<Descriptor>(context, inPipe[1]);
    s.out = std::make_unique<Descriptor>(context, outPipe[0]);
    s.err = std::make_unique<Descriptor>(context, errPipe[0]);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (ended >= 0) s.ended = std::make_unique<Descriptor>(context, ended);

    // On timeout the group is killed, but the run still ends by the usual way if it can: Reap
    // fetches the status, the pipes close and CheckDone finishes. The drain timer is the fallback.
    if (limit.count() > 0) {
        s.limitTimer = std::make_unique<asio::steady_timer>(context);
        s.limitTimer->expires_after(limit);
        s.limitTimer->async_wait([self, &s](const std::error_code& ec) {
            if (ec || s.finished) return;
            s.result.timedOut = true;
            Runner::KillGroup(s);
            // A process that left the group may still hold a pipe: the run
            // ends within the drain bound whatever happens.
            if (!s.drainTimer) {
                s.drainTimer = std::make_unique<asio::steady_timer>(s.loop.Context());
                s.drainTimer->expires_after(ChildProcessRun::kDrainBound);
                s.drainTimer->async_wait([self, &s](const std::error_code& e) {
                    if (e) return;
                    if (!s.reaped) Runner::Reap(self, s);
                    Runner::Finish(self, s);
                });
            }
        });
    }
    // These calls do not block and cannot finish the run themselves, since reaped is set only from
    // a later callback. A run that started therefore never calls done before Start returns.
    Runner::WriteInput(self, s);
    Runner::Read(self, s, false);
    Runner::Read(self, s, true);
    Runner::WaitForEnd(self, s);
    return self;
}

// A variable that is set but empty gives "NAME="; one that is not set gives no entry.
std::vector<std::string> InheritedEnvironment(const std::vector<std::string>& names) {
    std::vector<std::string> entries;
    for (const std::string& name : names)
        if (const char* value = ::getenv(name.c_str())) entries.push_back(name + "=" + value);
    return entries;
}

void ChildProcessRun::Cancel() {
    State& s = *state_;
    // Only the report is dropped. The callbacks stay queued, and through them the killed child is
    // reaped and the pipes are closed.
    s.done = nullptr;
    Runner::KillGroup(s);
}

}  // namespace tellar
