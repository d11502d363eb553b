/*
 * Exercises the event loop: messages to targets, posted functions, repeating timers and deadlines.
 * A loop runs either on a thread of its own after Start or on the calling thread through Run, and
 * work queued beforehand waits until it runs. Tests that use Run must queue something that quits
 * the loop, or they would not return. Weak pointers to payloads show when the loop has let go of
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/EventLoop.h"
#include "platform/LoopDeadlines.h"

using namespace tellar;

TEST(EventLoop, MessagesArriveInOrderOnTheLoopThread) {
    EventLoop loop;
    std::vector<uint32_t> seen;
    std::thread::id handlerThread;
    MessageTarget target(loop, [&](Message& m) {
        handlerThread = std::this_thread::get_id();
        seen.push_back(m.msg);
        if (m.msg == 3) loop.Quit();
    });
    loop.Start("test");
    EXPECT_TRUE(target.PostMessage(1));
    EXPECT_TRUE(target.PostMessage(2));
    EXPECT_TRUE(target.PostMessage(3));
    // Join returns once the handler has quit the loop at message 3, so the values it wrote can
    // then be read here without a lock.
    loop.Join();
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST(EventLoop, PostToEndedLoopFailsAtOnceAndFreesPayload) {
    auto loop = std::make_unique<EventLoop>();
    MessageTarget target(*loop, [](Message&) {});
    loop->Start("ended");
    loop->QuitAndJoin();
    auto payload = std::make_shared<int>(5);
    std::weak_ptr<int> watch = payload;
    // The payload was moved into the call, so a refused message must free it; the weak pointer
    // would otherwise still find it.
    EXPECT_FALSE(target.PostMessage(7, 0, 0, std::move(payload)));
    EXPECT_TRUE(watch.expired());
}

TEST(EventLoop, MessageForDestroyedTargetIsDroppedAndPayloadFreed) {
    EventLoop loop;
    std::weak_ptr<int> watch;
    std::atomic<int> handled{0};
    {
        auto target = std::make_unique<MessageTarget>(loop, [&](Message&) { ++handled; });
        auto payload = std::make_shared<int>(1);
        watch = payload;
        // The loop is not running yet, so the message is still in the queue when its target is
        // destroyed.
        target->PostMessage(1, 0, 0, std::move(payload));
        target.reset();
    }
    // Queued behind the message, so the loop would have reached the message before it quits.
    loop.Post([&] { loop.Quit(); });
    loop.Run();
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(watch.expired());
}

TEST(EventLoop, ThrowingHandlerDropsOnlyThatMessage) {
    EventLoop loop;
    int after = 0;
    // The exception must not leave Run, or the second function, which ends the loop, would not be
    // reached.
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] {
        ++after;
        loop.Quit();
    });
    loop.Run();
    EXPECT_EQ(after, 1);
}

TEST(EventLoop, RunAndWaitRunsOnTheLoop) {
    EventLoop loop;
    loop.Start("sync");
    std::thread::id where;
    // The call returns only after the function has run, so its result can be read at once. On an
    // ended loop it returns false instead of waiting.
    EXPECT_TRUE(loop.RunAndWait([&] { where = std::this_thread::get_id(); }));
    EXPECT_EQ(where, loop.ThreadId());
    loop.QuitAndJoin();
    EXPECT_FALSE(loop.RunAndWait([] {}));
}

TEST(EventLoop, TimerRepeatsUntilDisabled) {
    EventLoop loop;
    int ticks = 0;
    LoopTimer timer(loop, std::chrono::milliseconds(5), [&] {
        if (++ticks == 3) {
            // The timer is disabled from inside its own callback at the third tick, and the count
            // of exactly 3 shows that no further tick follows.
            timer.SetEnabled(false);
            loop.Post([&] { loop.Quit(); });
        }
    });
    timer.SetEnabled(true);
    loop.Run();
    EXPECT_EQ(ticks, 3);
}

// Many deadlines behind the loop's one timer: they come due in order of
// time whatever order they were set or moved in; a cancelled one never
// comes; a callback may set deadlines again or destroy its own.
TEST(LoopDeadlines, ComeDueInOrderOfTimeAsSetMovedAndCancelled) {
    EventLoop loop;
    using namespace std::chrono;
    // The deadline calls a plain function with an untyped pointer, so what a callback needs is
    // gathered in this object and reached through that pointer.
    struct Owner {
        std::string name;
        std::vector<std::string>* seen;
        std::function<void(Owner&)> then;
        std::unique_ptr<LoopDeadline> deadline;
    };
    std::vector<std::string> seen;
    // Owners are held by pointer, so their addresses, which the deadlines keep, do not change when
    // the vector grows.
    std::vector<std::unique_ptr<Owner>> owners;
    auto make = [&](const std::string& name) {
        auto owner = std::make_unique<Owner>();
        owner->name = name;
        owner->seen = &seen;
        owner->deadline = std::make_unique<LoopDeadline>(
            loop,
            [](void* self) {
                auto& o = *static_cast<Owner*>(self);
                o.seen->push_back(o.name);
                if (o.then) o.then(o);
            },
            owner.get());
        owners.push_back(std::move(owner));
        return owners.back().get();
    };
    const auto start = steady_clock::now();
    Owner* late = make("late");
    Owner* moved = make("moved-later");
    Owner* early = make("moved-earlier");
    Owner* cancelled = make("cancelled");
    Owner* again = make("again");
    Owner* gone = make("destroys-itself");
    Owner* last = make("last");
    late->deadline->Set(start + milliseconds(60));
    moved->deadline->Set(start + milliseconds(10));
    moved->deadline->Set(start + milliseconds(80));  // later: the armed time passes with nothing due
    early->deadline->Set(start + milliseconds(200));
    early->deadline->Set(start + milliseconds(20));
    cancelled->deadline->Set(start + milliseconds(30));
    cancelled->deadline->Cancel();
    again->deadline->Set(start + milliseconds(40));
    again->then = [&, start](Owner& o) {
        o.then = nullptr;
        o.deadline->Set(start + milliseconds(90));
    };
    gone->deadline->Set(start + milliseconds(50));
    gone->then = [](Owner& o) { o.deadline.reset(); };
    last->deadline->Set(start + milliseconds(120));
    last->then = [&](Owner&) { loop.Quit(); };
    // Seven deadlines were made and one was cancelled; setting one twice moves it and does not add
    // another.
    EXPECT_EQ(loop.Deadlines().Count(), 6u);
    loop.Run();
    // The times in order are 20, 40, 50, 60, 80, 90 and 120 milliseconds. The name again stands
    // there twice, for its first time at 40 and the one its callback sets at 90.
    EXPECT_EQ(seen, (std::vector<std::string>{"moved-earlier", "again", "destroys-itself", "late", "moved-later",
                                              "again", "last"}));
    EXPECT_GE(steady_clock::now() - start, milliseconds(120));
    EXPECT_EQ(loop.Deadlines().Count(), 0u);
    EXPECT_FALSE(cancelled->deadline->Armed());
}

TEST(LoopDeadlines, LoopDestroyedFirstLeavesTheDeadlinesUnset) {
    auto loop = std::make_unique<EventLoop>();
    int fired = 0;
    auto deadline = std::make_unique<LoopDeadline>(*loop, [](void* n) { ++*static_cast<int*>(n); }, &fired);
    // An hour is far beyond the length of the test, so the deadline is sure to be armed still when
    // the loop goes.
    deadline->Set(std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(deadline->Armed());
    loop.reset();
    // The loop has to unset the deadlines left in it when it is destroyed, as they would otherwise
    // point to a loop that is gone.
    EXPECT_FALSE(deadline->Armed());
    deadline.reset();  // touches no loop
    EXPECT_EQ(fired, 0);
}
