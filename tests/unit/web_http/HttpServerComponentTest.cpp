// The single-threaded HTTP component end to end over loopback: request
// reading, keep-alive, pipelining, file and range answers, built-in and
// fatal answers, accepted bodies, the too-busy answer and authentication.
#include "engine/web/http/HttpServerComponent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <vector>

#include "TempFolder.h"
#include "engine/web/http/HttpAuth.h"

using namespace tellar;

namespace {

class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Ok() const { return ok_; }
    void Send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // One whole answer: header block plus Content-Length body bytes (none
    // for the answer to a HEAD).
    std::string Answer(bool headOnly = false) {
        while (buffer_.find("\r\n\r\n") == std::string::npos)
            if (!Fill()) return take(buffer_.size());
        size_t end = buffer_.find("\r\n\r\n") + 4;
        std::string head = buffer_.substr(0, end);
        size_t length = 0;
        auto at = head.find("Content-Length: ");
        if (at == std::string::npos) at = head.find("Content-length: ");
        if (at != std::string::npos && !headOnly) length = std::stoul(head.substr(at + 16));
        while (buffer_.size() < end + length)
            if (!Fill()) break;
        return take(std::min(buffer_.size(), end + length));
    }
    // Everything until the server closes.
    std::string Rest() {
        while (Fill()) {
        }
        return take(buffer_.size());
    }
    bool ClosedByServer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    bool Fill() {
        char b[65536];
        ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0) return false;
        buffer_.append(b, static_cast<size_t>(n));
        return true;
    }
    std::string take(size_t n) {
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        content_ = std::string(1000, 'x');
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
        std::ofstream(folder_.Path("file.txt"), std::ios::binary) << content_;
        std::ofstream(folder_.Path("index.html")) << "<p>home</p>";
        loop_.Start("test-http");
        loop_.RunAndWait([this] {
            server_ = std::make_unique<THttpServer>(loop_);
            server_->SetDocDir(folder_.Folder());
            server_->SetAddr("127.0.0.1");
            server_->SetPortValue("0");
            Configure(*server_);
            server_->Start();
            port_ = server_->ListeningPort();
        });
    }
    void TearDown() override {
        loop_.RunAndWait([this] { server_.reset(); });
        loop_.QuitAndJoin();
    }
    virtual void Configure(THttpServer&) {}

    TempFolder folder_;
    std::string content_;
    EventLoop loop_;
    std::unique_ptr<THttpServer> server_;
    uint16_t port_ = 0;
};

TEST_F(ComponentTest, ServesAFileAndKeepsHttp11Open) {
    Client c(port_);
    ASSERT_TRUE(c.Ok());
    c.Send("GET /file.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_NE(a.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_NE(a.find("Date: "), std::string::npos);
    EXPECT_NE(a.find("Last-Modified: "), std::string::npos);
    EXPECT_NE(a.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(Body(a), content_);
    // The same connection answers again; the folder gives its default page.
    c.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    a = c.Answer(true);
    EXPECT_NE(a.find("Content-Length: 11\r\n"), std::string::npos) << a;
    EXPECT_EQ(Body(a), "");
}

TEST_F(ComponentTest, AnswersPipelinedRequestsInOrder) {
    Client c(port_);
    c.Send("GET /file.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0\r\n\r\nGET /missing HTTP/1.1\r\nHost: x\r\n\r\nGET /index.html HTTP/1.1\r\nHost: x\r\n"
           "Connection: close\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 206 Partial Content", 0), 0u) << a;
    EXPECT_EQ(Body(a), "a");
    a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 404 Not Found", 0), 0u) << a;
    a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK", 0), 0u) << a;
    EXPECT_NE(a.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(Body(a), "<p>home</p>");
    EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ComponentTest, Http10StaysOpenOnlyWithKeepAlive) {
    {
        Client c(port_);
        c.Send("GET /index.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        std::string a = c.Answer();
        EXPECT_NE(a.find("Connection: keep-alive\r\n"), std::string::npos) << a;
        c.Send("GET /index.html HTTP/1.0\r\n\r\n");
        a = c.Answer();
        EXPECT_EQ(Body(a), "<p>home</p>");
        EXPECT_TRUE(c.ClosedByServer());
    }
}

// A connection told to close after its next answer (as the loops do when
// they gather or spread) answers that request with "Connection: close" and
// ends; its client's next connection is kept alive as usual.
TEST_F(ComponentTest, CloseAfterNextAnswerEndsAKeptAliveConnection) {
    Client c(port_);
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_EQ(a.find("Connection: close"), std::string::npos) << a;
    int told = 0;
    loop_.RunAndWait([&] {
        server_->Socket().ForEachClient([&](TListedClient& client) {
            if (auto* connection = dynamic_cast<THttpMTConnection*>(&client)) {
                connection->CloseAfterNextAnswer();
                ++told;
            }
        });
    });
    ASSERT_EQ(told, 1);
    c.Send("GET /file.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("Connection: close\r\n"), std::string::npos) << a;
    EXPECT_EQ(Body(a), content_);
    EXPECT_TRUE(c.ClosedByServer());
    Client next(port_);
    for (int i = 0; i < 2; ++i) {
        next.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
        a = next.Answer();
        EXPECT_EQ(Body(a), "<p>home</p>") << a;
        EXPECT_EQ(a.find("Connection: close"), std::string::npos) << a;
    }
}

TEST_F(ComponentTest, RangesAndUnsatisfiableRanges) {
    struct Case {
        std::string range, status, contentRange, body;
    };
    for (const Case& t : {Case{"bytes=0-99", "206", "bytes 0-99/1000", content_.substr(0, 100)},
                          Case{"bytes=-100", "206", "bytes 900-999/1000", content_.substr(900)},
                          Case{"bytes=990-5000", "206", "bytes 990-999/1000", content_.substr(990)},
                          Case{"bytes=1000-", "416", "bytes */1000", ""}}) {
        Client c(port_);
        c.Send("GET /file.txt HTTP/1.1\r\nHost: x\r\nRange: " + t.range + "\r\n\r\n");
        std::string a = c.Answer();
        EXPECT_EQ(a.substr(9, 3), t.status) << t.range << "\n" << a;
        EXPECT_NE(a.find("Content-Range: " + t.contentRange + "\r\n"), std::string::npos) << a;
        EXPECT_EQ(Body(a), t.body) << t.range;
    }
}

TEST_F(ComponentTest, FatalRequestsAreAnsweredAndClosed) {
    struct Case {
        std::string request, status;
    };
    for (const Case& t : {Case{"PUT /file.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "501"},
                          Case{"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", "400"},
                          Case{"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", "400"},
                          Case{"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
                          Case{"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
                          Case{"GET / HTTP/1.1\r\nHost: x\r\n" + std::string(70000, 'h') + "\r\n\r\n", "431"},
                          Case{"GET /file.txt HTTP/1.1\r\n\r\n", "400"},
                          Case{"GET /file.txt HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "400"},
                          Case{"GET /file.txt HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n", "400"},
                          Case{"GET /file.txt HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", "400"},
                          Case{"GET http://x/file.txt HTTP/1.1\r\n\r\n", "400"}}) {
        Client c(port_);
        c.Send(t.request);
        std::string a = c.Rest();
        EXPECT_EQ(a.substr(9, 3), t.status) << a.substr(0, 200);
        EXPECT_NE(a.find("onnection: close"), std::string::npos) << a.substr(0, 200);
    }
    std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
    Client c(port_);
    c.Send(many + "\r\n");
    EXPECT_EQ(c.Rest().substr(9, 3), "431");
}

// The host a request names: its Host header, or the host of an
// absolute-form target (whatever the header says); and each request's own
// header lines, however many the one before it on the connection had.
class HostTest : public ComponentTest {
    void Configure(THttpServer& s) override {
        s.OnGetDocument = [this](THttpMTServer&, THttpMTConnection& c, THttpGetFlag&) {
            std::string lines;
            for (const std::string& line : c.Req().RequestHeader) lines += "[" + line + "]";
            seen_.push_back(c.Req().RequestHostName + " " + c.Req().RequestHostPort + " " + c.Req().Path + " " +
                            c.Req().Params + " " + lines);
        };
    }

protected:
    std::vector<std::string> seen_;  // on the loop; read after the answers
};

TEST_F(HostTest, TheHeaderOrAnAbsoluteTargetNamesTheHost) {
    Client c(port_);
    const std::string longLine = "X-Long: " + std::string(40, 'l');
    c.Send("GET /file.txt HTTP/1.1\r\nHost: a.test:8080\r\n" + longLine + "\r\nX-Two: 2\r\n\r\n"
           "GET http://b.test/file.txt?q=1 HTTP/1.1\r\nHost: a.test\r\n\r\n"
           "GET HTTPS://user@c.test:444 HTTP/1.1\r\nHost: a.test\r\nX-Three: 3\r\n\r\n"
           "GET /file.txt HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Answer().substr(9, 3), "200");
    EXPECT_EQ(c.Rest().substr(9, 3), "200");
    std::vector<std::string> seen;
    loop_.RunAndWait([&] { seen = seen_; });
    EXPECT_EQ(seen, (std::vector<std::string>{"a.test 8080 /file.txt  [Host: a.test:8080][" + longLine + "][X-Two: 2]",
                                              "b.test 0 /file.txt q=1 [Host: a.test]",
                                              "c.test 444 /  [Host: a.test][X-Three: 3]", "  /file.txt  "}));
}

class PostTest : public ComponentTest {
    void Configure(THttpServer& s) override {
        s.OnPostDocument = [](THttpMTServer&, THttpMTConnection& c, THttpGetFlag& f) {
            if (c.RequestContentLength <= 1048576) f = hgAcceptData;
        };
        s.OnPostedData = [this](THttpMTServer&, THttpMTConnection& c, int) {
            char b[8192];
            size_t n;
            while ((n = c.Receive(b, sizeof b)) > 0) got_.append(b, n);
            if (c.BodyRemaining() == 0) {
                THttpGetFlag f;
                c.AnswerString(f, "", "application/xml", "", "<r>" + got_ + "</r>");
                got_.clear();
            }
        };
        s.OnHttpRequestDone = [](THttpMTServer&, THttpMTConnection& c) { c.PostedDataReceived(); };
        s.OnGetDocument = [](THttpMTServer&, THttpMTConnection&, THttpGetFlag& f) { f = hg403; };
    }
    std::string got_;
};

TEST_F(PostTest, ReadsExactlyTheBodyAndAnswersTheNextRequest) {
    Client c(port_);
    c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhel");
    c.Send("loGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_EQ(Body(a), "<r>hello</r>") << a;
    EXPECT_NE(a.find("Content-Type: application/xml\r\n"), std::string::npos);
    a = c.Answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << a;
    // A too large body keeps the default: 404, and the body is skipped.
    c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'z') +
           "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Answer().rfind("HTTP/1.1 404 Not Found", 0), 0u);
    EXPECT_EQ(c.Answer().rfind("HTTP/1.1 403 Forbidden", 0), 0u);
}

// The owner hears that a request is done before the next one starts, also
// when the next request's bytes are read ahead of the turn that tells it:
// an answer sent from a later turn ends on one more turn (the socket's), and
// the bytes that arrived meanwhile are announced before the posted end.
class DoneOrderTest : public ComponentTest {
    void Configure(THttpServer& s) override {
        s.OnGetDocument = [this](THttpMTServer&, THttpMTConnection& c, THttpGetFlag& f) {
            if (c.Req().Path != "/later") return;
            f = hgWillSendMySelf;
            c.Loop().Post([this, &c] {
                answering_.set_value();
                pollfd next{c.Socket().NativeHandle(), POLLIN, 0};
                ::poll(&next, 1, 5000);
                THttpGetFlag flags;
                c.AnswerString(flags, "", "text/plain", "", "later");
            });
        };
        s.OnHttpRequestDone = [this](THttpMTServer&, THttpMTConnection& c) { done_.push_back(c.Req().Path); };
    }

protected:
    std::promise<void> answering_;
    std::vector<std::string> done_;  // on the loop only
};

TEST_F(DoneOrderTest, TheNextRequestWaitsUntilTheOwnerHeardTheLastOneIsDone) {
    Client c(port_);
    c.Send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    answering_.get_future().wait();
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Body(c.Answer()), "later");
    EXPECT_EQ(Body(c.Answer()), "<p>home</p>");
    std::vector<std::string> done;
    for (int i = 0; i < 500 && done.size() < 2; ++i) {
        loop_.RunAndWait([&] { done = done_; });
        if (done.size() < 2) ::usleep(10000);
    }
    EXPECT_EQ(done, (std::vector<std::string>{"/later", "/index.html"}));
}

class BusyTest : public ComponentTest {
    void Configure(THttpServer& s) override { s.MaxClients = 1; }
};

TEST_F(BusyTest, ASecondClientGetsTheWholeTooBusyAnswer) {
    Client first(port_);
    first.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    first.Answer();
    Client second(port_);
    const std::string got = second.Rest();
    const std::string head = "HTTP/1.0 503 Service Unavailable\r\nContent-type: text/plain\r\nContent-length: 33\r\n";
    EXPECT_EQ(got.substr(0, head.size()), head) << got;
    const std::string date = got.substr(head.size(), got.find("\r\n", head.size()) + 2 - head.size());
    EXPECT_EQ(date.rfind("Date: ", 0), 0u) << got;
    EXPECT_EQ(date.size(), std::string("Date: Sat, 19 Dec 2026 04:10:25 GMT\r\n").size()) << got;
    EXPECT_EQ(got.substr(head.size() + date.size()), "\r\nServer overloaded. Retry later.\r\n\n");
}

class AuthTest : public ComponentTest {
    void Configure(THttpServer& s) override {
        s.AuthTypes = atsBasic | atsDigest;
        s.AuthRealm = "admin";
        s.OnAuthGetPassword = [](THttpServer&, THttpConnection& c, std::string& password) {
            if (c.Req().AuthUserName == "alice") password = "se:cret";
        };
    }
};

TEST_F(AuthTest, BasicAndDigest) {
    Client c(port_);
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_EQ(a.substr(9, 3), "401");
    EXPECT_NE(a.find("WWW-Authenticate: Digest realm=\"admin\""), std::string::npos) << a;
    EXPECT_NE(a.find("stale=false"), std::string::npos);
    // "alice:se:cret", split at the first colon.
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6c2U6Y3JldA==\r\n\r\n");
    EXPECT_EQ(Body(c.Answer()), "<p>home</p>");
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n");
    EXPECT_EQ(c.Answer().substr(9, 3), "401");

    std::string nonce;
    loop_.RunAndWait([&] { nonce = server_->Nonces().MakeNonce("admin"); });
    TDigestParams p;
    p.UserName = "alice";
    p.Realm = "admin";
    p.Nonce = nonce;
    p.Uri = "/index.html";
    p.Qop = "auth";
    p.Nc = "00000001";
    p.Cnonce = "abc";
    p.Algorithm = "MD5";
    p.Response = DigestExpectedResponse(p, "GET", "se:cret");
    auto header = [&](const TDigestParams& d) {
        return "Authorization: Digest username=\"" + d.UserName + "\", realm=\"" + d.Realm + "\", nonce=\"" + d.Nonce +
               "\", uri=\"" + d.Uri + "\", qop=auth, nc=" + d.Nc + ", cnonce=\"" + d.Cnonce + "\", response=\"" +
               d.Response + "\"\r\n";
    };
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n" + header(p) + "\r\n");
    EXPECT_EQ(Body(c.Answer()), "<p>home</p>");
    // The uri must be the request target.
    p.Nc = "00000002";
    p.Response = DigestExpectedResponse(p, "GET", "se:cret");
    c.Send("GET /file.txt HTTP/1.1\r\nHost: x\r\n" + header(p) + "\r\n");
    EXPECT_EQ(c.Answer().substr(9, 3), "401");
    // The same header again: refused.
    p.Nc = "00000001";
    p.Response = DigestExpectedResponse(p, "GET", "se:cret");
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n" + header(p) + "\r\n");
    a = c.Answer();
    EXPECT_EQ(a.substr(9, 3), "401");
    EXPECT_NE(a.find("stale=true"), std::string::npos) << a;
    // An old nonce with a right response: stale=true.
    loop_.RunAndWait([&] { p.Nonce = server_->Nonces().MakeNonceAt(DigestNonceKeeper::NowSeconds() - 120, "admin"); });
    p.Response = DigestExpectedResponse(p, "GET", "se:cret");
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n" + header(p) + "\r\n");
    a = c.Answer();
    EXPECT_EQ(a.substr(9, 3), "401");
    EXPECT_NE(a.find("stale=true"), std::string::npos) << a;
}

class TimeoutTest : public ComponentTest {
    void Configure(THttpServer& s) override { s.HeaderTimeout = std::chrono::milliseconds(200); }
};

TEST_F(TimeoutTest, AnUnfinishedHeaderBlockGets408AndAnIdleConnectionCloses) {
    Client slow(port_);
    slow.Send("GET / HTTP/1.1\r\nHost: x\r\n");
    std::string a = slow.Rest();
    EXPECT_EQ(a.substr(9, 3), "408") << a;
    Client idle(port_);
    EXPECT_EQ(idle.Rest(), "");
}

TEST_F(ComponentTest, StopAbortsOpenConnections) {
    Client c(port_);
    c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    c.Answer();
    size_t open = 0;
    loop_.RunAndWait([&] {
        open = server_->ConnectionCount();
        server_->Stop();
    });
    EXPECT_EQ(open, 1u);
    EXPECT_EQ(c.Rest(), "");
}

}  // namespace

namespace {

class PageTest : public ComponentTest {
    void Configure(THttpServer& s) override {
        std::ofstream(folder_.Path("page.html")) << "<b><#NAME></b><#TABLE_ROWS R><i><#X></i></#TABLE_ROWS>";
        s.TemplateDir = folder_.Folder();
        s.OnGetDocument = [](THttpMTServer&, THttpMTConnection& c, THttpGetFlag& f) {
            static_cast<THttpConnection&>(c).AnswerPage(f, "", "", "page.html", nullptr, {"name", "list"});
        };
        s.OnGetRowData = [](THttpConnection&, const std::string&, int row, TStringIndex& data, bool& more, void*) {
            more = row <= 2;
            data.Add("x", std::to_string(row));
        };
    }
};

TEST_F(PageTest, AnswersAFilledTemplate) {
    Client c(port_);
    c.Send("GET /anything HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.Answer();
    EXPECT_NE(a.find("Content-Type: text/html\r\n"), std::string::npos) << a;
    EXPECT_EQ(Body(a), "<b>list</b><i>1</i><i>2</i>\r\n");
}

}  // namespace
