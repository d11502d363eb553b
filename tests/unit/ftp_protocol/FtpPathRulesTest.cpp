/*
 * Checks the server's rules for paths, PORT addresses, the command table and the TLS types. A
 * client's path is first resolved to a virtual one with backslashes, then placed below the
 * session's HomeDir with forward slashes. No connection is opened: the server and session objects
 * are built on a local event loop and called directly.
 */
#include "engine/ftp/server/FtpServerComponent.h"

#include <gtest/gtest.h>

using namespace tellar;

TEST(FtpPathRules, VirtualPathsNeverClimbAboveTheRoot) {
    struct Case {
        const char* directory;
        const char* argument;
        const char* result;
    } cases[] = {
        {"\\", "a", "\\a"},
        {"\\sub\\", "a/b", "\\sub\\a\\b"},
        {"\\sub\\", "/top", "\\top"},
        {"\\sub\\", "..", "\\"},
        {"\\sub\\", "../../../etc/passwd", "\\etc\\passwd"},
        {"\\", "..\\..", "\\"},
        {"\\a\\b\\", "./c/../d/", "\\a\\b\\d\\"},
        {"\\", "", "\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFtpServer::ResolveVirtualPath(c.directory, c.argument), c.result)
            << c.directory << " + " << c.argument;
}

TEST(FtpPathRules, PhysicalPathsStayBelowTheHomeFolder) {
    // Declared first so that it is destroyed last, after the server and session built on it.
    EventLoop loop;
    TFTPServer server(loop);
    TFtpCtrlSocket client(loop);
    EXPECT_THROW(server.BuildFilePath(client, "\\", "a.txt"), EFtpCtrlSocketException);  // no home yet
    client.HomeDir = "/srv/ftp/bob";
    EXPECT_EQ(server.BuildFilePath(client, "\\", "a.txt"), "/srv/ftp/bob/a.txt");
    EXPECT_EQ(server.BuildFilePath(client, "\\x\\", "../../../etc/shadow"), "/srv/ftp/bob/etc/shadow");
    EXPECT_EQ(server.BuildFilePath(client, "\\x\\", ""), "/srv/ftp/bob/x/");
    // The explicit length of 3 keeps the zero byte in the string; without it the text would end
    // after "a".
    EXPECT_THROW(server.BuildFilePath(client, "\\", std::string("a\0b", 3)), EFtpCtrlSocketException);
}

TEST(FtpPathRules, PortArgumentMustNameTheClient) {
    EXPECT_TRUE(TFTPServer::PortNamesClient("10,0,0,9,19,137", "10.0.0.9"));
    EXPECT_FALSE(TFTPServer::PortNamesClient("10,0,0,9,19,137", "10.0.0.5"));
    EXPECT_FALSE(TFTPServer::PortNamesClient("10,0,0,9,19", "10.0.0.9"));
    EXPECT_FALSE(TFTPServer::PortNamesClient("10,0,0,9,19,137,1", "10.0.0.9"));
    // Six empty numbers must not match, even against an empty client address.
    EXPECT_FALSE(TFTPServer::PortNamesClient(",,,,,", ""));
}

TEST(FtpPathRules, CommandTableIsFull) {
    EventLoop loop;
    TFTPServer server(loop);
    // The constructor alone fills the table, so a new built-in command also needs a higher
    // kMaxCommands.
    EXPECT_EQ(server.CommandCount(), TFtpServer::kMaxCommands);
    try {
        server.AddCommand("XTRA", nullptr);
        FAIL() << "a 42nd command was taken";
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "Too many command");
    }
}

TEST(FtpPathRules, ImplicitTlsCannotBeCombined) {
    EventLoop loop;
    TFTPServer server(loop);
    TFtpSslTypes types;
    types.ftpAuthTls = true;
    server.SetFtpSslTypes(types);
    types.ftpImplizitSsl = true;
    EXPECT_THROW(server.SetFtpSslTypes(types), FtpServerException);
    // The refused call also leaves nothing of the AUTH TLS setting that was accepted before it.
    EXPECT_TRUE(server.FtpSslTypes().Empty());
}
