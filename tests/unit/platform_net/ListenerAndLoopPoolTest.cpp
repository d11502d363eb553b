/*
 * Runs the listener, the handover to worker loops and the sending of files over real loopback
 * connections, and checks the worker pool's growth and shrinking against a clock moved by hand. In
 * the socket tests the test thread drives the main loop itself through RunUntil, so nothing on
 * that loop happens between those calls. Clients that would block it while waiting for data read
 * on a thread of their own, and what they read is compared after the join.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "platform/MemoryFile.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/Listener.h"
#include "platform/net/LoopPool.h"

using namespace tellar;
using namespace std::chrono_literals;

namespace {

// Accepted connections are handed to a worker loop, served there (echo), and
// the worker is released when the peer closes.
TEST(Listener, HandsAcceptedConnectionsToWorkerLoops) {
    EventLoop loop;
    LoopPool pool("test-worker");
    Listener listener(loop);
    std::atomic<int> served{0};
    std::mutex lock;
    std::vector<std::thread::id> threads;
    listener.OnAccept = [&](SocketHandle& handle) {
        // Acquire runs on the listener's loop, and the matching Release is posted back to that
        // same loop, so the pool is used from one thread here.
        WorkerLoop* worker = pool.Acquire();
        ASSERT_TRUE(HandOver(worker->Loop(), std::move(handle), [&, worker](SocketHandle h) {
            // The socket has to outlive this lambda, so it is a plain pointer that its own close
            // handler disposes of.
            auto* socket = new AsyncSocket(worker->Loop());
            {
                std::lock_guard<std::mutex> g(lock);
                threads.push_back(std::this_thread::get_id());
            }
            socket->OnDataAvailable = [socket](int) { socket->Send(socket->ReceiveStr()); };
            socket->OnSessionClosed = [&, socket, worker](int) {
                // Deleting the socket right here would destroy the handler that is still running,
                // so the deletion is posted. It is queued before the release is posted, so the
                // worker already has it when the pool gets the worker back.
                worker->Loop().Post([socket] { delete socket; });
                loop.Post([&, worker] {
                    pool.Release(worker);
                    // Counted after Release, so once served reaches 2 both workers are back and
                    // BusyCount must be 0.
                    ++served;
                });
            };
            EXPECT_TRUE(socket->Adopt(std::move(h)));
        }));
    };
    // Port 0 lets the system choose a free port, which LocalPort then tells.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    ASSERT_TRUE(listener.Listening());
    const uint16_t port = listener.LocalPort();
    // Both connections stay open until both echoes have arrived, so the second cannot reuse the
    // first one's worker: that gives two workers and two thread IDs. Leaving the lambda closes the
    // clients, which sets off the session-closed handlers.
    std::thread clients([port] {
        nettest::BlockingClient a(port), b(port);
        ASSERT_TRUE(a.Connected() && b.Connected());
        a.SendAll("one");
        b.SendAll("two");
        EXPECT_EQ(a.ReadUntil("one"), "one");
        EXPECT_EQ(b.ReadUntil("two"), "two");
    });
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return served.load() == 2; }));
    clients.join();
    EXPECT_EQ(pool.BusyCount(), 0);
    EXPECT_EQ(pool.Size(), 2u);
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_NE(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(Listener, ReportsAnAddressInUse) {
    EventLoop loop;
    Listener first(loop), second(loop);
    ASSERT_TRUE(first.Listen("127.0.0.1", 0));
    EXPECT_FALSE(second.Listen("127.0.0.1", first.LocalPort()));
    // 10048 is the Winsock number for EADDRINUSE.
    EXPECT_EQ(second.LastError(), 10048);
    first.Close();
    EXPECT_FALSE(first.Listening());
}

// Out of descriptors: the error is reported, the waiting connection stays
// queued, and it is accepted once descriptors are free again.
TEST(Listener, GoesOnAfterRunningOutOfDescriptors) {
    EventLoop loop;
    Listener listener(loop);
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    std::vector<int> errors;
    int accepted = 0;
    listener.OnAccept = [&](SocketHandle&) { ++accepted; };
    listener.OnAcceptError = [&](int error) { errors.push_back(error); };

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Fill the descriptor table up to a low limit.
    std::vector<int> spare;
    rlimit low = old;
    // dup returns the lowest free descriptor, which shows how far the table is filled. With 20 as
    // that number the limit becomes 28, so descriptors up to 27 can still be opened.
    int highest = ::dup(0);
    ::close(highest);
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The client needs a descriptor itself, so it connects before the table is filled. The system
    // completes the connection in the listen queue although the loop is not running and nothing
    // has accepted it.
    nettest::BlockingClient client(listener.LocalPort());
    ASSERT_TRUE(client.Connected());
    // Uses up what is left below the limit, so that the accept finds no descriptor.
    for (;;) {
        int fd = ::dup(0);
        if (fd < 0) break;
        spare.push_back(fd);
    }
    // The result is not asserted here: the spare descriptors and the old limit must be given back
    // before a failed assertion can leave the test.
    nettest::RunUntil(loop, [&] { return !errors.empty(); }, 30s);
    for (int fd : spare) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(errors.empty());
    // 10024 stands for EMFILE, the process having too many open files.
    EXPECT_EQ(errors.front(), 10024);
    EXPECT_EQ(accepted, 0);
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return accepted == 1; }, 30s));
}

TEST(HandOver, ClosesTheHandleWhenTheTargetHasEnded) {
    EventLoop loop;
    Listener listener(loop);
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    nettest::BlockingClient client(listener.LocalPort());
    SocketHandle taken;
    // Moving the handle out keeps the connection open after the handler returns.
    listener.OnAccept = [&](SocketHandle& handle) { taken = std::move(handle); };
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return taken.Valid(); }));
    EventLoop ended;
    ended.Quit();
    bool ran = false;
    EXPECT_FALSE(HandOver(ended, std::move(taken), [&](SocketHandle) { ran = true; }));
    EXPECT_FALSE(ran);
    // The client sees the close.
    EXPECT_EQ(client.ReadUntil(""), "");
    // 0 means an orderly end of the stream; a time-out or an error would have left -1.
    EXPECT_EQ(client.LastRead(), 0);
}

// ---- the pool's growth and release rules

struct FakeClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    // The returned function points to this object, so the clock must live as long as the pool may
    // ask it. The tests declare it before the pool, which destroys it after the pool.
    LoopPool::Clock Get() {
        return [this] { return now; };
    }
};

TEST(LoopPool, CapFollowsTheReleasesOfThePreviousWindow) {
    struct Case {
        uint32_t releases;
        size_t cap;
    };
    // Each pair sits on both sides of a step, the upper bound belonging to the lower cap: 10
    // releases still give 6, while 11 give 12.
    for (Case c : {Case{0, 6}, Case{10, 6}, Case{11, 12}, Case{40, 12}, Case{41, 50}, Case{100, 50},
                   Case{101, 100}, Case{200, 100}, Case{201, 200}, Case{5000, 200}})
        EXPECT_EQ(LoopPool::CapFor(c.releases), c.cap) << c.releases;
}

TEST(LoopPool, ReusesTheFirstIdleWorkerAndGrowsWhenNoneIsIdle) {
    LoopPool pool("test-worker");
    WorkerLoop* a = pool.Acquire();
    WorkerLoop* b = pool.Acquire();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.BusyCount(), 2);
    pool.Release(a);
    // b is still busy, so a is the one idle worker and comes back instead of a third being made.
    EXPECT_EQ(pool.Acquire(), a);
    EXPECT_TRUE(a->Running());
    std::atomic<bool> ran{false};
    ASSERT_TRUE(a->Post([&] { ran = true; }));
    while (!ran.load()) std::this_thread::sleep_for(1ms);
}

TEST(LoopPool, FirstReleaseUsesCapSixAndEndsOneWorkerPerRelease) {
    FakeClock clock;
    LoopPool pool("test-worker");
    pool.SetClock(clock.Get());
    std::vector<WorkerLoop*> workers;
    // No earlier window has releases, so the cap is 6. Eight workers shrink to 7 and then 6 with
    // the first two releases, and the third release ends none.
    for (int i = 0; i < 8; ++i) workers.push_back(pool.Acquire());
    pool.Release(workers[0]);
    EXPECT_EQ(pool.Size(), 7u);
    EXPECT_TRUE(workers[1]->Running());
    pool.Release(workers[1]);
    EXPECT_EQ(pool.Size(), 6u);
    pool.Release(workers[2]);  // at the cap: stays, idle
    EXPECT_EQ(pool.Size(), 6u);
    // Eight acquired less three released; the idle worker counts in Size but not here.
    EXPECT_EQ(pool.BusyCount(), 5);
}

TEST(LoopPool, ReleasesOfOneWindowSetTheCapOfTheNext) {
    FakeClock clock;
    LoopPool pool("test-worker");
    pool.SetClock(clock.Get());
    std::vector<WorkerLoop*> workers;
    for (int i = 0; i < 60; ++i) workers.push_back(pool.Acquire());
    WorkerLoop stranger;
    // The pool does not own this worker, so these releases raise the window's count without ending
    // any of the 60.
    for (int i = 0; i < 45; ++i) pool.Release(&stranger);  // window 1: 45 releases
    EXPECT_EQ(pool.Size(), 60u);
    // The 45 releases of window 1 fall between 41 and 100, which makes the cap 50. With 60 workers
    // the next release is over it and ends one.
    clock.now += 1001ms;  // window 2: cap 50
    pool.Release(workers[0]);
    EXPECT_EQ(pool.Size(), 59u);
    clock.now += 500ms;  // same window
    // From 59 workers the first nine releases end one each, down to the cap of 50; the last three
    // leave their workers idle.
    for (int i = 1; i <= 12; ++i) pool.Release(workers[i]);
    EXPECT_EQ(pool.Size(), 50u);
    clock.now += 1001ms;  // window 3: 13 releases in window 2, cap 12
    // The 50 workers are far over the new cap of 12, yet a single release still ends just one.
    pool.Release(workers[13]);
    EXPECT_EQ(pool.Size(), 49u);
}

TEST(LoopPool, ReleasingAStrangerOnlyMovesTheCounters) {
    LoopPool pool("test-worker");
    WorkerLoop* a = pool.Acquire();
    WorkerLoop stranger;
    // The busy count drops from 1 to 0 although a is still out. Releasing a then takes it to -1,
    // so it is a signed tally and not a count of workers really in use.
    pool.Release(&stranger);
    EXPECT_EQ(pool.BusyCount(), 0);
    EXPECT_EQ(pool.Size(), 1u);
    pool.Release(a);
    EXPECT_EQ(pool.BusyCount(), -1);
}

TEST(LoopPool, AnExceptionInAMessageLeavesTheWorkerServing) {
    struct Thrower : WorkerLoop {
        std::atomic<int> handled{0};
        void HandleMessage(Message& m) override {
            // Counted before the throw, so the failing message is included. Reaching 2 shows that
            // message 2 was handled after the exception.
            ++handled;
            if (m.msg == 1) throw std::runtime_error("boom");
        }
    };
    LoopPool pool("test-worker", [] { return std::make_unique<Thrower>(); });
    // The cast holds because the factory given to the pool makes nothing but Throwers.
    auto* worker = static_cast<Thrower*>(pool.Acquire());
    ASSERT_TRUE(worker->PostMessage(1));
    ASSERT_TRUE(worker->PostMessage(2));
    for (int i = 0; i < 2000 && worker->handled.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(worker->handled.load(), 2);
    pool.StopAll();
    EXPECT_EQ(pool.Size(), 0u);
}

}  // namespace

namespace {

// A reader that connects, stalls (the server's socket fills meanwhile), takes
// the first MiB in small pieces and then the rest up to "|end"; or, leaving,
// resets the connection after that first MiB. Answers what it read.
std::string StallThenReadInPieces(uint16_t port, bool leave) {
    nettest::BlockingClient c(port);
    // Nothing is read during this pause, so the sender meets full buffers.
    std::this_thread::sleep_for(300ms);
    std::string got;
    char piece[4096];
    while (got.size() < 1024 * 1024) {
        ssize_t n = ::recv(c.Fd(), piece, sizeof piece, 0);
        if (n <= 0) return got;
        got.append(piece, static_cast<size_t>(n));
    }
    if (leave) {
        // Lingering with a time of zero makes close reset the connection instead of ending it in
        // order. The close itself comes from the client's destructor on return.
        linger reset{1, 0};
        ::setsockopt(c.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return got;
    }
    // The loop may overshoot 1 MiB by less than one piece. The bodies sent here are at least 8
    // MiB, so the marker is still to come.
    return got + c.ReadUntil("|end");
}

// A file goes out behind the bytes queued before it, and bytes sent while it
// goes out follow it; the socket closes the file.
TEST(AsyncSocketFile, SendsAFileBetweenQueuedBytes) {
    EventLoop loop;
    AsyncSocket listening(loop);
    ASSERT_TRUE(listening.Listen("127.0.0.1", 0));
    TempFolder folder;
    const std::string body = nettest::Pattern(3 * 1024 * 1024 + 17);
    const std::string path = folder.Path("file.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << body;
    }
    std::unique_ptr<AsyncSocket> server;
    bool sent = false;
    listening.OnSessionAvailable = [&](int) {
        server = std::make_unique<AsyncSocket>(loop);
        ASSERT_TRUE(server->Adopt(listening.AcceptHandle()));
        server->OnDataSent = [&](int) { sent = true; };
        server->Send("head:");
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A length of -1 is refused, and the refusal must leave the descriptor open, because the
        // next call sends the same one.
        EXPECT_FALSE(server->SendFile(fd, 0, -1));
        // Starts 5 bytes in and stops 5 bytes before the end, so a wrong offset or length would
        // show in the comparison.
        ASSERT_TRUE(server->SendFile(fd, 5, static_cast<int64_t>(body.size()) - 10));
        server->Send(":tail");
    };
    std::string got;
    std::thread client([&] {
        nettest::BlockingClient c(listening.LocalPort());
        got = c.ReadUntil(":tail");
    });
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return sent; }));
    client.join();
    // Ten bytes of the file are left out, and "head:" and ":tail" add five each.
    EXPECT_EQ(got.size(), body.size() - 10 + 10);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(got == "head:" + body.substr(5, body.size() - 10) + ":tail");
}

// A file larger than the socket buffers goes to a reader that first stalls
// and then takes small pieces: the system takes it in parts, the rest waits
// for room, and everything arrives in order once.
TEST(AsyncSocketFile, AFileToAStallingReaderArrivesWhole) {
    EventLoop loop;
    AsyncSocket listening(loop);
    ASSERT_TRUE(listening.Listen("127.0.0.1", 0));
    TempFolder folder;
    const std::string body = nettest::Pattern(16 * 1024 * 1024 + 5, 7);
    const std::string path = folder.Path("big.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << body;
    }
    std::unique_ptr<AsyncSocket> server;
    // A count and not a flag, because the test also shows that the event comes once for the file
    // and the marker together.
    int sentEvents = 0;
    listening.OnSessionAvailable = [&](int) {
        server = std::make_unique<AsyncSocket>(loop);
        ASSERT_TRUE(server->Adopt(listening.AcceptHandle()));
        server->OnDataSent = [&](int) { ++sentEvents; };
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(server->SendFile(fd, 0, static_cast<int64_t>(body.size())));
        server->Send("|end");
    };
    std::string got;
    std::thread client([&] { got = StallThenReadInPieces(listening.LocalPort(), false); });
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return sentEvents > 0; }, 60s));
    client.join();
    // Gives a second sent event the time to turn up before the count is checked.
    nettest::RunFor(loop, 50ms);
    EXPECT_EQ(sentEvents, 1);
    ASSERT_EQ(got.size(), body.size() + 4);
    EXPECT_TRUE(got == body + "|end");
}

// A file that is shorter than the length promised for it cannot complete
// its answer: what the file holds goes out, then the connection ends with an
// error instead of waiting for bytes that never come.
TEST(AsyncSocketFile, AFileShorterThanPromisedEndsTheConnection) {
    EventLoop loop;
    AsyncSocket listening(loop);
    ASSERT_TRUE(listening.Listen("127.0.0.1", 0));
    TempFolder folder;
    const std::string body = nettest::Pattern(100 * 1024, 3);
    const std::string path = folder.Path("short.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << body;
    }
    std::unique_ptr<AsyncSocket> server;
    bool sent = false;
    bool closed = false;
    int closeError = 0;
    listening.OnSessionAvailable = [&](int) {
        server = std::make_unique<AsyncSocket>(loop);
        ASSERT_TRUE(server->Adopt(listening.AcceptHandle()));
        server->OnDataSent = [&](int) { sent = true; };
        server->OnSessionClosed = [&](int error) {
            closed = true;
            closeError = error;
        };
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Promises 200 KiB from a file of 100 KiB.
        ASSERT_TRUE(server->SendFile(fd, 0, 2 * static_cast<int64_t>(body.size())));
    };
    std::string got;
    std::thread client([&] {
        nettest::BlockingClient c(listening.LocalPort());
        // An empty marker reads until the connection ends, so got holds whatever was sent before
        // that.
        got = c.ReadUntil("");
    });
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return closed; }));
    client.join();
    EXPECT_FALSE(sent);
    EXPECT_NE(closeError, 0);
    EXPECT_TRUE(got == body);
}

// A file its owner keeps open (a memory file) goes to a reader that stalls
// and then takes small pieces: the system takes it in parts, each sendfile
// going on from where the last stopped, and everything arrives in order once.
// The socket holds the owner until the run has gone and never closes the
// descriptor; a connection that ends in the middle gives the owner back too.
TEST(AsyncSocketFile, AnOwnedFileGoesInPiecesAndStaysWithItsOwner) {
    for (const bool readerLeaves : {false, true}) {
        SCOPED_TRACE(readerLeaves ? "reader leaves in the middle" : "reader takes it all");
        EventLoop loop;
        AsyncSocket listening(loop);
        ASSERT_TRUE(listening.Listen("127.0.0.1", 0));
        const std::string body = nettest::Pattern(8 * 1024 * 1024 + 3, 5);
        std::shared_ptr<MemoryFile> file = MemoryFile::Create(body.size());
        ASSERT_NE(file, nullptr);
        std::memcpy(file->Data(), body.data(), body.size());
        const int fd = file->Handle();
        std::unique_ptr<AsyncSocket> server;
        int sentEvents = 0;
        bool closed = false;
        listening.OnSessionAvailable = [&](int) {
            server = std::make_unique<AsyncSocket>(loop);
            ASSERT_TRUE(server->Adopt(listening.AcceptHandle()));
            server->OnDataSent = [&](int) { ++sentEvents; };
            server->OnSessionClosed = [&](int) { closed = true; };
            server->Send("head:");
            // The negative offset is refused, and the refused call must not keep its share of the
            // owner: the count stays at 1.
            EXPECT_FALSE(server->SendFile(fd, -1, 10, file));
            EXPECT_EQ(file.use_count(), 1);
            ASSERT_TRUE(server->SendFile(fd, 3, static_cast<int64_t>(body.size()) - 3, file));
            server->Send("|end");
        };
        std::string got;
        std::thread client([&] { got = StallThenReadInPieces(listening.LocalPort(), readerLeaves); });
        ASSERT_TRUE(nettest::RunUntil(loop, [&] { return server != nullptr; }));
        // One share is the test's and one the socket's. RunUntil returns soon after the server
        // exists, when the stalling reader cannot yet have taken 8 MiB.
        EXPECT_EQ(file.use_count(), 2);  // the socket holds it while the file goes
        if (readerLeaves) {
            ASSERT_TRUE(nettest::RunUntil(loop, [&] { return closed; }, 60s));
            client.join();
            // The reader left after the first MiB, so the queue never emptied and no sent event
            // may come.
            EXPECT_EQ(sentEvents, 0);
        } else {
            ASSERT_TRUE(nettest::RunUntil(loop, [&] { return sentEvents > 0; }, 60s));
            client.join();
            nettest::RunFor(loop, 50ms);
            EXPECT_EQ(sentEvents, 1);
            // Five bytes of "head:", the body without its first three, and four bytes of "|end".
            ASSERT_EQ(got.size(), 5 + body.size() - 3 + 4);
            EXPECT_TRUE(got == "head:" + body.substr(3) + "|end");
        }
        EXPECT_EQ(file.use_count(), 1);
        // F_GETFD fails with -1 on a closed descriptor, so any other answer proves it open.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still open, the owner's
    }
}

TEST(AsyncSocketHeld, ShowsHeldBytesUntilConsumed) {
    EventLoop loop;
    AsyncSocket listening(loop);
    ASSERT_TRUE(listening.Listen("127.0.0.1", 0));
    std::unique_ptr<AsyncSocket> server;
    std::string seen;
    listening.OnSessionAvailable = [&](int) {
        server = std::make_unique<AsyncSocket>(loop);
        ASSERT_TRUE(server->Adopt(listening.AcceptHandle()));
        server->OnDataAvailable = [&](int) {
            std::string_view held = server->Held();
            if (held.find('\n') == std::string_view::npos) return;  // take nothing yet
            // Copied before Consume, since held is just a view of bytes the socket keeps.
            seen = std::string(held.substr(0, held.find('\n')));
            // The extra byte is the newline, which is consumed but not part of seen.
            server->Consume(seen.size() + 1);
        };
    };
    nettest::BlockingClient c(listening.LocalPort());
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return server != nullptr; }));
    c.SendAll("GET /a");
    // Lets the handler see the piece without a newline; it returns without consuming, so "GET /a"
    // must still be there when the rest of the line arrives.
    nettest::RunFor(loop, std::chrono::milliseconds(50));
    EXPECT_EQ(seen, "");
    c.SendAll(" HTTP/1.1\nrest");
    ASSERT_TRUE(nettest::RunUntil(loop, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "GET /a HTTP/1.1");
    EXPECT_EQ(server->Held(), "rest");
    EXPECT_EQ(server->Available(), 4u);
}

}  // namespace
