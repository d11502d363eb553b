/*
 * Checks how the administration server takes over its settings and starts, refuses and moves its
 * plain and TLS listeners on real loopback ports. Each test first writes the [AdminServer]
 * section, then creates an AdminServer, which picks those values up on construction. Results are
 * read both from the live server and from the ini files it leaves behind.
 */
#include "AdminFixture.h"
#include "LoopbackPort.h"
#include "common/Certificates.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminServer.h"
#include "platform/EventLoop.h"

using namespace tellar;

namespace {

class Listeners : public AdminFixture {
protected:
    // The settings section before the server reads it.
    void Settings(const std::string& extra) {
        Write("PelliforServer.ini", "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) +
                                        "\r\nSecurePort=" + std::to_string(securePort) + "\r\n" + extra);
    }
    std::string Certificate() {
        std::string error;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(CreateSelfSignedCertificate(home.Path("admin.key"), home.Path("admin.pem"), 2048, "", "", "", "",
                                                "", "127.0.0.1", "", error, 2))
            << error;
        return "CertFile=" + home.Path("admin.pem") + "\r\nPrivateKey=" + home.Path("admin.key") + "\r\n";
    }

    EventLoop loop;
    FakeAdminHost host;
    // The port helper normally leaves a claim file for each port it gives out, which keeps the
    // second call from returning the first port.
    uint16_t port = FreeLoopbackPort();
    uint16_t securePort = FreeLoopbackPort();
};

}  // namespace

TEST_F(Listeners, AnOldRootPasswordInTheSettingsIsTakenOverAndErased) {
    Settings("Password=" + ScramblePassword("legacy") + "\r\nPassPhrase=" + ScramblePassword("phrase") + "\r\n");
    {
        AdminServer server(loop, host);
        EXPECT_TRUE(server.Permissions().IsSuperUser("root", "legacy"));
        EXPECT_EQ(server.PassPhrase, "phrase");
        EXPECT_EQ(Key("PelliforServer.ini", "AdminServer", "Password"), "<missing>") << "erased at once";
    }
    EXPECT_EQ(Key("PelliforServer.ini", "AdminServer", "PassPhrase"), ScramblePassword("phrase"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // missing key fails it.
    EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "root-PasswordHash").rfind("pbkdf2-sha256$", 0), 0u);
}

TEST_F(Listeners, TheHttpsListenerNeedsAUsableCertificate) {
    Settings("");
    AdminServer server(loop, host);
    ASSERT_TRUE(server.StartHttpListener());
    EXPECT_FALSE(server.StartHttpsListener()) << "no certificate set";
    EXPECT_FALSE(server.IsSecureListening());
    server.CertFile = home.Path("missing.pem");
    EXPECT_FALSE(server.StartHttpsListener());
}

TEST_F(Listeners, BothStartOnTheConfiguredAddressAndARestartMovesEachOnItsOwn) {
    Settings(Certificate());
    AdminServer server(loop, host);
    ASSERT_TRUE(server.StartHttpListener());
    ASSERT_TRUE(server.StartHttpsListener());
    EXPECT_EQ(server.BoundPort(), port);
    EXPECT_EQ(server.BoundSecurePort(), securePort);

    // The plain listener moves; the secure port asked for is taken, so the
    // TLS listener falls back to its own previous port.
    uint16_t next = FreeLoopbackPort();
    EventLoop other;
    // The blocker reads the same settings file, so its address and port are replaced before it
    // starts; otherwise it would ask for the port the first server holds.
    AdminServer blocker(other, host);
    blocker.ListenAddress = "127.0.0.1";
    blocker.ListenPort = std::to_string(FreeLoopbackPort());
    ASSERT_TRUE(blocker.StartHttpListener());
    server.PendingIP = "127.0.0.1";
    server.PendingPort = std::to_string(next);
    // With ports 20001 and 20002 in use, 20003 as next and the blocker on 20004, the restart ends
    // on 20003 and 20002.
    server.PendingSecurePort = std::to_string(blocker.BoundPort());
    server.RestartListeners();
    EXPECT_EQ(server.BoundPort(), next);
    EXPECT_EQ(server.BoundSecurePort(), securePort);
    EXPECT_TRUE(server.PendingIP.empty());
    EXPECT_TRUE(server.PendingPort.empty());
    EXPECT_TRUE(server.PendingSecurePort.empty());
    EXPECT_EQ(Key("PelliforServer.ini", "AdminServer", "Port"), std::to_string(next));
    // The file must name the port really in use, not the refused one.
    EXPECT_EQ(Key("PelliforServer.ini", "AdminServer", "SecurePort"), std::to_string(securePort));
}
