// A pool of worker loops: each worker is one thread running one event loop.
// An owner (a listener thread) acquires a worker for a piece of work (an
// accepted connection), the work lives on that worker's loop, and the owner
// releases the worker when the work is over. The pool grows on demand without
// limit and shrinks as workers are released: a released worker ends when the
// pool holds more workers than the cap, which follows the number of releases
// in the previous one-second window (more than 200: 200; 101 to 200: 100;
// 41 to 100: 50; 11 to 40: 12; fewer: 6). At most one worker ends per release.
//
// Threading: Acquire, Release and StopAll may be called from any thread (the
// pool locks itself for each call); the owner's work runs on the workers.
// Ending a worker quits its loop (tasks still queued are dropped) and joins
// its thread outside the pool's lock. A worker must not release itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace tellar {

// One worker: a thread with its own loop. Messages posted to it run
// HandleMessage on its thread; an exception there drops that message only.
class WorkerLoop {
public:
    WorkerLoop();
    virtual ~WorkerLoop();  // quits and joins
    WorkerLoop(const WorkerLoop&) = delete;
    WorkerLoop& operator=(const WorkerLoop&) = delete;

    EventLoop& Loop() { return loop_; }
    // One attempt: false when the worker has ended.
    bool Post(std::function<void()> task) { return loop_.Post(std::move(task)); }
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                     std::shared_ptr<void> payload = nullptr);
    bool Running() const { return started_.load() && loop_.Accepting(); }

    // Keeps the loop from being ended as idle while the holder lives (any
    // thread): for work that still comes back to the loop after the piece of
    // work it belonged to may have gone, such as an extension run.
    std::shared_ptr<void> Hold();
    bool Held() const { return holds_.load() > 0; }

protected:
    virtual void HandleMessage(Message& message) { (void)message; }

private:
    friend class LoopPool;
    void StartThread(const std::string& name);

    EventLoop loop_;
    std::atomic<bool> started_{false};
    std::atomic<int> holds_{0};
    bool busy_ = false;  // under the pool's lock
};

class LoopPool {
public:
    using Factory = std::function<std::unique_ptr<WorkerLoop>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // threadName names the workers' threads; factory makes a worker (a
    // subclass of WorkerLoop; default: a plain one).
    explicit LoopPool(std::string threadName, Factory factory = nullptr);
    ~LoopPool();  // StopAll
    LoopPool(const LoopPool&) = delete;
    LoopPool& operator=(const LoopPool&) = delete;

    // The first idle worker in pool order, else a new one; marks it busy and
    // starts its thread if needed.
    WorkerLoop* Acquire();
    // The worker is idle again (or ends, when the pool is above its cap). A
    // worker that is not in the pool changes only the counters.
    void Release(WorkerLoop* worker);
    // Ends every worker and joins their threads.
    void StopAll();
    // Ends that worker now, whatever the cap, and joins its thread (its
    // owner knows it has nothing to do); a worker not in the pool: nothing.
    void End(WorkerLoop* worker);

    size_t Size() const;
    int64_t BusyCount() const;
    // Idle workers the pool keeps after the given number of releases in the
    // previous window.
    static size_t CapFor(uint32_t lastWindowReleases);
    // For tests: the clock that measures the release windows.
    void SetClock(Clock clock);

private:
    const std::string threadName_;
    Factory factory_;
    Clock clock_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<WorkerLoop>> workers_;
    bool windowOpen_ = false;
    std::chrono::steady_clock::time_point windowStart_{};
    uint32_t lastWindowReleases_ = 0;
    uint32_t currentWindowReleases_ = 0;
    int64_t busyCount_ = 0;
};

}  // namespace tellar
