/*
 * Keeps worker threads for reuse and trims them as work is released. lock_ guards the worker list,
 * each busy flag and the release counters. Release, End and StopAll share one pattern: quit the
 * loop and move the worker out of the list under the lock, then destroy it after unlocking, so
 * that joining a thread never holds up other callers.
 */
#include "platform/net/LoopPool.h"

#include <algorithm>

namespace tellar {

WorkerLoop::WorkerLoop() = default;

WorkerLoop::~WorkerLoop() { loop_.QuitAndJoin(); }

std::shared_ptr<void> WorkerLoop::Hold() {
    holds_.fetch_add(1);
    // The pointer owns nothing: its deleter lowers the count instead of deleting the worker, so
    // the worker must outlive it. Copies share a single count.
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [](void* held) { static_cast<WorkerLoop*>(held)->holds_.fetch_sub(1); });
}

bool WorkerLoop::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    Message message{msg, wParam, lParam, std::move(payload)};
    return loop_.Post([this, message = std::move(message)]() mutable { HandleMessage(message); });
}

void WorkerLoop::StartThread(const std::string& name) {
    // Acquire calls this for reused workers too; the exchange lets only the first call start the
    // thread.
    if (started_.exchange(true)) return;
    loop_.Start(name);
}

LoopPool::LoopPool(std::string threadName, Factory factory)
    : threadName_(std::move(threadName)),
      factory_(std::move(factory)),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    if (!factory_) factory_ = [] { return std::make_unique<WorkerLoop>(); };
}

LoopPool::~LoopPool() { StopAll(); }

void LoopPool::SetClock(Clock clock) {
    std::lock_guard<std::mutex> g(lock_);
    clock_ = std::move(clock);
}

size_t LoopPool::CapFor(uint32_t releases) {
    if (releases > 200) return 200;
    if (releases > 100) return 100;
    if (releases > 40) return 50;
    if (releases > 10) return 12;
    return 6;
}

WorkerLoop* LoopPool::Acquire() {
    std::lock_guard<std::mutex> g(lock_);
    WorkerLoop* chosen = nullptr;
    for (auto& worker : workers_) {
        if (!worker->busy_) {
            chosen = worker.get();
            break;
        }
    }
    if (!chosen) {
        // The factory runs with the pool locked, so it must not call back into the pool.
        workers_.push_back(factory_());
        chosen = workers_.back().get();
    }
    chosen->busy_ = true;
    chosen->StartThread(threadName_);
    ++busyCount_;
    return chosen;
}

void LoopPool::Release(WorkerLoop* worker) {
    std::unique_ptr<WorkerLoop> ending;
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto now = clock_();
        // The window rolls only when a release arrives. After 150 releases in one window, a
        // release 1001 ms after its start makes the last count 150 and the cap 100, and is itself
        // the first of the new window. The very first release sees a last count of 0, so the cap
        // is 6.
        if (!windowOpen_ || now - windowStart_ > std::chrono::milliseconds(1000)) {
            windowOpen_ = true;
            windowStart_ = now;
            lastWindowReleases_ = currentWindowReleases_;
            currentWindowReleases_ = 0;
        }
        ++currentWindowReleases_;
        const size_t cap = CapFor(lastWindowReleases_);
        auto found = std::find_if(workers_.begin(), workers_.end(),
                                  [worker](const std::unique_ptr<WorkerLoop>& w) { return w.get() == worker; });
        if (found != workers_.end()) {
            (*found)->busy_ = false;
            // Busy workers count towards the size as well: with a cap of 6 and 7 workers, the
            // released one ends even if the other six are busy.
            if (workers_.size() > cap) {
                (*found)->loop_.Quit();
                ending = std::move(*found);
                workers_.erase(found);
            }
        }
        --busyCount_;
    }
    ending.reset();  // joins its thread
}

void LoopPool::StopAll() {
    std::vector<std::unique_ptr<WorkerLoop>> ending;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Every loop is told to quit before the first join, so the threads wind down side by side.
        for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) {
            (*it)->loop_.Quit();
            ending.push_back(std::move(*it));
        }
        workers_.clear();
        busyCount_ = 0;
    }
    ending.clear();  // joins each thread
}

void LoopPool::End(WorkerLoop* worker) {
    std::unique_ptr<WorkerLoop> ending;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto found = std::find_if(workers_.begin(), workers_.end(),
                                  [worker](const std::unique_ptr<WorkerLoop>& w) { return w.get() == worker; });
        // The pointer is only compared until it is found, so ending the same worker twice is
        // harmless.
        if (found == workers_.end()) return;
        if ((*found)->busy_) --busyCount_;
        (*found)->loop_.Quit();
        ending = std::move(*found);
        workers_.erase(found);
    }
    ending.reset();  // joins its thread
}

size_t LoopPool::Size() const {
    std::lock_guard<std::mutex> g(lock_);
    return workers_.size();
}

int64_t LoopPool::BusyCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return busyCount_;
}

}  // namespace tellar
