/*
 * Runs queued tasks on the thread that entered RunHere and lets other threads hand work to it.
 * Post wraps a task so that its exceptions are logged; RunAndWait and MessageTarget build on Post,
 * and MessageThread pairs a loop of its own with one target. Quit clears accepting_, after which
 * posts are refused and waits give up. LoopTimer waits on the context directly, so what its
 * handler throws is caught in RunHere instead.
 */
#include "platform/EventLoop.h"

#include "platform/LoopDeadlines.h"
#include "platform/net/IdleSocketWatch.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/SystemLog.h"

namespace tellar {

namespace {
thread_local EventLoop* currentLoop = nullptr;

void ReportEscaped(const char* what) {
    SystemLog(LogLevel::Error, "Event loop", std::string("a handler failed and its message was dropped: ") + what);
}
}  // namespace

// The context keeps one queue in posting order, whichever thread posts: a
// task the loop posts to itself runs before one posted from elsewhere
// after it (a hint of one thread would hold the loop's own tasks back until
// its current handler ends).
EventLoop::EventLoop() : guard_(asio::make_work_guard(context_)) {}

// A thread cannot join itself. When the loop is destroyed from its own thread, the thread is
// detached instead, since destroying a joinable std::thread ends the process.
EventLoop::~EventLoop() {
    Quit();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (thread_.joinable()) thread_.detach();
}

// Built on first use; later calls return the same object.
LoopDeadlines& EventLoop::Deadlines() {
    if (!deadlines_) deadlines_ = std::make_unique<LoopDeadlines>(*this);
    return *deadlines_;
}

IdleSocketWatch& EventLoop::IdleSockets() {
    if (!idleSockets_) idleSockets_ = std::make_unique<IdleSocketWatch>(*this);
    return *idleSockets_;
}

void EventLoop::RunHere() {
    // The previous loop is put back at the end, so a loop run from inside another one's handler
    // leaves Current() right for the outer loop.
    EventLoop* previous = currentLoop;
    currentLoop = this;
    threadId_.store(std::this_thread::get_id());
    systemThreadId_.store(static_cast<int>(::gettid()));
    // An exception from a handler leaves context_.run() with the rest of the queue intact, so the
    // loop enters it again. A normal return means the context was stopped or has no work left.
    while (accepting_.load()) {
        try {
            context_.run();
            break;
        } catch (const std::exception& e) {
            ReportEscaped(e.what());
        } catch (...) {
            ReportEscaped("unknown exception");
        }
    }
    currentLoop = previous;
}

void EventLoop::Run() { RunHere(); }

void EventLoop::Start(const std::string& name) {
    thread_ = std::thread([this, name] {
        // Linux allows 15 bytes and a terminating zero for a thread name and refuses longer ones,
        // so a name of 20 bytes keeps its first 15.
        std::string shortName = name.substr(0, 15);
        ::pthread_setname_np(::pthread_self(), shortName.c_str());
        RunHere();
    });
}

// stop() makes run() return without waiting for the queue to empty; tasks still queued are not
// run. Releasing the guard alone would let them finish first.
void EventLoop::Quit() {
    accepting_.store(false);
    guard_.reset();
    context_.stop();
}

void EventLoop::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// True means the task was queued, not that it will run: a Quit in between leaves it unrun.
bool EventLoop::Post(std::function<void()> task) {
    if (!accepting_.load()) return false;
    asio::post(context_, [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            ReportEscaped(e.what());
        } catch (...) {
            ReportEscaped("unknown exception");
        }
    });
    return true;
}

bool EventLoop::RunAndWait(std::function<void()> task) {
    // Waiting for its own thread would never end, so a call from the loop runs the task directly.
    // An exception then reaches the caller, while a posted task's is logged and gives false.
    if (IsCurrent()) {
        task();
        return true;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool finished = false;
        bool ran = false;
    };
    // Shared with the Finisher, so the lock and condition outlive this call if the wait gives up
    // before the task is destroyed.
    auto done = std::make_shared<Done>();
    // The guard marks the wait finished even when the task is dropped unrun
    // because the loop ended.
    struct Finisher {
        explicit Finisher(std::shared_ptr<Done> done) : d(std::move(done)) {}
        Finisher(const Finisher&) = delete;
        std::shared_ptr<Done> d;
        bool ran = false;
        ~Finisher() {
            std::lock_guard<std::mutex> g(d->lock);
            d->finished = true;
            d->ran = ran;
            d->cv.notify_all();
        }
    };
    auto finisher = std::make_shared<Finisher>(done);
    bool posted = Post([finisher, task = std::move(task)]() mutable {
        task();
        // Not reached when the task throws, so ran stays false and the waiter learns of the
        // failure.
        finisher->ran = true;
    });
    // Drops the caller's reference, leaving the queued task as the holder; otherwise the
    // destructor that signals the end could not run during the wait.
    finisher.reset();
    if (!posted) return false;
    std::unique_lock<std::mutex> g(done->lock);
    while (!done->finished && accepting_.load()) done->cv.wait_for(g, std::chrono::milliseconds(10));
    return done->ran;
}

bool EventLoop::IsCurrent() const { return currentLoop == this; }

EventLoop* EventLoop::Current() { return currentLoop; }

MessageTarget::MessageTarget(EventLoop& loop, Handler handler)
    : loop_(loop), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
}

// Messages already queued see alive as false and are dropped, without being removed from the
// queue.
MessageTarget::~MessageTarget() { state_->alive.store(false); }

bool MessageTarget::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    return PostMessage(Message{msg, wParam, lParam, std::move(payload)});
}

bool MessageTarget::PostMessage(Message message) {
    if (!state_->alive.load()) return false;
    // A queued message holds the state only weakly, so it does not keep a destroyed target's
    // handler alive. While the handler runs, the locked pointer holds the state.
    std::weak_ptr<State> weak = state_;
    return loop_.Post([weak, message = std::move(message)]() mutable {
        auto state = weak.lock();
        if (!state || !state->alive.load()) return;
        state->handler(message);
    });
}

LoopTimer::LoopTimer(EventLoop& loop, std::chrono::milliseconds interval, std::function<void()> onTimer)
    : timer_(loop.Context()), interval_(interval), onTimer_(std::move(onTimer)),
      generation_(std::make_shared<uint64_t>(0)) {}

LoopTimer::~LoopTimer() {
    // cancel() cannot recall a wait that has already expired and is queued with no error. The
    // changed generation makes that callback return before it touches the timer.
    ++*generation_;
    timer_.cancel();
}

void LoopTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    ++*generation_;
    timer_.cancel();
    if (enabled_) Arm();
}

// A running timer starts over with the full new interval; a disabled one only stores it for later.
void LoopTimer::SetInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    if (enabled_) {
        ++*generation_;
        timer_.cancel();
        Arm();
    }
}

void LoopTimer::Arm() {
    timer_.expires_after(interval_);
    std::weak_ptr<uint64_t> weak = generation_;
    // Each wait remembers the generation it was armed under. If it was armed at 3 and
    // SetEnabled(false) moved the count to 4, the late callback finds 3 != 4 and does nothing.
    uint64_t armed = *generation_;
    timer_.async_wait([this, weak, armed](const std::error_code& ec) {
        auto gen = weak.lock();
        if (ec || !gen || *gen != armed) return;
        // Armed before the handler runs, so the handler can still disable the timer or change its
        // interval, and one that throws does not stop the ticking.
        Arm();
        onTimer_();
    });
}

MessageThread::MessageThread(MessageTarget::Handler handler)
    : loop_(std::make_unique<EventLoop>()),
      target_(std::make_unique<MessageTarget>(*loop_, std::move(handler))) {}

MessageThread::~MessageThread() { Stop(); }

// The exchange lets only the first call start the thread. After a Stop that came before it, the
// new thread finds the loop closed and ends at once.
void MessageThread::Start(const std::string& name) {
    if (started_.exchange(true)) return;
    loop_->Start(name);
}

void MessageThread::Stop() {
    if (!started_.load()) {
        loop_->Quit();
        return;
    }
    loop_->QuitAndJoin();
    finished_.store(true);
}

bool MessageThread::IsRunning() const {
    return started_.load() && !finished_.load() && loop_->Accepting();
}

// Messages posted before Start are refused, not kept for later.
bool MessageThread::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    if (!IsRunning()) return false;
    return target_->PostMessage(msg, wParam, lParam, std::move(payload));
}

}  // namespace tellar
