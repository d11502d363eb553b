/*
 * These tests check a thread that takes posted messages and runs one handler for them in the order
 * of posting. Messages are accepted only between Start and Stop, and a payload travels with its
 * message and must be freed even if the message is still queued at Stop. The handler runs on
 * another thread, so results are shared under a mutex and waited for with a condition variable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/EventLoop.h"

using namespace tellar;

namespace {

struct Seen {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<uint32_t> numbers;
    std::vector<std::thread::id> threads;

    // The predicate is checked under the lock before waiting, so messages handled earlier are not
    // missed. After five seconds the result is false, and the test fails instead of hanging.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return numbers.size() >= count; });
    }
};

}  // namespace

TEST(MessageThread, RunsHandlerOnItsOwnThreadInPostOrder) {
    Seen seen;
    MessageThread thread([&](Message& m) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.numbers.push_back(static_cast<uint32_t>(m.wParam));
        seen.threads.push_back(std::this_thread::get_id());
        seen.cv.notify_all();
    });
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.PostMessage(1, 1)) << "a thread that has not started takes no message";
    thread.Start("test-mt");
    EXPECT_TRUE(thread.IsRunning());
    for (uint32_t i = 10; i < 15; ++i) EXPECT_TRUE(thread.PostMessage(0x8000, i));
    ASSERT_TRUE(seen.WaitFor(5));
    // All five accepted messages have been handled by now and no others are posted, so the handler
    // no longer changes the vector.
    EXPECT_EQ(seen.numbers, (std::vector<uint32_t>{10, 11, 12, 13, 14}));
    EXPECT_NE(seen.threads.front(), std::this_thread::get_id());
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.PostMessage(0x8000, 99)) << "a stopped thread refuses posts at once";
}

// The weak pointer watches the payload without keeping it alive, so it expires once the message's
// own reference is gone.
TEST(MessageThread, PayloadOfAMessageLeftQueuedAtStopIsFreed) {
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    std::mutex gate;
    gate.lock();  // holds the handler so the second message stays queued
    {
        MessageThread thread([&](Message&) {
            std::lock_guard<std::mutex> g(gate);
        });
        thread.Start("test-mt");
        ASSERT_TRUE(thread.PostMessage(1));
        // Moving the pointer in leaves the test without a reference of its own, so the message
        // alone decides how long the payload lives.
        ASSERT_TRUE(thread.PostMessage(2, 0, 0, std::move(payload)));
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.unlock();
        });
        thread.Stop();
        releaser.join();
    }
    EXPECT_TRUE(watch.expired());
}
