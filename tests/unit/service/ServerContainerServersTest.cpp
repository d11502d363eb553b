/*
 * Checks how the container keeps its FTP and web servers: adding, finding and removing by name,
 * the order of the lists, starting and stopping, and which settings files a command saves. Each
 * test starts from empty lists or its own folder, builds a container on the fixture's loop and
 * changes it by calls on the test's thread. Results are read both from the container and from the
 * files it wrote. A server's own file must be in place before the server is added, since its ports
 * come from there.
 */
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ServiceFixture.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/ServerContainer.h"
#include "engine/web/server/HttpServer.h"

using namespace tellar;

namespace {

class ContainerServers : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Empty lists, so every server in a test is one it added.
        WriteSettings("[FTP Servers]\r\nCount=0\r\n[HTTP Servers]\r\nCount=0\r\n");
    }

    // A web server that listens only on free loopback ports, never on the
    // defaults another program on the machine may hold.
    void PutWebServerOnLoopback(const std::string& name) {
        // The file name is built from the server's name, so name must match the one later given to
        // AddHttpServer exactly.
        std::ofstream out(home.Path("HTTP - " + name + " - PLS.ini"), std::ios::binary);
        out << "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" << FreeLoopbackPort()
            << "\r\nSecureWebServerPort=" << FreeLoopbackPort() << "\r\n";
    }
};

}  // namespace

TEST_F(ContainerServers, NamesIgnoreLetterCaseAndListLastFirst) {
    serverContainer container(loop);
    EXPECT_TRUE(container.AddFtpServer("A", false));
    EXPECT_TRUE(container.AddFtpServer("B", false));
    EXPECT_FALSE(container.AddFtpServer("a", false)) << "same name in another case";
    EXPECT_FALSE(container.AddFtpServer("", false));
    EXPECT_FALSE(container.AddFtpServer("..", false));
    // A was added first and B second, so the newest server leads the list; the three refused names
    // left no trace.
    EXPECT_EQ(container.GetFtpServerNames().Items(), (std::vector<std::string>{"B", "A"}));

    ftpServer* a = container.FindFtpServer("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name, "A");
    EXPECT_EQ(container.FindFtpServer("C"), nullptr);
    EXPECT_EQ(container.FindHttpServer("A"), nullptr) << "the kinds keep separate lists";

    // Removing an unknown name changes nothing. The removal of b below ignores case as the search
    // does, and takes B.
    container.RemoveFtpServer("nobody");
    EXPECT_EQ(container.FtpServers().size(), 2u);
    container.RemoveFtpServer("b");
    EXPECT_EQ(container.GetFtpServerNames().Items(), (std::vector<std::string>{"A"}));
}

TEST_F(ContainerServers, AllHttpDomainsServersLastFirstDomainsInOrder) {
    serverContainer container(loop);
    ASSERT_TRUE(container.AddHttpServer("A", false));
    ASSERT_TRUE(container.AddHttpServer("B", false));
    // A server's domains are known once its configuration is loaded.
    container.FindHttpServer("A")->Permissions().LoadAll();
    container.FindHttpServer("B")->Permissions().LoadAll();
    container.FindHttpServer("A")->Permissions().AddDomain("D", false);
    // Each entry is server, asterisk, domain. B comes first as the newer server, while A's own
    // domains keep their order, with Default before the added D.
    EXPECT_EQ(container.GetAllHttpDomains().Items(),
              (std::vector<std::string>{"B*Default", "A*Default", "A*D"}));
}

TEST_F(ContainerServers, StartNowStartsAtOnceOthersWaitForStartAll) {
    PutWebServerOnLoopback("Now");
    PutWebServerOnLoopback("Later");
    serverContainer container(loop);
    ASSERT_TRUE(container.AddHttpServer("Now", true));
    ASSERT_TRUE(container.AddHttpServer("Later", false));
    // The second argument of AddHttpServer decides: Now runs both listeners before any call to
    // StartAllServers, while Later stays stopped until then.
    EXPECT_TRUE(container.FindHttpServer("Now")->IsHttpRunning());
    EXPECT_TRUE(container.FindHttpServer("Now")->IsHttpsRunning());
    EXPECT_FALSE(container.FindHttpServer("Later")->IsHttpRunning());
    container.StartAllServers();
    EXPECT_TRUE(container.FindHttpServer("Later")->IsHttpRunning());
    EXPECT_TRUE(container.TimerEnabled());
    // Stopping ends the timer as well as the servers and saves: the server's file remembers that
    // it was running, and the main file lists both servers.
    container.StopAllServers();
    EXPECT_FALSE(container.TimerEnabled());
    EXPECT_FALSE(container.FindHttpServer("Now")->IsHttpRunning());
    EXPECT_EQ(OnDisk("HTTP - Now - PLS.ini", "ServerData", "RunWebServerNextTime"), "1")
        << "a server running at the stop runs again next time";
    EXPECT_EQ(OnDisk("PelliforServer.ini", "HTTP Servers", "Count"), "2");
}

TEST_F(ContainerServers, RemovingAQueuedServerLeavesNoStaleQueueEntry) {
    serverContainer container(loop);
    // Not started at once, so both servers wait in the queue that StartAllServers works through.
    ASSERT_TRUE(container.AddFtpServer("Gone", false));
    ASSERT_TRUE(container.AddFtpServer("Stays", false));
    container.RemoveFtpServer("Gone");
    container.StartAllServers();  // would reach the freed object through the queue
    EXPECT_EQ(container.GetFtpServerNames().Items(), (std::vector<std::string>{"Stays"}));
    container.StopAllServers();
}

TEST_F(ContainerServers, SaveAfterCommandWritesWhatTheWordsRowSays) {
    struct SaveCase {
        AdminSaves saves;
        const char* server;
        // Which of the three files must be written: the web server's, the FTP server's and the
        // container's own.
        bool httpFile, ftpFile, containerFile;
    };
    // A web and an FTP server share the name Site, so the kind of save alone must select the file.
    // SITE shows that case is ignored. An unknown name writes no server file, yet the container's
    // file is still saved, except for Nothing, which writes none.
    const std::vector<SaveCase> cases = {
        {AdminSaves::HttpServer, "Site", true, false, true},
        {AdminSaves::HttpServer, "SITE", true, false, true},
        {AdminSaves::Nothing, "Site", false, false, false},
        {AdminSaves::FtpServer, "Site", false, true, true},
        {AdminSaves::Engine, "Site", false, false, true},
        {AdminSaves::Engine, "notFound", false, false, true},
        {AdminSaves::FtpServer, "notFound", false, false, true},
        {AdminSaves::HttpServer, "Other", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.saves)) + " / " + c.server);
        TempFolder folder;
        // Each case gets a fresh folder, set before the container is built, so files saved by one
        // case cannot satisfy the next.
        SetProgramFolder(folder.Folder());
        {
            std::ofstream out(folder.Path("PelliforServer.ini"), std::ios::binary);
            out << "[FTP Servers]\r\nCount=1\r\n0=Site\r\n[HTTP Servers]\r\nCount=1\r\n0=Site\r\n";
        }
        auto modified = [&] { return std::filesystem::last_write_time(folder.Path("PelliforServer.ini")); };
        // Time and text are both recorded before the container exists, so a write made while
        // building it would also show up in the Nothing case.
        auto before = modified();
        std::string beforeText;
        {
            std::ifstream in(folder.Path("PelliforServer.ini"), std::ios::binary);
            beforeText.assign(std::istreambuf_iterator<char>(in), {});
        }
        serverContainer container(loop);
        container.SaveAfterCommand(c.server, c.saves);
        EXPECT_EQ(std::filesystem::exists(folder.Path("HTTP - Site - PLS.ini")), c.httpFile);
        EXPECT_EQ(std::filesystem::exists(folder.Path("FTP - Site - PLS.ini")), c.ftpFile);
        std::string afterText;
        {
            std::ifstream in(folder.Path("PelliforServer.ini"), std::ios::binary);
            afterText.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Either sign counts as a write: a save with the same text shows only in the time, and one
        // too quick for the clock's resolution only in the text.
        EXPECT_EQ(afterText != beforeText || modified() != before, c.containerFile);
        if (c.containerFile) {
            tellar::IniFile ini(folder.Path("PelliforServer.ini"));
            // The empty default keeps a missing entry apart from a stored 0.
            EXPECT_EQ(ini.ReadString("ServerData", "ServerFirstRun", ""), "0");
            EXPECT_EQ(ini.ReadString("DynamicDNS", "DomainCount", ""), "0") << "dynamic DNS saved too";
        }
    }
}
