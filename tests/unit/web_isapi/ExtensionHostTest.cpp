// The extension host with the test extension, run on a real connection over
// loopback: what the module's callbacks send, and how each of its answers
// ends the request.
#include "engine/web/server/DXISAPI.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>
#include <sstream>

#include "TempFolder.h"
#include "engine/web/http/WSocketMTServer.h"
#include "engine/web/http/WebConnection.h"
#include "engine/web/server/DXDLLManager.h"
#include "engine/web/server/WebPathMapper.h"
#include "platform/EventLoop.h"

using namespace tellar;

namespace {

const std::string kExtension = TELLAR_TEST_EXTENSION;

// Reads until the peer closes, an error comes up or the receive timeout runs out. The server side
// must therefore have closed its socket, or be about to, or the call sits out the whole timeout.
std::string ReadAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Gives an empty string when the file cannot be opened.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One connection over loopback: the request runs on its loop, then the
// connection closes and the test reads what the client got.
class Connection {
public:
    // The listener has to be up before the client connects, because port 0 lets the system pick
    // the port and LocalPort tells which one it was.
    Connection() {
        loop_.Start("test-isapi");
        // connect can return before the loop has accepted the socket. The promise holds the
        // constructor back until connection_ is set, as the other methods dereference it without a
        // check.
        std::promise<void> attached;
        loop_.RunAndWait([&] {
            server_ = std::make_unique<TWSocketMTServer>(loop_);
            server_->OnCreateClient = [&](TCustomWSocketMTServer& s, SocketHandle& h) {
                // Listener and connection share one loop, so the socket is handed over right here
                // and needs no posting to another thread.
                connection_ = std::make_unique<TWebConnection>(s, loop_);
                s.AfterClientCreated(*connection_, 0, std::move(h));
                attached.set_value();
            };
            ASSERT_TRUE(server_->Listen("127.0.0.1", 0, 4));
        });
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Bounds each recv to 20 seconds, so that a connection left open makes a test fail instead
        // of hang.
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_->LocalPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        attached.get_future().wait();
    }
    // The connection was built on the server and goes first. Both are destroyed on the loop they
    // work on, so this has to come before the loop is joined.
    ~Connection() {
        loop_.RunAndWait([&] {
            connection_.reset();
            server_.reset();
        });
        loop_.QuitAndJoin();
        ::close(fd_);
    }

    struct Outcome {
        bool ok = false;
        std::string result;  // the host's result text
        std::string sent;    // what the client received
    };

    // Runs the request on the connection's loop and blocks it until Execute returns; the client
    // starts to read only afterwards. The socket is closed at the end, so each Connection serves a
    // single run. bodyLength is passed apart from body, which lets a test announce more bytes than
    // it hands over.
    Outcome Run(TDXISAPI& host, const std::string& dll, const std::string& query,
                const std::string& pathInfo = "/isapi/TellarTestExtension.so", const std::string& body = "",
                uint32_t bodyLength = 0) {
        Outcome outcome;
        loop_.RunAndWait([&] {
            outcome.ok = host.Execute(*connection_, dll, "GET", query, pathInfo, dll, "text/plain", body, bodyLength,
                                      outcome.result);
            // Ends the client's stream; without it ReadAll would wait for its timeout.
            connection_->Socket().Close();
        });
        outcome.sent = ReadAll(fd_);
        return outcome;
    }

    // The same request through the host's own threads: the client reads
    // while the module writes, and the connection closes when the run's
    // answer has come back to its loop.
    struct Away : Outcome {
        bool doneOnLoop = false;
        bool loopFreeMeanwhile = false;  // a task of the loop ran before the answer
    };
    // Starts the run on the loop and returns to the test thread at once, which then reads while
    // the module is still writing. The callback captures locals by reference, so this method must
    // not return before the callback has run.
    Away RunAway(TDXISAPI& host, const std::string& query) {
        Away outcome;
        std::promise<void> answered;
        // A plain bool is enough: the start, the callback and the check below are all meant to run
        // on the loop, and doneOnLoop records whether the callback did.
        bool doneYet = false;
        loop_.RunAndWait([&] {
            const bool started = host.Run(*connection_, kExtension, "GET", query, "/isapi/TellarTestExtension.so",
                                          kExtension, "text/plain", "", 0, [&](bool ok, const std::string& result) {
                                              outcome.ok = ok;
                                              outcome.result = result;
                                              outcome.doneOnLoop = loop_.IsCurrent();
                                              doneYet = true;
                                              // Closing comes after the outcome is filled in and
                                              // lets ReadAll on the test thread finish.
                                              connection_->Socket().Close();
                                              answered.set_value();
                                          });
            EXPECT_TRUE(started);
        });
        // This task is queued behind the one that started the run. Finding doneYet still false
        // means the loop reached it while the module had not answered yet.
        loop_.RunAndWait([&] { outcome.loopFreeMeanwhile = !doneYet; });
        outcome.sent = ReadAll(fd_);
        // ReadAll can return as soon as the socket closes, a moment before the callback ends. The
        // wait makes the callback's writes to outcome visible here and keeps the captured locals
        // alive until then.
        answered.get_future().wait();
        return outcome;
    }
    // Ends the connection on its loop (as a client's reset would).
    void Drop() {
        // Afterwards connection_ is null, so neither Run, RunAway nor OnLoop may be called any
        // more; the destructor's reset of a null pointer does nothing.
        loop_.RunAndWait([&] {
            connection_->Socket().Abort();
            connection_.reset();
        });
    }
    int Client() const { return fd_; }
    // Returns only when the task has finished, so the task may capture the caller's locals by
    // reference.
    void OnLoop(const std::function<void(TWebConnection&)>& task) {
        loop_.RunAndWait([&] { task(*connection_); });
    }

private:
    EventLoop loop_;
    std::unique_ptr<TWSocketMTServer> server_;
    std::unique_ptr<TWebConnection> connection_;
    int fd_ = -1;
};

class ExtensionHost : public ::testing::Test {
protected:
    // Gives the host the three callbacks a web server would supply: variables, header builder and
    // path mapping. Tests that need a host without them make their own.
    void SetUp() override {
        ::mkdir(site_.Path("sub").c_str(), 0755);
        std::ofstream(site_.Path("sub/file.txt")) << "x";
        host_ = std::make_unique<TDXISAPI>();
        // A name it does not know leaves value as it was, which the module sees as an empty value
        // of size 0.
        host_->SetGetVariable([](TWebConnection&, const std::string& name, std::string& value) {
            if (name == "REQUEST_METHOD") value = "GET";
            if (name == "REMOTE_ADDR") value = "127.0.0.1";
        });
        // The header ends after its last line without the blank line, so the module's own header
        // lines can follow. The status line carries the code alone, which tells it apart from a
        // status text of the module such as "200 OK".
        host_->SetNeedHeader([](TWebConnection&, int code, std::string& header) {
            header = "HTTP/1.1 " + std::to_string(code) + "\r\nConnection: Close\r\nServer: test\r\n";
        });
        // Captured by copy, because the callback outlives this local.
        const std::string home = site_.Folder();
        host_->SetMapUrlToPath([home](TWebConnection&, const std::string& url, std::string& path) {
            webPathSite site;
            site.HomeFolder = home;
            site.Folders = {home};
            webPathMapping mapping = MapWebPath(url, site);
            // A mapping with a status other than 0 is reported as a failure, and path stays
            // untouched.
            if (mapping.Status != 0) return false;
            path = mapping.Physical;
            return true;
        });
    }

    // Declared before host_, so the folder is destroyed after the host that maps into it.
    TempFolder site_;
    std::unique_ptr<TDXISAPI> host_;
};

TEST_F(ExtensionHost, ServerVariablesHonourTheCallersBuffer) {
    Connection c;
    auto o = c.Run(*host_, kExtension, "vars");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.result, "Tellar test extension ok: ");
    EXPECT_EQ(o.sent.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", 0), 0u) << o.sent;
    EXPECT_NE(o.sent.find("REQUEST_METHOD=GET (ok 1 size 4)\n"), std::string::npos) << o.sent;
    EXPECT_NE(o.sent.find("REMOTE_ADDR=127.0.0.1 (ok 1 size 10)\n"), std::string::npos);
    // Unknown to the provider: an empty value, still answered.
    EXPECT_NE(o.sent.find("NO_SUCH_VARIABLE= (ok 1 size 0)\n"), std::string::npos);
    // Names are matched by case: in lower case this is an unknown variable, while INSTANCE_ID
    // below has a value.
    EXPECT_NE(o.sent.find("instance_id= (ok 1 size 0)\n"), std::string::npos);
    // INSTANCE_ID is the request's handle in decimal.
    const size_t at = o.sent.find("INSTANCE_ID=");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "INSTANCE_ID="; atoi reads from there and stops at the first character
    // that is no digit.
    EXPECT_GT(std::atoi(o.sent.c_str() + at + 12), 0);
    // Too small: refused with the size needed, the buffer untouched.
    EXPECT_NE(o.sent.find("small: ok 0 size 4 enobufs 1 untouched 1\n"), std::string::npos) << o.sent;
    EXPECT_NE(o.sent.find("retry: ok 1 value GET size 4\n"), std::string::npos);
}

TEST_F(ExtensionHost, ResponseHeadersFromStatusTextAndFromTheConnection) {
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "status404");
        // The module's full status text goes out as it is, without the Connection and Server lines
        // of the header builder.
        EXPECT_EQ(o.sent, "HTTP/1.1 404 Not Found\r\n\r\nmissing");
    }
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "lines");
        // Here the builder makes the status line and its two headers from the code 201, and the
        // module's lines come after them.
        EXPECT_EQ(o.sent,
                  "HTTP/1.1 201\r\nConnection: Close\r\nServer: test\r\nContent-Type: text/plain\r\nX-Lines: "
                  "yes\r\n\r\nmade");
    }
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "headerex");
        EXPECT_EQ(o.sent,
                  "HTTP/1.1 200\r\nConnection: Close\r\nServer: test\r\nContent-Type: text/html\r\nX-Header-Ex: "
                  "1\r\n\r\n<p>header ex</p>");
    }
    // Without a header builder the module's own status text is used.
    TDXISAPI bare;
    // The same query as in the block above, which gave "HTTP/1.1 200" from the builder, now gives
    // "HTTP/1.1 200 OK".
    Connection c;
    auto o = c.Run(bare, kExtension, "headerex");
    EXPECT_EQ(o.sent.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << o.sent;
}

TEST_F(ExtensionHost, LineBreaksInHeaderAndRedirectTextsAreRefused) {
    Connection c;
    auto o = c.Run(*host_, kExtension, "inject");
    EXPECT_EQ(o.sent.find("X-Injected"), std::string::npos) << o.sent;
    // The module is told of each refusal, so the texts are not just dropped without a word.
    EXPECT_NE(o.sent.find("refused 1 1 1\n"), std::string::npos) << o.sent;
}

TEST_F(ExtensionHost, RedirectGoesOutAsA302) {
    Connection c;
    auto o = c.Run(*host_, kExtension, "redirect=/elsewhere/");
    // The whole answer is compared: the builder's Connection and Server lines have no place in a
    // redirect.
    EXPECT_EQ(o.sent, "HTTP/1.1 302 Moved Temporarily\r\nLocation: /elsewhere/\r\n\r\n");
}

TEST_F(ExtensionHost, UrlsMapThroughTheSite) {
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "map=/sub/file.txt");
        const std::string path = site_.Path("sub/file.txt");
        // On success the size is the path's length without the terminating zero, while the refusal
        // below asks for room with it. A folder name of 20 characters would need 21.
        EXPECT_NE(o.sent.find("map: ok 1 path " + path + " size " + std::to_string(path.size()) + "\n"),
                  std::string::npos)
            << o.sent;
        // "/" maps to the site's folder, which does not fit 4 bytes.
        EXPECT_NE(o.sent.find("small: ok 0 size " + std::to_string(site_.Folder().size() + 1) + " enobufs 1\n"),
                  std::string::npos)
            << o.sent;
        EXPECT_NE(o.sent.find("mapex: ok 1 path " + path + " flags 7 matching " + std::to_string(path.size())),
                  std::string::npos);
    }
    // Climbing out of the site maps nothing.
    Connection c;
    auto o = c.Run(*host_, kExtension, "map=/../../etc/passwd");
    // The two spaces after "path" enclose an empty path: the failed mapping leaves nothing in the
    // module's buffer.
    EXPECT_NE(o.sent.find("map: ok 0 path  size"), std::string::npos) << o.sent;
    EXPECT_NE(o.sent.find("mapex: ok 0"), std::string::npos);
}

TEST_F(ExtensionHost, PendingRequestEndsWhenTheModuleIsDone) {
    const std::string log = site_.Path("module.log");
    ::setenv("TELLAR_TEST_EXTENSION_LOG", log.c_str(), 1);
    Connection c;
    // Execute waits for the pending module, so its late text is sent before Run closes the socket.
    auto o = c.Run(*host_, kExtension, "pending");
    ::unsetenv("TELLAR_TEST_EXTENSION_LOG");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.sent, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npending done\n");
    // The module's write after it said it was done was not taken.
    EXPECT_EQ(FileText(log), "version\n");
    // The count is static and covers every host in the process, so a request left behind here
    // would show up in other tests too.
    EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
}

// Workers run their requests at the same time: each module's answer reaches
// its own connection.
TEST_F(ExtensionHost, RequestsOfSeveralWorkersKeepApart) {
    constexpr int kWorkers = 8;
    std::vector<std::unique_ptr<Connection>> connections;
    // All connections are set up before any run starts. Each has its own loop thread, so a run
    // that blocks its loop holds up no other.
    for (int i = 0; i < kWorkers; ++i) connections.push_back(std::make_unique<Connection>());
    std::vector<std::future<Connection::Outcome>> runs;
    for (int i = 0; i < kWorkers; ++i) {
        Connection* c = connections[static_cast<size_t>(i)].get();
        // Odd workers leave their request pending, even ones send 100000, 100002, 100004 and
        // 100006 bytes. As the sizes differ, an answer on the wrong connection is noticed.
        const std::string query = i % 2 ? "pending" : "big=" + std::to_string(100000 + i);
        // Run blocks its caller, so each needs a thread of its own, which launch::async
        // guarantees. c and query are copied because they end with this pass of the loop.
        runs.push_back(std::async(std::launch::async, [this, c, query] { return c->Run(*host_, kExtension, query); }));
    }
    for (int i = 0; i < kWorkers; ++i) {
        auto o = runs[static_cast<size_t>(i)].get();
        EXPECT_TRUE(o.ok) << i;
        if (i % 2) {
            EXPECT_EQ(o.sent, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npending done\n");
        } else {
            // What follows the blank line is the body; the 4 skips the "\r\n\r\n" itself.
            const size_t body = o.sent.size() - (o.sent.find("\r\n\r\n") + 4);
            EXPECT_EQ(body, static_cast<size_t>(100000 + i)) << i;
        }
    }
    EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
}

TEST_F(ExtensionHost, PendingRequestThatNeverEndsIsGivenUpAfterTheWait) {
    host_->PendingWait = std::chrono::milliseconds(200);
    Connection c;
    const auto start = std::chrono::steady_clock::now();
    auto o = c.Run(*host_, kExtension, "never");
    // Only the lower bound is checked, since a busy machine may take longer than the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Giving up is no failure: the module had accepted the request, and what it wrote before still
    // reaches the client.
    EXPECT_TRUE(o.ok);
    EXPECT_NE(o.sent.find("never done\n"), std::string::npos);
    EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
}

TEST_F(ExtensionHost, AnswersOfTheModuleGiveTheResultText) {
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "error");
        EXPECT_FALSE(o.ok);
        // The text is built from the module's own message, the error number after "#" and the
        // system's words for it. Taking both from EACCES keeps the test free of a fixed number or
        // wording.
        EXPECT_EQ(o.result, "Tellar test extension err: failed on purpose #" + std::to_string(EACCES) + " " +
                                std::strerror(EACCES));
    }
    {
        Connection c;
        auto o = c.Run(*host_, kExtension, "keep");
        EXPECT_TRUE(o.ok);
        // This answer also counts as a success; only the K_A mark sets its result text apart from
        // that of a plain one.
        EXPECT_EQ(o.result, "Tellar test extension ok: K_A ");
        EXPECT_NE(o.sent.find("keep 0\n"), std::string::npos);
    }
}

TEST_F(ExtensionHost, BodyAndPathInfo) {
    {
        // Never more available than was handed over; nothing more to read.
        Connection c;
        auto o = c.Run(*host_, kExtension, "echo", "/x/TellarTestExtension.so", "abc", 10);
        // "3/10" is what was handed over against the length announced. "read 1 0" is a further
        // read that succeeds and brings 0 bytes.
        EXPECT_NE(o.sent.find("\r\n\r\nGET 3/10:abc:read 1 0"), std::string::npos) << o.sent;
    }
    // What follows the module's name is passed on, closed with a slash: nothing after it gives
    // "/", and "/run" gives "/run/". The name is found whatever its case. A path that does not
    // contain it stays whole and gets no slash, as "/a.xyz/b" shows.
    const struct {
        std::string path, info;
    } cases[] = {
        {"/x/TellarTestExtension.so", "/"},
        {"/x/TellarTestExtension.SO/run", "/run/"},
        {"/a.xyz/b", "/a.xyz/b"},
    };
    for (const auto& k : cases) {
        Connection c;
        auto o = c.Run(*host_, kExtension, "", k.path);
        EXPECT_NE(o.sent.find("(path info " + k.info + ")"), std::string::npos) << k.path << ": " << o.sent;
    }
}

TEST_F(ExtensionHost, ModulesThatCannotRun) {
    {
        Connection c;
        const std::string missing = site_.Path("missing.so");
        auto o = c.Run(*host_, missing, "");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.result, missing + " was not registered! (" + std::strerror(ENOENT) + ")");
        // The host sends nothing for a module it could not load; telling the client is left to the
        // caller, which has the result text.
        EXPECT_EQ(o.sent, "");
    }
    {
        Connection c;
        auto o = c.Run(*host_, TELLAR_TEST_EXTENSION_REFUSING, "");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.result, std::string(TELLAR_TEST_EXTENSION_REFUSING) + " Version Hook Refused");
        // A request refused at the module's start must not stay in the count either.
        EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
    }
    {
        Connection c;
        auto o = c.Run(*host_, TELLAR_TEST_EXTENSION_NO_PROC, "");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.result, std::string(TELLAR_TEST_EXTENSION_NO_PROC) + " does not export \"HTTPExtensionProc\"");
    }
    {
        // A file that is no module at all.
        std::ofstream(site_.Path("text.so")) << "not a module";
        Connection c;
        auto o = c.Run(*host_, site_.Path("text.so"), "");
        EXPECT_FALSE(o.ok);
        // Only the beginning is compared, because the reason in the brackets is the loader's own
        // wording.
        EXPECT_EQ(o.result.rfind(site_.Path("text.so") + " was not registered! (", 0), 0u) << o.result;
    }
}

// A module starts once, however many requests it runs, and ends only when it
// is unloaded: when the last host lets the cache go.
TEST_F(ExtensionHost, ModuleStartsOnceAndEndsWhenUnloaded) {
    // The hosts share one cache. The fixture's host would keep it alive past the block below, and
    // the module's end would never reach the log.
    host_.reset();
    const std::string log = site_.Path("life.log");
    ::setenv("TELLAR_TEST_EXTENSION_LOG", log.c_str(), 1);
    {
        TDXISAPI first;
        {
            TDXISAPI second;
            EXPECT_TRUE(second.RegisterDLL(kExtension));
            EXPECT_TRUE(second.RegisterDLL(kExtension));
            // Both registrations were made through the other host, yet this one sees them.
            EXPECT_EQ(first.DLLCache().GetDLLNameInstances(kExtension), 2u);
            // Down to one registration, not below.
            EXPECT_TRUE(first.UnRegisterDLL(kExtension));
            EXPECT_FALSE(first.UnRegisterDLL(kExtension));
            EXPECT_EQ(first.DLLCache().GetDLLsLoaded(), 1);
            for (int i = 0; i < 3; ++i) {
                Connection c;
                EXPECT_TRUE(c.Run(second, kExtension, "").ok);
            }
        }
        // The second host is gone, but the first still holds the cache, so no "terminate" has been
        // logged.
        EXPECT_EQ(FileText(log), "version\n");
        Connection c;
        EXPECT_TRUE(c.Run(first, kExtension, "").ok);
        EXPECT_EQ(FileText(log), "version\n");
    }
    ::unsetenv("TELLAR_TEST_EXTENSION_LOG");
    // The first host was the last user of the cache, and leaving its block unloads the module.
    EXPECT_EQ(FileText(log), "version\nterminate\n");
}

}  // namespace

// A run through the host's threads leaves the connection's loop free: the
// loop serves other work while the module answers, the module's writes of
// any size reach the client whole, and the answer comes back on the loop.
TEST_F(ExtensionHost, RunsLeaveTheConnectionsLoopFree) {
    {
        Connection c;
        auto o = c.RunAway(*host_, "pending");
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.doneOnLoop);
        EXPECT_TRUE(o.loopFreeMeanwhile);
        EXPECT_EQ(o.sent, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npending done\n");
    }
    {
        Connection c;
        // 3145728 bytes are 3 * 1024 * 1024, more than socket buffers usually take in. The client
        // has to read while the module writes, so this goes through RunAway and not Run.
        auto o = c.RunAway(*host_, "big=3145728");
        EXPECT_TRUE(o.ok) << o.result;
        const size_t body = o.sent.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(o.sent.size() - body - 4, 3145728u);
    }
    EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
}

// A connection that goes while its module waits to be done ends the wait:
// the module's request ends long before the pending wait, and no answer is
// handed to the gone connection.
TEST_F(ExtensionHost, RunEndsWhenItsConnectionGoes) {
    // Far above the 20 seconds allowed below, so a request that ends in time cannot have ended by
    // giving up.
    host_->PendingWait = std::chrono::seconds(60);
    Connection c;
    // Atomic because a callback would set it on another thread than the one that checks it.
    std::atomic<bool> answered{false};
    bool started = false;
    // OnLoop returns once the run has started and does not wait for the module, which leaves the
    // test free to drop the connection in the middle.
    c.OnLoop([&](TWebConnection& connection) {
        started = host_->Run(connection, kExtension, "GET", "never", "/isapi/TellarTestExtension.so", kExtension,
                             "text/plain", "", 0, [&](bool, const std::string&) { answered = true; });
    });
    ASSERT_TRUE(started);
    // The module has written its answer and now waits.
    std::string got;
    char buffer[256];
    // ReadAll will not do here, as the connection stays open. The text may arrive in pieces, so
    // the search goes over all that was received so far.
    while (got.find("never done\n") == std::string::npos) {
        const ssize_t n = ::recv(c.Client(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buffer, static_cast<size_t>(n));
    }
    const auto dropped = std::chrono::steady_clock::now();
    c.Drop();
    // The request ends on another thread, so the count is polled every 10 ms, for 20 seconds at
    // the most.
    while (TDXISAPI::RunningRequests() != 0 && std::chrono::steady_clock::now() - dropped < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TDXISAPI::RunningRequests(), 0u);
    // Comes before the check, so that a callback made while the runs are being stopped would be
    // noticed as well.
    host_->StopRuns();
    EXPECT_FALSE(answered.load());
}
