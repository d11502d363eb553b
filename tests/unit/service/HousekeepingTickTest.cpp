/*
 * Checks the container's periodic work. Each OnTimer call that is not skipped adds 3 to a seconds
 * counter, sends the counter to the running server threads, empties the web servers' status rows
 * and, at multiples of 300, refreshes the WAN address. Nearly all tests call OnTimer directly, so
 * hundreds of seconds pass without waiting; the last one lets the real timer fire. Fake threads
 * record their messages in an Inbox, which is filled on their thread and read on the test's, and a
 * fake address client controls the busy state and the refresh.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ServiceFixture.h"
#include "common/Messages.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/DynDns.h"
#include "engine/service/ServerContainer.h"
#include "engine/service/WanAddress.h"
#include "engine/shared/ActionsData.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerThread.h"

using namespace tellar;

namespace {

// Records what a fake server thread receives.
struct Inbox {
    // Guards got, which the fake server's thread appends to while the test thread reads it.
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uintptr_t>> got;

    MessageTarget::Handler Handler() {
        return [this](Message& m) {
            std::lock_guard<std::mutex> g(lock);
            got.emplace_back(m.msg, m.wParam);
            cv.notify_all();
        };
    }
    std::vector<std::pair<uint32_t, uintptr_t>> WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        // Returns as soon as enough messages are there, or after 5 seconds with whatever came, so
        // a missing tick fails the comparison instead of hanging the test. More than count may be
        // returned.
        cv.wait_for(g, std::chrono::seconds(5), [&] { return got.size() >= count; });
        return got;
    }
    // Everything received once the thread has drained its queue.
    template <typename Thread>
    std::vector<std::pair<uint32_t, uintptr_t>> Settled(Thread& thread) {
        // The empty task waits its turn behind the messages already queued, so they have been
        // handled when it returns. The lock is taken only afterwards: held during the wait, it
        // would block the handler and neither side could go on.
        thread.Loop().RunAndWait([] {});
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
};

std::unique_ptr<MessageThread> FakeThread(Inbox& inbox) {
    auto thread = std::make_unique<MessageThread>(inbox.Handler());
    thread->Start("fake-server");
    return thread;
}

std::unique_ptr<httpServerThread> FakeListener(httpServer* server, bool tls, Inbox& inbox) {
    // Built with the inbox's handler in place of the real one, so ticks are recorded and not acted
    // on.
    return std::make_unique<httpServerThread>(tls, *server, inbox.Handler());
}

void AddRow(httpServer* server, const std::string& port) {
    auto row = std::make_unique<actionsData>();
    row->PeerAddress = "127.0.0.1";
    row->PeerPort = port;
    server->UpdateClientStatus(std::move(row));
}

// An address client whose busy state and refresh the test controls.
class FakeIpGetter : public wanAddressClient {
public:
    bool busy = false;
    int refreshes = 0;
    std::string address = "192.168.1.20";
    bool throwOnRefresh = false;

    bool IsBusy() const override { return busy; }
    void Refresh(serverContainer& container) override {
        // Counted before the throw, so a failed refresh counts as an attempt.
        ++refreshes;
        if (throwOnRefresh) throw std::runtime_error("address source failed");
        // Hands over the address the test chose, which the container then uses to decide on the
        // dynamic DNS check.
        container.SetWanAddress(address);
    }
};

class Tick : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Not a first run: the servers start only when a test starts them.
        WriteSettings("[ServerData]\r\nServerFirstRun=0\r\n[FTP Servers]\r\nCount=2\r\n0=Idle\r\n1=Busy\r\n[HTTP Servers]\r\nCount=3\r\n0=Plain\r\n1=Tls\r\n2=Both\r\n");
        container = std::make_unique<serverContainer>(loop);
        auto getter = std::make_unique<FakeIpGetter>();
        // The raw pointer is taken before the move because the container owns the client from then
        // on. It stays usable until TearDown destroys the container.
        ipGetter = getter.get();
        container->SetIpGetter(std::move(getter));
    }
    void TearDown() override {
        container.reset();
        ServiceFixture::TearDown();
    }

    std::unique_ptr<serverContainer> container;
    FakeIpGetter* ipGetter = nullptr;
};

// Builds the expected messages from the counter values: {3, 6} becomes two pairs with the same
// message number.
std::vector<std::pair<uint32_t, uintptr_t>> Ticks(uint32_t msg, std::initializer_list<uintptr_t> values) {
    std::vector<std::pair<uint32_t, uintptr_t>> out;
    for (auto v : values) out.emplace_back(msg, v);
    return out;
}

}  // namespace

TEST_F(Tick, RunningFtpThreadsGetTheCounterEveryTick) {
    Inbox busy;
    ftpServer* server = container->FindFtpServer("Busy");
    server->Thread = FakeThread(busy);
    // Four ticks of 3 seconds each send 3, 6, 9 and 12.
    for (int i = 0; i < 4; ++i) container->OnTimer();
    EXPECT_EQ(busy.WaitFor(4), Ticks(WM_FTP_TICK, {3, 6, 9, 12}));
    EXPECT_EQ(container->Seconds(), 12u);
    EXPECT_FALSE(container->FindFtpServer("Idle")->IsRunning()) << "a stopped server gets no tick";
}

TEST_F(Tick, HttpListenersGetOneTickEachAndStatusRowsAreCleared) {
    Inbox plain, tlsOnly, bothPlain, bothTls;
    httpServer* p = container->FindHttpServer("Plain");
    httpServer* t = container->FindHttpServer("Tls");
    httpServer* b = container->FindHttpServer("Both");
    // The three servers cover the cases plain only, TLS only and both. A server with both
    // listeners must send one tick to each, not two to one of them.
    p->HttpThread = FakeListener(p, false, plain);
    t->HttpsThread = FakeListener(t, true, tlsOnly);
    b->HttpThread = FakeListener(b, false, bothPlain);
    b->HttpsThread = FakeListener(b, true, bothTls);
    httpServer* stopped = nullptr;
    // Added without being started and given no listener, so its row can only vanish if the
    // clearing does not depend on a running server.
    ASSERT_TRUE(container->AddHttpServer("Stopped", false));
    stopped = container->FindHttpServer("Stopped");
    AddRow(stopped, "1");
    AddRow(p, "2");

    container->OnTimer();
    container->OnTimer();
    EXPECT_EQ(plain.WaitFor(2), Ticks(WM_HTTP_TICK, {3, 6}));
    EXPECT_EQ(tlsOnly.WaitFor(2), Ticks(WM_HTTP_TICK, {3, 6}));
    EXPECT_EQ(bothPlain.WaitFor(2), Ticks(WM_HTTP_TICK, {3, 6}));
    EXPECT_EQ(bothTls.WaitFor(2), Ticks(WM_HTTP_TICK, {3, 6}));
    // WaitFor(2) may return while a third message is still queued; draining the thread first rules
    // that out.
    EXPECT_EQ(plain.Settled(*p->HttpThread).size(), 2u) << "one tick per listener per tick";
    EXPECT_EQ(stopped->ClientStatusRows().Count(), 0u) << "rows are emptied whether or not the server runs";
    EXPECT_EQ(p->ClientStatusRows().Count(), 0u);
}

TEST_F(Tick, NoTickWhileTheAddressClientIsBusy) {
    Inbox inbox;
    container->FindFtpServer("Busy")->Thread = FakeThread(inbox);
    container->OnTimer();
    ipGetter->busy = true;
    container->OnTimer();
    // The counter goes 3, stays at 3 for both busy ticks, and reaches 6 after the client is free
    // again. The thread therefore sees 3 and 6 without a gap.
    container->OnTimer();
    EXPECT_EQ(container->Seconds(), 3u) << "skipped ticks do not count";
    ipGetter->busy = false;
    container->OnTimer();
    EXPECT_EQ(inbox.WaitFor(2), Ticks(WM_FTP_TICK, {3, 6}));
    EXPECT_EQ(inbox.Settled(*container->FindFtpServer("Busy")->Thread).size(), 2u);
}

TEST_F(Tick, WanRefreshAtThreeHundredSecondsNotBefore) {
    // 99 ticks make 297 seconds, one short of the refresh; the next makes 300. Another hundred end
    // at 600 and bring the second refresh.
    for (int i = 0; i < 99; ++i) container->OnTimer();
    EXPECT_EQ(container->Seconds(), 297u);
    EXPECT_EQ(ipGetter->refreshes, 0);
    container->OnTimer();
    EXPECT_EQ(container->Seconds(), 300u);
    EXPECT_EQ(ipGetter->refreshes, 1);
    for (int i = 0; i < 100; ++i) container->OnTimer();
    EXPECT_EQ(ipGetter->refreshes, 2);
}

TEST_F(Tick, DynamicDnsCheckOnlyWithARoutableAddress) {
    // A private address: the refresh at 300 seconds stores it but no check may follow. After the
    // change, the refresh at 600 delivers an address outside the private ranges and one check
    // runs.
    ipGetter->address = "192.168.1.20";
    for (int i = 0; i < 100; ++i) container->OnTimer();
    EXPECT_EQ(container->DynDns().CheckCount(), 0);
    ipGetter->address = "203.0.113.9";
    for (int i = 0; i < 100; ++i) container->OnTimer();
    EXPECT_EQ(container->DynDns().CheckCount(), 1);
    EXPECT_EQ(container->DynDns().LastCheckedAddress(), "203.0.113.9");
    EXPECT_EQ(container->WanAddress(), "203.0.113.9");
}

TEST_F(Tick, AFailingRefreshDoesNotStopLaterTicks) {
    ipGetter->throwOnRefresh = true;
    for (int i = 0; i < 99; ++i) container->OnTimer();
    // The hundredth tick reaches 300 and the exception leaves OnTimer after the counter was
    // advanced, so the next tick gives 303. If the tick still counted as in progress, that one
    // would be skipped.
    EXPECT_THROW(container->OnTimer(), std::runtime_error);
    container->OnTimer();
    EXPECT_EQ(container->Seconds(), 303u) << "the busy flag was cleared";
}

TEST_F(Tick, TimerDrivesTheTickOnTheServiceLoop) {
    Inbox inbox;
    container->FindFtpServer("Busy")->Thread = FakeThread(inbox);
    container->StartAllServers();
    ASSERT_TRUE(container->TimerEnabled());
    // The loop below occupies the test thread, so another thread has to end it. WaitFor gives up
    // after 5 seconds, which means Quit is reached even if no tick arrives.
    std::thread stopper([&] {
        inbox.WaitFor(1);
        loop.Quit();
    });
    loop.Run();
    stopper.join();
    auto got = inbox.WaitFor(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), std::make_pair(WM_FTP_TICK, uintptr_t{3}));
}
