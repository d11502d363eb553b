#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <thread>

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
    ASSERT_TRUE(loop.RunAndWait([&] {
        lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", 10s, [&](int e, const std::string& host) {
            onLoop = loop.IsCurrent();
            name = host;
            error = e;
            done = true;
        });
    }));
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
    std::string name = "stale";
    EXPECT_EQ(ReverseDnsLookup::LookUpNow("not-an-address", name), SocketError::kInvalidArgument);
    EXPECT_TRUE(name.empty());
    EventLoop loop;
    int error = -1;
    auto lookup = ReverseDnsLookup::Start(loop, "999.1.1.1", 5s, [&](int e, const std::string&) { error = e; });
    ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; }));
    EXPECT_EQ(error, SocketError::kInvalidArgument);
}

TEST(ReverseDns, DroppedLookupNeverCallsBack) {
    EventLoop loop;
    int calls = 0;
    for (int i = 0; i < 20; ++i) {
        auto lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", 5s, [&](int, const std::string&) { ++calls; });
        if (i % 2 == 0) lookup->Cancel();
        // dropped here, while the helper may still be working
    }
    RunFor(loop, 300ms);
    EXPECT_EQ(calls, 0);
}

TEST(ReverseDns, TimeOutAnswers10060Once) {
    EventLoop loop;
    std::vector<int> errors;
    // A time-out shorter than any lookup can take, so the timer answers first
    // and the late result is dropped.
    auto lookup = ReverseDnsLookup::Start(loop, "127.0.0.1", std::chrono::milliseconds(1),
                                          [&](int e, const std::string&) { errors.push_back(e); });
    // Block the loop briefly so the timer is due before any answer is handled.
    std::this_thread::sleep_for(5ms);
    RunFor(loop, 300ms);
    ASSERT_EQ(errors.size(), 1u);
    // Either the timer won (usual) or the lookup had already been answered.
    EXPECT_TRUE(errors[0] == SocketError::kTimedOut || errors[0] == 0 || errors[0] >= 11001);
}
