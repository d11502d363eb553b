/*
 * Checks how system and resolver errors turn into Winsock numbers and texts, and how reverse
 * lookups report back. Helper threads do the lookups, while the answer runs on the loop that
 * asked; a lookup object that is dropped first gets no answer. HeldResolver takes the place of the
 * real resolver and blocks the helpers until released, which lets the tests bring about time-outs
 * and a full queue at will.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "platform/net/ReverseDns.h"
#include "platform/net/SocketErrors.h"

using namespace tellar;
using namespace nettest;
using namespace std::chrono_literals;

TEST(SocketErrors, ErrnoValuesMapToWinsockNumbers) {
    struct Case {
        int errnoValue;
        int expected;
    };
    const Case cases[] = {
        {0, 0},
        {ECONNABORTED, 10053},
        {EPIPE, 10053},
        {ECONNRESET, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {EACCES, 10013},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EMFILE, 10024},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EISDIR, EISDIR},  // not a socket error: passed on unchanged, below 10000
    };
    for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.errnoValue), c.expected) << c.errnoValue;
}

TEST(SocketErrors, NumbersHaveTheirUsualTexts) {
    EXPECT_EQ(SocketErrorText(10053), "Connection aborted");
    EXPECT_EQ(SocketErrorText(10054), "Connection reset by peer");
    EXPECT_EQ(SocketErrorText(10057), "Socket is not connected");
    EXPECT_EQ(SocketErrorText(10060), "Connection timed out");
    EXPECT_EQ(SocketErrorText(10061), "Connection refused");
    EXPECT_EQ(SocketErrorText(11001), "Host not found");
    EXPECT_EQ(SocketErrorText(0), "No error");
    // A number without a text of its own still shows in the message.
    EXPECT_EQ(SocketErrorText(12345), "Error #12345");
}

TEST(SocketErrors, ResolverResultsMapToWinsockNumbers) {
    EXPECT_EQ(SocketErrorFromGai(0), 0);
    EXPECT_EQ(SocketErrorFromGai(EAI_NONAME), 11001);
    EXPECT_EQ(SocketErrorFromGai(EAI_AGAIN), 11002);
    EXPECT_EQ(SocketErrorFromGai(EAI_FAIL), 11003);
}

TEST(ReverseDns, AnswersOnTheAskingLoop) {
    EventLoop loop;
    loop.Start("asker");
    std::atomic<bool> done{false};
    std::atomic<bool> onLoop{false};
    std::atomic<int> error{-1};
    std::string name;
    std::unique_ptr<ReverseDnsLookup> lookup;
    // The lookup is made on the loop's thread and also dropped there further down, the same thread
    // its answer runs on.
    ASSERT_TRUE(loop.RunAndWait([&] {
        lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", 10s, [&](int e, const std::string& host) {
            onLoop = loop.IsCurrent();
            name = host;
            error = e;
            // Set last: once the test thread sees done, the plain string name and the other
            // results are already written.
            done = true;
        });
    }));
    // Waits at least 20 seconds if need be, longer than the lookup's own limit of 10.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done);
    EXPECT_TRUE(onLoop);
    // Loopback has a name on any sane system; a failure must still be a
    // resolver number, never a made-up name.
    if (error == 0) {
        EXPECT_FALSE(name.empty());
    } else {
        EXPECT_GE(error.load(), 10000);
        EXPECT_TRUE(name.empty());
    }
    loop.RunAndWait([&] {
        EXPECT_TRUE(lookup->Finished());
        lookup.reset();
    });
    loop.QuitAndJoin();
}

TEST(ReverseDns, NonNumericAddressIsRefused) {
    // Starts out filled to show that a failed lookup empties it.
    std::string name = "stale";
    EXPECT_EQ(ReverseDnsLookup::LookUpNow("not-an-address", name), SocketError::kInvalidArgument);
    EXPECT_TRUE(name.empty());
    EventLoop loop;
    int error = -1;
    // The lookup must be kept in a variable, because dropping it would also drop the answer. Even
    // a refused address is reported through the callback, which runs once the loop does.
    auto lookup = ReverseDnsLookup::Start(loop, "999.1.1.1", 5s, [&](int e, const std::string&) { error = e; });
    ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; }));
    EXPECT_EQ(error, SocketError::kInvalidArgument);
}

TEST(ReverseDns, DroppedLookupNeverCallsBack) {
    EventLoop loop;
    int calls = 0;
    for (int i = 0; i < 20; ++i) {
        auto lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", 5s, [&](int, const std::string&) { ++calls; });
        // Even rounds cancel before the drop and odd rounds only drop, so both ways are tried ten
        // times.
        if (i % 2 == 0) lookup->Cancel();
        // dropped here, while the helper may still be working
    }
    RunFor(loop, 300ms);
    EXPECT_EQ(calls, 0);
}

// A name server that answers only when told to: every lookup the helpers
// run waits on it, and it counts them.
class HeldResolver {
public:
    HeldResolver() {
        ReverseDnsLookup::SetResolver([this](const std::string&, std::string& name) {
            std::unique_lock<std::mutex> hold(lock_);
            // Counted before the wait, so lookups that hang are counted too. The wait gives up the
            // lock, which lets the other helpers enter and be counted.
            ++calls_;
            changed_.notify_all();
            changed_.wait(hold, [this] { return released_; });
            name = "held.example";
            return 0;
        });
    }
    // Release comes first so that helpers still waiting inside the resolver can return.
    ~HeldResolver() {
        Release();
        ReverseDnsLookup::SetResolver(nullptr);
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        // Stays set, so lookups that arrive later are answered without waiting.
        released_ = true;
        changed_.notify_all();
    }
    // Waits until at least n lookups have reached the name server.
    bool WaitForCalls(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 10s, [&] { return calls_ >= n; });
    }
    int Calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool released_ = false;
};

TEST(ReverseDns, TimeOutAnswers10060Once) {
    HeldResolver server;
    EventLoop loop;
    std::vector<int> errors;
    auto lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", 50ms, [&](int e, const std::string&) { errors.push_back(e); });
    ASSERT_TRUE(RunUntil(loop, [&] { return !errors.empty(); }));
    // The helper gets its answer only now, after the time-out was reported. A second call would
    // add another entry to errors.
    server.Release();
    RunFor(loop, 100ms);  // the late answer, if it came, is dropped
    EXPECT_EQ(errors, std::vector<int>{SocketError::kTimedOut});
}

TEST(ReverseDns, AFullQueueFailsAtOnceAndCancelledLookupsNeverRun) {
    HeldResolver server;
    EventLoop loop;
    // Every helper thread busy with a lookup that hangs.
    constexpr int kHelpers = 4;
    std::vector<std::unique_ptr<ReverseDnsLookup>> busy, queued;
    for (int i = 0; i < kHelpers; ++i)
        busy.push_back(ReverseDnsLookup::Start(loop, "127.0.0.1", 30s, [](int, const std::string&) {}));
    // Until the helpers have taken these four, they could still fill places in the queue, and the
    // loop below would reach the limit too early.
    ASSERT_TRUE(server.WaitForCalls(kHelpers));
    for (size_t i = 0; i < ReverseDnsLookup::kQueueLimit; ++i)
        queued.push_back(ReverseDnsLookup::Start(loop, "127.0.0.1", 30s, [](int, const std::string&) {}));
    int error = -1;
    std::string name = "unset";
    // With kQueueLimit lookups already waiting, this is the one too many.
    auto refused = ReverseDnsLookup::Start(loop, "127.0.0.1", 30s, [&](int e, const std::string& host) {
        error = e;
        name = host;
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; }, 20s));
    EXPECT_EQ(error, SocketError::kTryAgain);
    EXPECT_EQ(name, "");

    // The queued lookups go away before a helper took them: none reaches
    // the name server once it answers again.
    queued.clear();
    server.Release();
    std::string last;
    // Its answer shows that the helpers have gone back to work since the release.
    auto probe = ReverseDnsLookup::Start(loop, "127.0.0.1", 30s, [&](int, const std::string& host) { last = host; });
    ASSERT_TRUE(RunUntil(loop, [&] { return !last.empty(); }));
    // The four that hung and the probe make 5; a queued lookup that ran after all would raise the
    // count.
    EXPECT_EQ(server.Calls(), kHelpers + 1);
    busy.clear();
}
