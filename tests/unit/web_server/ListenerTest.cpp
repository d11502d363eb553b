// The listeners of a web server on loopback ports: serving, the reports of
// a tick, kicking one connection, disconnecting all, stopping one listener
// during a slow download while the other keeps serving, and listeners that
// cannot start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "LoopbackPort.h"
#include "WebServerFixture.h"
#include "common/Certificates.h"
#include "common/Messages.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/ServerHost.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/ListingIcons.h"

using namespace tellar;
using tellar_test::WebServerTest;

namespace {

using Clock = std::chrono::steady_clock;

// Takes the listeners' reports as the container's window would.
class RecordingHost : public serverHost {
public:
    // received and sent stay 0 for reports without a traffic record. The class also has a method
    // called Report, which hides the type's name, so the type has to be written "struct Report"
    // from then on.
    struct Report {
        uint32_t msg;
        uintptr_t wParam;
        uint64_t received = 0, sent = 0;
    };

    serverCache& Cache() override { return cache_; }
    std::string LanAddress() const override { return "127.0.0.1"; }
    bool ServerFirstRun() const override { return true; }
    void Report(uint32_t msg, uintptr_t wParam, intptr_t, std::shared_ptr<void> payload) override {
        std::lock_guard<std::mutex> hold(lock_);
        struct Report r{msg, wParam};
        // The payload is cast without looking at msg, so any payload that arrives here must be a
        // ServerTrafficRecord. Its totals are copied at once, so a later change to the record does
        // not alter the stored report.
        if (auto* record = static_cast<ServerTrafficRecord*>(payload.get())) {
            r.received = record->Received();
            r.sent = record->Sent();
        }
        reports_.push_back(r);
        changed_.notify_all();
    }
    // The first report of that message after index `from` that satisfies ok.
    bool WaitFor(uint32_t msg, size_t from, const std::function<bool(const struct Report&)>& ok) {
        std::unique_lock<std::mutex> hold(lock_);
        // Every wake-up searches again from index from, so a report that arrived before the wait
        // began is found too. ok runs with the lock held and must not call back into this host.
        // After ten seconds without a match the result is false.
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
            for (size_t i = from; i < reports_.size(); ++i)
                if (reports_[i].msg == msg && ok(reports_[i])) return true;
            return false;
        });
    }
    // Taken before an action and passed to WaitFor as from, this keeps older reports from
    // satisfying the wait.
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return reports_.size();
    }

private:
    serverCache cache_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<struct Report> reports_;
};

// Returns -1 if nothing listens on the port, which one test uses as proof that a listener is gone.
// The receive time-out of ten seconds keeps a silent server from blocking a test for good. The
// caller closes the descriptor.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Gives the client's own end of the connection. This is the port the server sees as its peer, and
// therefore the one KickClient has to be given.
uint16_t LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// With MSG_NOSIGNAL, sending to a peer that has already closed returns an error; otherwise the
// SIGPIPE signal would end the whole test program.
void SendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Everything until the peer closes (or the receive time-out).
std::string ReadAll(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close, while a negative value may be a reset or the time-out. Callers
        // get whatever had arrived and cannot tell these cases apart.
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

// Whether the peer has closed the connection within the time.
bool ClosedByPeer(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (::poll(&p, 1, 50) > 0) {
            char c;
            // A readable socket may hold data or the end of the stream, so one byte is read to
            // find out. A byte that does arrive is lost to later reads. Errors other than EAGAIN,
            // such as a reset, count as closed.
            ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

std::string Get(uint16_t port, const std::string& path) {
    int fd = Connect(port);
    if (fd < 0) return "";
    // An HTTP/1.0 request without keep-alive makes the server close after its answer, and that
    // close is what ends ReadAll.
    SendText(fd, "GET " + path + " HTTP/1.0\r\n\r\n");
    std::string answer = ReadAll(fd);
    ::close(fd);
    return answer;
}

// One GET over TLS (no certificate check: the test's own certificate).
std::string TlsGet(uint16_t port, const std::string& path, std::string* version = nullptr) {
    int fd = Connect(port);
    if (fd < 0) return "";
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string answer;
    // If the handshake fails, the answer stays empty and version is left untouched, so the
    // caller's checks fail with an empty text.
    if (SSL_connect(ssl) == 1) {
        if (version) *version = SSL_get_version(ssl);
        std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    // SSL_free leaves a socket given through SSL_set_fd open, so the descriptor is closed
    // separately below.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return answer;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

// Runs a real httpServer on two free loopback ports, with RecordingHost taking its reports.
// Listeners start and end on their own, so tests wait for a state with Listening or WaitUntil and
// do not expect it right after a call.
class Listeners : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        plainPort = FreeLoopbackPort();
        tlsPort = FreeLoopbackPort();
        std::string error;
        ASSERT_TRUE(CreateSelfSignedCertificate(home.Path("web.key"), home.Path("web.pem"), 2048, "", "", "", "",
                                                "", "127.0.0.1", "", error, 2))
            << error;
    }
    void TearDown() override {
        // The server goes before the base class cleans up, so no listener is still using the
        // test's files by then.
        server.reset();
        WebServerTest::TearDown();
    }

    // A server "Shop" on both ports, its Default domain serving PLRoot. Other
    // programs of the machine may take a port between its choice and the
    // listen: then it starts again on other ports.
    void StartServer(const std::string& extra = "", bool withCertificate = true) {
        // Works out from the settings text which listeners are meant to start. One that is
        // switched off, or TLS without a certificate, must not count as a failed attempt.
        const bool plainRuns = extra.find("RunWebServerNextTime=0") == std::string::npos;
        const bool tlsRuns = withCertificate && extra.find("RunSecureWebServerNextTime=0") == std::string::npos;
        // After a fourth failed attempt the loop simply ends. The failure then shows in the test's
        // own check that the listener is up.
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt > 0) {
                server.reset();
                // The settings file is rewritten with new ports under the same name, so values
                // remembered from the last attempt have to go first.
                ForgetCachedSettings();
                plainPort = FreeLoopbackPort();
                tlsPort = FreeLoopbackPort();
            }
            // extra lands inside [ServerData], so plain keys in it belong to that section, and it
            // may open a section of its own after them. It must end with a line break, because
            // [EncryptionSettings] follows it directly.
            WriteFile("HTTP - Shop - PLS.ini",
                      "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + std::to_string(plainPort) +
                          "\r\nSecureWebServerPort=" + std::to_string(tlsPort) + "\r\n" + extra +
                          "[EncryptionSettings]\r\nCertFile=" + (withCertificate ? home.Path("web.pem") : "") +
                          "\r\nPrivateKey=" + (withCertificate ? home.Path("web.key") : "") + "\r\n");
            server = std::make_unique<httpServer>("Shop", &host);
            server->LoadAndStart();
            bool up = (!plainRuns || Settled(server->HttpThread.get())) && (!tlsRuns || Settled(server->HttpsThread.get()));
            if (up) break;
        }
        docs = server->Permissions().GetDomainHomeFolder("Default");
        ASSERT_FALSE(docs.empty());
        std::filesystem::create_directories(docs);
    }
    // Whether the listener came up (false when it ended instead).
    bool Settled(httpServerThread* listener) {
        // The wait also ends when the listener has stopped running, so a port that was taken leads
        // to the next attempt without using up the ten seconds. A null listener gives false at
        // once.
        WaitUntil([&] { return !listener || listener->IsListening() || !listener->IsRunning(); });
        return listener && listener->IsListening();
    }
    void WriteDoc(const std::string& name, const std::string& bytes) {
        std::ofstream out(docs + name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    bool Listening(httpServerThread* listener) {
        return WaitUntil([&] { return listener && listener->IsListening(); });
    }

    // Declared before server and so destroyed after it: the server keeps a pointer to this host.
    RecordingHost host;
    std::unique_ptr<httpServer> server;
    uint16_t plainPort = 0, tlsPort = 0;
    std::string docs;
};

TEST_F(Listeners, BothListenersServeTheDefaultDomain) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    ASSERT_TRUE(Listening(server->HttpsThread.get()));
    EXPECT_TRUE(server->IsHttpRunning());
    EXPECT_TRUE(server->IsHttpsRunning());
    WriteDoc("hello.txt", "hello, web");
    std::string plain = Get(plainPort, "/hello.txt");
    // "HTTP/1.0 200" is 12 characters long, so this compares the status and ignores the reason
    // text after it.
    EXPECT_EQ(plain.compare(0, 12, "HTTP/1.0 200"), 0) << plain;
    EXPECT_NE(plain.find("hello, web"), std::string::npos);
    std::string version;
    std::string secure = TlsGet(tlsPort, "/hello.txt", &version);
    EXPECT_NE(secure.find("hello, web"), std::string::npos) << secure;
    EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
}

TEST_F(Listeners, OnlyWhatGuestMayReadIsServed) {
    StartServer("RunSecureWebServerNextTime=0\r\n");
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    std::filesystem::create_directories(docs + "private");
    WriteDoc("private/secret.txt", "kept-from-guests");
    WriteDoc("open.txt", "open");
    httpServerPermissions::Domain domain = server->Permissions().GetDomain("Default");
    ASSERT_TRUE(domain);
    // The subfolder first becomes a folder of the domain in its own right, and only then is
    // authorization required for it. Both happen while the server is running, and the requests
    // that follow must already obey them.
    ASSERT_TRUE(domain->AddFolder(docs + "private/"));
    domain->SetRequireAuthorization(docs + "private/", true);
    EXPECT_NE(Get(plainPort, "/open.txt").find("open"), std::string::npos);
    std::string refused = Get(plainPort, "/private/secret.txt");
    EXPECT_EQ(refused.compare(0, 12, "HTTP/1.0 401"), 0) << refused.substr(0, 100);
    EXPECT_EQ(refused.find("kept-from-guests"), std::string::npos);
    EXPECT_EQ(Get(plainPort, "/private/").compare(0, 12, "HTTP/1.0 401"), 0);
}

TEST_F(Listeners, ListingIconsComeFromTheProgramFolder) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    std::string answer = Get(plainPort, "/icons/folder.gif");
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.0 200"), 0) << answer.substr(0, 200);
    // The GIF signature shows that the body is the picture itself and not an error page sent with
    // status 200.
    EXPECT_NE(answer.find("GIF89a"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(ListingIconsFolder() + "folder.gif"));
    EXPECT_FALSE(std::filesystem::exists(docs + "icons")) << "nothing is copied into the site";
    EXPECT_EQ(Get(plainPort, "/icons/../PelliforServer.ini").find("HTTP/1.0 200"), std::string::npos);
}

TEST_F(Listeners, TicksReportCountsAndTrafficOfEachListener) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    ASSERT_TRUE(Listening(server->HttpsThread.get()));
    WriteDoc("data.bin", std::string(5000, 'x'));
    ASSERT_NE(Get(plainPort, "/data.bin").find(std::string(5000, 'x')), std::string::npos);
    ASSERT_NE(TlsGet(tlsPort, "/data.bin").find(std::string(5000, 'x')), std::string::npos);
    int open = Connect(plainPort);  // one idle connection stays
    ASSERT_GE(open, 0);
    // Waits until the connections of the two downloads are gone and the idle one is counted, so
    // that the report checked below can be exactly 1.
    ASSERT_TRUE(WaitUntil([&] { return server->HttpThread->ClientCount() == 1; }));
    size_t from = host.Count();
    ASSERT_TRUE(server->HttpThread->PostMessage(WM_HTTP_TICK, 3, 0));
    ASSERT_TRUE(server->HttpsThread->PostMessage(WM_HTTP_TICK, 3, 0));
    EXPECT_TRUE(host.WaitFor(WM_HTTP_CLIENT_COUNT, from, [](const auto& r) { return r.wParam == 1; }));
    // The body alone has 5000 bytes and the headers come on top, so the total is checked as a
    // minimum.
    EXPECT_TRUE(host.WaitFor(WM_HTTP_TRAFFIC, from, [](const auto& r) { return r.sent >= 5000; }));
    // Any count will do here, because the test does not wait for the TLS client to be dropped.
    EXPECT_TRUE(host.WaitFor(WM_HTTPS_CLIENT_COUNT, from, [](const auto&) { return true; }));
    EXPECT_TRUE(host.WaitFor(WM_HTTPS_TRAFFIC, from, [](const auto& r) { return r.sent >= 5000; }));
    // A tick with a non-zero counter also refreshes the status rows.
    EXPECT_TRUE(WaitUntil([&] { return server->ClientStatusRows().Count() == 1; }));
    ::close(open);
}

TEST_F(Listeners, KickClosesExactlyTheChosenConnection) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    int first = Connect(plainPort), second = Connect(plainPort);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // connect can succeed on the client's side before the server has taken the connection. Kicking
    // earlier could miss a client the listener does not know yet.
    ASSERT_TRUE(WaitUntil([&] { return server->HttpThread && server->HttpThread->ClientCount() == 2; }));
    // Both clients have the same address, so the port alone tells them apart.
    server->KickClient("127.0.0.1", std::to_string(LocalPortOf(first)));
    EXPECT_TRUE(ClosedByPeer(first, std::chrono::seconds(5)));
    EXPECT_FALSE(ClosedByPeer(second, std::chrono::milliseconds(300)));
    server->KickClient("127.0.0.1", "1");  // nobody: nothing closes
    EXPECT_FALSE(ClosedByPeer(second, std::chrono::milliseconds(300)));
    // An answer of any kind proves that the second connection is still served after both kicks;
    // the 404 merely means that the file does not exist.
    SendText(second, "GET /missing HTTP/1.0\r\n\r\n");
    EXPECT_NE(ReadAll(second).find("404"), std::string::npos);
    ::close(first);
    ::close(second);
}

TEST_F(Listeners, DisconnectAllClosesEveryConnection) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    int a = Connect(plainPort), b = Connect(plainPort);
    // Both clients must be known to the listener first, or DisconnectAll might run before one of
    // them is counted.
    ASSERT_TRUE(WaitUntil([&] { return server->HttpThread->ClientCount() == 2; }));
    server->DisconnectAll();
    EXPECT_TRUE(ClosedByPeer(a, std::chrono::seconds(5)));
    EXPECT_TRUE(ClosedByPeer(b, std::chrono::seconds(5)));
    ::close(a);
    ::close(b);
}

TEST_F(Listeners, StoppingDuringASlowDownloadEndsItAndTheOtherListenerServes) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    ASSERT_TRUE(Listening(server->HttpsThread.get()));
    // 64 x 1,048,576 bytes are far more than the socket buffers take. As the client reads no
    // further after the first kilobyte, the server is still sending when it is told to stop.
    const size_t size = 64u << 20;
    WriteDoc("big.bin", std::string(size, 'b'));
    int slow = Connect(plainPort);
    int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SendText(slow, "GET /big.bin HTTP/1.0\r\n\r\n");
    char head[1024];
    ASSERT_GT(::recv(slow, head, sizeof head, 0), 0);  // the download has begun
    auto started = Clock::now();
    server->StopHttp();
    // The client is not reading, so the transfer cannot finish by itself. StopHttp may wait for
    // kDrainWait at most and must then cut it off; the two extra seconds are slack for a slow
    // machine.
    EXPECT_LT(Clock::now() - started, httpServerThread::kDrainWait + std::chrono::seconds(2));
    EXPECT_FALSE(server->IsHttpRunning());
    EXPECT_EQ(server->ClientCount, 0);
    // The download ended short of its size.
    size_t got = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(slow, buffer, sizeof buffer, 0)) > 0) got += static_cast<size_t>(n);
    // What was already in the buffers can still be read after the stop, so some bytes arrive, but
    // never the whole file.
    EXPECT_LT(got, size);
    ::close(slow);
    EXPECT_EQ(Connect(plainPort), -1) << "the plain port no longer listens";
    WriteDoc("after.txt", "still here");
    EXPECT_NE(TlsGet(tlsPort, "/after.txt").find("still here"), std::string::npos);
    EXPECT_TRUE(server->IsHttpsRunning());
}

TEST_F(Listeners, AMissingCertificateStopsOnlyTheTlsListener) {
    StartServer("", false);
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    // The TLS listener gives up on its own after the start, hence the wait. The plain one has to
    // be running still once that has happened.
    EXPECT_TRUE(WaitUntil([&] { return !server->IsHttpsRunning(); }));
    EXPECT_TRUE(server->IsHttpRunning());
}

TEST_F(Listeners, PortsOutOfRangeAndPortsTakenRefuseThatListener) {
    StartServer("RunSecureWebServerNextTime=0\r\n");
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    // This second server loads no settings: its fields are set by hand and its listeners started
    // directly. It shares the host with "Shop" and is destroyed first, at the end of the test.
    httpServer other("Other", &host);
    other.UserSetHTTPServerIP = "127.0.0.1";
    other.WebServerPort = plainPort;  // taken by "Shop"
    // Ports end at 65535, so this value can never be listened on. The plain port fails for another
    // reason, being in use already.
    other.SecureWebServerPort = 70000;
    other.StartHttp();
    other.StartHttps();
    EXPECT_TRUE(WaitUntil([&] { return !other.IsHttpRunning() && !other.IsHttpsRunning(); }));
    // Stopping is called on listeners that have already ended, and it must return normally.
    other.StopHttp();
    other.StopHttps();
    EXPECT_TRUE(server->IsHttpRunning());
}

TEST_F(Listeners, StopAndSaveRemembersWhichListenersRan) {
    StartServer();
    ASSERT_TRUE(Listening(server->HttpsThread.get()));
    // The plain listener is stopped beforehand, so the save finds only TLS running and stores 0
    // for one and 1 for the other.
    server->StopHttp();
    server->StopAndSave();
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "ServerData", "RunWebServerNextTime"), "0");
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "ServerData", "RunSecureWebServerNextTime"), "1");
}

TEST_F(Listeners, AddressRulesRefuseTheConnection) {
    StartServer("RunSecureWebServerNextTime=0\r\n[HTTPServerData]\r\nIPListMode=1\r\nIPListCount=1\r\n"
                "IPListData0=127.0.0.x\r\n");
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    WriteDoc("hello.txt", "hello");
    // A refused client gets the 403 answer and the close, not the document.
    const std::string refused = Get(plainPort, "/hello.txt");
    EXPECT_EQ(refused.rfind("HTTP/1.0 403 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(refused.substr(refused.size() - 5), "hello");
    // The same list now has the opposite effect: in mode 0 the listed address is the one let in.
    // The change applies to the next connection without restarting the listener.
    server->Permissions().SetIPListMode(0);  // now only the listed ones
    const std::string served = Get(plainPort, "/hello.txt");
    EXPECT_EQ(served.rfind("HTTP/1.0 200 ", 0), 0u) << served;
    EXPECT_EQ(served.substr(served.size() - 5), "hello");
}

TEST_F(Listeners, MaximumConnectionsAreCappedForTheListener) {
    StartServer("WebServerConnections65=20000\r\nRunSecureWebServerNextTime=0\r\n");
    ASSERT_TRUE(Listening(server->HttpThread.get()));
    // The settings ask for 20000 connections, and the listener must hold to its own cap instead of
    // the stored number.
    EXPECT_EQ(server->HttpThread->MaxClients(), httpServerThread::kMaxClientsCap);
}

}  // namespace
