// The engine's FTP server in this process on 127.0.0.1 (its thread, protocol
// component and sessions, one account), driven by a plain blocking client:
// socket options of the control connection and ABOR of a transfer that still
// waits for its passive connection.
#include "FtpTestServer.h"
#include "TempFolder.h"
#include "engine/ftp/protocol/FtpCtrlSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace tellar;

namespace {

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class EngineSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(root.Path("file.bin")) << std::string(100000, 'f');
        FtpTestServerOptions options;
        options.user = "u";
        options.password = "pw";
        options.root = root.Folder();
        server = std::make_unique<FtpTestServer>(home.Folder(), options);
        ASSERT_TRUE(server->Start());
        port = server->Port();
        fd = ConnectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(Reply().substr(0, 3), "220");
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        server.reset();
    }

    // Runs what on the server's loop with its only session.
    void WithTheSession(const std::function<void(TFtpCtrlSocket&)>& what) {
        int seen = 0;
        server->Server().Runtime->VisitSessions([&](TFtpCtrlSocket& session) {
            ++seen;
            what(session);
        });
        ASSERT_EQ(seen, 1);
    }

    std::string Reply() {
        while (held.find("\r\n") == std::string::npos) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return "(closed)";
            held.append(buf, static_cast<size_t>(n));
        }
        const size_t end = held.find("\r\n");
        std::string line = held.substr(0, end);
        held.erase(0, end + 2);
        return line;
    }
    std::string Command(const std::string& text) {
        const std::string line = text + "\r\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        return Reply();
    }
    static uint16_t PassivePort(const std::string& reply) {
        int n[6] = {};
        const size_t open = reply.find('(');
        if (open == std::string::npos) return 0;
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
        return static_cast<uint16_t>(n[4] * 256 + n[5]);
    }

    TempFolder home;  // the program folder
    TempFolder root;  // the account's folder
    std::unique_ptr<FtpTestServer> server;
    uint16_t port = 0;
    int fd = -1;
    std::string held;
};

TEST_F(EngineSession, ControlConnectionSendsRepliesWithoutDelay) {
    // Each reply is small and waits for the client; the server's side of the
    // control connection must not hold one back behind an unacknowledged one.
    int noDelay = 0;
    WithTheSession([&](TFtpCtrlSocket& session) {
        socklen_t size = sizeof noDelay;
        ::getsockopt(session.Socket().NativeHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    });
    EXPECT_NE(noDelay, 0);
}

TEST_F(EngineSession, AborEndsATransferWaitingForItsPassiveConnection) {
    ASSERT_EQ(Command("USER u").substr(0, 3), "331");
    ASSERT_EQ(Command("PASS pw").substr(0, 3), "230");
    const uint16_t passive = PassivePort(Command("PASV"));
    ASSERT_NE(passive, 0);
    ASSERT_EQ(Command("RETR file.bin").substr(0, 3), "150");
    EXPECT_EQ(Command("ABOR"), "225 ABOR command successful.");
    // Nothing listens for the aborted download any more...
    const int late = ConnectTo(passive);
    EXPECT_LT(late, 0) << "the passive port still takes the aborted transfer's connection";
    if (late >= 0) ::close(late);
    // ... and the session goes on with a new transfer.
    EXPECT_EQ(Command("NOOP").substr(0, 3), "200");
    EXPECT_EQ(Command("PASV").substr(0, 3), "227");
}

TEST_F(EngineSession, PassivePortListensOnlyOnTheAddressTheClientReached) {
    ASSERT_EQ(Command("USER u").substr(0, 3), "331");
    ASSERT_EQ(Command("PASS pw").substr(0, 3), "230");
    ASSERT_EQ(Command("PASV").substr(0, 3), "227");
    std::string listening;
    WithTheSession([&](TFtpCtrlSocket& session) { listening = session.Data().LocalAddress(); });
    EXPECT_EQ(listening, "127.0.0.1");
}

}  // namespace
