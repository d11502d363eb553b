/*
 * Exercises the container's message window and the admin listener on real loopback ports. The
 * window tests post messages that carry a server's address and perhaps a traffic record, run the
 * service loop on the test's own thread, and then read the counters, so nothing has to be waited
 * for. The listener tests bind ports: a restart is requested through the window and must move the
 * listener to the pending address. Where a blocking client sends requests, the loop runs on a
 * second thread and the listener is stopped on that loop before the thread is joined.
 */
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <thread>

#include "LoopbackPort.h"
#include "ServiceFixture.h"
#include "common/Messages.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/ServerContainer.h"
#include "engine/web/server/HttpServer.h"

using namespace tellar;

namespace {

// One request to 127.0.0.1:port; the answer's status line, or "" when the
// connection fails.
std::string StatusLine(unsigned short port, const std::string& request) {
    try {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        asio::write(s, asio::buffer(request));
        std::string answer;
        std::error_code ec;
        char buf[1024];
        // Reads until the peer closes the connection or an error comes. The request must therefore
        // make the server close, by Connection: close or by HTTP/1.0, or this loop would go on
        // waiting.
        for (;;) {
            size_t n = s.read_some(asio::buffer(buf), ec);
            // Appended before the error is looked at; when a read fails n is 0 and nothing is
            // added.
            answer.append(buf, n);
            if (ec) break;
        }
        // Without a line end in the answer, find gives npos and the whole text is returned.
        return answer.substr(0, answer.find("\r\n"));
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

namespace {

// Fixture with one FTP server F, one web server H and an admin port that was free when chosen. The
// loop does not run by itself: a test drains it or starts a thread for it.
class Window : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        adminPort = FreeLoopbackPort();
        WriteSettings("[FTP Servers]\r\nCount=1\r\n0=F\r\n[HTTP Servers]\r\nCount=1\r\n0=H\r\n"
                      "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(adminPort) + "\r\n");
        container = std::make_unique<serverContainer>(loop);
    }
    void TearDown() override {
        // The container was built on the fixture's loop, so it goes before the base class tears
        // down.
        container.reset();
        ServiceFixture::TearDown();
    }
    // Posts through the window the way a server thread does and lets the
    // service loop handle everything queued.
    void PostAndRun(uint32_t msg, uintptr_t wParam, const void* server, std::shared_ptr<void> payload = nullptr) {
        // The server travels as a plain integer, which is why a test can also post the address of
        // a server that no longer exists. The payload is moved, leaving the queue as its owner.
        ASSERT_TRUE(container->Window().PostMessage(msg, wParam, reinterpret_cast<intptr_t>(server), std::move(payload)));
        Drain();
    }
    // Runs every handler that is ready, on this thread.
    void Drain() {
        // A context that ran dry in an earlier Drain stays stopped, and poll would then run
        // nothing.
        loop.Context().restart();
        loop.Context().poll();
    }

    std::unique_ptr<serverContainer> container;
    unsigned short adminPort = 0;
};

// A shared pointer, so that a test can keep a weak one and see when the window has let the record
// go.
std::shared_ptr<ServerTrafficRecord> Record(uint64_t received, uint64_t sent) {
    return std::make_shared<ServerTrafficRecord>(ServerTrafficRecord::Of(received, sent));
}

}  // namespace

TEST(TrafficRecord, FourWordsLowThenHigh) {
    // Each 64-bit total is cut into two 32-bit words: 0x0000000500000007 gives low 7 and high 5.
    // The sent value fills its high word completely, which would show a sign extension when the
    // halves are joined again.
    auto r = ServerTrafficRecord::Of(0x0000000500000007ull, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(r.ReceivedLow, 7u);
    EXPECT_EQ(r.ReceivedHigh, 5u);
    EXPECT_EQ(r.SentLow, 1u);
    EXPECT_EQ(r.SentHigh, 0xFFFFFFFFu);
    EXPECT_EQ(r.Received(), 0x0000000500000007ull);
    EXPECT_EQ(r.Sent(), 0xFFFFFFFF00000001ull);
}

TEST_F(Window, CountsAndTrafficAreStoredInTheirServers) {
    ftpServer* ftp = container->FindFtpServer("F");
    httpServer* http = container->FindHttpServer("H");
    container->Window().PostMessage(WM_SERVER_CLIENT_COUNT, 4, reinterpret_cast<intptr_t>(ftp));
    // 5,000,000,000 is above 2^32, so it travels as high 1 and low 705,032,704. If the high word
    // were lost, the expectation below would see only the low one.
    container->Window().PostMessage(WM_FTP_TRAFFIC, 0, reinterpret_cast<intptr_t>(ftp), Record(5'000'000'000ull, 7));
    container->Window().PostMessage(WM_HTTP_CLIENT_COUNT, 2, reinterpret_cast<intptr_t>(http));
    container->Window().PostMessage(WM_HTTPS_CLIENT_COUNT, 9, reinterpret_cast<intptr_t>(http));
    container->Window().PostMessage(WM_HTTP_TRAFFIC, 0, reinterpret_cast<intptr_t>(http), Record(11, 12));
    // Plain and TLS reports for the same server use different numbers throughout, so a value
    // stored in the wrong counter is noticed.
    container->Window().PostMessage(WM_HTTPS_TRAFFIC, 0, reinterpret_cast<intptr_t>(http), Record(13, 6'000'000'000ull));
    Drain();
    EXPECT_EQ(ftp->GetClientCount(), 4);
    EXPECT_EQ(ftp->BytesReceived, 5'000'000'000ull);
    EXPECT_EQ(ftp->BytesSent, 7u);
    EXPECT_EQ(http->ClientCount, 2);
    EXPECT_EQ(http->SecureClientCount, 9);
    EXPECT_EQ(http->HttpBytesReceived(), 11u);
    EXPECT_EQ(http->HttpBytesSent(), 12u);
    EXPECT_EQ(http->HttpsBytesReceived(), 13u);
    EXPECT_EQ(http->HttpsBytesSent(), 6'000'000'000ull);

    container->Window().PostMessage(WM_SERVER_CLIENT_COUNT, 1, reinterpret_cast<intptr_t>(ftp));
    Drain();
    EXPECT_EQ(ftp->GetClientCount(), 1) << "a new count replaces the old one";
}

TEST_F(Window, ReportsForADeletedServerAreDroppedAndTheRecordFreed) {
    // Both pointers are taken before the removal and afterwards serve only as numbers to post; the
    // test does not dereference them again.
    ftpServer* gone = container->FindFtpServer("F");
    httpServer* goneHttp = container->FindHttpServer("H");
    container->RemoveFtpServer("F");
    container->RemoveHttpServer("H");
    auto record = Record(1, 2);
    std::weak_ptr<ServerTrafficRecord> watch = record;
    auto httpRecord = Record(3, 4);
    std::weak_ptr<ServerTrafficRecord> watchHttp = httpRecord;
    // Moving the record leaves no strong reference in the test, so the weak pointer expires only
    // if the window released the payload although its server is gone.
    container->Window().PostMessage(WM_FTP_TRAFFIC, 0, reinterpret_cast<intptr_t>(gone), std::move(record));
    container->Window().PostMessage(WM_SERVER_CLIENT_COUNT, 3, reinterpret_cast<intptr_t>(gone));
    container->Window().PostMessage(WM_HTTPS_TRAFFIC, 0, reinterpret_cast<intptr_t>(goneHttp), std::move(httpRecord));
    container->Window().PostMessage(WM_HTTP_CLIENT_COUNT, 3, reinterpret_cast<intptr_t>(goneHttp));
    Drain();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(watchHttp.expired());
    EXPECT_TRUE(container->FtpServers().empty());
}

TEST_F(Window, AFtpServerIsNotTakenForAnHttpServerAtTheSameAddress) {
    ftpServer* ftp = container->FindFtpServer("F");
    // A live FTP server's address under a web server message: the address must be looked up among
    // the web servers only, so neither server's count may change.
    PostAndRun(WM_HTTP_CLIENT_COUNT, 8, ftp);
    EXPECT_EQ(container->FindHttpServer("H")->ClientCount, 0);
    EXPECT_EQ(ftp->GetClientCount(), 0);
}

TEST_F(Window, UnknownMessagesChangeNothingAndFreeTheirPayload) {
    ftpServer* ftp = container->FindFtpServer("F");
    auto payload = Record(1, 1);
    std::weak_ptr<ServerTrafficRecord> watch = payload;
    // An unassigned message number with a valid server address and a payload. The message is
    // ignored, yet the payload must still be released.
    PostAndRun(0x8123, 5, ftp, std::move(payload));
    // The tick is meant for server threads; arriving at the container's window it must not be
    // taken for a client count.
    PostAndRun(WM_FTP_TICK, 5, ftp);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(ftp->GetClientCount(), 0);
    EXPECT_EQ(ftp->BytesReceived, 0u);
}


TEST_F(Window, AdminRestartAppliesThePendingPortEachTime) {
    AdminServer admin(loop, *container);
    // The window message carries no pointer to the admin server, so the restart finds it through
    // this registration. It is taken back at the end, before the local object dies.
    SetAdminServer(&admin);
    ASSERT_TRUE(admin.StartHttpListener());
    // The second round starts from a listener that has already moved once, which shows that the
    // pending values were used up and can be set again.
    for (int round = 0; round < 2; ++round) {
        unsigned short next = FreeLoopbackPort();
        admin.PendingIP = "127.0.0.1";
        admin.PendingPort = std::to_string(next);
        PostAndRun(WM_ADMIN_RESTART, 0, nullptr);
        EXPECT_EQ(admin.BoundPort(), next) << "round " << round;
        EXPECT_EQ(admin.ListenPort, std::to_string(next));
        EXPECT_TRUE(admin.PendingPort.empty());
    }
    EXPECT_EQ(OnDisk("PelliforServer.ini", "AdminServer", "Port"), admin.ListenPort) << "the restart saves";
    SetAdminServer(nullptr);
}

TEST_F(Window, AdminListenerRefusesGetAndHeadAndAnswersPosts) {
    unsigned short port = adminPort;
    AdminServer admin(loop, *container);
    ASSERT_TRUE(admin.StartHttpListener());
    // StatusLine blocks its caller, so the loop has to serve the connections from another thread.
    std::thread service([&] { loop.Run(); });
    EXPECT_EQ(StatusLine(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(StatusLine(port, "POST /admin HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(port, "HEAD / HTTP/1.0\r\n\r\n"), "HTTP/1.0 403 Forbidden");
    // The listener is stopped on the loop's own thread, where its connections are handled. Only
    // then is the loop told to quit, since RunAndWait needs it running.
    loop.RunAndWait([&] { admin.StopHttpListener(); });
    loop.Quit();
    service.join();
}

TEST_F(Window, AdminStartFailsOnATakenPortAndFallsBackFromABadPendingOne) {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor stays open to the end of the test,
    // so that port remains taken throughout.
    asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string taken = std::to_string(holder.local_endpoint().port());
    std::string good = std::to_string(adminPort);
    {
        TempFolder busyHome;
        SetProgramFolder(busyHome.Folder());
        {
            // The inner block closes the stream, so the settings are completely on disk before
            // AdminServer is built.
            std::ofstream out(busyHome.Path("PelliforServer.ini"), std::ios::binary);
            out << "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" << taken << "\r\n";
        }
        AdminServer admin(loop, *container);
        EXPECT_FALSE(admin.StartHttpListener());
        EXPECT_FALSE(admin.IsListening());
    }
    TempFolder other;
    SetProgramFolder(other.Folder());
    {
        std::ofstream out(other.Path("PelliforServer.ini"), std::ios::binary);
        out << "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" << good << "\r\n";
    }
    AdminServer admin(loop, *container);
    admin.PendingIP = "127.0.0.1";
    // The saved port is good and the pending one is taken: the first bind fails, the old pair is
    // tried again, and the pending port is cleared so that it is not retried.
    admin.PendingPort = taken;
    EXPECT_TRUE(admin.StartHttpListener()) << "the previous address and port are taken back";
    EXPECT_EQ(admin.ListenPort, good);
    EXPECT_TRUE(admin.PendingPort.empty());
    // One number above 65535, one text without digits and one negative number; each must make the
    // start fail.
    for (const char* bad : {"70000", "port", "-1"}) {
        admin.StopHttpListener();
        admin.ListenPort = bad;
        EXPECT_FALSE(admin.StartHttpListener()) << bad;
    }
    admin.ListenPort = good;
}
