#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/EventLoop.h"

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
        target->PostMessage(1, 0, 0, std::move(payload));
        target.reset();
    }
    loop.Post([&] { loop.Quit(); });
    loop.Run();
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(watch.expired());
}

TEST(EventLoop, ThrowingHandlerDropsOnlyThatMessage) {
    EventLoop loop;
    int after = 0;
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
            timer.SetEnabled(false);
            loop.Post([&] { loop.Quit(); });
        }
    });
    timer.SetEnabled(true);
    loop.Run();
    EXPECT_EQ(ticks, 3);
}
