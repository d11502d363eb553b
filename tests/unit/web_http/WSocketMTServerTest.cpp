// The listening socket that hands connections to worker loops, and the
// synchronous send of the web connection.
#include "engine/web/http/WSocketMTServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "engine/web/http/WebConnection.h"
#include "engine/web/server/HttpThreadManager.h"

using namespace tellar;

namespace {

int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

std::string ReadAll(int fd) {
    std::string got;
    char b[4096];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) got.append(b, static_cast<size_t>(n));
    return got;
}

// A listener loop and one worker loop; connections are built on the worker.
struct Rig {
    EventLoop listenerLoop;
    EventLoop workerLoop;
    std::unique_ptr<TWSocketMTServer> server;
    std::vector<std::unique_ptr<TWSocketMTClient>> clients;  // worker loop only
    std::atomic<int> connects{0}, disconnects{0}, refused{0};
    std::vector<std::string> names;  // worker loop only
    std::string peerAfterClose;

    Rig() {
        listenerLoop.Start("test-listener");
        workerLoop.Start("test-worker");
        listenerLoop.RunAndWait([this] {
            server = std::make_unique<TWSocketMTServer>(listenerLoop);
            server->Name = "Srv";
            server->OnCreateClient = [this](TCustomWSocketMTServer& s, SocketHandle& h) {
                auto holder = std::make_shared<SocketHandle>(std::move(h));
                workerLoop.Post([this, &s, holder] {
                    clients.push_back(std::make_unique<TWSocketMTClient>(s, workerLoop));
                    TWSocketMTClient& c = *clients.back();
                    if (!s.AfterClientCreated(c, 0, std::move(*holder))) ++refused;
                });
            };
            server->OnClientConnect = [this](TCustomWSocketMTServer&, TWSocketMTClient& c, int) {
                names.push_back(c.Name());
                ++connects;
            };
            server->OnClientDisconnect = [this](TCustomWSocketMTServer&, TWSocketMTClient& c, int) {
                peerAfterClose = c.GetPeerAddr();
                ++disconnects;
            };
            ASSERT_TRUE(server->Listen("127.0.0.1", 0, 16));
        });
    }
    ~Rig() {
        workerLoop.RunAndWait([this] { clients.clear(); });
        listenerLoop.RunAndWait([this] { server.reset(); });
        workerLoop.QuitAndJoin();
        listenerLoop.QuitAndJoin();
    }
    template <typename F>
    bool WaitFor(F done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
};

TEST(WSocketMTServer, NamesCountsAndRefusesOverTheLimit) {
    Rig rig;
    rig.listenerLoop.RunAndWait([&] { rig.server->MaxClients = 2; });
    int a = Connect(rig.server->LocalPort());
    int b = Connect(rig.server->LocalPort());
    ASSERT_TRUE(rig.WaitFor([&] { return rig.connects.load() == 2; }));
    rig.listenerLoop.RunAndWait([&] { rig.server->BannerTooBusy = "busy"; });
    int c = Connect(rig.server->LocalPort());
    EXPECT_EQ(ReadAll(c), "busy\n");
    EXPECT_TRUE(rig.WaitFor([&] { return rig.refused.load() == 1; }));
    EXPECT_EQ(rig.connects.load(), 3);  // announced before it was refused
    EXPECT_EQ(rig.server->CountedClients(), 2);  // the refused one holds no place
    rig.workerLoop.RunAndWait([&] {
        ASSERT_EQ(rig.names.size(), 3u);
        EXPECT_EQ(rig.names[0], "SrvClient1");
        EXPECT_EQ(rig.names[2], "SrvClient3");
    });
    ::close(a);
    ::close(b);
    ::close(c);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.disconnects.load() == 3; }));
    rig.workerLoop.RunAndWait([&] { EXPECT_EQ(rig.peerAfterClose, "127.0.0.1"); });
    EXPECT_EQ(rig.server->GetClientCount(), 3);  // listed until destroyed
    EXPECT_EQ(rig.server->CountedClients(), 0);  // counted until their close was handled
    rig.workerLoop.RunAndWait([&] { rig.clients.clear(); });
    EXPECT_EQ(rig.server->GetClientCount(), 0);
    EXPECT_EQ(rig.server->GetClient(0), nullptr);
}

TEST(WebConnection, SendSyncWritesAtOnceAndFailsWhenClosed) {
    EventLoop loop;
    loop.Start("test-web");
    std::unique_ptr<TWSocketMTServer> server;
    std::unique_ptr<TWebConnection> connection;
    std::promise<void> attached;
    loop.RunAndWait([&] {
        server = std::make_unique<TWSocketMTServer>(loop);
        server->OnCreateClient = [&](TCustomWSocketMTServer& s, SocketHandle& h) {
            connection = std::make_unique<TWebConnection>(s, loop);
            s.AfterClientCreated(*connection, 0, std::move(h));
            attached.set_value();
        };
        ASSERT_TRUE(server->Listen("127.0.0.1", 0, 4));
    });
    int fd = Connect(server->LocalPort());
    attached.get_future().wait();
    bool first = false, second = false;
    uint64_t counted = 0;
    bool handlersBack = false;
    loop.RunAndWait([&] {
        first = connection->SendSync(std::string("sync bytes"));
        counted = connection->SentBytes;
        handlersBack = static_cast<bool>(connection->Socket().OnDataAvailable);
        connection->Socket().Close();
        second = connection->SendSync(std::string("more"));
    });
    EXPECT_TRUE(first);
    EXPECT_EQ(counted, 10u);
    EXPECT_TRUE(handlersBack);
    EXPECT_FALSE(second);
    loop.RunAndWait([&] { EXPECT_EQ(connection->SentBytes, 10u); });
    EXPECT_EQ(ReadAll(fd), "sync bytes");
    ::close(fd);
    loop.RunAndWait([&] {
        connection.reset();
        server.reset();
    });
    loop.QuitAndJoin();
}

// A worker of the pool builds the connection, frees it on WM_HTTP_FREE_CLIENT
// and reports WM_HTTP_WORKER_DONE to the listener.
TEST(HttpThreadManager, AWorkerServesFreesAndReportsBack) {
    EventLoop loop;
    loop.Start("test-listener");
    httpThreadManager pool;
    std::atomic<int> done{0};
    std::unique_ptr<MessageTarget> target;
    std::unique_ptr<THTTPServer> component;
    loop.RunAndWait([&] {
        target = std::make_unique<MessageTarget>(loop, [&](Message& m) {
            if (m.msg != WM_HTTP_WORKER_DONE) return;
            pool.ReleaseWorker(reinterpret_cast<THTTPThread*>(m.wParam));
            ++done;
        });
        component = std::make_unique<THTTPServer>(loop, nullptr);
        component->Listener = target.get();
        component->SetAddr("127.0.0.1");
        component->SetPortValue("0");
        component->OnCreateClient = [&](THttpMTServer& s, SocketHandle& h) {
            THTTPThread::PostNewClient(*pool.AcquireWorker(), s, std::move(h));
        };
        component->OnBeforeProcessRequest = [](THttpMTServer&, THttpMTConnection& c) { c.Authenticated = true; };
        component->OnGetDocument = [](THttpMTServer&, THttpMTConnection& c, THttpGetFlag& f) {
            c.AnswerString(f, "", "text/plain", "", "on " + std::string(c.Worker ? "a worker" : "no worker"));
        };
        component->OnClientDisconnect = [](THttpMTServer&, THttpMTConnection& c, int) {
            THTTPThread::PostFreeClient(*static_cast<THTTPThread*>(c.Worker), c);
        };
        component->Start();
    });
    int fd = Connect(component->ListeningPort());
    const std::string request = "GET /x HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string answer = ReadAll(fd);
    ::close(fd);
    EXPECT_NE(answer.find("\r\n\r\non a worker"), std::string::npos) << answer;
    for (int i = 0; i < 2000 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(pool.BusyCount(), 0);
    EXPECT_EQ(component->GetClientCount(), 0);
    loop.RunAndWait([&] {
        component.reset();
        target.reset();
    });
    pool.StopAll();
    loop.QuitAndJoin();
}

}  // namespace

namespace {

// Loops beyond the first end once they have served nothing for a whole
// window; the first stays, and a held loop waits for its holder.
TEST(HttpThreadManager, LoopsBeyondTheFirstEndAfterAnIdleWindow) {
    httpThreadManager pool(4);
    auto now = std::chrono::steady_clock::now();
    pool.SetClock([&now] { return now; });
    const auto window = httpThreadManager::kIdleWindow;
    THTTPThread* first = pool.AcquireWorker();
    THTTPThread* second = pool.AcquireWorker();
    THTTPThread* third = pool.AcquireWorker();
    ASSERT_NE(first, second);
    ASSERT_NE(second, third);
    EXPECT_EQ(pool.Size(), 3u);
    EXPECT_FALSE(pool.EndIdleLoops().has_value());  // every loop serves
    pool.ReleaseWorker(second);
    pool.ReleaseWorker(third);
    EXPECT_EQ(pool.EndIdleLoops(), std::optional<std::chrono::steady_clock::duration>(window));
    now += window / 2;
    pool.ReleaseWorker(first);
    EXPECT_EQ(pool.EndIdleLoops(), std::optional<std::chrono::steady_clock::duration>(window / 2));
    EXPECT_EQ(pool.Size(), 3u);
    now += window / 2;
    EXPECT_FALSE(pool.EndIdleLoops().has_value());  // only the first is left, and it stays
    EXPECT_EQ(pool.Size(), 1u);
    now += 10 * window;
    pool.EndIdleLoops();
    EXPECT_EQ(pool.Size(), 1u);

    // A new connection takes the idle first loop; the next one a new loop.
    EXPECT_EQ(pool.AcquireWorker(), first);
    THTTPThread* again = pool.AcquireWorker();
    ASSERT_NE(again, first);
    std::shared_ptr<void> hold = again->Hold();
    pool.ReleaseWorker(again);
    now += 2 * window;
    pool.EndIdleLoops();
    EXPECT_EQ(pool.Size(), 2u);  // held: it stays, and its window starts anew
    hold.reset();
    now += window / 2;
    pool.EndIdleLoops();
    EXPECT_EQ(pool.Size(), 2u);
    now += window / 2;
    pool.EndIdleLoops();
    EXPECT_EQ(pool.Size(), 1u);
    EXPECT_EQ(pool.BusyCount(), 1);
    pool.ReleaseWorker(first);
    EXPECT_EQ(pool.BusyCount(), 0);
}

// With no loop count set, the set runs at most one loop per processor the
// process may run on: confined to two of them (as taskset would), a third
// connection shares a loop.
TEST(HttpThreadManager, DefaultLoopsFollowTheProcessorsAllowed) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    httpThreadManager pool(0);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    THTTPThread* first = pool.AcquireWorker();
    THTTPThread* second = pool.AcquireWorker();
    THTTPThread* third = pool.AcquireWorker();
    EXPECT_NE(first, second);
    EXPECT_TRUE(third == first || third == second);
    EXPECT_EQ(pool.Size(), 2u);
    for (THTTPThread* worker : {first, second, third}) pool.ReleaseWorker(worker);
}


using Use = httpThreadManager::LoopUse;

// The rule that gathers and spreads the loops: each change takes two
// windows that call for it; light load, loops that do not queue for the
// processors and a single loop in use change nothing.
TEST(HttpThreadManager, WeighGathersQueuedHalfIdleLoopsAndSpreadsFullOnes) {
    struct Case {
        const char* what;
        std::vector<Use> loops;
        size_t active, last;
        size_t wantActive, wantCalled;
        std::vector<size_t> wantShed;
        double stolen = 0;
    };
    const std::vector<Use> queued(4, Use{0.4, 0.2, 5});  // 1.6 processors in all, half of it waited
    const std::vector<Use> full = {{0.9, 0.08, 10}, {0.92, 0.07, 10}, {0, 0, 0}};
    const Case cases[] = {
        {"light load", std::vector<Use>(4, Use{0.2, 0.2, 5}), 3, 3, 3, 0, {0, 0, 0, 0}},
        {"next to no load", std::vector<Use>(4, Use{0.1, 0.1, 5}), 3, 3, 3, 0, {0, 0, 0, 0}},
        {"first window only calls", queued, 8, 0, 8, 3, {0, 0, 0, 0}},
        {"second window gathers", queued, 8, 3, 3, 3, {0, 0, 0, 5}},
        {"to the larger of the two calls", queued, 8, 4, 8, 3, {0, 0, 0, 0}},
        {"not queueing", std::vector<Use>(4, Use{0.4, 0.05, 5}), 8, 3, 8, 0, {0, 0, 0, 0}},
        // Loops that never sleep only get less of a busy machine when fewer.
        {"starved, not idle", std::vector<Use>(4, Use{0.45, 0.5, 5}), 8, 3, 8, 0, {0, 0, 0, 0}},
        // What the hypervisor took is not sleep.
        {"stolen, not idle", queued, 8, 3, 8, 0, {0, 0, 0, 0}, 0.3},
        {"a little stolen", queued, 8, 3, 3, 3, {0, 0, 0, 5}, 0.1},
        {"one loop in use", {{1.2, 1.0, 9}, {0, 0, 0}}, 8, 1, 8, 0, {0, 0}},
        {"full loops: first window calls", full, 2, 0, 2, 8 + 4, {0, 0, 0}},
        {"full loops: second window doubles", full, 2, 8 + 4, 4, 8 + 4, {5, 5, 0}},
        {"full, and the set at its size", full, 8, 8 + 16, 8, 0, {0, 0, 0}},
        {"busy but not full", {{0.8, 0.1, 10}, {0.85, 0.05, 10}}, 2, 8 + 4, 2, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        const auto got = httpThreadManager::Weigh(c.loops, c.stolen, c.active, 8, c.last);
        EXPECT_EQ(got.active, c.wantActive) << c.what;
        EXPECT_EQ(got.called, c.wantCalled) << c.what;
        EXPECT_EQ(got.shed, c.wantShed) << c.what;
        EXPECT_EQ(got.idle, std::string(c.what) == "next to no load") << c.what;
    }
}

// Balance weighs the loops from their threads' times between two calls (a
// loop started in between from its start), and new connections then go only
// to the loops kept.
TEST(HttpThreadManager, BalancePlacesOnlyOnTheLoopsKept) {
    httpThreadManager pool(4);
    auto now = std::chrono::steady_clock::now();
    pool.SetClock([&now] { return now; });
    // Each loop runs 40 % of the time and waits for a processor 20 %.
    std::map<THTTPThread*, ThreadTimes> times;
    // The machine's own counts stay out: what its hypervisor takes would
    // move the loops' shares.
    const auto noProcessorTimes = [](ProcessorTimes&) { return false; };
    pool.SetTimesSource(
        [&times](THTTPThread& worker, ThreadTimes& out) {
            out = times[&worker];
            return true;
        },
        noProcessorTimes);
    std::vector<THTTPThread*> loops;
    for (int i = 0; i < 2; ++i) loops.push_back(pool.AcquireWorker());
    EXPECT_TRUE(pool.Balance());  // the first reading
    for (int i = 0; i < 2; ++i) loops.push_back(pool.AcquireWorker());
    ASSERT_EQ(pool.Size(), 4u);
    const auto window = httpThreadManager::kBalanceWindow;
    auto pass = [&] {
        now += window;
        for (THTTPThread* loop : loops) {
            times[loop].ran += window * 4 / 10;
            times[loop].waited += window * 2 / 10;
        }
        return pool.Balance();
    };
    EXPECT_TRUE(pass());  // calls for three loops
    EXPECT_EQ(pool.ActiveLoops(), 4u);
    EXPECT_TRUE(pass());
    EXPECT_EQ(pool.ActiveLoops(), 3u);
    for (int i = 0; i < 6; ++i) {
        THTTPThread* chosen = pool.AcquireWorker();
        EXPECT_NE(chosen, loops[3]);
        pool.ReleaseWorker(chosen);
    }
    // A pause keeps the set gathered; ten seconds with next to nothing to
    // do spread new connections over every loop again.
    auto idle = [&] {
        now += window;
        return pool.Balance();
    };
    for (int i = 0; i + 1 < httpThreadManager::kIdleWindowsToSpread; ++i) EXPECT_TRUE(idle());
    EXPECT_EQ(pool.ActiveLoops(), 3u);
    EXPECT_TRUE(idle());
    EXPECT_EQ(pool.ActiveLoops(), 4u);
    // A thread whose times cannot be read stops the weighing: the call of
    // the window before counts no more, and the loops are read afresh.
    EXPECT_TRUE(pass());  // calls for three loops again
    pool.SetTimesSource([](THTTPThread&, ThreadTimes&) { return false; }, noProcessorTimes);
    EXPECT_TRUE(pool.Balance());
    pool.SetTimesSource(
        [&times](THTTPThread& worker, ThreadTimes& out) {
            out = times[&worker];
            return true;
        },
        noProcessorTimes);
    EXPECT_TRUE(pass());  // the first reading again
    EXPECT_TRUE(pass());  // a first call
    EXPECT_EQ(pool.ActiveLoops(), 4u);
    EXPECT_TRUE(pass());
    EXPECT_EQ(pool.ActiveLoops(), 3u);
    for (THTTPThread* loop : loops) pool.ReleaseWorker(loop);
}

// The times of a loop's own thread, and the machine's, as the system
// counts them.
TEST(HttpThreadManager, LoopThreadTimesAreReadFromTheSystem) {
    LoopPool pool("times-test");
    WorkerLoop* loop = pool.Acquire();
    ASSERT_NE(loop, nullptr);
    int id = 0;
    ASSERT_TRUE(loop->Loop().RunAndWait([&] {
        id = loop->Loop().SystemThreadId();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
    }));
    ThreadTimes t;
    ASSERT_TRUE(ReadThreadTimes(id, t));
    EXPECT_GE(t.ran, std::chrono::milliseconds(15));
    EXPECT_FALSE(ReadThreadTimes(0, t));
    ProcessorTimes machine;
    ASSERT_TRUE(ReadProcessorTimes(machine));
    EXPECT_GT(machine.total.count(), 0);
    EXPECT_GE(machine.stolen.count(), 0);
    EXPECT_LE(machine.stolen, machine.total);
    pool.StopAll();
}
}  // namespace
