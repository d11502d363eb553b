// One event loop per thread. Work reaches a loop as posted tasks or numbered
// messages; timers and socket readiness waits run on it too. A loop that has
// been quit takes no more posts: Post answers false at once.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tellar {

class IdleSocketWatch;
class LoopDeadlines;

// A numbered message with its two parameters. Heap data travels in payload:
// whoever holds the message last frees it, so a dropped message leaks nothing.
struct Message {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<void> payload;

    template <typename T>
    T* Payload() const {
        return static_cast<T*>(payload.get());
    }
};

class EventLoop {
public:
    EventLoop();
    ~EventLoop();  // quits and joins its own thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& Context() { return context_; }

    // Runs the loop on the calling thread until Quit.
    void Run();
    // Runs the loop on a new thread with the given name (at most 15 bytes are
    // shown by the system).
    void Start(const std::string& name);
    // Ends the loop; tasks still queued are dropped. Callable from any thread.
    void Quit();
    // Waits for the loop's own thread (started with Start) to end.
    void Join();
    void QuitAndJoin() {
        Quit();
        Join();
    }

    // Queues a task; false when the loop has been quit.
    bool Post(std::function<void()> task);
    // Runs the task on the loop and waits for it; runs it at once when called
    // on the loop itself. False when the loop had ended or ended before the
    // task ran.
    bool RunAndWait(std::function<void()> task);

    bool Accepting() const { return accepting_.load(); }
    bool IsCurrent() const;
    std::thread::id ThreadId() const { return threadId_.load(); }
    // The system's number of the thread running the loop (for
    // ReadThreadTimes, platform/SystemInfo.h); 0 before it runs.
    int SystemThreadId() const { return systemThreadId_.load(); }
    // The loop running on the calling thread, or null.
    static EventLoop* Current();
    // The loop's deadlines behind its one timer (platform/LoopDeadlines.h);
    // on the loop's thread only.
    LoopDeadlines& Deadlines();
    // The loop's watch over its idle sockets (platform/net/IdleSocketWatch.h);
    // on the loop's thread only.
    IdleSocketWatch& IdleSockets();

private:
    void RunHere();

    asio::io_context context_;
    // Before the context goes: its timer lives on it.
    std::unique_ptr<LoopDeadlines> deadlines_;
    std::unique_ptr<IdleSocketWatch> idleSockets_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::atomic<bool> accepting_{true};
    std::atomic<std::thread::id> threadId_{};
    std::atomic<int> systemThreadId_{0};
    std::thread thread_;
};

// A receiver of numbered messages that lives on one loop: the stand-in for a
// window or a thread's message queue. The handler runs on the loop's thread.
// Destroy the target on its loop's thread; messages still queued for it are
// then dropped.
class MessageTarget {
public:
    using Handler = std::function<void(Message&)>;

    MessageTarget(EventLoop& loop, Handler handler);
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // One attempt: false when the loop has ended or the target is gone.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                     std::shared_ptr<void> payload = nullptr);
    bool PostMessage(Message message);

    EventLoop& Loop() { return loop_; }

private:
    struct State {
        Handler handler;
        std::atomic<bool> alive{true};
    };

    EventLoop& loop_;
    std::shared_ptr<State> state_;
};

// A repeating timer on a loop in the manner of a form timer: an interval, an
// enabled switch and a callback. Use it on its loop's thread only.
class LoopTimer {
public:
    LoopTimer(EventLoop& loop, std::chrono::milliseconds interval, std::function<void()> onTimer);
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return interval_; }

private:
    void Arm();

    asio::steady_timer timer_;
    std::chrono::milliseconds interval_;
    std::function<void()> onTimer_;
    bool enabled_ = false;
    std::shared_ptr<uint64_t> generation_;
};

// A thread with its own loop and message queue, in the manner of a thread
// that pumps thread messages: Start runs the loop on a new thread, messages
// posted to it run the handler there, Stop quits and joins. A stopped thread
// takes no more messages.
class MessageThread {
public:
    explicit MessageThread(MessageTarget::Handler handler);
    ~MessageThread();  // Stop
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    void Start(const std::string& name);
    // Quit, then join. Messages still queued are dropped (their payloads freed).
    void Stop();
    // True from Start until Stop or until its loop ended.
    bool IsRunning() const;
    // One attempt: false when the thread is not running.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                     std::shared_ptr<void> payload = nullptr);

    EventLoop& Loop() { return *loop_; }

private:
    std::unique_ptr<EventLoop> loop_;
    std::unique_ptr<MessageTarget> target_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace tellar
