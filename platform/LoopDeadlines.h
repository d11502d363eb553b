// Deadlines of many objects on one loop behind one timer: a connection that
// waits for its next request sets its deadline here instead of holding a
// timer of its own and a wait armed on it. The loop's deadlines are kept in
// order of time (a binary heap); the loop's one timer is armed for the
// earliest. Moving a deadline later never touches the timer (it fires,
// finds nothing due and waits for the new earliest), so a busy connection
// that pushes its deadline on with every request costs no system call.
//
// Use on the loop's thread only. A deadline that comes due is taken out
// before its callback runs, so the callback may set it again, cancel it or
// destroy its owner. Destroy every deadline before its loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tellar {

class EventLoop;
class LoopDeadlines;

class LoopDeadline {
public:
    using Clock = std::chrono::steady_clock;
    using Due = void (*)(void* context);

    // due(context) runs on the loop when the deadline has come.
    LoopDeadline(EventLoop& loop, Due due, void* context) : loop_(loop), due_(due), context_(context) {}
    ~LoopDeadline() { Cancel(); }
    LoopDeadline(const LoopDeadline&) = delete;
    LoopDeadline& operator=(const LoopDeadline&) = delete;

    // Sets (or moves) the deadline.
    void Set(Clock::time_point when);
    void Cancel();
    bool Armed() const { return index_ != kNone; }
    Clock::time_point When() const { return when_; }

private:
    friend class LoopDeadlines;
    static constexpr size_t kNone = SIZE_MAX;

    EventLoop& loop_;
    Due due_;
    void* context_;
    Clock::time_point when_{};
    size_t index_ = kNone;  // place in the loop's heap
};

// The deadlines of one loop (EventLoop::Deadlines).
class LoopDeadlines {
public:
    explicit LoopDeadlines(EventLoop& loop);
    // Deadlines still set are left unset (their owners outlive the loop only
    // to be destroyed).
    ~LoopDeadlines();
    LoopDeadlines(const LoopDeadlines&) = delete;
    LoopDeadlines& operator=(const LoopDeadlines&) = delete;

    size_t Count() const { return heap_.size(); }

private:
    friend class LoopDeadline;
    struct Timer;

    void Place(LoopDeadline& deadline);
    void Remove(LoopDeadline& deadline);
    void SiftUp(size_t index);
    void SiftDown(size_t index);
    void Swap(size_t a, size_t b);
    // The timer for the earliest deadline, unless it is armed for that or earlier.
    void Arm();
    void Fire();

    std::vector<LoopDeadline*> heap_;
    std::unique_ptr<Timer> timer_;
    bool armed_ = false;
    LoopDeadline::Clock::time_point armedFor_{};
};

}  // namespace tellar
