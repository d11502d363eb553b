// Credentials as a real client sends them: curl answers our challenges on a
// loopback socket, and what it sends back must check.
#include "engine/web/http/HttpAuth.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

using namespace tellar;

namespace {

// A listening socket on the loopback address, open from construction until destruction. Because it
// already listens when the constructor returns, a client may connect before Accept is called and
// waits in the backlog.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port stays 0 and the system picks a free port. A fixed number could
        // collide with another process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        // Reads back the port that was chosen, in network byte order, which is why it goes through
        // ntohs.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    int Port() const { return port_; }
    // A connection accepted within five seconds, or -1.
    int Accept() const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return -1;
        int client = ::accept(fd_, nullptr, nullptr);
        // Limits each later recv to five seconds, so a client that connects and stays silent
        // cannot hang the test.
        timeval timeout{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return client;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One request's header block, or "" when the peer closed or went quiet.
std::string ReadRequest(int fd) {
    std::string data;
    char buffer[4096];
    // A header block may arrive in several pieces, so reading goes on until the blank line is in
    // the collected data. Bytes received before a close or timeout are dropped.
    while (data.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::string();
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// Matches the name in its exact case and only at the start of a line, so the request line itself
// is never searched as a header. The 4 covers the leading line end and the ": " after the name;
// "Authorization" thus skips 13 + 4 characters.
std::string HeaderValue(const std::string& request, const std::string& name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// Takes the text between the first two blanks of the request line, undecoded: "GET /a%20b
// HTTP/1.1" gives "/a%20b".
std::string Target(const std::string& request) {
    size_t first = request.find(' ');
    return request.substr(first + 1, request.find(' ', first + 1) - first - 1);
}

// With MSG_NOSIGNAL, writing to a connection the client has closed fails quietly instead of
// killing the process with SIGPIPE.
void Reply(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Starts curl through the shell and yields the status code of its last response, so an
// intermediate 401 does not show. The options are pasted in unchanged and must bring their own
// shell quoting.
std::future<std::string> RunCurl(const std::string& options, int port) {
    std::string command = "curl -s -m 10 -o /dev/null -w '%{http_code}' " + options + " 'http://127.0.0.1:" +
                          std::to_string(port) + "/docs/a%20b.txt?x=1,2'";
    // Must run on its own thread: the caller goes on to play the server. With the default policy
    // the call could be deferred until get(), and the server would wait for a client that never
    // started.
    return std::async(std::launch::async, [command] {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[64];
            while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    });
}

// Serves up to four requests: 401 with the challenges until credentials
// come, then 200 when check() accepts them and 403 when not.
template <typename Check>
void Serve(const LoopbackListener& listener, const std::string& challenges, Check check) {
    int served = 0;
    while (served < 4) {
        int fd = listener.Accept();
        if (fd < 0) return;
        // The inner loop handles further requests on one connection; an empty one leads back to
        // Accept for a new connection. The increment also runs after "continue", so each 401
        // counts toward the four and an endless exchange is cut off.
        for (std::string request; served < 4 && !(request = ReadRequest(fd)).empty(); ++served) {
            std::string authorization = HeaderValue(request, "Authorization");
            if (authorization.empty()) {
                Reply(fd, "HTTP/1.1 401 Unauthorized\r\n" + challenges + "Content-Length: 0\r\n\r\n");
                continue;
            }
            bool ok = check(authorization, Target(request));
            Reply(fd, std::string(ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden") +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Ends both loops, since a request with credentials is decided once.
            served = 4;
        }
        ::close(fd);
    }
}

}  // namespace

TEST(CurlAuth, DigestAnswerChecks) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    DigestNonceKeeper keeper;
    TDigestChallenge challenge;
    // The quotes have to be escaped in the challenge, read by curl, escaped again in its answer
    // and unescaped by the parser before the realm compares equal.
    challenge.Realm = "Tellar \"test\" realm";
    challenge.Nonce = keeper.MakeNonce(challenge.Realm);
    challenge.Opaque = DigestNonceKeeper::MakeOpaque();
    for (const char* password : {"p:w", "wrong"}) {
        LoopbackListener listener;
        auto curl = RunCurl(std::string("--digest -u 'alice:") + password + "'", listener.Port());
        // Written by the check below, which Serve calls on this thread, so it needs no lock.
        std::string seenUri;
        Serve(listener, "WWW-Authenticate: " + DigestChallenge(challenge) + "\r\n",
              [&](const std::string& authorization, const std::string& target) {
                  TDigestParams params;
                  EXPECT_TRUE(AuthDigestGetParams(authorization, TAuthDigestMethod::daBoth, params)) << authorization;
                  EXPECT_EQ(params.UserName, "alice");
                  EXPECT_EQ(params.Realm, challenge.Realm);
                  EXPECT_EQ(params.Opaque, challenge.Opaque);
                  seenUri = params.Uri;
                  // The target comes from the request line and the URI from the credentials, so
                  // the two are compared as curl really sent them.
                  return AuthDigestVerify(params, keeper, "GET", target, challenge.Realm, "p:w").Authenticated;
              });
        EXPECT_EQ(curl.get(), std::string(password) == "p:w" ? "200" : "403");
        // The escape, the query and the comma must come back untouched; a parser that split at
        // each comma would cut the URI short.
        EXPECT_EQ(seenUri, "/docs/a%20b.txt?x=1,2");
    }
}

TEST(CurlAuth, BasicCredentialsSplitAtTheFirstColon) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    LoopbackListener listener;
    auto curl = RunCurl("--basic -u 'alice:p:w@x'", listener.Port());
    Serve(listener, "WWW-Authenticate: " + BasicChallenge("r") + "\r\n",
          [](const std::string& authorization, const std::string&) {
              // The password holds a second colon and an "@", so splitting anywhere but at the
              // first colon would give a wrong user or password.
              std::string user, password;
              return AuthBasicGetParams(authorization, user, password) && user == "alice" &&
                     AuthBasicCheckPassword(password, "p:w@x");
          });
    EXPECT_EQ(curl.get(), "200");
}
