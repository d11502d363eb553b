/*
 * Exercises AsyncSocket and TlsContext over loopback connections: handshakes, the switch from
 * plain text to TLS and back, bulk transfers, orderly and failed endings, session reuse, and the
 * checks on cipher lists and certificate files. A socket test makes an EventLoop and an Acceptor,
 * whose setup callback puts handlers on the accepted socket and starts TLS there, or leaves that
 * to LineServer's AUTH TLS command. The peer is another AsyncSocket on the same loop, a blocking
 * client, or an openssl or python3 process run from a second thread. Handlers store results in
 * locals or in LineServer, RunUntil keeps the loop going until a condition on those results holds,
 * and the expectations follow.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TlsContext.h"

using namespace tellar;
using namespace nettest;
using namespace std::chrono_literals;

namespace {

// One certificate and server context for the whole suite (key generation is slow).
class TlsSocketTest : public ::testing::Test {
protected:
    // Returns early without a certificate, which leaves server_ and client_ null for SetUp to
    // report. TlsSClientTest inherits this function but counts as a suite of its own, so
    // googletest runs the pair of set-up and tear-down again for it on the same static members.
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        certificate_ = MakeCertificate(*folder_);
        if (!certificate_.ok) return;
        TlsServerSettings settings;
        settings.certificateFile = certificate_.certificate;
        settings.privateKeyFile = certificate_.key;
        std::string error;
        server_ = TlsContext::CreateServer(settings, error);
        TlsClientSettings clientSettings;
        // The certificate is made on the spot for the run, so the client is told not to verify it;
        // what is tested is the connection, not the chain of trust.
        clientSettings.verifyPeer = false;
        client_ = TlsContext::CreateClient(clientSettings, error);
    }
    // Puts the statics back to null, so that a suite that runs later and shares them starts from
    // the same state as the first one.
    static void TearDownTestSuite() {
        server_.reset();
        client_.reset();
        delete folder_;
        folder_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, which is why the bodies use folder_,
    // server_ and client_ without checking them.
    void SetUp() override {
        ASSERT_TRUE(certificate_.ok) << "the openssl program could not make a certificate";
        ASSERT_TRUE(server_);
        ASSERT_TRUE(client_);
    }

    // Owned by the suite. Scripts, logs and payload files of the tests are created in it, so a
    // path from it must not be used after TearDownTestSuite.
    static TempFolder* folder_;
    static TestCertificate certificate_;
    static std::shared_ptr<TlsContext> server_;
    static std::shared_ptr<TlsContext> client_;
};

TempFolder* TlsSocketTest::folder_ = nullptr;
TestCertificate TlsSocketTest::certificate_;
std::shared_ptr<TlsContext> TlsSocketTest::server_;
std::shared_ptr<TlsContext> TlsSocketTest::client_;

// Listens on 127.0.0.1 and adopts connections, as in the plain tests.
struct Acceptor {
    // Port 0 lets the system choose a free port, and LocalPort reads it back for the clients, so
    // runs side by side do not collide. The handler captures this, so an Acceptor must stay where
    // it was built; do not copy or move it.
    Acceptor(EventLoop& loop, std::function<void(AsyncSocket&)> setup) : loop(loop), listener(loop) {
        listener.OnSessionAvailable = [this, setup](int) {
            auto socket = std::make_unique<AsyncSocket>(this->loop);
            // The raw pointer outlives the move below: when clients grows, the vector moves the
            // unique_ptrs and the sockets stay at their addresses. The handlers that setup
            // installs rely on this, since they hold references to the socket.
            AsyncSocket* raw = socket.get();
            clients.push_back(std::move(socket));
            // Adoption comes before setup, because setup may call StartTlsServer at once and that
            // is refused on a socket without a connection.
            EXPECT_TRUE(raw->Adopt(listener.AcceptHandle()));
            setup(*raw);
        };
        EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
        port = listener.LocalPort();
    }
    EventLoop& loop;
    AsyncSocket listener;
    // Accepted sockets in order of arrival. None is removed when its session closes, so a
    // reference such as served in the in-process test stays valid as long as the Acceptor lives.
    std::vector<std::unique_ptr<AsyncSocket>> clients;
    uint16_t port = 0;
};

// A small line protocol in the manner of an FTP control connection:
// "AUTH TLS" answers in the clear and starts TLS, "CCC" answers under TLS and
// returns to plain text once the answer went out, anything else is echoed
// with the connection's state.
struct LineServer {
    // The lambda given to acceptor captures this before the members declared after acceptor are
    // initialised. The loop must therefore not run until this constructor has returned, because
    // the first connection makes the handlers write to those members.
    LineServer(EventLoop& loop, std::shared_ptr<TlsContext> context)
        : acceptor(loop, [this, context](AsyncSocket& s) {
              s.SetLineMode(true, "\r\n", 2048);
              // Reads until no complete line is left, because one arrival can hold several
              // commands: the in-process client sends "one" and "AUTH TLS" in a single Send, which
              // gives two Handle calls.
              s.OnDataAvailable = [this, &s, context](int) {
                  std::string line;
                  while (s.ReceiveLine(line)) Handle(s, line, context);
              };
              // TLS is stopped from here and not from Handle, so that the 200 reply leaves under
              // TLS before the close_notify. The flag is cleared first, so that later sends do not
              // stop TLS again.
              s.OnDataSent = [this, &s](int) {
                  if (cccRequested) {
                      cccRequested = false;
                      s.StopTls();
                  }
              };
              s.OnTlsHandshakeDone = [this](int error) { handshakes.push_back(error); };
              s.OnTlsShutdownDone = [this](int) { ++tlsStops; };
              s.OnSessionClosed = [this](int error) { closes.push_back(error); };
          }) {}

    // Records the line, then acts on it. The echo carries the state at that moment: "two" received
    // after the handshake gives "echo two tls", and "three" received after CCC gives "echo three
    // plain", so a client can tell from the text which layer the server believed it was on.
    void Handle(AsyncSocket& s, const std::string& line, const std::shared_ptr<TlsContext>& context) {
        lines.push_back(line);
        if (line == "AUTH TLS") {
            // The reply must go out in the clear before TLS starts, since the client begins its
            // handshake only after reading the 234 line.
            s.SendPlain("234 Using authentication type TLS\r\n");
            EXPECT_TRUE(s.StartTlsServer(context));
        } else if (line == "CCC") {
            // Set for each CCC, because the server cannot know beforehand whether the client will
            // answer the close_notify or simply go on with plain commands; the tests below have
            // clients of both kinds.
            s.AllowPlainAfterTls(true);
            s.Send("200 CCC OK Continue using plaintext commands\r\n");
            cccRequested = true;
        } else {
            s.Send("echo " + line + (s.TlsEstablished() ? " tls" : " plain") + "\r\n");
        }
    }

    Acceptor acceptor;
    // Set by Handle and consumed by the next OnDataSent. One flag serves the whole server, not one
    // per socket, which fits tests with a single connection; two clients sending CCC together
    // would share it.
    bool cccRequested = false;
    std::vector<std::string> lines;
    // Holds the error of every finished handshake, so comparing it with {0} checks both that the
    // handshake succeeded and that it was reported exactly once.
    std::vector<int> handshakes;
    std::vector<int> closes;
    int tlsStops = 0;
};

// Writes the script and returns its path. The stream is closed on return, so the file is complete
// before a caller starts python3. The arguments are a mode, a port and, for download and upload, a
// file path. A failed assert or an exception ends the script with a non-zero status, which the
// tests check.
std::string WritePythonClient(const TempFolder& folder) {
    std::string path = folder.Path("client.py");
    std::ofstream out(path);
    // A raw string, so the \r\n escapes reach Python as written. The helper line() reads one byte
    // at a time on purpose: a larger read on the plain socket could swallow bytes that follow the
    // CRLF and belong to the next layer.
    out << R"PY(
import socket, ssl, sys

mode, port = sys.argv[1], int(sys.argv[2])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(("127.0.0.1", port), timeout=20)

def line(s):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = s.recv(1)
        if not chunk:
            raise SystemExit("connection ended early: %r" % data)
        data += chunk
    return data.decode()

if mode == "ccc":
    raw.sendall(b"one\r\n"); assert line(raw) == "echo one plain\r\n"
    raw.sendall(b"AUTH TLS\r\n"); assert line(raw).startswith("234 ")
    s = ctx.wrap_socket(raw)
    s.sendall(b"two\r\n"); assert line(s) == "echo two tls\r\n", "tls echo"
    s.sendall(b"CCC\r\n"); assert line(s).startswith("200 CCC")
    plain = s.unwrap()
    plain.sendall(b"three\r\n"); got = line(plain)
    assert got == "echo three plain\r\n", got
    plain.close()
    print("ccc ok")
elif mode == "ccc-no-close-notify":
    # As curl's passive CCC: the server's close_notify is read, none is
    # sent back, and the commands go on in plain text.
    raw.sendall(b"AUTH TLS\r\n"); assert line(raw).startswith("234 ")
    s = ctx.wrap_socket(raw)
    s.sendall(b"CCC\r\n"); assert line(s).startswith("200 CCC")
    assert s.recv(1) == b"", "close_notify expected"
    plain = socket.socket(fileno=s.detach())
    plain.settimeout(20)
    plain.sendall(b"three\r\n"); got = line(plain)
    assert got == "echo three plain\r\n", got
    plain.close()
    print("ccc ok")
elif mode == "download":
    s = ctx.wrap_socket(raw)
    data = bytearray()
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.unwrap()
    s.close()
    open(sys.argv[3], "wb").write(data)
    print("download ok", len(data))
elif mode == "upload":
    s = ctx.wrap_socket(raw)
    s.sendall(open(sys.argv[3], "rb").read())
    s.unwrap()
    s.close()
    print("upload ok")
)PY";
    return path;
}

}  // namespace

// One run of s_client: option goes on its command line and into the log name ("-tls1_2" gives
// "sclient-tls1_2.txt"), and version is the text TlsVersion() must return.
struct SClientCase {
    const char* option;
    const char* version;
};

class TlsSClientTest : public TlsSocketTest, public ::testing::WithParamInterface<SClientCase> {};

// The client sends "hello" and the server answers, then ends its sending side. That ending is what
// lets s_client finish, as it was told to ignore the end of its own input.
TEST_P(TlsSClientTest, HandshakeAndLinesWithOpensslSClient) {
    EventLoop loop;
    std::string version;
    int versionNumber = 0;
    std::vector<int> handshakes;
    std::string gotLine;
    bool closed = false;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.SetLineMode(true);
        s.OnTlsHandshakeDone = [&](int error) {
            handshakes.push_back(error);
            version = s.TlsVersion();
            versionNumber = s.TlsVersionNumber();
        };
        s.OnDataAvailable = [&](int) {
            // Asks for one line only, as the client sends just one. The answer and the shutdown
            // follow inside the if, so a partial line does not end the session early.
            if (s.ReceiveLine(gotLine)) {
                s.Send("ANSWER TO " + gotLine + "\r\n");
                s.Shutdown(ShutdownHow::Send);  // close_notify, then the end
            }
        };
        s.OnSessionClosed = [&](int) { closed = true; };
        EXPECT_TRUE(s.StartTlsServer(server_));
        // StartTlsServer returns before the handshake has taken place; the rest happens as the
        // loop runs, and OnTlsHandshakeDone reports the end.
        EXPECT_EQ(s.Tls(), TlsState::Handshaking);
    });
    std::string output = folder_->Path(std::string("sclient") + GetParam().option + ".txt");
    int status = -1;
    std::thread client([&] {
        // The doubled backslashes leave \r\n for the shell's printf to turn into CR and LF.
        // -ign_eof keeps s_client connected after printf has closed the pipe. The status is that
        // of the last command in the pipeline, so it reflects openssl or the timeout. The limit of
        // 20 seconds lies below the 30 given to RunUntil, so the thread ends by itself.
        status = Shell("printf 'hello\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                       std::to_string(acceptor.port) + " -ign_eof " + GetParam().option + " >'" + output +
                       "' 2>/dev/null");
    });
    bool done = RunUntil(loop, [&] { return closed; }, 30s);
    // Joined before the fatal assertion: ASSERT_TRUE returns from the test, and destroying a
    // thread that is still joinable ends the whole program. The join also makes status readable
    // here without a lock.
    client.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(handshakes, std::vector<int>{0});
    EXPECT_EQ(version, GetParam().version);
    // TLS 1.2 has the number 0x0303 and TLS 1.3 has 0x0304, so both cases meet this bound while
    // TLS 1.1, 0x0302, would not.
    EXPECT_GE(versionNumber, 0x0303);
    EXPECT_EQ(gotLine, "hello");
    EXPECT_NE(ReadFile(output).find("ANSWER TO hello"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsSClientTest,
                         ::testing::Values(SClientCase{"-tls1_2", "TLSv1.2"}, SClientCase{"-tls1_3", "TLSv1.3"}),
                         [](const ::testing::TestParamInfo<SClientCase>& info) {
                             // Test names in googletest may not contain dots, so "TLSv1.2" cannot
                             // serve as the name itself.
                             return std::string(info.param.version) == "TLSv1.2" ? std::string("Tls12")
                                                                                  : std::string("Tls13");
                         });

// The client's handlers drive the exchange, with each reply setting off the next step. "one" and
// "AUTH TLS" give replies 0 and 1, the 234 starts TLS, and the finished handshake sends "two" for
// reply 2. The later CCC gives reply 3, and the finished TLS shutdown sends "three" for reply 4.
TEST_F(TlsSocketTest, AuthThenCccWithInProcessClient) {
    EventLoop loop;
    LineServer server(loop, server_);
    AsyncSocket client(loop);
    client.SetLineMode(true);
    std::vector<std::string> replies;
    int clientStops = 0;
    client.OnDataAvailable = [&](int) {
        std::string line;
        while (client.ReceiveLine(line)) {
            replies.push_back(line);
            // rfind with position 0 can match only at the start, so this is a prefix test that
            // does not search the rest of the line.
            if (line.rfind("234 ", 0) == 0) {
                EXPECT_TRUE(client.StartTlsClient(client_, "localhost"));
            } else if (line.rfind("200 CCC", 0) == 0) {
                client.StopTls();
            }
        }
    };
    client.OnTlsHandshakeDone = [&](int error) {
        EXPECT_EQ(error, 0);
        client.Send("two\r\n");
    };
    // "three" waits for the end of TLS on this side; sent any earlier it would still belong to the
    // encrypted stream, and the plain echo would not prove the switch.
    client.OnTlsShutdownDone = [&](int) {
        ++clientStops;
        client.Send("three\r\n");
    };
    bool connected = false;
    client.OnSessionConnected = [&](int error) {
        EXPECT_EQ(error, 0);
        connected = true;
        client.Send("one\r\nAUTH TLS\r\n");
    };
    ASSERT_TRUE(client.Connect("127.0.0.1", server.acceptor.port));
    ASSERT_TRUE(RunUntil(loop, [&] { return replies.size() >= 3; }));
    EXPECT_EQ(replies[0], "echo one plain");
    EXPECT_EQ(replies[1].substr(0, 4), "234 ");
    EXPECT_EQ(replies[2], "echo two tls");
    EXPECT_TRUE(client.TlsEstablished());
    ASSERT_EQ(server.acceptor.clients.size(), 1u);
    AsyncSocket& served = *server.acceptor.clients[0];
    EXPECT_TRUE(served.TlsEstablished());
    EXPECT_FALSE(served.TlsVersion().empty());
    EXPECT_FALSE(served.TlsCipher().empty());

    // Sent from the test body and not from a handler, so that the state of both ends under TLS
    // could be checked first.
    ASSERT_TRUE(client.Send("CCC\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return replies.size() >= 5; }));
    EXPECT_EQ(replies[3].substr(0, 7), "200 CCC");
    EXPECT_EQ(replies[4], "echo three plain");
    EXPECT_EQ(clientStops, 1);
    // One stop on each side and state None on both show that the close_notify exchange finished,
    // while the TCP connection carried on to deliver "three".
    EXPECT_EQ(server.tlsStops, 1);
    EXPECT_EQ(served.Tls(), TlsState::None);
    EXPECT_EQ(client.Tls(), TlsState::None);
    EXPECT_EQ(server.handshakes, std::vector<int>{0});
    EXPECT_EQ(server.lines, (std::vector<std::string>{"one", "AUTH TLS", "two", "CCC", "three"}));

    // A second round on the same connection: TLS again, then plain again.
    replies.clear();
    // The handlers of the first round do the work again: the 234 line becomes replies[0] and
    // starts TLS, and the handshake handler sends "two", whose echo is replies[1]. This shows that
    // the socket can start TLS anew after StopTls.
    ASSERT_TRUE(client.Send("AUTH TLS\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return replies.size() >= 2; }));
    EXPECT_EQ(replies[1], "echo two tls");
    EXPECT_TRUE(connected);
}

TEST_F(TlsSocketTest, AuthAndCccWithPythonSslClient) {
    EventLoop loop;
    LineServer server(loop, server_);
    std::string script = WritePythonClient(*folder_);
    std::string output = folder_->Path("ccc.txt");
    // Written by the client thread and read by the loop's condition on the test thread, hence
    // atomic. The plain int status is read only after the join.
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread client([&] {
        // Error output goes into the same log, so a Python traceback shows up in the failure
        // messages below. The 30 second limit is shorter than the 40 seconds of RunUntil, so a
        // stuck script ends before the test gives up.
        status = Shell("timeout 30 python3 '" + script + "' ccc " + std::to_string(server.acceptor.port) + " >'" +
                       output + "' 2>&1");
        finished = true;
    });
    bool done = RunUntil(loop, [&] { return finished.load(); }, 40s);
    client.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(status, 0) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("ccc ok"), std::string::npos) << ReadFile(output);
    EXPECT_EQ(server.lines, (std::vector<std::string>{"one", "AUTH TLS", "two", "CCC", "three"}));
    EXPECT_EQ(server.tlsStops, 1);
}

TEST_F(TlsSocketTest, CccPeerThatNeverSendsCloseNotifyGoesOnInPlainText) {
    EventLoop loop;
    LineServer server(loop, server_);
    std::string script = WritePythonClient(*folder_);
    std::string output = folder_->Path("ccc-no-close-notify.txt");
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread client([&] {
        status = Shell("timeout 30 python3 '" + script + "' ccc-no-close-notify " +
                       std::to_string(server.acceptor.port) + " >'" + output + "' 2>&1");
        finished = true;
    });
    bool done = RunUntil(loop, [&] { return finished.load(); }, 40s);
    client.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(status, 0) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("ccc ok"), std::string::npos) << ReadFile(output);
    // "three" arriving as a line of its own shows that plain bytes following the server's
    // close_notify were handed to the line reader and not treated as broken TLS.
    EXPECT_EQ(server.lines, (std::vector<std::string>{"AUTH TLS", "CCC", "three"}));
    EXPECT_EQ(server.tlsStops, 1);
    // The wait ends when the script has finished, which can be before the loop has seen the
    // connection close. No close yet is therefore accepted, but a close with an error is not.
    EXPECT_TRUE(server.closes.empty() || server.closes[0] == 0);
}

TEST_F(TlsSocketTest, TlsDownloadEndsWithCloseNotifyAndIsIntact) {
    EventLoop loop;
    // A TLS record holds at most 16 KiB and 5 MiB is exactly 320 of those, so the 17 extra bytes
    // keep the payload from being a whole number of full records.
    const std::string payload = Pattern(5 * 1024 * 1024 + 17, 21);
    // -1 stands for "not closed yet"; 0 is an orderly end, so the two must stay distinct for the
    // wait below.
    int closeError = -1;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.OnTlsHandshakeDone = [&](int error) {
            EXPECT_EQ(error, 0);
            // Shutdown follows Send at once, while most of the 5 MiB can still be queued. The
            // comparison at the end therefore also checks that the shutdown waits for the queue
            // instead of cutting it off.
            s.Send(payload);
            s.Shutdown(ShutdownHow::Send);
        };
        s.OnSessionClosed = [&](int error) {
            closeError = error;
            EXPECT_EQ(error, 0) << s.TlsLastError();
        };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    std::string script = WritePythonClient(*folder_);
    std::string received = folder_->Path("download.bin");
    std::string log = folder_->Path("download.txt");
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread client([&] {
        status = Shell("timeout 30 python3 '" + script + "' download " + std::to_string(acceptor.port) + " '" +
                       received + "' >'" + log + "' 2>&1");
        finished = true;
    });
    // Waits for both events, because the client process and the server's OnSessionClosed can
    // finish in either order.
    bool done = RunUntil(loop, [&] { return finished.load() && closeError != -1; }, 40s);
    client.join();
    ASSERT_TRUE(done) << ReadFile(log);
    EXPECT_EQ(status, 0) << ReadFile(log);
    EXPECT_EQ(closeError, 0);
    std::string got = ReadFile(received);
    EXPECT_EQ(got.size(), payload.size());
    // Compared as a bool, so that a mismatch does not print megabytes of payload; the size check
    // above gives the useful number.
    EXPECT_TRUE(got == payload);
}

TEST_F(TlsSocketTest, TlsUploadIsIntactAndAnswersTheClientsCloseNotify) {
    EventLoop loop;
    const std::string payload = Pattern(4 * 1024 * 1024 + 5, 22);
    std::string got;
    int closeError = -1;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        // Neither handler here ends the session. The answer to the client's close_notify has to
        // come from AsyncSocket itself, and the script's unwrap() waits for it.
        s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
        s.OnSessionClosed = [&](int error) { closeError = error; };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    std::string script = WritePythonClient(*folder_);
    std::string source = folder_->Path("upload.bin");
    {
        // The inner block closes the file, and so flushes it, before the client thread starts
        // reading it.
        std::ofstream out(source, std::ios::binary);
        out << payload;
    }
    std::string log = folder_->Path("upload.txt");
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread client([&] {
        status = Shell("timeout 30 python3 '" + script + "' upload " + std::to_string(acceptor.port) + " '" + source +
                       "' >'" + log + "' 2>&1");
        finished = true;
    });
    bool done = RunUntil(loop, [&] { return finished.load() && closeError != -1; }, 40s);
    client.join();
    ASSERT_TRUE(done) << ReadFile(log);
    EXPECT_EQ(status, 0) << ReadFile(log);  // unwrap() got our close_notify
    EXPECT_EQ(closeError, 0);
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
}

// Both ends send about 6 MiB at the same time on one thread, more than socket buffers usually
// hold, so each end has to go on receiving while its own data is still waiting to go out.
TEST_F(TlsSocketTest, BigTransfersBothWaysWithInProcessClient) {
    EventLoop loop;
    const std::string up = Pattern(6 * 1024 * 1024 + 3, 31);
    const std::string down = Pattern(6 * 1024 * 1024 + 9, 32);
    std::string serverGot;
    int serverSent = 0;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) {
            // Smaller than a full TLS record: 16384 bytes take six reads, five of 3000 and one of
            // 1384. Reading until 0 matters, as decrypted bytes left over from a record would not
            // make the system report the socket as readable again.
            char buffer[3000];
            size_t n;
            while ((n = s.Receive(buffer, sizeof buffer)) > 0) serverGot.append(buffer, n);
        };
        s.OnTlsHandshakeDone = [&](int error) {
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(s.Send(down));
        };
        // Counts the notifications for the single Send above. The test expects one for the whole
        // payload, at a moment when nothing is left to send, and not one per chunk written.
        s.OnDataSent = [&](int) {
            EXPECT_TRUE(s.AllSent());
            ++serverSent;
        };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    AsyncSocket client(loop);
    std::string clientGot;
    client.OnSessionConnected = [&](int error) {
        // A fatal assertion inside a lambda leaves only the lambda; the test goes on and then
        // fails at its RunUntil.
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(client.StartTlsClient(client_));
        EXPECT_TRUE(client.Send(up));  // queued until the handshake is done
    };
    client.OnDataAvailable = [&](int) { clientGot += client.ReceiveStr(); };
    ASSERT_TRUE(client.Connect("127.0.0.1", acceptor.port));
    // Uses >= so that surplus bytes end the wait at once and fail in the comparisons below,
    // instead of running into the time limit.
    ASSERT_TRUE(RunUntil(loop, [&] { return serverGot.size() >= up.size() && clientGot.size() >= down.size(); },
                         60s));
    EXPECT_TRUE(serverGot == up);
    EXPECT_TRUE(clientGot == down);
    // A separate wait, since the client can have the last byte before the server's OnDataSent has
    // been delivered.
    ASSERT_TRUE(RunUntil(loop, [&] { return serverSent == 1; }));
}

// Both ends give their idle room back (buffers and TLS channels) between
// exchanges and while big transfers run both ways: every byte arrives, in
// order, and the session goes on.
TEST_F(TlsSocketTest, ReleasingIdleRoomKeepsTheSessionAndEveryByte) {
    EventLoop loop;
    const std::string up = Pattern(2 * 1024 * 1024 + 5, 41);
    const std::string down = Pattern(2 * 1024 * 1024 + 7, 42);
    std::string serverGot;
    AsyncSocket* server = nullptr;
    bool handshakeDone = false;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        // Gives the test body access to the accepted socket. It is null until the connection
        // arrives, so it may be used only after the wait for both handshakes.
        server = &s;
        s.OnDataAvailable = [&](int) {
            serverGot += s.ReceiveStr();
            s.ReleaseIdleRoom();
        };
        s.OnTlsHandshakeDone = [&](int error) {
            EXPECT_EQ(error, 0);
            handshakeDone = true;
        };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    AsyncSocket client(loop);
    std::string clientGot;
    bool clientReady = false;
    client.OnSessionConnected = [&](int error) {
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(client.StartTlsClient(client_));
    };
    client.OnTlsHandshakeDone = [&](int error) {
        EXPECT_EQ(error, 0);
        clientReady = true;
    };
    client.OnDataAvailable = [&](int) {
        clientGot += client.ReceiveStr();
        client.ReleaseIdleRoom();
    };
    ASSERT_TRUE(client.Connect("127.0.0.1", acceptor.port));
    // Waits for both ends, because which one finishes its handshake first depends on the protocol
    // version.
    ASSERT_TRUE(RunUntil(loop, [&] { return clientReady && handshakeDone; }));
    // Small exchanges with releases between them.
    for (int round = 0; round < 3; ++round) {
        // The messages have no terminator, so the waits go by length: "ask 0" is 5 bytes and
        // "answer 0" is 8. Clearing both strings after use keeps the next round's count starting
        // from zero.
        const std::string ask = "ask " + std::to_string(round);
        const std::string answer = "answer " + std::to_string(round);
        client.ReleaseIdleRoom();
        server->ReleaseIdleRoom();
        ASSERT_TRUE(client.Send(ask));
        ASSERT_TRUE(RunUntil(loop, [&] { return serverGot.size() >= ask.size(); }));
        EXPECT_EQ(serverGot, ask);
        serverGot.clear();
        server->ReleaseIdleRoom();
        ASSERT_TRUE(server->Send(answer));
        ASSERT_TRUE(RunUntil(loop, [&] { return clientGot.size() >= answer.size(); }));
        EXPECT_EQ(clientGot, answer);
        clientGot.clear();
    }
    // Big transfers both ways, releasing all along.
    ASSERT_TRUE(client.Send(up));
    ASSERT_TRUE(server->Send(down));
    ASSERT_TRUE(RunUntil(
        loop,
        [&] {
            // The condition runs again and again as the loop turns, so the releases fall at many
            // different points of the transfers, including moments when data is partly sent or
            // partly received.
            client.ReleaseIdleRoom();
            server->ReleaseIdleRoom();
            return serverGot.size() >= up.size() && clientGot.size() >= down.size();
        },
        60s));
    EXPECT_TRUE(serverGot == up);
    EXPECT_TRUE(clientGot == down);
    EXPECT_TRUE(client.TlsEstablished());
    EXPECT_TRUE(server->TlsEstablished());
}

// The handshake failure must be reported before the close, and both with 10053, the Winsock number
// for an aborted connection. The first byte, 'U', is not a valid TLS record type, so the server
// can reject the input without waiting for more.
TEST_F(TlsSocketTest, GarbageInsteadOfAHandshakeFailsAndCloses) {
    EventLoop loop;
    std::vector<std::string> order;
    std::string reason;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.OnTlsHandshakeDone = [&](int error) {
            order.push_back("handshake " + std::to_string(error));
            reason = s.TlsLastError();
        };
        s.OnSessionClosed = [&](int error) { order.push_back("closed " + std::to_string(error)); };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    // Connecting works although the loop is not running yet: the system completes the connection
    // for the listening socket, and the bytes wait there until the server accepts.
    BlockingClient client(acceptor.port);
    ASSERT_TRUE(client.SendAll("USER anonymous\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"handshake 10053", "closed 10053"}));
    EXPECT_FALSE(reason.empty());
}

TEST_F(TlsSocketTest, ServerRefusesProtocolsBelowTls12) {
    // Makes a context of its own instead of altering client_, because the changes below stay in
    // the SSL_CTX and would reach the other tests of the suite.
    std::string error;
    TlsClientSettings settings;
    settings.verifyPeer = false;
    auto oldClient = TlsContext::CreateClient(settings, error);
    ASSERT_TRUE(oldClient);
    // Recent OpenSSL releases do not use TLS 1.0 and 1.1 at their default security level. Level 0
    // makes the client really offer them, so that the refusal comes from the server.
    SSL_CTX_set_security_level(oldClient->Native(), 0);
    SSL_CTX_set_min_proto_version(oldClient->Native(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(oldClient->Native(), TLS1_1_VERSION);
    EventLoop loop;
    std::vector<int> serverHandshakes;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.OnTlsHandshakeDone = [&](int result) { serverHandshakes.push_back(result); };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    AsyncSocket client(loop);
    std::vector<int> clientHandshakes;
    client.OnSessionConnected = [&](int) { EXPECT_TRUE(client.StartTlsClient(oldClient)); };
    client.OnTlsHandshakeDone = [&](int result) { clientHandshakes.push_back(result); };
    ASSERT_TRUE(client.Connect("127.0.0.1", acceptor.port));
    ASSERT_TRUE(RunUntil(loop, [&] { return !serverHandshakes.empty() && !clientHandshakes.empty(); }));
    EXPECT_EQ(serverHandshakes, std::vector<int>{SocketError::kConnectionAborted});
    EXPECT_EQ(clientHandshakes, std::vector<int>{SocketError::kConnectionAborted});
}

// Covers a socket without a connection, a context of the wrong kind, a null context and a second
// start. The valid call succeeds after two refusals, so a refused call must leave the socket as it
// was.
TEST_F(TlsSocketTest, StartTlsIsRefusedWhenNotPossible) {
    EventLoop loop;
    AsyncSocket closed(loop);
    EXPECT_FALSE(closed.StartTlsServer(server_));
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        EXPECT_FALSE(s.StartTlsServer(client_));  // a client context cannot serve
        EXPECT_FALSE(s.StartTlsServer(nullptr));
        EXPECT_TRUE(s.StartTlsServer(server_));
        EXPECT_FALSE(s.StartTlsServer(server_));  // already on
        EXPECT_FALSE(s.TlsLastError().empty());
    });
    BlockingClient client(acceptor.port);
    // The Acceptor adds the socket and runs setup within one callback, so once the size is 1 here,
    // the expectations inside setup have been evaluated too.
    ASSERT_TRUE(RunUntil(loop, [&] { return acceptor.clients.size() == 1; }));
}

TEST(TlsContextTest, CipherListsAskingForOldProtocolsAreRecognised) {
    struct Case {
        const char* list;
        bool unsafe;
    };
    // The rows fix the rules: an entry led by ! or - removes a cipher and is not flagged, letter
    // case does not matter ("sslv2"), a comma with a space separates like a colon, and RC4 counts
    // as part of a longer name such as RC4-MD5.
    const Case cases[] = {
        {"", false},
        {"HIGH:!aNULL:!MD5", false},
        {"ALL:!RC4:!SSLv2", false},
        {"ALL:-RC4", false},
        {"RC4-SHA", true},
        {"HIGH:RC4", true},
        {"SSLv3", true},
        {"DEFAULT:sslv2", true},
        {"HIGH, RC4-MD5", true},
        {"ECDHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TlsContext::CipherListIsUnsafe(c.list), c.unsafe) << c.list;
}

TEST(TlsContextTest, ServerContextsCheckTheirFiles) {
    TempFolder folder;
    TestCertificate plain = MakeCertificate(folder, "plain");
    TestCertificate locked = MakeCertificate(folder, "locked", "s3cret");
    TestCertificate other = MakeCertificate(folder, "other");
    ASSERT_TRUE(plain.ok && locked.ok && other.ok);
    std::string error;

    TlsServerSettings settings;
    settings.certificateFile = plain.certificate;
    settings.privateKeyFile = plain.key;
    settings.cipherList = "HIGH:!aNULL";
    // OpenSSL accepts at most 32 bytes here and reports an error for more, so these 40 characters
    // would fail if passed on unshortened.
    settings.sessionIdContext = std::string(40, 'x');  // longer than allowed: cut, not refused
    auto good = TlsContext::CreateServer(settings, error);
    ASSERT_TRUE(good) << error;
    EXPECT_TRUE(good->CipherListApplied());
    EXPECT_TRUE(good->Warnings().empty());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(good->Native()), TLS1_2_VERSION);
    // Below TLS 1.3 only ECDHE suites with an AEAD cipher are offered, also
    // under a stored list that asks for more.
    auto onlyForwardSecretAead = [](const std::shared_ptr<TlsContext>& context) {
        STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context->Native());
        int tls12 = 0;
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
            if (SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any) continue;  // a TLS 1.3 suite
            ++tls12;
            if (SSL_CIPHER_get_kx_nid(cipher) != NID_kx_ecdhe || !SSL_CIPHER_is_aead(cipher)) {
                ADD_FAILURE() << SSL_CIPHER_get_name(cipher);
                return false;
            }
        }
        return tls12 > 0;
    };
    EXPECT_TRUE(onlyForwardSecretAead(good));

    // Both suites use RSA key exchange without an AEAD mode, so the filter leaves nothing. The
    // context is still created: the list is marked as not applied, one warning explains it, and
    // acceptable suites are offered instead.
    settings.cipherList = "AES128-SHA:AES256-SHA256";
    auto noneLeft = TlsContext::CreateServer(settings, error);
    ASSERT_TRUE(noneLeft);
    EXPECT_FALSE(noneLeft->CipherListApplied());
    EXPECT_EQ(noneLeft->Warnings().size(), 1u);
    EXPECT_TRUE(onlyForwardSecretAead(noneLeft));

    // HIGH alone would have left usable suites, but the RC4 entry causes the list to be set aside
    // as a whole.
    settings.cipherList = "RC4-SHA:HIGH";
    auto unsafe = TlsContext::CreateServer(settings, error);
    ASSERT_TRUE(unsafe);
    EXPECT_FALSE(unsafe->CipherListApplied());
    EXPECT_EQ(unsafe->Warnings().size(), 1u);
    EXPECT_TRUE(onlyForwardSecretAead(unsafe));

    // An unknown name matches no cipher. It is treated like the two cases above: a working context
    // with a warning, not a failed start.
    settings.cipherList = "NO-SUCH-CIPHER";
    auto refused = TlsContext::CreateServer(settings, error);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->CipherListApplied());
    EXPECT_EQ(refused->Warnings().size(), 1u);
    EXPECT_TRUE(onlyForwardSecretAead(refused));

    TlsServerSettings withPhrase;
    withPhrase.certificateFile = locked.certificate;
    withPhrase.privateKeyFile = locked.key;
    withPhrase.privateKeyPassword = "s3cret";
    EXPECT_TRUE(TlsContext::CreateServer(withPhrase, error)) << error;
    withPhrase.privateKeyPassword = "Xq7-notit";
    // Cleared before a call that should fail, so that the text checked afterwards comes from that
    // call and not from an earlier one.
    error.clear();
    EXPECT_FALSE(TlsContext::CreateServer(withPhrase, error));
    EXPECT_NE(error.find(locked.key), std::string::npos);
    EXPECT_EQ(error.find("Xq7-notit"), std::string::npos) << "the pass phrase must not show in messages";

    // Each file is valid by itself, so the failure can come only from comparing the key with the
    // certificate.
    TlsServerSettings mismatch;
    mismatch.certificateFile = plain.certificate;
    mismatch.privateKeyFile = other.key;
    error.clear();
    EXPECT_FALSE(TlsContext::CreateServer(mismatch, error));
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;

    TlsServerSettings missing;
    missing.certificateFile = folder.Path("absent.crt");
    error.clear();
    EXPECT_FALSE(TlsContext::CreateServer(missing, error));
    EXPECT_NE(error.find("absent.crt"), std::string::npos);

    TlsServerSettings badCa = settings;
    // The copy still carries the unknown cipher name of the previous case. Clearing it leaves the
    // absent CA file as the one thing wrong.
    badCa.cipherList.clear();
    badCa.caFile = folder.Path("absent-ca.pem");
    error.clear();
    EXPECT_FALSE(TlsContext::CreateServer(badCa, error));
    EXPECT_NE(error.find("absent-ca.pem"), std::string::npos);
}

// Resumption needs a session that the server remembers from the first connection. Both connections
// use the shared server_ context, and -no_ticket rules out the other way to resume, in which the
// client brings the state back itself.
TEST_F(TlsSocketTest, SessionCacheLetsATls12ClientResumeWithoutTickets) {
    EventLoop loop;
    int closes = 0;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        // Ending the session from the server lets s_client exit, because -ign_eof makes it ignore
        // its empty input.
        s.OnTlsHandshakeDone = [&s](int error) {
            EXPECT_EQ(error, 0);
            s.Send("bye\r\n");
            s.Shutdown(ShutdownHow::Send);
        };
        s.OnSessionClosed = [&](int) { ++closes; };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    std::string session = folder_->Path("session.pem");
    std::string first = folder_->Path("first.txt");
    std::string second = folder_->Path("second.txt");
    std::string base = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(acceptor.port) +
                       " -tls1_2 -no_ticket -ign_eof </dev/null ";
    std::atomic<int> finished{0};
    std::thread client([&] {
        // The two runs must follow one another, since the second reads the session file that the
        // first writes. Each is limited to 20 seconds, 40 together, which stays under the 45 of
        // RunUntil.
        Shell(base + "-sess_out '" + session + "' >'" + first + "' 2>&1");
        Shell(base + "-sess_in '" + session + "' >'" + second + "' 2>&1");
        finished = 1;
    });
    bool done = RunUntil(loop, [&] { return finished.load() == 1 && closes == 2; }, 45s);
    client.join();
    ASSERT_TRUE(done);
    EXPECT_NE(ReadFile(first).find("New, TLSv1.2"), std::string::npos) << ReadFile(first);
    EXPECT_NE(ReadFile(second).find("Reused, TLSv1.2"), std::string::npos) << ReadFile(second);
}

TEST_F(TlsSocketTest, UploadEndedByAClientThatLeavesAfterItsCloseNotifyIsOrderly) {
    EventLoop loop;
    const std::string payload = Pattern(1024 * 1024 + 1, 41);
    std::string got;
    int closeError = -1;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
        s.OnSessionClosed = [&](int error) { closeError = error; };
        EXPECT_TRUE(s.StartTlsServer(server_));
    });
    AsyncSocket client(loop);
    bool leaving = false;
    client.OnSessionConnected = [&](int) {
        EXPECT_TRUE(client.StartTlsClient(client_));
        EXPECT_TRUE(client.Send(payload));
        // Called with the payload still queued and the handshake still to come, so the ending has
        // to wait for both.
        client.Shutdown(ShutdownHow::Send);  // close_notify and FIN after the data
    };
    client.OnDataSent = [&](int) { leaving = true; };
    ASSERT_TRUE(client.Connect("127.0.0.1", acceptor.port));
    // Leaves once the server has everything (a client that closed earlier
    // would make its system reset the connection when the server's TLS 1.3
    // session tickets arrive, and a reset drops unread data on any server).
    ASSERT_TRUE(RunUntil(loop, [&] { return leaving && client.AllSent() && got.size() == payload.size(); }));
    client.Close();  // gone without waiting for the server's close_notify
    ASSERT_TRUE(RunUntil(loop, [&] { return closeError != -1; }));
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
    // The server's own close_notify may find the client gone. As the client's close_notify came
    // first, the stream was complete and the close is expected to count as orderly.
    EXPECT_EQ(closeError, 0);
}

TEST_F(TlsSocketTest, UploadWithoutTicketsSurvivesAClientThatNeverReads) {
    // The client sends, ends its TLS stream and closes at once without reading
    // anything; with no session tickets the server sends nothing that could
    // make the client's system reset the connection over unread upload data.
    EventLoop loop;
    const std::string payload = Pattern(2 * 1024 * 1024 + 1, 42);
    std::string got;
    int closeError = -1;
    Acceptor acceptor(loop, [&](AsyncSocket& s) {
        s.SetReceiveLimit(16 * 1024);  // a slow reader: most bytes wait in the system
        s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
        s.OnSessionClosed = [&](int error) { closeError = error; };
        // The second argument turns the session tickets off for this connection.
        EXPECT_TRUE(s.StartTlsServer(server_, false));
    });
    AsyncSocket client(loop);
    bool leaving = false;
    client.OnSessionConnected = [&](int) {
        EXPECT_TRUE(client.StartTlsClient(client_));
        EXPECT_TRUE(client.Send(payload));
        client.Shutdown(ShutdownHow::Send);
    };
    client.OnDataSent = [&](int) { leaving = true; };
    ASSERT_TRUE(client.Connect("127.0.0.1", acceptor.port));
    // Unlike the test above, this does not wait for got to fill up. The client closes while the
    // slow server may still have much of the 2 MiB unread, and those bytes must arrive before the
    // close is reported.
    ASSERT_TRUE(RunUntil(loop, [&] { return leaving && client.AllSent(); }));
    client.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return closeError != -1; }));
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
    // Checked after the byte comparison for a reason: an orderly close with missing data would be
    // as wrong as complete data with an error, so both have to hold.
    EXPECT_EQ(closeError, 0);
}
