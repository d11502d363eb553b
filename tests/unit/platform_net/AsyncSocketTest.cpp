/*
 * These tests drive AsyncSocket over real loopback connections. Each socket belongs to an event
 * loop, and nearly all its results arrive as handler calls while RunUntil or RunFor runs that loop
 * on the test's thread. TestServer accepts connections into sockets of the loop, Collector is a
 * client on the same loop, and BlockingClient and LateReader act as plain peers outside it. The
 * tests follow a connection from connect through queued sends, held input, pausing and the ways of
 * closing, and on to idle sockets that give up their buffers and can be handed to another owner.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/IdleSocketWatch.h"
#include "platform/net/SocketErrors.h"

using namespace tellar;
using namespace nettest;
using namespace std::chrono_literals;

namespace {

// A listener on 127.0.0.1 that adopts every connection into a socket of the
// same loop and lets the test set it up.
struct TestServer {
    // The accept handler is installed before Listen, so no connection can arrive unhandled. It
    // captures this object, which therefore has to stay at its address while the listener lives.
    explicit TestServer(EventLoop& loop, std::function<void(AsyncSocket&)> setup = nullptr)
        : loop(loop), listener(loop), setup(std::move(setup)) {
        listener.OnSessionAvailable = [this](int error) {
            EXPECT_EQ(error, 0);
            SocketHandle handle = listener.AcceptHandle();
            if (!handle.Valid()) return;
            auto socket = std::make_unique<AsyncSocket>(this->loop);
            AsyncSocket* raw = socket.get();
            // The socket is stored before setup runs, so a setup function can use clients.size() -
            // 1 as the index of the connection it is given.
            clients.push_back(std::move(socket));
            // Setup comes before Adopt, so the handlers are in place before the connection can
            // raise its first event.
            if (this->setup) this->setup(*raw);
            EXPECT_TRUE(raw->Adopt(std::move(handle)));
        };
        // Port 0 lets the system choose a free port, which is read back on the next line. Tests
        // can then run side by side without clashing.
        EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
        port = listener.LocalPort();
    }

    EventLoop& loop;
    AsyncSocket listener;
    std::function<void(AsyncSocket&)> setup;
    std::vector<std::unique_ptr<AsyncSocket>> clients;
    uint16_t port = 0;
};

// A client socket that collects everything it receives.
struct Collector {
    // The handlers capture this object, so it must not be moved. A test may replace single
    // handlers, but then the matching fields here are no longer filled.
    explicit Collector(EventLoop& loop) : socket(loop) {
        socket.OnSessionConnected = [this](int error) {
            connectError = error;
            connectDone = true;
        };
        socket.OnDataAvailable = [this](int) { received += socket.ReceiveStr(); };
        socket.OnSessionClosed = [this](int error) {
            closeError = error;
            ++closedCount;
        };
    }
    AsyncSocket socket;
    std::string received;
    bool connectDone = false;
    // Zero means success, so -1 marks an event that has not come yet.
    int connectError = -1;
    int closeError = -1;
    int closedCount = 0;
};

// A client on its own thread that connects at once but reads only when told,
// then everything until the end: sends to it cannot drain before Start.
struct LateReader {
    // A peer that has connected but does not read lets the system's buffers fill up, so a large
    // send has to stay queued in the socket under test.
    explicit LateReader(uint16_t port)
        : thread([this, port] {
              BlockingClient client(port);
              while (!start) std::this_thread::sleep_for(5ms);
              got = client.ReadUntil("");
          }) {}
    void Start() { start = true; }
    // The bytes read, once the peer has ended the connection.
    const std::string& Got() {
        // The first call waits for the thread, which makes the text complete and free of
        // concurrent access; later calls return at once. Start must have been called and the peer
        // must have ended the connection, or the wait does not finish.
        if (thread.joinable()) thread.join();
        return got;
    }
    std::atomic<bool> start{false};
    std::string got;
    // Members are initialised in the order of declaration. The thread comes last because it uses
    // the flag and the string as soon as it runs.
    std::thread thread;
};

}  // namespace

TEST(AsyncSocket, EchoesBytesAndKnowsBothEnds) {
    EventLoop loop;
    TestServer server(loop, [](AsyncSocket& s) {
        s.OnDataAvailable = [&s](int) {
            std::string got = s.ReceiveStr();
            s.Send("echo:" + got);
        };
    });
    ASSERT_NE(server.port, 0);
    Collector client(loop);
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", server.port));
    // Connect only begins the attempt. The state stays Connecting until the loop runs and delivers
    // the outcome.
    EXPECT_EQ(client.socket.State(), SocketState::Connecting);
    // The connect result and the accept are separate events in no fixed order, so both are awaited
    // before the server's socket is used.
    ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone && server.clients.size() == 1; }));
    EXPECT_EQ(client.connectError, 0);
    ASSERT_TRUE(client.socket.Send("hello"));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.received == "echo:hello"; }));

    AsyncSocket& accepted = *server.clients[0];
    EXPECT_EQ(accepted.PeerAddress(), "127.0.0.1");
    // The accepted socket's peer port is the client's own local port, so the two ends must agree
    // crosswise.
    EXPECT_EQ(accepted.PeerPort(), client.socket.LocalPort());
    EXPECT_EQ(accepted.LocalPort(), server.port);
    EXPECT_EQ(accepted.LocalAddress(), "127.0.0.1");
    EXPECT_EQ(client.socket.PeerPort(), server.port);
    EXPECT_EQ(client.socket.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(server.listener.State(), SocketState::Listening);
}

TEST(AsyncSocket, ListensOnIpv6LoopbackWhenAvailable) {
    EventLoop loop;
    AsyncSocket listener(loop);
    // IPv6 can be switched off on a machine, and then the test has nothing to check.
    if (!listener.Listen("::1", 0)) GTEST_SKIP() << "no IPv6 loopback here";
    std::unique_ptr<AsyncSocket> accepted;
    listener.OnSessionAvailable = [&](int) {
        accepted = std::make_unique<AsyncSocket>(loop);
        EXPECT_TRUE(accepted->Adopt(listener.AcceptHandle()));
    };
    Collector client(loop);
    ASSERT_TRUE(client.socket.Connect("::1", listener.LocalPort()));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone && accepted; }));
    EXPECT_EQ(client.connectError, 0);
    EXPECT_EQ(accepted->PeerAddress(), "::1");
}

// One row of the table: the chunks go out separately, and the server must cut them into the
// expected lines with the given number of limit events. The rows with a maxLine of 0 expect their
// lines uncut.
struct LineCase {
    const char* name;
    std::vector<std::string> chunks;  // sent one after another
    std::string lineEnd;
    size_t maxLine;
    std::vector<std::string> expected;
    int limitEvents;
};

class LineModeTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineModeTest, CutsLinesAsConfigured) {
    const LineCase& c = GetParam();
    EventLoop loop;
    std::vector<std::string> lines;
    int limitEvents = 0;
    bool closed = false;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.SetLineMode(true, c.lineEnd, c.maxLine);
        s.OnDataAvailable = [&s, &lines](int) {
            std::string line;
            // One line per event: the socket raises the event again.
            if (s.ReceiveLine(line)) lines.push_back(line);
        };
        s.OnLineLimitExceeded = [&](size_t held) {
            EXPECT_GE(held, c.maxLine);
            ++limitEvents;
        };
        s.OnSessionClosed = [&](int) { closed = true; };
    });
    {
        // The client lives only in this block. Its end closes the connection, which delivers an
        // unfinished last line and then the close event awaited below.
        BlockingClient client(server.port);
        ASSERT_TRUE(client.Connected());
        for (const std::string& chunk : c.chunks) {
            ASSERT_TRUE(client.SendAll(chunk));
            RunFor(loop, 30ms);  // let each chunk arrive on its own
        }
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return closed; }));
    EXPECT_EQ(lines, c.expected);
    EXPECT_EQ(limitEvents, c.limitEvents);
}

// With a limit of 10, the 16 characters 0123456789ABCDEF are cut into the first ten and the
// remaining six, with one limit event, and the following line is unharmed. A line of exactly 10
// characters raises none. With a bare LF as line end, a CR before it stays part of the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineModeTest,
    ::testing::Values(
        LineCase{"SeveralInOneChunk", {"one\r\ntwo\r\nthree\r\n"}, "\r\n", 0, {"one", "two", "three"}, 0},
        LineCase{"SplitOverChunks", {"he", "llo\r", "\nwor", "ld\r\n"}, "\r\n", 0, {"hello", "world"}, 0},
        LineCase{"EmptyLines", {"\r\n\r\nx\r\n"}, "\r\n", 0, {"", "", "x"}, 0},
        LineCase{"BareLfKeepsCr", {"a\r\nb\n"}, "\n", 0, {"a\r", "b"}, 0},
        LineCase{"PartialLastLineAtClose", {"full\r\nrest"}, "\r\n", 0, {"full", "rest"}, 0},
        LineCase{"LimitCutsLongLine", {"0123456789ABCDEF\r\nok\r\n"}, "\r\n", 10,
                 {"0123456789", "ABCDEF", "ok"}, 1},
        LineCase{"LineOfExactlyMaxIsWhole", {"0123456789\r\n"}, "\r\n", 10, {"0123456789"}, 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(AsyncSocket, DataSentComesOnceAfterTheQueueDrains) {
    EventLoop loop;
    // Eight MiB is meant to exceed what the system buffers for a peer that does not read, so part
    // of it must remain in the socket's own queue.
    const std::string payload = Pattern(8 * 1024 * 1024);
    int sentEvents = 0;
    bool allSentAtEvent = false;
    bool insideSend = false;
    bool eventInsideSend = false;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataSent = [&](int error) {
            EXPECT_EQ(error, 0);
            ++sentEvents;
            // The flag keeps a true value once set, so a single event raised from within Send is
            // caught even if later ones are correct.
            eventInsideSend = eventInsideSend || insideSend;
            allSentAtEvent = s.AllSent() && s.BufferedBytes() == 0;
        };
    });
    // The client reads only after the whole payload was queued, so the queue
    // cannot drain at once.
    LateReader reader(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    insideSend = true;
    ASSERT_TRUE(s.Send(payload));
    insideSend = false;
    EXPECT_FALSE(s.AllSent());
    EXPECT_GT(s.BufferedBytes(), 0u);
    reader.Start();
    ASSERT_TRUE(RunUntil(loop, [&] { return sentEvents > 0; }));
    // The loop runs a little longer so that a second, unwanted event would have time to arrive.
    RunFor(loop, 50ms);
    EXPECT_EQ(sentEvents, 1);
    EXPECT_TRUE(allSentAtEvent);
    EXPECT_FALSE(eventInsideSend);
    // The reader reads to the end of the stream, so the connection must be closed before Got can
    // return. The queue is already empty, so nothing is cut off.
    s.Close();
    EXPECT_EQ(reader.Got().size(), payload.size());
    EXPECT_TRUE(reader.Got() == payload);
}

// Even if the system takes the few bytes at once, the event is put off until the loop runs.
// Callers can therefore finish their own bookkeeping after Send before the handler is entered.
TEST(AsyncSocket, SmallSendStillRaisesDataSentButNeverInsideSend) {
    EventLoop loop;
    int sentEvents = 0;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnDataSent = [&](int) { ++sentEvents; }; });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    ASSERT_TRUE(server.clients[0]->Send("220 ready\r\n"));
    EXPECT_EQ(sentEvents, 0);  // not raised inside Send
    ASSERT_TRUE(RunUntil(loop, [&] { return sentEvents == 1; }));
    EXPECT_EQ(client.ReadUntil("\r\n"), "220 ready\r\n");
}

// While reading is paused, arriving bytes raise no event. They are not lost either: the same bytes
// are delivered after the resume.
TEST(AsyncSocket, PausedReadingHoldsDataUntilResumed) {
    EventLoop loop;
    std::string got;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
    });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    s.PauseReading();
    EXPECT_TRUE(s.ReadingPaused());
    ASSERT_TRUE(client.SendAll("held back"));
    // This wait gives the bytes ample time to arrive, so an empty result means they were held back
    // and not merely late.
    RunFor(loop, 200ms);
    EXPECT_EQ(got, "");
    s.ResumeReading();
    ASSERT_TRUE(RunUntil(loop, [&] { return got == "held back"; }));
}

// Pause holds back the report of a finished send but not the sending itself. The report is
// delivered after Resume, once.
TEST(AsyncSocket, PauseHoldsBackDataSentUntilResume) {
    EventLoop loop;
    int sentEvents = 0;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnDataSent = [&](int) { ++sentEvents; }; });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    s.Pause();
    ASSERT_TRUE(s.Send("block"));
    EXPECT_EQ(client.ReadUntil("block"), "block");  // the bytes still go out
    RunFor(loop, 100ms);
    EXPECT_EQ(sentEvents, 0);
    s.Resume();
    ASSERT_TRUE(RunUntil(loop, [&] { return sentEvents == 1; }));
}

TEST(AsyncSocket, HeldDataIsReannouncedWhenAHandlerTookNothing) {
    EventLoop loop;
    int calls = 0;
    std::string got;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) { ++calls; };  // takes nothing
    });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    ASSERT_TRUE(client.SendAll("abc"));
    ASSERT_TRUE(RunUntil(loop, [&] { return calls >= 1; }));
    RunFor(loop, 100ms);
    // The bytes are still held, but an event is not repeated for as long as its handler leaves
    // them; otherwise the loop would be busy without end.
    EXPECT_EQ(calls, 1);  // no spinning on bytes nobody takes
    AsyncSocket& s = *server.clients[0];
    EXPECT_EQ(s.Available(), 3u);
    s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
    // Reading was never paused here. The call serves to raise the event again for the three held
    // bytes, now with a handler that takes them.
    s.ResumeReading();
    ASSERT_TRUE(RunUntil(loop, [&] { return got == "abc"; }));
}

// After a shutdown of the sending side the connection works in one direction: queued bytes and the
// end of stream go out, and input still comes in until the peer closes.
TEST(AsyncSocket, ShutdownOfTheSendingSideKeepsReceiving) {
    EventLoop loop;
    std::string got;
    int closeError = -1;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) { got += s.ReceiveStr(); };
        s.OnSessionClosed = [&](int error) { closeError = error; };
    });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    const std::string last = Pattern(2 * 1024 * 1024, 7);
    ASSERT_TRUE(s.Send(last));
    s.Shutdown(ShutdownHow::Send);  // after the queue has gone out
    // The sending side counts as ended from the call on, although the queue is still on its way,
    // so nothing can be added behind the announced end.
    EXPECT_FALSE(s.Send("late"));
    EXPECT_EQ(s.LastError(), SocketError::kNotConnected);
    std::string read;
    // The peer must read while the loop on this thread sends. On one thread, 2 MiB could fill the
    // system's buffers and both sides would wait for each other.
    std::thread reader([&] { read = client.ReadUntil(""); });
    ASSERT_TRUE(RunUntil(loop, [&] { return s.AllSent(); }));
    reader.join();
    EXPECT_EQ(client.LastRead(), 0);  // an orderly end of stream
    EXPECT_TRUE(read == last);
    ASSERT_TRUE(client.SendAll("still heard"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got == "still heard"; }));
    client.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return closeError == 0; }));
}

TEST(AsyncSocket, ShutdownOfTheReceivingSideKeepsHeldBytesReadable) {
    EventLoop loop;
    TestServer server(loop);
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    ASSERT_TRUE(client.SendAll("xyz"));
    // No data handler is set, so the bytes simply collect in the socket until the count reaches 3.
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Available() == 3; }));
    // New input is refused from here on, but the three bytes already held can still be taken, and
    // the sending side stays open for a last answer.
    s.Shutdown(ShutdownHow::Receive);
    char buffer[1024];
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 3u);
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 0u);
    ASSERT_TRUE(s.Send("500 Command too long\r\n"));
    ASSERT_TRUE(s.Connected());
    EXPECT_EQ(client.ReadUntil("\r\n"), "500 Command too long\r\n");
}

// Close reports through the handler before it returns. Code that closes a socket must therefore
// expect its own close handler to run within the call.
TEST(AsyncSocket, CloseRaisesClosedAtOnceAndThePeerSeesTheEnd) {
    EventLoop loop;
    std::vector<int> closes;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnSessionClosed = [&](int error) { closes.push_back(error); }; });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    s.Close();
    EXPECT_EQ(closes, std::vector<int>{0});  // synchronously, once
    EXPECT_EQ(s.State(), SocketState::Closed);
    // Closing a closed socket does nothing and raises no second event.
    s.Close();
    EXPECT_EQ(closes.size(), 1u);
    EXPECT_EQ(s.PeerAddress(), "127.0.0.1");  // kept after the close
    client.ReadUntil("");
    // For the blocking client, 0 is the regular end of the stream, as opposed to -1 for a failed
    // read.
    EXPECT_EQ(client.LastRead(), 0);
}

// A handler that wants to close its own socket can ask for it without being re-entered: the close
// event comes after the handler has returned.
TEST(AsyncSocket, DelayedCloseWaitsForTheCurrentEvent) {
    EventLoop loop;
    bool closedInsideHandler = false;
    bool inHandler = false;
    bool closed = false;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) {
            s.ReceiveStr();
            inHandler = true;
            s.Send("221 Goodbye\r\n");
            s.CloseDelayed();
            inHandler = false;
        };
        s.OnSessionClosed = [&](int) {
            // The flag is true only while the data handler runs, so it records whether the close
            // was raised from inside it.
            closedInsideHandler = inHandler;
            closed = true;
        };
    });
    BlockingClient client(server.port);
    ASSERT_TRUE(client.SendAll("QUIT\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return closed; }));
    EXPECT_FALSE(closedInsideHandler);
    client.ReadUntil("");
    EXPECT_EQ(client.LastRead(), 0);
}

TEST(AsyncSocket, CloseWhenSentDeliversTheWholeQueueFirst) {
    EventLoop loop;
    const std::string payload = Pattern(4 * 1024 * 1024, 3);
    bool closed = false;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnSessionClosed = [&](int) { closed = true; }; });
    std::atomic<bool> go{false};
    std::string got;
    std::thread reader([&] {
        // The client connects at once but waits for the flag before it reads, so the payload is
        // still queued when CloseWhenSent is called.
        BlockingClient client(server.port);
        while (!go) std::this_thread::sleep_for(5ms);
        got = client.ReadUntil("");
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    ASSERT_TRUE(s.Send(payload));
    s.CloseWhenSent();
    // The request alone closes nothing while bytes are waiting; the close event follows after the
    // queue has gone out.
    EXPECT_FALSE(closed);
    go = true;
    ASSERT_TRUE(RunUntil(loop, [&] { return closed; }));
    reader.join();
    EXPECT_TRUE(got == payload);
}

// Data and end of stream may reach the server together. The handler must still see the bytes first
// and the close last, or the final words of a peer would be lost.
TEST(AsyncSocket, PeerEndDeliversHeldBytesThenClosesOrderly) {
    EventLoop loop;
    std::string got;
    std::vector<std::string> order;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) {
            got += s.ReceiveStr();
            order.push_back("data");
        };
        s.OnSessionClosed = [&](int error) {
            EXPECT_EQ(error, 0);
            order.push_back("closed");
        };
    });
    {
        BlockingClient client(server.port);
        ASSERT_TRUE(client.SendAll("last words"));
    }
    // The number of data events is not fixed, as the text may come in pieces, so only the first
    // and last entries are checked.
    ASSERT_TRUE(RunUntil(loop, [&] { return !order.empty() && order.back() == "closed"; }));
    EXPECT_EQ(got, "last words");
    EXPECT_EQ(order.front(), "data");
}

// A reset differs from an orderly end, which is reported as 0. The errors use the Windows Sockets
// numbers, where 10054 stands for a connection reset by the peer.
TEST(AsyncSocket, ResetByPeerIsReportedAs10054) {
    EventLoop loop;
    int closeError = -1;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnSessionClosed = [&](int error) { closeError = error; }; });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    client.Reset();
    ASSERT_TRUE(RunUntil(loop, [&] { return closeError != -1; }));
    EXPECT_EQ(closeError, SocketError::kConnectionReset);
}

TEST(AsyncSocket, RefusedConnectGives10061ThenClosed) {
    EventLoop loop;
    // The port was free a moment ago and nobody listens on it, so the system refuses the
    // connection.
    uint16_t port = FreeLoopbackPort();
    Collector client(loop);
    std::vector<std::string> order;
    // These handlers replace the ones installed by Collector, in order to record the sequence of
    // the two events as well.
    client.socket.OnSessionConnected = [&](int error) {
        client.connectError = error;
        order.push_back("connected");
    };
    client.socket.OnSessionClosed = [&](int error) {
        client.closeError = error;
        order.push_back("closed");
    };
    // The start succeeds even though the connection will be refused. The refusal arrives later,
    // first as the connect result and then as a close with the same error.
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", port));
    ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 2; }));
    EXPECT_EQ(client.connectError, SocketError::kConnectionRefused);
    EXPECT_EQ(client.closeError, SocketError::kConnectionRefused);
    EXPECT_EQ(order, (std::vector<std::string>{"connected", "closed"}));
    EXPECT_EQ(client.socket.State(), SocketState::Closed);
    EXPECT_EQ(SocketErrorText(client.connectError), "Connection refused");
}

TEST(AsyncSocket, ConnectsFromAChosenLocalAddressAndPort) {
    EventLoop loop;
    TestServer server(loop);
    uint16_t localPort = FreeLoopbackPort();
    Collector client(loop);
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", server.port, "127.0.0.1", localPort));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone && !server.clients.empty(); }));
    EXPECT_EQ(client.connectError, 0);
    EXPECT_EQ(client.socket.LocalPort(), localPort);
    // The accept handler has created the socket by now, but its state is awaited separately before
    // the peer port is read.
    ASSERT_TRUE(RunUntil(loop, [&] { return server.clients[0]->Connected(); }));
    EXPECT_EQ(server.clients[0]->PeerPort(), localPort);
}

// Errors known before any traffic, such as an occupied port or an unusable address, make the call
// return false at once, with the reason in LastError and no wait for an event.
TEST(AsyncSocket, BindFailuresAreReportedAtOnce) {
    EventLoop loop;
    AsyncSocket first(loop);
    ASSERT_TRUE(first.Listen("127.0.0.1", 0));
    AsyncSocket second(loop);
    EXPECT_FALSE(second.Listen("127.0.0.1", first.LocalPort()));
    EXPECT_EQ(second.LastError(), SocketError::kAddressInUse);
    EXPECT_FALSE(second.Listen("not an address", 0));
    EXPECT_EQ(second.LastError(), SocketError::kAddressNotAvailable);
    AsyncSocket client(loop);
    // The last two arguments ask for a local port that the first listener occupies, so binding
    // fails before the connect is tried and the socket stays Closed.
    EXPECT_FALSE(client.Connect("127.0.0.1", first.LocalPort(), "127.0.0.1", first.LocalPort()));
    EXPECT_EQ(client.LastError(), SocketError::kAddressInUse);
    EXPECT_EQ(client.State(), SocketState::Closed);
}

TEST(AsyncSocket, SocketIsReusableAfterClose) {
    EventLoop loop;
    TestServer server(loop, [](AsyncSocket& s) {
        s.OnDataAvailable = [&s](int) { s.Send(s.ReceiveStr()); };
    });
    Collector client(loop);
    for (int round = 0; round < 3; ++round) {
        // The results of the previous round must be cleared, or the waits below would be satisfied
        // before the new connection does anything.
        client.received.clear();
        client.connectDone = false;
        ASSERT_TRUE(client.socket.Connect("127.0.0.1", server.port));
        ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone; }));
        ASSERT_TRUE(client.socket.Send("round"));
        ASSERT_TRUE(RunUntil(loop, [&] { return client.received == "round"; }));
        client.socket.Close();
    }
    // One close event for each round: reusing the socket neither repeats nor swallows any.
    EXPECT_EQ(client.closedCount, 3);
}

// One loop accepts and another serves. The raw handle is what crosses the thread border; the
// socket object is created, used and destroyed on the worker's thread.
TEST(AsyncSocket, AcceptedConnectionMovesToAnotherThreadsLoop) {
    EventLoop acceptLoop;
    EventLoop worker;
    worker.Start("worker");
    // The flags are atomic because handlers and the test's thread may touch them from different
    // threads.
    std::atomic<bool> handed{false};
    std::atomic<bool> echoedOnWorker{false};
    std::unique_ptr<AsyncSocket> served;  // lives on the worker loop
    AsyncSocket listener(acceptLoop);
    listener.OnSessionAvailable = [&](int) {
        // The closure runs later on the other thread, so the handle is kept alive by shared
        // ownership after this handler has returned.
        auto handle = std::make_shared<SocketHandle>(listener.AcceptHandle());
        ASSERT_TRUE(handle->Valid());
        ASSERT_TRUE(worker.Post([&, handle] {
            served = std::make_unique<AsyncSocket>(worker);
            served->OnDataAvailable = [&](int) {
                echoedOnWorker = worker.IsCurrent();
                served->Send("worker:" + served->ReceiveStr());
            };
            EXPECT_TRUE(served->Adopt(std::move(*handle)));
        }));
        handed = true;
    };
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    Collector client(acceptLoop);
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", listener.LocalPort()));
    ASSERT_TRUE(RunUntil(acceptLoop, [&] { return client.connectDone && handed; }));
    ASSERT_TRUE(client.socket.Send("ping"));
    ASSERT_TRUE(RunUntil(acceptLoop, [&] { return client.received == "worker:ping"; }));
    EXPECT_TRUE(echoedOnWorker);
    // The socket belongs to the worker loop, so it is destroyed there, and before that loop is
    // ended.
    worker.RunAndWait([&] { served.reset(); });
    worker.QuitAndJoin();
}

TEST(AsyncSocket, DetachedConnectionContinuesOnAnotherSocket) {
    EventLoop loop;
    TestServer server(loop);
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& first = *server.clients[0];
    bool firstClosed = false;
    first.OnSessionClosed = [&](int) { firstClosed = true; };
    // Detach gives up the connection without ending it. The old socket becomes Closed, but raises
    // no close event, and whoever holds the handle owns the connection.
    SocketHandle handle = first.Detach();
    ASSERT_TRUE(handle.Valid());
    EXPECT_EQ(first.State(), SocketState::Closed);
    AsyncSocket second(loop);
    std::string got;
    second.OnDataAvailable = [&](int) { got += second.ReceiveStr(); };
    ASSERT_TRUE(second.Adopt(std::move(handle)));
    ASSERT_TRUE(client.SendAll("moved"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got == "moved"; }));
    EXPECT_FALSE(firstClosed);
}

TEST(AsyncSocket, HandlerMayDestroyItsSocket) {
    EventLoop loop;
    TestServer server(loop);
    bool destroyed = false;
    // The setup refers to the server itself, so it is assigned after construction. No connection
    // can be missed, because the loop has not run yet.
    server.setup = [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) {
            s.ReceiveStr();
            server.clients.clear();  // destroys s inside its own event
            destroyed = true;
        };
    };
    BlockingClient client(server.port);
    ASSERT_TRUE(client.SendAll("bye"));
    ASSERT_TRUE(RunUntil(loop, [&] { return destroyed; }));
    // The loop runs on after the socket is gone, so any event still pending for it would show
    // itself here.
    RunFor(loop, 50ms);
    // Destroying the socket also closes the connection, which the client sees as a regular end.
    client.ReadUntil("");
    EXPECT_EQ(client.LastRead(), 0);
}

// A connection offered to a handler that does not accept it would stay ready on the listener and
// be offered again without end. The socket closes it instead, so one client gives one offer.
TEST(AsyncSocket, UnclaimedConnectionsAreClosedNotLeftSpinning) {
    EventLoop loop;
    AsyncSocket listener(loop);
    int offers = 0;
    listener.OnSessionAvailable = [&](int) { ++offers; };  // never accepts
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    BlockingClient client(listener.LocalPort());
    ASSERT_TRUE(RunUntil(loop, [&] { return offers >= 1; }));
    RunFor(loop, 100ms);
    EXPECT_EQ(offers, 1);
    client.ReadUntil("");
    EXPECT_EQ(client.LastRead(), 0);
}

TEST(AsyncSocket, BigPlainTransferBothWaysIsIntact) {
    EventLoop loop;
    const std::string up = Pattern(6 * 1024 * 1024, 11);
    const std::string down = Pattern(6 * 1024 * 1024, 12);
    std::string serverGot;
    TestServer server(loop, [&](AsyncSocket& s) {
        s.OnDataAvailable = [&](int) {
            // With 4000 bytes per read the inner loop has to empty the socket in many steps, and
            // the pieces must still join without a gap.
            char buffer[4000];  // small reads: many events
            size_t n;
            while ((n = s.Receive(buffer, sizeof buffer)) > 0) serverGot.append(buffer, n);
        };
    });
    Collector client(loop);
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", server.port));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone && !server.clients.empty(); }));
    // Both directions are filled before the loop runs, so neither side may wait for its own
    // sending to finish before it reads.
    ASSERT_TRUE(client.socket.Send(up));
    ASSERT_TRUE(server.clients[0]->Send(down));
    ASSERT_TRUE(RunUntil(loop, [&] { return serverGot.size() >= up.size() && client.received.size() >= down.size(); },
                         60s));
    EXPECT_TRUE(serverGot == up);
    EXPECT_TRUE(client.received == down);
}

// Bytes that no handler takes must not hold up the end of the connection, or the socket would stay
// open for good after its peer has gone.
TEST(AsyncSocket, PeerEndClosesEvenWithoutADataHandler) {
    EventLoop loop;
    int closeError = -1;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnSessionClosed = [&](int error) { closeError = error; }; });
    {
        BlockingClient client(server.port);
        ASSERT_TRUE(client.SendAll("unexpected bytes on a download connection"));
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return closeError != -1; }));
    EXPECT_EQ(closeError, 0);
}

// With a limit, the socket stops reading once that many bytes are held, and the rest waits in the
// system and finally at the sender. Taking bytes has to start the reading again.
TEST(AsyncSocket, ReceiveLimitHoldsBackInputUntilItIsTaken) {
    EventLoop loop;
    TestServer server(loop, [](AsyncSocket& s) { s.SetReceiveLimit(1000); });
    const std::string payload = Pattern(10000, 5);
    BlockingClient client(server.port);
    ASSERT_TRUE(client.SendAll(payload));
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Available() == 1000; }));
    RunFor(loop, 50ms);
    AsyncSocket& s = *server.clients[0];
    EXPECT_EQ(s.Available(), 1000u);  // never past the limit
    // Taken from outside any event of the socket: reading must go on.
    std::string got;
    // The condition itself takes the bytes, each time the loop asks whether it is done. With 1000
    // bytes held and a buffer of 700, a first call takes 700 and leaves 300.
    ASSERT_TRUE(RunUntil(loop, [&] {
        char buffer[700];
        // Only held bytes are taken, so the progress is the socket's own reading.
        if (s.Available() > 0) got.append(buffer, s.Receive(buffer, std::min(sizeof buffer, s.Available())));
        return got.size() >= payload.size();
    }));
    EXPECT_TRUE(got == payload);
}

// Abort drops the connection at once, without regard to queued bytes. The local close event still
// reports 0, as the end was asked for here, while the peer sees a failed read.
TEST(AsyncSocket, AbortResetsTheConnection) {
    EventLoop loop;
    std::vector<int> closes;
    TestServer server(loop, [&](AsyncSocket& s) { s.OnSessionClosed = [&](int error) { closes.push_back(error); }; });
    BlockingClient client(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
    AsyncSocket& s = *server.clients[0];
    ASSERT_TRUE(s.Send(Pattern(64 * 1024)));
    s.Abort();
    EXPECT_EQ(closes, std::vector<int>{0});
    client.ReadUntil("");
    EXPECT_EQ(client.LastRead(), -1);  // reset, not an orderly end
}

TEST(AsyncSocket, ConnectTimeOutGives10060) {
    // A listener with a full accept queue drops further connection attempts,
    // so a connect to it can only time out.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue of waiting connections as short as the system permits.
    // Nothing ever accepts here, so few clients suffice to fill it.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<BlockingClient>> fillers;
    for (int i = 0; i < 2; ++i) fillers.push_back(std::make_unique<BlockingClient>(port, 1));
    EventLoop loop;
    Collector client(loop);
    // The system's own limit for a connect can run to minutes; this one keeps the test short.
    client.socket.SetConnectTimeout(300ms);
    ASSERT_TRUE(client.socket.Connect("127.0.0.1", port));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.connectDone; }));
    ::close(fd);
    // How many connections fit beyond the backlog differs between systems. If this one got
    // through, no time-out could occur and there is nothing to check.
    if (client.connectError == 0) GTEST_SKIP() << "this system accepted beyond the backlog";
    EXPECT_EQ(client.connectError, SocketError::kTimedOut);
    // As with a refused connect, the error is given both as the connect result and as the reason
    // of the close.
    EXPECT_EQ(client.closeError, SocketError::kTimedOut);
    EXPECT_EQ(client.socket.State(), SocketState::Closed);
}

// Giving the room of empty buffers back never loses a byte: bytes held but
// not taken, a send queue the peer has not read yet, and bytes arriving or
// sent after the release all come through whole and in order.
TEST(AsyncSocket, ReleasingIdleRoomKeepsHeldQueuedAndLaterBytes) {
    EventLoop loop;
    const std::string down = Pattern(4 * 1024 * 1024, 21);
    TestServer server(loop, [](AsyncSocket& s) { s.OnDataAvailable = [](int) {}; });  // takes nothing itself
    std::atomic<bool> startReading{false};
    std::string got;
    std::unique_ptr<BlockingClient> client = std::make_unique<BlockingClient>(server.port);
    // The first request is 19 bytes long, "GET /a HTTP/1.1" plus two line ends, and "GET /b" adds
    // 6, which gives the 25 awaited below.
    ASSERT_TRUE(client->SendAll("GET /a HTTP/1.1\r\n\r\nGET /b"));
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Available() == 25; }));
    AsyncSocket& s = *server.clients[0];
    s.Consume(19);  // the first request taken, part of the next held
    s.ReleaseIdleRoom();
    EXPECT_EQ(s.Held(), "GET /b");
    // A queue the peer does not read yet: the release leaves it alone.
    ASSERT_TRUE(s.Send(down));
    EXPECT_FALSE(s.AllSent());
    s.ReleaseIdleRoom();
    std::thread reader([&] {
        while (!startReading) std::this_thread::sleep_for(5ms);
        got = client->ReadUntil("tail");
    });
    startReading = true;
    ASSERT_TRUE(RunUntil(loop, [&] {
        // The condition is checked repeatedly while the loop sends, so the release is tried at
        // many fill levels of the queue.
        s.ReleaseIdleRoom();  // again and again while the queue drains
        return s.AllSent();
    }));
    s.ReleaseIdleRoom();
    ASSERT_TRUE(s.Send("tail"));
    reader.join();
    // The four extra bytes are "tail", sent after the last release and expected behind the
    // complete payload.
    EXPECT_EQ(got.size(), down.size() + 4);
    EXPECT_TRUE(got == down + "tail");
    // Input after a release lands behind the bytes still held.
    ASSERT_TRUE(client->SendAll(" HTTP/1.1\r\n\r\n"));
    // The six bytes "GET /b" were still held, and 13 more complete the second request, so 19 are
    // available.
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Available() == 19; }));
    EXPECT_EQ(s.Held(), "GET /b HTTP/1.1\r\n\r\n");
    s.Consume(19);
    s.ReleaseIdleRoom();
    EXPECT_EQ(s.Available(), 0u);
    ASSERT_TRUE(client->SendAll("next"));
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Available() == 4; }));
    EXPECT_EQ(s.Held(), "next");
}

// Sockets that gave their room back wait in their loop's idle watch: bytes
// coming in two parts, an end of the peer, and a wake-up of several at once in
// which one handler destroys another socket still waiting in the same batch.
TEST(AsyncSocket, IdleSocketsWakeForInputAndEndsAndMayDestroyEachOther) {
    EventLoop loop;
    std::vector<std::string> got(4);
    int closed = 0;
    TestServer server(loop);
    server.setup = [&](AsyncSocket& s) {
        // The socket has just been appended to the list, so this is its position. It is captured
        // by value, because the list changes later.
        const size_t index = server.clients.size() - 1;
        s.OnSessionClosed = [&](int error) {
            EXPECT_EQ(error, 0);
            ++closed;
        };
        s.OnDataAvailable = [&, index](int) {
            got[index] += s.ReceiveStr();
            // The first one's input destroys the others: those woken with it
            // are struck from the batch.
            if (index == 0 && got[0] == "wake") server.clients.resize(1);
            else s.ReleaseIdleRoom();
        };
    };
    std::vector<std::unique_ptr<BlockingClient>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<BlockingClient>(server.port));
    ASSERT_TRUE(RunUntil(loop, [&] { return server.clients.size() == 4; }));
    // Lets pending events finish, asks every socket to give up its room, and runs the loop again,
    // since the change to the watch completes there. The count then proves that each remaining
    // socket is waiting in it.
    auto idleAll = [&] {
        RunFor(loop, 20ms);
        for (auto& socket : server.clients) socket->ReleaseIdleRoom();
        RunFor(loop, 20ms);  // the cancelled receives hand over to the watch
        EXPECT_EQ(loop.IdleSockets().Count(), server.clients.size());
    };
    idleAll();
    // Input in two parts, each arriving while the socket waits idle.
    ASSERT_TRUE(clients[1]->SendAll("GET /a HT"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got[1] == "GET /a HT"; }));
    idleAll();
    ASSERT_TRUE(clients[1]->SendAll("TP/1.1\r\n\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got[1] == "GET /a HTTP/1.1\r\n\r\n"; }));
    idleAll();
    // The peer ends while the socket waits idle: it closes orderly.
    clients[3].reset();
    ASSERT_TRUE(RunUntil(loop, [&] { return closed == 1; }));
    // Of the four sockets the closed one has left the watch by itself, although its object is
    // still in the list.
    EXPECT_EQ(loop.IdleSockets().Count(), 3u);
    // All woken at once; the first destroys the other two.
    ASSERT_TRUE(clients[1]->SendAll("x"));
    // The loop does not run between these three sends, so the sockets become ready together and
    // can be reported in one batch.
    ASSERT_TRUE(clients[2]->SendAll("y"));
    ASSERT_TRUE(clients[0]->SendAll("wake"));
    ASSERT_TRUE(RunUntil(loop, [&] { return server.clients.size() == 1; }));
    RunFor(loop, 50ms);
    // The other sockets are destroyed, and the first handled its input without releasing its room
    // again, so nobody is left in the watch.
    EXPECT_EQ(loop.IdleSockets().Count(), 0u);
    // The survivor goes on reading.
    server.clients[0]->ReleaseIdleRoom();
    RunFor(loop, 20ms);
    ASSERT_TRUE(clients[0]->SendAll("!"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got[0] == "wake!"; }));
}

// A header and a body offered together arrive whole and in order, whether the
// system takes them at once, takes part of them (a reader that waits) or
// something was queued before them; a data-sent event follows each time.
TEST(AsyncSocket, PairedSendKeepsOrderWhateverTheSystemTakes) {
    // The three rows differ in body size and in whether something is queued first, which leads the
    // same call through its different ways of sending.
    struct Case {
        const char* what;
        size_t bodySize;
        bool queuedBefore;
    };
    const Case cases[] = {
        {"small pair taken at once", 4096, false},
        {"big pair taken in part", 8 * 1024 * 1024, false},
        {"pair behind queued bytes", 4096, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLoop loop;
        int sentEvents = 0;
        TestServer server(loop, [&](AsyncSocket& s) { s.OnDataSent = [&](int) { ++sentEvents; }; });
        const std::string before = c.queuedBefore ? Pattern(8 * 1024 * 1024, 3) : std::string();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.bodySize) + "\r\n\r\n";
        const std::string body = Pattern(c.bodySize, 7);
        const std::string expected = before + head + body;
        LateReader reader(server.port);
        ASSERT_TRUE(RunUntil(loop, [&] { return !server.clients.empty() && server.clients[0]->Connected(); }));
        AsyncSocket& s = *server.clients[0];
        if (c.queuedBefore) {
            ASSERT_TRUE(s.Send(before));
        }
        {
            // The views live only for the call.
            std::string headCopy = head, bodyCopy = body;
            ASSERT_TRUE(s.SendPair(headCopy, bodyCopy));
            // The caller's strings are overwritten at once. If the socket had kept references to
            // them instead of its own copy of what remained, the peer would receive these letters.
            headCopy.assign(headCopy.size(), 'x');
            bodyCopy.assign(bodyCopy.size(), 'x');
        }
        EXPECT_EQ(sentEvents, 0);  // never inside the call
        reader.Start();
        // An event alone may belong to the bytes queued earlier, so the queue must be empty as
        // well.
        ASSERT_TRUE(RunUntil(loop, [&] { return sentEvents > 0 && s.AllSent(); }, 30s));
        s.CloseWhenSent();
        // The close has to be carried out by the loop before Got is called, because Got blocks
        // this thread until the reader sees the end.
        RunFor(loop, 20ms);
        EXPECT_EQ(reader.Got().size(), expected.size());
        EXPECT_TRUE(reader.Got() == expected);
    }
}

// An idle plain socket keeps only its descriptor (parked): input wakes it
// with nothing lost, also bytes that come in parts and right after the
// park; a send, a Detach and a close of a parked socket work as on any
// other, and a peer that ends or resets while it is parked ends it once.
TEST(AsyncSocket, ParkedIdleSocketsComeBackWholeForEveryUse) {
    EventLoop loop;
    std::vector<std::string> got(6);
    // Each entry starts at -1, so 0 can be told apart as an orderly end and any other value as an
    // error.
    std::vector<int> closedWith(6, -1);
    TestServer server(loop);
    server.setup = [&](AsyncSocket& s) {
        const size_t index = server.clients.size() - 1;
        s.SetNoDelay(true);
        s.OnSessionClosed = [&, index](int error) { closedWith[index] = error; };
        s.OnDataAvailable = [&, index, socket = &s](int) { got[index] += socket->ReceiveStr(); };
    };
    std::vector<std::unique_ptr<BlockingClient>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<BlockingClient>(server.port));
    ASSERT_TRUE(RunUntil(loop, [&] { return server.clients.size() == 6; }));
    // Parking is not finished when ReleaseIdleRoom returns; the loop has to run first. The
    // two-second bound turns a socket that never parks into a failure.
    auto park = [&](AsyncSocket& s) {
        s.ReleaseIdleRoom();
        return RunUntil(loop, [&] { return s.Parked(); }, 2s);
    };
    for (auto& s : server.clients) ASSERT_TRUE(park(*s));
    EXPECT_EQ(loop.IdleSockets().Count(), 6u);
    EXPECT_GE(server.clients[0]->NativeHandle(), 0);
    // The usual questions about a parked socket must still be answered: nothing held, nothing
    // queued, and the same peer as before.
    EXPECT_EQ(server.clients[0]->Available(), 0u);
    EXPECT_TRUE(server.clients[0]->AllSent());
    EXPECT_EQ(server.clients[0]->PeerPort(), clients[0]->LocalPort());

    // Input in parts, each after a park; an answer goes out as before.
    ASSERT_TRUE(clients[0]->SendAll("GET /a HT"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got[0] == "GET /a HT"; }));
    // Input brings the socket out of the parked state, and it stays out until its room is released
    // again.
    EXPECT_FALSE(server.clients[0]->Parked());
    ASSERT_TRUE(park(*server.clients[0]));
    ASSERT_TRUE(clients[0]->SendAll("TP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return got[0] == "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"; }));
    ASSERT_TRUE(server.clients[0]->Send("answer"));
    EXPECT_EQ(clients[0]->ReadUntil("answer"), "answer");
    ASSERT_TRUE(park(*server.clients[0]));

    // A send of a parked socket (nothing came) goes out at once.
    ASSERT_TRUE(server.clients[1]->Send("pushed"));
    EXPECT_EQ(clients[1]->ReadUntil("pushed"), "pushed");
    ASSERT_TRUE(park(*server.clients[1]));

    // The peer ends, and another resets, while parked: each ends once.
    clients[2]->Close();
    clients[3]->Reset();
    ASSERT_TRUE(RunUntil(loop, [&] { return closedWith[2] == 0 && closedWith[3] != -1; }));
    EXPECT_NE(closedWith[3], 0);
    // Sockets 2 and 3 have ended and left the watch. Sockets 0 and 1 were parked again, and 4 and
    // 5 have not been touched since the start.
    EXPECT_EQ(loop.IdleSockets().Count(), 2u + 2u);

    // A parked socket is detached and adopted by another, which reads on.
    SocketHandle handle = server.clients[4]->Detach();
    ASSERT_TRUE(handle.Valid());
    EXPECT_EQ(server.clients[4]->State(), SocketState::Closed);
    AsyncSocket adopted(loop);
    std::string adoptedGot;
    adopted.OnDataAvailable = [&](int) { adoptedGot += adopted.ReceiveStr(); };
    ASSERT_TRUE(adopted.Adopt(std::move(handle)));
    ASSERT_TRUE(clients[4]->SendAll("moved"));
    ASSERT_TRUE(RunUntil(loop, [&] { return adoptedGot == "moved"; }));

    // Closing a parked socket ends it orderly; destroying one just closes it.
    server.clients[5]->Close();
    // The close event has already come when Close returns, as for a socket that is not parked.
    EXPECT_EQ(closedWith[5], 0);
    EXPECT_EQ(clients[5]->ReadUntil(""), "");
    EXPECT_EQ(clients[5]->LastRead(), 0);
    server.clients[1].reset();
    EXPECT_EQ(clients[1]->ReadUntil(""), "");
    // Only socket 0 is left: 1 was destroyed, 2 and 3 ended, 4 was detached and 5 closed. The
    // adopting socket is in use and not idle.
    EXPECT_EQ(loop.IdleSockets().Count(), 1u);
    // The one left still serves after all this.
    ASSERT_TRUE(clients[0]->SendAll("again"));
    // The string still holds the earlier requests, so only its end is compared.
    ASSERT_TRUE(RunUntil(loop, [&] { return got[0].ends_with("again"); }));
}

// What a parked socket's descriptor is handed to: it counts the watch's
// reports, and takes the descriptor out of the watch on the first.
struct HandedWaiter : IdleWaiter {
    EventLoop& loop;
    int fd = -1;
    int reports = 0;
    explicit HandedWaiter(EventLoop& l) : loop(l) {}
    void IdleReady() override {
        ++reports;
        // The descriptor and the waiter together name the entry to remove, so fd must be set
        // before the loop can report to this object.
        loop.IdleSockets().Remove(fd, this);
    }
};

// A parked socket can pass its descriptor to another waiter without leaving the watch, so input
// that arrives during the handover is still reported. The test then lets a new socket take the
// connection over.
TEST(AsyncSocket, AParkedSocketHandsItsDescriptorOnStillWatched) {
    EventLoop loop;
    int closedEvents = 0;
    std::string got;
    TestServer server(loop);
    server.setup = [&](AsyncSocket& s) {
        s.OnSessionClosed = [&](int) { ++closedEvents; };
        s.OnDataAvailable = [&, socket = &s](int) { got += socket->ReceiveStr(); };
    };
    BlockingClient client(server.port);
    BlockingClient busyClient(server.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return server.clients.size() == 2; }));
    AsyncSocket& socket = *server.clients[0];
    int parkedEvents = 0;
    socket.OnParked = [&] { ++parkedEvents; };
    HandedWaiter waiter(loop);
    // Not parked yet: nothing is handed.
    EXPECT_FALSE(socket.ParkedHandle(&waiter).Valid());
    // The second connection is never released, so it shows that the refusal depends on being
    // parked and not on the waiter.
    EXPECT_FALSE(server.clients[1]->ParkedHandle(&waiter).Valid());
    socket.ReleaseIdleRoom();
    ASSERT_TRUE(RunUntil(loop, [&] { return socket.Parked(); }, 2s));
    // The handler tells the owner that the descriptor can now be taken; it is raised once for one
    // parking.
    EXPECT_EQ(parkedEvents, 1);
    SocketHandle handle = socket.ParkedHandle(&waiter);
    ASSERT_TRUE(handle.Valid());
    // The loop has not run since the handover, so the waiter learns its descriptor before the
    // first report can reach it.
    waiter.fd = handle.Get();
    EXPECT_EQ(socket.State(), SocketState::Closed);
    // The descriptor has already been given away, so a second request gets an invalid handle
    // instead of a second owner.
    EXPECT_FALSE(socket.ParkedHandle(&waiter).Valid());
    // The input goes to the waiter, once; the socket it left raises nothing.
    ASSERT_TRUE(client.SendAll("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(RunUntil(loop, [&] { return waiter.reports == 1; }));
    // The extra time would reveal a repeated report to the waiter or a stray event from the socket
    // that gave the descriptor up.
    RunFor(loop, 100ms);
    EXPECT_EQ(waiter.reports, 1);
    EXPECT_EQ(closedEvents, 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(loop.IdleSockets().Count(), 0u);
    // Destroying the socket it left does not close the descriptor: another
    // socket adopts it and reads the input that waited.
    server.clients[0].reset();
    AsyncSocket adopted(loop);
    std::string adoptedGot;
    adopted.OnDataAvailable = [&](int) { adoptedGot += adopted.ReceiveStr(); };
    ASSERT_TRUE(adopted.Adopt(std::move(handle)));
    // The waiter only counted the report and left the bytes unread in the system, so the adopting
    // socket receives the whole request although it was sent before the adoption.
    ASSERT_TRUE(RunUntil(loop, [&] { return adoptedGot == "GET / HTTP/1.1\r\n\r\n"; }));
    ASSERT_TRUE(adopted.Send("answer"));
    EXPECT_EQ(client.ReadUntil("answer"), "answer");
}
