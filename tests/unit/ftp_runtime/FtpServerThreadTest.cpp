// A real FTP server object with its thread on 127.0.0.1 (system-chosen
// ports), driven by a small blocking client: admission, login, online-users
// rows, kicks, disconnect-all, the screen log and a listener that cannot start.
#include <gtest/gtest.h>

#include "platform/net/ReverseDns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "LoopbackPort.h"
#include "TempFolder.h"
#include "common/DecoratedFiles.h"
#include "common/Messages.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/protocol/FtpCtrlSocket.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/StringList.h"
#include "platform/SystemInfo.h"

using namespace tellar;

namespace {

// Upper limit in milliseconds for a single poll and for a whole WaitFor(). Passing tests return as
// soon as the event comes, so a large value costs time only in a failure.
constexpr int kWaitMs = 15000;

// One blocking control connection with a read time-out.
class Client {
public:
    // Connects at once. A failure is only remembered in connected_, so a test that cares has to
    // ask Connected().
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // The system picks the client's port while connecting. It is read back because KickUser()
        // and the online-users rows tell sessions from one address apart by that port.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        localPort_ = ntohs(local.sin_port);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return connected_; }
    uint16_t LocalPort() const { return localPort_; }

    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test program. A failed ASSERT leaves only this function; the calling test goes
    // on with its next line.
    void Send(const std::string& line) {
        std::string text = line + "\r\n";
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The next complete reply (a final "ddd " line), or "" on close/time-out.
    std::string Reply() {
        // Scans the buffer from its start again after each read, since a line may arrive in
        // pieces. Bytes after the reply stay for the next call: with "220 Hi" and "200 Ok"
        // received together, the first call returns "220 Hi" and the second returns "200 Ok"
        // without touching the socket.
        for (;;) {
            size_t start = 0;
            while (true) {
                size_t end = buffer_.find("\r\n", start);
                if (end == std::string::npos) break;
                std::string line = buffer_.substr(start, end - start);
                start = end + 2;
                // A space in the fourth place marks the last line of a reply. Lines such as
                // "230-text" are passed over here, yet they are part of the text returned, because
                // the reply is cut from the start of the buffer.
                if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
                    std::string reply = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    return reply;
                }
            }
            if (!Fill()) return std::string();
        }
    }
    // True when the server closes the connection within the wait.
    bool ClosedByServer() {
        // Reads until nothing more comes. What arrives on the way is kept in buffer_, so Pending()
        // can show afterwards what the server said before it closed.
        while (Fill()) {
        }
        return closed_;
    }
    std::string Pending() const { return buffer_; }

private:
    // Does one read. Both a time-out and a closed connection give false; only the second sets
    // closed_, and that is how ClosedByServer() tells them apart. A receive error, such as a
    // reset, counts as closed.
    bool Fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    uint16_t localPort_ = 0;
    std::string buffer_;
};

// Polls the condition on the calling thread every 20 ms. Needed wherever the server's threads do
// the work after a client has already seen its reply or its close.
bool WaitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline, so that a change during the last sleep still counts.
    return condition();
}

// The text is comma text inside comma text: the outer split gives one item per session, and each
// item splits again into its columns.
std::vector<std::vector<std::string>> Rows(const ftpServer& server) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& row : StringList::SplitCommaText(server.GetOnlineUsers()))
        rows.push_back(StringList::SplitCommaText(row));
    return rows;
}

// Holds a server that is loaded but not started, so a test can change Parameters and Accounts
// before it calls Start(). The user "bob" with password "pw" may get, list and enter his home
// folder and what lies below it, but has no right to put or delete.
class RunningServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the server is made, because its settings file lives in the program
        // folder. This keeps the files of a test in its own temporary folder.
        SetProgramFolder(temp_.Folder());
        home_ = temp_.Path("bob/");
        std::filesystem::create_directories(home_ + "sub");
        server_ = std::make_unique<ftpServer>("Default", nullptr);
        // Loads before the changes below, which would otherwise be replaced by the loaded values.
        server_->LoadSettings();
        ftpPermissions& accounts = *server_->Accounts;
        accounts.AddUser("bob", "pw", ftpPermissions::kAllOthers);
        accounts.GrantGet("bob", home_);
        accounts.GrantList("bob", home_);
        accounts.GrantCWD("bob", home_);
        // Lets the rights on the home folder reach its subfolders, which is why "CWD sub" works
        // without a grant of its own.
        accounts.GrantInherit("bob", home_);
        accounts.SetHomeFolder("bob", home_);
        server_->Parameters.ListenAddress = "127.0.0.1";
        server_->Parameters.Port = 0;  // the system chooses
        // The tests open several connections from one address in quick succession, which the check
        // could take for hammering.
        server_->Parameters.AntiHammeringEnabled = false;
        server_->SetLogMode(1);
        server_->SetScreenLoggingEnabled(true);
    }

    void TearDown() override {
        // The destructor still writes the settings file, so the ini cache can be freed only after
        // it.
        server_.reset();
        FreeIniCache();
    }

    // Answers the port that the system chose, since Parameters.Port stays 0. The result is 0 when
    // there is no runtime. The EXPECT does not end the test, so the connections after a failed
    // start fail on their own.
    uint16_t Start() {
        server_->Start();
        EXPECT_TRUE(server_->IsRunning());
        return server_->Runtime ? server_->Runtime->ListeningPort() : 0;
    }

    // Reads the greeting itself, so it must be the first read on a connection. Where a test has
    // already taken the greeting, it sends USER and PASS by hand.
    void Login(Client& client) {
        ASSERT_EQ(client.Reply(), "220 Morvane Tellar FTP Server");
        client.Send("USER bob");
        ASSERT_EQ(client.Reply(), "331 Password required for bob.");
        client.Send("PASS pw");
        ASSERT_EQ(client.Reply(), "230 User bob has successfully logged in.");
    }

    // Only queues the tick. The server handles it on its own thread, so results have to be awaited
    // with WaitFor().
    void Tick(uint32_t value = 3) { ASSERT_TRUE(server_->Thread->PostMessage(WM_FTP_TICK, value, 0)); }

    std::vector<std::string> ScreenLog() { return StringList::SplitCommaText(server_->GetScreenLogSince(0)); }

    // Reads the whole log from its start at each call, so it can be used inside WaitFor() while
    // lines are still being added.
    bool ScreenLogHas(const std::string& part) {
        for (const std::string& line : ScreenLog())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    TempFolder temp_;
    std::string home_;
    std::unique_ptr<ftpServer> server_;
};

}  // namespace

TEST_F(RunningServer, OnlineUsersRowsAfterATick) {
    uint16_t port = Start();
    Client client(port);
    ASSERT_TRUE(client.Connected());
    Login(client);
    client.Send("CWD sub");
    ASSERT_EQ(client.Reply().substr(0, 4), "250 ");
    // This connection stays at its greeting and gives the row of a session without a login.
    Client waiting(port);
    ASSERT_EQ(waiting.Reply(), "220 Morvane Tellar FTP Server");
    Tick();
    ASSERT_TRUE(WaitFor([&] { return Rows(*server_).size() == 2; }));
    auto rows = Rows(*server_);
    const std::vector<std::string>* bob = nullptr;
    const std::vector<std::string>* anonymous = nullptr;
    // Picks the rows by client port, so their order does not matter. The assertion below fails if
    // either pointer was not set.
    for (const auto& row : rows) (row[1] == std::to_string(client.LocalPort()) ? bob : anonymous) = &row;
    ASSERT_TRUE(bob && anonymous);
    ASSERT_EQ(bob->size(), 9u);
    EXPECT_EQ((*bob)[0], "127.0.0.1");
    EXPECT_EQ((*bob)[2], "bob");
    EXPECT_EQ((*bob)[3], "All Others");
    EXPECT_EQ((*bob)[4], "-");
    // The folder appears in its virtual form, counted from bob's home, and not as the real path on
    // disk.
    EXPECT_EQ((*bob)[5], "\\sub\\");
    EXPECT_EQ((*bob)[6], "CWD sub");
    EXPECT_EQ((*bob)[7], "7");
    EXPECT_EQ((*bob)[8], FormatByteSize(false, 0) + "/?");
    EXPECT_EQ((*anonymous)[2], "<NOT LOGGED IN>");
    EXPECT_EQ((*anonymous)[3], "<NOT LOGGED IN>");

    // The password never shows.
    waiting.Send("USER bob");
    ASSERT_EQ(waiting.Reply(), "331 Password required for bob.");
    waiting.Send("PASS pw");
    ASSERT_EQ(waiting.Reply(), "230 User bob has successfully logged in.");
    Tick();
    // Repeats the whole query, because the rows of the first tick are still there until the second
    // one has been handled.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& row : Rows(*server_))
            if (row[1] == std::to_string(waiting.LocalPort()) && row[6] == "PASS ********") return true;
        return false;
    }));
    EXPECT_EQ(server_->GetOnlineUsers().find("pw\""), std::string::npos);
    EXPECT_FALSE(ScreenLogHas("PASS pw"));
    EXPECT_TRUE(ScreenLogHas("< PASS ******** ["));
}

TEST_F(RunningServer, KickClosesOnlyTheChosenSession) {
    uint16_t port = Start();
    Client first(port), second(port);
    Login(first);
    Login(second);
    server_->KickUser("127.0.0.1", std::to_string(first.LocalPort()));
    EXPECT_TRUE(first.ClosedByServer());
    // An answer shows that the session is still open. NOOP quotes its parameter, which is empty
    // here.
    second.Send("NOOP");
    EXPECT_EQ(second.Reply(), "200 Ok. Parameter was ''.");
    // A kick that names no session closes nothing.
    server_->KickUser("127.0.0.2", std::to_string(second.LocalPort()));
    second.Send("PWD");
    EXPECT_EQ(second.Reply(), "257 \"/\" is current directory.");
}

TEST_F(RunningServer, DisconnectAllClosesEverySession) {
    uint16_t port = Start();
    Client first(port), second(port);
    Login(first);
    // Takes only the greeting, so the disconnect has to reach a session that never logged in as
    // well as one that did.
    ASSERT_EQ(second.Reply(), "220 Morvane Tellar FTP Server");
    server_->DisconnectAll();
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_TRUE(second.ClosedByServer());
    // The server itself still takes connections.
    Client third(port);
    EXPECT_EQ(third.Reply(), "220 Morvane Tellar FTP Server");
}

TEST_F(RunningServer, ScreenLogTellsTheStoryAndTheStop) {
    uint16_t port = Start();
    {
        Client client(port);
        Login(client);
        // The client leaves before the stop, so that its disconnect line is in the log ahead of
        // the stop line.
        client.Send("QUIT");
        EXPECT_EQ(client.Reply(), "221 Good Bye!");
        EXPECT_TRUE(client.ClosedByServer());
    }
    // The server writes this line on its own time, possibly after the client has seen the close,
    // so the test waits for it before it calls Stop().
    ASSERT_TRUE(WaitFor([&] { return ScreenLogHas(" disconnected"); }));
    server_->Stop();
    EXPECT_FALSE(server_->IsRunning());
    std::vector<std::string> lines = ScreenLog();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 matches only at the very start, so this means "begins with". The time
    // after the bracket differs from run to run.
    EXPECT_EQ(lines.front().rfind("! FTP server started (", 0), 0u) << lines.front();
    EXPECT_TRUE(ScreenLogHas("!  (127.0.0.1) : ") && ScreenLogHas(" (-) connected.."));
    EXPECT_TRUE(ScreenLogHas("! 127.0.0.1 User \"bob\" is authenticated"));
    EXPECT_TRUE(ScreenLogHas("> 230 User bob has successfully logged in. [127.0.0.1 -> ")) << server_->GetScreenLogSince(0);
    EXPECT_EQ(lines.back().rfind("! FTP server stopped (", 0), 0u) << lines.back();
    // dd-mm-yyyy hh:mm:ss
    EXPECT_EQ(lines.back().size(), std::string("! FTP server stopped (18-12-2026 20:00:00)").size());
    // A second stop adds nothing.
    size_t count = lines.size();
    server_->Stop();
    EXPECT_EQ(ScreenLog().size(), count);
}

TEST_F(RunningServer, WrongPasswordIsRejectedAndLogged) {
    uint16_t port = Start();
    Client client(port);
    ASSERT_EQ(client.Reply(), "220 Morvane Tellar FTP Server");
    client.Send("USER bob");
    client.Reply();
    client.Send("PASS nope");
    EXPECT_EQ(client.Reply(), "530 Login incorrect.");
    EXPECT_TRUE(WaitFor([&] { return ScreenLogHas("User \"bob\" is rejected due to : 530 Login incorrect."); }));
    // A missing home folder is said as it is, and gives the reservation back.
    server_->Accounts->SetMaxAccountConnections("bob", 1);
    std::filesystem::remove_all(home_);
    client.Send("USER bob");
    client.Reply();
    client.Send("PASS pw");
    EXPECT_EQ(client.Reply(), "530 No home path; cannot log in.");
    // A count left at 1 would use up the limit of 1 set above, and bob could not log in again.
    EXPECT_EQ(server_->Accounts->GetAccountConnectionCount("bob"), 0);
}

TEST_F(RunningServer, RefusedAddressGets521AndNoGreeting) {
    // In this mode the listed addresses are the refused ones, so the entry below blocks the
    // client.
    server_->Accounts->SetIPListMode(1);
    ASSERT_TRUE(server_->Accounts->AddIPEntry("127.0.0.1"));
    uint16_t port = Start();
    Client client(port);
    client.Send("USER bob");  // never read: only the refusal comes back
    EXPECT_TRUE(client.ClosedByServer());
    // Compares everything received, so a greeting before the refusal or an answer to USER would
    // fail the test.
    EXPECT_EQ(client.Pending(), "521 Connection not allowed from this IP/domain/country.\r\n");
    EXPECT_TRUE(WaitFor([&] {
        return ScreenLogHas(
            "! 127.0.0.1 (-) is refused due to IP/domain/country access rules (contact server admin for access)");
    }));
}

TEST_F(RunningServer, HostNameRulesWaitForTheLookup) {
    server_->Accounts->SetReverseDNSCheckEnabled(true);
    server_->Accounts->SetDomainListMode(0);  // only listed names are admitted
    ASSERT_TRUE(server_->Accounts->AddDomain("*.nowhere.invalid"));
    uint16_t port = Start();
    {
        Client refused(port);
        refused.Send("USER bob");
        EXPECT_TRUE(refused.ClosedByServer());
        EXPECT_EQ(refused.Pending(), "521 Connection not allowed from this IP/domain/country.\r\n");
    }
    server_->Accounts->SetDomainListMode(1);  // listed names are refused
    Client admitted(port);
    admitted.Send("NOOP early");  // read only after the greeting
    EXPECT_EQ(admitted.Reply(), "220 Morvane Tellar FTP Server");
    EXPECT_EQ(admitted.Reply(), "200 Ok. Parameter was 'early'.");
    // Stopping while sessions (and possibly lookups) exist never hangs.
    Client pending(port);
    // The session "pending" has read nothing yet and its host name may still be being looked up at
    // this moment.
    server_->Stop();
    EXPECT_FALSE(server_->IsRunning());
}

TEST_F(RunningServer, HostNameRulesTrustOnlyAForwardConfirmedName) {
    // The resolvers are set for the whole process, not for one server. The destructor takes them
    // out again even when a failed ASSERT leaves the test early, so that later tests do not get
    // the made-up name.
    struct Names {
        Names() {
            ReverseDnsLookup::SetResolver([](const std::string&, std::string& name) {
                // Every address gets this name, which matches "*.example.org". The first step
                // alone would therefore admit the client; what decides is where the name leads
                // back to.
                name = "client.example.org";
                return 0;
            });
        }
        ~Names() {
            ReverseDnsLookup::SetResolver(nullptr);
            ReverseDnsLookup::SetForwardResolver(nullptr);
        }
    } names;
    server_->Accounts->SetReverseDNSCheckEnabled(true);
    server_->Accounts->SetDomainListMode(0);  // only listed names are admitted
    ASSERT_TRUE(server_->Accounts->AddDomain("*.example.org"));
    uint16_t port = Start();
    // The name claims to be listed but leads elsewhere: not trusted.
    ReverseDnsLookup::SetForwardResolver([](const std::string&, std::vector<std::string>& addresses) {
        // An address reserved for documentation, so it cannot be the peer 127.0.0.1.
        addresses = {"192.0.2.7"};
        return 0;
    });
    {
        Client refused(port);
        EXPECT_TRUE(refused.ClosedByServer());
        EXPECT_EQ(refused.Pending(), "521 Connection not allowed from this IP/domain/country.\r\n");
    }
    // Resolving back to the peer, it counts.
    ReverseDnsLookup::SetForwardResolver([](const std::string&, std::vector<std::string>& addresses) {
        // One matching address among several is enough, and it need not be the first.
        addresses = {"192.0.2.7", "127.0.0.1"};
        return 0;
    });
    // Connects only after the resolver has been changed, so this session is judged by the new
    // answer.
    Client admitted(port);
    EXPECT_EQ(admitted.Reply(), "220 Morvane Tellar FTP Server");
}

TEST_F(RunningServer, TakenPortLeavesTheServerStopped) {
    // Takes a port the way another program would: bind with port 0 lets the system choose one,
    // listen keeps it in use, and getsockname then tells its number for the server's settings.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    server_->Parameters.Port = ntohs(addr.sin_port);
    server_->Start();
    EXPECT_FALSE(server_->IsRunning());
    // A failed start leaves no thread behind, which is what makes the later Stop() a call without
    // effect.
    EXPECT_FALSE(server_->Thread);
    EXPECT_TRUE(ScreenLogHas(
        "! FTP server cannot start. Possible reason: the listening port is already used by some other program/server!"));
    // Nothing was running, so no stop line follows.
    server_->Stop();
    EXPECT_FALSE(ScreenLogHas("! FTP server stopped ("));
    ::close(blocker);
}

TEST_F(RunningServer, MessagesToAStoppedServerAreNotRetried) {
    server_->KickUser("127.0.0.1", "1");  // no thread: nothing happens
    server_->DisconnectAll();
    EXPECT_FALSE(server_->IsRunning());
}

TEST(FtpServerObject, LogFieldsAsCommaText) {
    TempFolder temp;
    SetProgramFolder(temp.Folder());
    {
        // The inner block ends the server's life before FreeIniCache() and before the temporary
        // folder goes.
        ftpServer server("Fields", nullptr);
        server.LoadSettings();
        std::vector<std::string> words = StringList::SplitCommaText(server.GetLogFields());
        ASSERT_EQ(words.size(), 22u);
        for (int n = 0; n < 22; ++n)
            EXPECT_EQ(words[n], n == 1 || n == 2 || n == 9 || n == 10 || n == 12 ? "true" : "false") << n;
        EXPECT_EQ(server.GetLogFields().find(' '), std::string::npos);
        // Case does not matter, and words that are not given leave their fields alone: field 2 is
        // still "true" from the defaults.
        server.SetLogFields("TRUE,false");
        words = StringList::SplitCommaText(server.GetLogFields());
        EXPECT_EQ(words[0], "true");
        EXPECT_EQ(words[1], "false");
        EXPECT_EQ(words[2], "true");
        std::string thirty;
        // Thirty words for 22 fields: the last eight must be ignored and must not lengthen the
        // list.
        for (int i = 0; i < 30; ++i) thirty += i ? ",true" : "true";
        server.SetLogFields(thirty);
        for (const std::string& w : StringList::SplitCommaText(server.GetLogFields())) EXPECT_EQ(w, "true");
        EXPECT_EQ(StringList::SplitCommaText(server.GetLogFields()).size(), 22u);
    }
    FreeIniCache();
}

TEST(FtpServerObject, StopAndSaveRemembersTheRunningState) {
    TempFolder temp;
    SetProgramFolder(temp.Folder());
    {
        ftpServer server("Remember", nullptr);
        server.LoadSettings();
        server.Parameters.ListenAddress = "127.0.0.1";
        server.Parameters.Port = 0;
        server.Start();
        ASSERT_TRUE(server.IsRunning());
        server.StopAndSave();
        // The call notes whether the server was running when it began and stops it afterwards. So
        // the first call stores true, and the second, made on a stopped server, stores false.
        EXPECT_TRUE(server.Parameters.StartServerOnNextRun);
        EXPECT_FALSE(server.IsRunning());
        server.StopAndSave();
        EXPECT_FALSE(server.Parameters.StartServerOnNextRun);
    }
    // The destructor wrote the settings file.
    IniFile ini(temp.Path("FTP - Remember - PLS.ini"));
    // The default "?" is no possible stored value here, so a missing key cannot pass for "0".
    EXPECT_EQ(ini.ReadString("ServerData", "StartServerOnNextRun", "?"), "0");
    EXPECT_EQ(ini.ReadString("ServerData", "Banner", "?"), "Morvane Tellar FTP Server");
    FreeIniCache();
}

TEST_F(RunningServer, Md5AnswersFromTheIndexByTheAccountsOwnRights) {
    // This folder lies outside bob's home. At first only the group "staff" has rights on it, so
    // bob reaches it through his group alone.
    std::filesystem::create_directories(temp_.Path("shared"));
    server_->Accounts->AddGroup("staff", "");
    server_->Accounts->SetUserGroup("bob", "staff");
    server_->Accounts->GrantGet("staff", temp_.Path("shared/"));
    server_->Accounts->GrantList("staff", temp_.Path("shared/"));
    server_->Parameters.IndexWithMD5 = true;
    uint16_t port = Start();
    // Any 32 hex digits do, because the files are not read. Neither a.txt nor b.txt exists on
    // disk, so an answer can come only from the index.
    const std::string digest = "0123456789ABCDEF0123456789ABCDEF";
    // Index lines: path ? size ? date ? kind ? digest.
    server_->Runtime->AddIndexEntry(home_ + "a.txt?5?Mar 04 10:15?-?" + digest);
    // Entries go in through Runtime, so the server has to be started first.
    server_->Runtime->AddIndexEntry(temp_.Path("shared/b.txt") + "?5?Mar 04 10:15?-?" + digest);
    // A folder's line (and its zero digest) answers nothing.
    server_->Runtime->AddIndexEntry(home_ + "sub?0?Mar 04 10:15?d?" + std::string(32, '0'));
    Client client(port);
    Login(client);
    client.Send("MD5 a.txt");
    EXPECT_EQ(client.Reply(), "251 " + digest);
    // The session stands in its root folder, so the path with the slash names the same entry as
    // the one without.
    client.Send("MD5 /a.txt");
    EXPECT_EQ(client.Reply(), "251 " + digest);
    client.Send("MD5 missing.txt");
    EXPECT_EQ(client.Reply(), "504 Bad file name or not indexed.");
    client.Send("MD5 sub");
    EXPECT_EQ(client.Reply(), "504 Bad file name or not indexed.");
    // Index paths compare with case, as the file system does.
    client.Send("MD5 A.TXT");
    EXPECT_EQ(client.Reply(), "504 Bad file name or not indexed.");
    // A right held only through the group does not count here.
    client.Send("MD5 >shared/b.txt");
    EXPECT_EQ(client.Reply(), "504 Bad file name or not indexed.");
    // With its own right the same alias path is answered.
    server_->Accounts->GrantGet("bob", temp_.Path("shared/"));
    // The session logged in before the grant, so rights are looked up at each command and not kept
    // from the login. The part ">shared" stands for the granted folder of that name.
    client.Send("MD5 >shared/b.txt");
    EXPECT_EQ(client.Reply(), "251 " + digest);
}

TEST_F(RunningServer, Md5IsOffUnlessTheServerIndexes) {
    uint16_t port = Start();
    Client client(port);
    Login(client);
    // IndexWithMD5 is off by default, and this refusal comes whatever the file name is.
    client.Send("MD5 a.txt");
    EXPECT_EQ(client.Reply(), "502 Command not enabled by admin.");
}

TEST_F(RunningServer, ChpwdNeedsTheRight) {
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("CHPWD other");
    EXPECT_EQ(client.Reply(), "501 No permission to change password.");
    // The refusal must also leave the old password in force.
    EXPECT_TRUE(server_->Accounts->CheckPassword("bob", "pw"));
    // Takes effect in the open session; bob does not have to log in again.
    server_->Accounts->SetChangePasswordEnabled("bob", true);
    client.Send("CHPWD");
    EXPECT_EQ(client.Reply(), "501 Syntax error in parameter.");
    client.Send("CHPWD other");
    EXPECT_EQ(client.Reply(), "252 Password successfully changed.");
    EXPECT_TRUE(server_->Accounts->CheckPassword("bob", "other"));
    // Covers both attempts, the refused one and the accepted one: neither may leave the new
    // password in the log.
    EXPECT_FALSE(ScreenLogHas("other"));
    EXPECT_TRUE(ScreenLogHas("< CHPWD ******** ["));
}

TEST_F(RunningServer, PortMustNameTheClientWhileFxpIsOff) {
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("PORT 10,0,0,9,19,137");
    EXPECT_EQ(client.Reply(), "501 Bad PORT syntax and FXP not allowed.");
    // The right address but only five numbers, so the port is incomplete. The reply is the same as
    // for a foreign address.
    client.Send("PORT 127,0,0,1,19");
    EXPECT_EQ(client.Reply(), "501 Bad PORT syntax and FXP not allowed.");
    client.Send("PORT 127,0,0,1,19,137");
    EXPECT_EQ(client.Reply().substr(0, 3), "200");
}

TEST_F(RunningServer, FileLoggingWritesTheNativeLines) {
    const std::string logFile = temp_.Path("logs/native.log");
    server_->SetLogFilePath(logFile);
    server_->SetFileLoggingEnabled(true);
    uint16_t port = Start();
    {
        Client client(port);
        Login(client);
    }
    // Stops before the file is read, so that the lines of the whole run are in it.
    server_->Stop();
    std::string text;
    ASSERT_EQ(ReadWholeFile(logFile, text), 0);
    EXPECT_EQ(text.rfind("! FTP server started (", 0), 0u) << text;
    EXPECT_NE(text.find("< PASS ******** ["), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("PASS pw"), std::string::npos);
}

TEST_F(RunningServer, W3CLinesCarryTheChosenFieldsWithoutPasswords) {
    server_->SetLogMode(2);
    // Turns on fields 1, 2, 4, 9, 10, 11 and 12, which give the seven names in the "#Fields" line
    // below. The list has 13 words; the fields after them keep their default, which is off.
    server_->SetLogFields("false,true,true,false,true,false,false,false,false,true,true,true,true");
    uint16_t port = Start();
    Client client(port);
    Login(client);
    // The last line of the login carries reply code 230, so once it is there the header and the
    // USER line are too.
    ASSERT_TRUE(WaitFor([&] { return ScreenLogHas(" PASS ******** 230 "); })) << server_->GetScreenLogSince(0);
    std::vector<std::string> lines = ScreenLog();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "#Software: Morvane Tellar Web/FTP Server");
    EXPECT_EQ(lines[1], "#Version: 1.0");
    EXPECT_EQ(lines[2].rfind("#Date: ", 0), 0u);
    EXPECT_EQ(lines[3], "#Fields: time c-ip cs-username cs-method cs-uri-stem cs-uri-query sc-status ");
    EXPECT_FALSE(ScreenLogHas("pw "));
    // The columns follow the "#Fields" order: address, user, method "-", then the command as the
    // stem, its parameter as the query, and the reply code.
    EXPECT_TRUE(ScreenLogHas(" 127.0.0.1 bob - USER bob 331 "));
}

TEST_F(RunningServer, RefusalsAreW3CLinesToo) {
    server_->SetLogMode(2);
    // Leaves fields 2, 10 and 12: address, command and reply code. For a refused connection the
    // word BLOCKED stands in the place of the command.
    server_->SetLogFields("false,false,true,false,false,false,false,false,false,false,true,false,true");
    server_->Accounts->SetIPListMode(1);
    ASSERT_TRUE(server_->Accounts->AddIPEntry("127.0.0.1"));
    uint16_t port = Start();
    Client client(port);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(WaitFor([&] { return ScreenLogHas("127.0.0.1 BLOCKED 521 "); })) << server_->GetScreenLogSince(0);
}

TEST_F(RunningServer, TicksReportCountsAndTraffic) {
    // Filled by the report sink, which may run on a server thread, and read by the test thread, so
    // both sides hold the lock. It is declared before the runtime and so outlives the sink that
    // refers to it.
    struct Seen {
        std::mutex lock;
        std::vector<std::pair<uint32_t, uintptr_t>> messages;
        std::shared_ptr<ServerTrafficRecord> traffic;
        intptr_t server = 0;
    } seen;
    // A runtime of the test's own on top of the fixture's server object, which is not started
    // here. That way the report sink can be set before the first message.
    ftpServerThread runtime(*server_, nullptr);
    runtime.SetReportSink([&](uint32_t msg, uintptr_t w, intptr_t l, std::shared_ptr<void> payload) {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.messages.emplace_back(msg, w);
        seen.server = l;
        // The payload has no type of its own, so the message number decides whether this cast is
        // valid.
        if (msg == WM_FTP_TRAFFIC) seen.traffic = std::static_pointer_cast<ServerTrafficRecord>(payload);
    });
    std::unique_ptr<MessageThread> thread = runtime.MakeMessageThread();
    ASSERT_TRUE(runtime.Start(*thread));
    Client client(runtime.ListeningPort());
    Login(client);
    // More than 32 bits can hold (4294967295), so a total cut short on its way to the report would
    // show up. The exact comparison below also shows that the bytes of the login dialogue are not
    // part of these totals.
    runtime.AddSent(5'000'000'000ull);
    runtime.AddReceived(7);
    ASSERT_TRUE(thread->PostMessage(WM_FTP_TICK, 3, 0));
    // Count and traffic are separate messages, so the wait ends only when both have arrived.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(seen.lock);
        for (auto& m : seen.messages)
            if (m.first == WM_SERVER_CLIENT_COUNT && m.second == 1) return seen.traffic && seen.traffic->Sent() > 0;
        return false;
    }));
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        EXPECT_EQ(seen.server, reinterpret_cast<intptr_t>(server_.get()));
        EXPECT_EQ(seen.traffic->Sent(), 5'000'000'000ull);
        EXPECT_EQ(seen.traffic->Received(), 7u);
    }
    runtime.Stop();
    // After the stop the thread takes no more messages, and the caller learns that from the
    // result.
    EXPECT_FALSE(thread->PostMessage(WM_FTP_TICK, 3, 0));
}

TEST_F(RunningServer, UploadOverAFileNeedsTheDeleteRight) {
    const std::string up = home_ + "up/";
    std::filesystem::create_directories(up);
    { std::ofstream(up + "a.txt") << "old"; }
    // Gives put, list and enter on this folder but no delete. A new file would be allowed;
    // replacing a.txt is not, since that destroys the old content.
    server_->Accounts->GrantPut("bob", up);
    server_->Accounts->GrantList("bob", up);
    server_->Accounts->GrantCWD("bob", up);
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("STOR up/a.txt");
    EXPECT_EQ(client.Reply(), "501 Permission denied for STOR.");
    std::string text;
    ASSERT_EQ(ReadWholeFile(up + "a.txt", text), 0);
    EXPECT_EQ(text, "old");
    // No put right at all in the home folder itself.
    client.Send("STOR b.txt");
    EXPECT_EQ(client.Reply(), "501 Permission denied for STOR.");
}

TEST_F(RunningServer, DownloadsNeedTheRightAndTheRatioCredit) {
    const std::string noget = home_ + "noget/";
    std::filesystem::create_directories(noget);
    { std::ofstream(noget + "x.txt") << "x"; }
    { std::ofstream(home_ + "one.txt") << "1"; }
    { std::ofstream(home_ + "two.txt") << "22"; }
    // The net effect of these calls is that bob may get files in his home folder itself, while
    // that right no longer reaches "noget", where he may only list.
    server_->Accounts->RevokeGet("bob", home_);
    server_->Accounts->GrantList("bob", noget);
    server_->Accounts->GrantGet("bob", home_);
    server_->Accounts->RevokeInherit("bob", home_);
    // A download costs half its size in credit, cut to whole bytes: 2 bytes cost 1, and 1 byte
    // costs 0.5, which becomes 0. The session starts with a credit of 0, so only the second is
    // affordable.
    server_->Accounts->SetUDRatio("bob", 0.5);
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("RETR noget/x.txt");
    EXPECT_EQ(client.Reply(), "598 No credit or permission.");
    client.Send("RETR two.txt");  // costs 1 byte of credit the session lacks
    EXPECT_EQ(client.Reply(), "598 No credit or permission.");
    client.Send("PASV");
    EXPECT_EQ(client.Reply().substr(0, 4), "227 ");
    client.Send("RETR one.txt");  // costs 0 after truncation
    EXPECT_EQ(client.Reply(), "150 Opening data connection for one.txt.");
}

namespace {
// Takes the port out of "227 ... (127,0,0,1,195,80)": the last two numbers give 195 * 256 + 80 =
// 50000. Answers -1 unless there are exactly six numbers. Callers check for "227 " first, because
// std::stoi throws on text that is no number.
int PasvPort(const std::string& reply) {
    size_t open = reply.find('(');
    std::vector<int> numbers;
    std::string number;
    for (size_t i = open + 1; i < reply.size() && reply[i] != ')'; ++i) {
        if (reply[i] == ',') {
            numbers.push_back(std::stoi(number));
            number.clear();
        } else {
            number += reply[i];
        }
    }
    // The last number ends at the bracket and not at a comma, so the loop has not stored it yet.
    numbers.push_back(std::stoi(number));
    return numbers.size() == 6 ? numbers[4] * 256 + numbers[5] : -1;
}

}  // namespace

TEST_F(RunningServer, ManualPassivePortsComeFromTheRange) {
    uint16_t passive = FreeLoopbackPort();
    server_->Parameters.ManualPASVPortsEnabled = true;
    server_->Parameters.PASVIP = "127.0.0.1";
    server_->Parameters.PASVPortsRangeBegin = passive;
    // Begin and end are the same, so the range holds a single port and the reply can name no
    // other.
    server_->Parameters.PASVPortsRangeEnd = passive;
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("PASV");
    std::string reply = client.Reply();
    ASSERT_EQ(reply.substr(0, 4), "227 ") << reply;
    EXPECT_EQ(PasvPort(reply), passive);
}

TEST_F(RunningServer, AnUnusablePassiveRangeStillStartsTheServer) {
    server_->Parameters.ManualPASVPortsEnabled = true;
    server_->Parameters.PASVIP = "127.0.0.1";
    // Beyond the highest port 65535 and also above the end of the range, so no port can come from
    // it. The server must still start and find a passive port in another way; the test only asks
    // that there is one.
    server_->Parameters.PASVPortsRangeBegin = 70000;
    server_->Parameters.PASVPortsRangeEnd = 60000;
    uint16_t port = Start();
    Client client(port);
    Login(client);
    client.Send("PASV");
    std::string reply = client.Reply();
    ASSERT_EQ(reply.substr(0, 4), "227 ") << reply;
    EXPECT_GT(PasvPort(reply), 0);
}

TEST_F(RunningServer, SessionsThatNeverLogInAreClosedWhenIdle) {
    server_->Accounts->SetIdleTimeout("bob", 0);  // a logged-in account without a limit stays
    uint16_t port = Start();
    // Belongs to the runtime and not to the stored settings, so it can be set only after Start().
    server_->Runtime->LoginIdleSeconds = 1;
    Client silent(port);
    ASSERT_EQ(silent.Reply(), "220 Morvane Tellar FTP Server");
    Client bob(port);
    Login(bob);
    // Leaves at least two full seconds without activity, past the limit of one. Both sessions are
    // idle that long, so only the missing login makes the difference.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Idle sessions are closed on a tick, not by a timer of their own.
    Tick();
    EXPECT_TRUE(silent.ClosedByServer());
    bob.Send("NOOP");
    EXPECT_EQ(bob.Reply(), "200 Ok. Parameter was ''.");
}

TEST_F(RunningServer, AMissingCertificateKeepsATlsServerStopped) {
    server_->SSLEnabled = true;
    server_->Encryption.CertFile = temp_.Path("missing.pem");
    server_->Encryption.PrivateKey = temp_.Path("missing.key");
    // Without its certificate the server has to stay stopped; it must not start and serve plain
    // connections instead.
    server_->Start();
    EXPECT_FALSE(server_->IsRunning());
    EXPECT_TRUE(ScreenLogHas("! FTP server cannot start. Possible reason: SSL certificate invalid!"));
}

TEST_F(RunningServer, AuthIsRefusedWhenTlsIsOff) {
    uint16_t port = Start();
    Client client(port);
    ASSERT_EQ(client.Reply(), "220 Morvane Tellar FTP Server");
    client.Send("AUTH TLS");
    EXPECT_EQ(client.Reply(),
              "501 SSL/TLS encryption not supported on this server. Contact server admin for enabling it.");
}

// ---- sessions spread over several loops ------------------------------------------

namespace {

// Answers a connected socket that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// STOR through a passive data connection; answers the transfer's final
// reply (a cut upload's send failures are the server's doing).
std::string Upload(Client& client, const std::string& name, const std::string& bytes) {
    // The order matters: PASV names the port, the data connection is made, and only then STOR is
    // sent. If a step fails, the text that stopped it is returned, so a caller can print the
    // reason. An empty result means that no reply came in time.
    client.Send("PASV");
    const std::string pasv = client.Reply();
    if (pasv.rfind("227 ", 0) != 0) return pasv;
    int data = ConnectLoopback(PasvPort(pasv));
    if (data < 0) return "no data connection";
    client.Send("STOR " + name);
    const std::string opening = client.Reply();
    if (opening.rfind("150 ", 0) != 0) {
        ::close(data);
        return opening;
    }
    size_t sent = 0;
    // A send may take fewer bytes than offered, so the position moves by what was really sent. The
    // loop also ends when the server cuts the connection, for example at the quota.
    while (sent < bytes.size()) {
        const size_t step = std::min<size_t>(16384, bytes.size() - sent);
        const ssize_t n = ::send(data, bytes.data() + sent, step, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(data);
    // Closing the data connection is what marks the end of the file, so for a complete upload this
    // reply can come only after the close.
    return client.Reply();
}

// Runs the same server with two session loops, so sessions opened one after the other live on
// different threads. Limits, kicks and counts must then hold across both loops and not for each
// one alone.
class SessionLoops : public RunningServer {
protected:
    void SetUp() override {
        // Has to run first, because it creates the server whose parameter is set next.
        RunningServer::SetUp();
        server_->Parameters.SessionLoops = 2;
    }

    // The loops the open sessions live on, one entry per session.
    std::vector<const EventLoop*> LoopsOfSessions() {
        std::vector<const EventLoop*> loops;
        // Fills a local vector by reference, so it relies on the visit being finished when
        // VisitSessions() returns. The pointers serve only for comparison.
        server_->Runtime->VisitSessions([&](TFtpCtrlSocket& session) { loops.push_back(&session.Loop()); });
        return loops;
    }
};

}  // namespace

TEST_F(SessionLoops, ConsecutiveSessionsGoToDifferentLoopsAndAreCountedTogether) {
    uint16_t port = Start();
    EXPECT_EQ(server_->Runtime->SessionLoopCount(), 2);
    Client first(port), second(port);
    Login(first);
    Login(second);
    std::vector<const EventLoop*> loops = LoopsOfSessions();
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_NE(loops[0], loops[1]);
    EXPECT_EQ(server_->Runtime->OpenSessionCount(), 2);
    Tick();
    // ClientCount() and the rows wait for the tick, while OpenSessionCount() above is checked
    // without one.
    EXPECT_TRUE(WaitFor([&] { return server_->Runtime->ClientCount() == 2 && Rows(*server_).size() == 2; }));
}

TEST_F(SessionLoops, MaximumConnectionsCountsEveryLoop) {
    // Set directly in the parameters, so the lower bound of 4 for values read from the file does
    // not apply.
    server_->Parameters.MaximumConnections = 1;
    uint16_t port = Start();
    Client first(port);
    Login(first);
    Client second(port);  // on the other loop
    EXPECT_EQ(second.Reply(), "421 Too many users connected.");
    EXPECT_TRUE(second.ClosedByServer());
}

TEST_F(SessionLoops, PendingLoginsPerAddressCountEveryLoop) {
    // Counts connections that have not logged in yet. "first" holds the only place from its
    // greeting until its login.
    server_->Parameters.MaxPendingLoginsPerIP = 1;
    uint16_t port = Start();
    Client first(port);
    ASSERT_EQ(first.Reply(), "220 Morvane Tellar FTP Server");
    Client second(port);
    EXPECT_EQ(second.Reply(), "421 Too many connections from your address.");
    EXPECT_TRUE(second.ClosedByServer());
    // A login gives the place back.
    first.Send("USER bob");
    ASSERT_EQ(first.Reply(), "331 Password required for bob.");
    first.Send("PASS pw");
    ASSERT_EQ(first.Reply(), "230 User bob has successfully logged in.");
    // Opened while "first" is still connected, so it was the login, and not a disconnect, that
    // freed the place.
    Client third(port);
    EXPECT_EQ(third.Reply(), "220 Morvane Tellar FTP Server");
}

TEST_F(SessionLoops, AccountAndAddressLimitsCountEveryLoop) {
    server_->Accounts->SetMaxAccountConnections("bob", 1);
    uint16_t port = Start();
    Client first(port), second(port);
    Login(first);
    ASSERT_EQ(second.Reply(), "220 Morvane Tellar FTP Server");
    second.Send("USER bob");
    ASSERT_EQ(second.Reply(), "331 Password required for bob.");
    second.Send("PASS pw");
    // The client gets the same text as for a wrong password; the real reason stands only in the
    // log.
    EXPECT_EQ(second.Reply(), "530 Login incorrect.");
    EXPECT_TRUE(WaitFor([&] { return ScreenLogHas("is rejected due to : 530 No room for the connection."); }));
    // The first session's end gives its place back to the other loop.
    first.Send("QUIT");
    EXPECT_EQ(first.Reply(), "221 Good Bye!");
    EXPECT_TRUE(first.ClosedByServer());
    // The client sees the close before the server has surely finished its clean-up, so the count
    // is awaited before the next login tries to take the place.
    ASSERT_TRUE(WaitFor([&] { return server_->Accounts->GetAccountConnectionCount("bob") == 0; }));
    second.Send("USER bob");
    ASSERT_EQ(second.Reply(), "331 Password required for bob.");
    second.Send("PASS pw");
    EXPECT_EQ(second.Reply(), "230 User bob has successfully logged in.");
}

TEST_F(SessionLoops, UploadsOnTwoLoopsNeverPassTheQuotaTogether) {
    server_->Accounts->GrantPut("bob", home_);
    // Each upload of 700000 bytes fits alone, but the two together make 1400000. If each loop
    // counted only for itself, both would be accepted.
    server_->Accounts->SetMaximumQuota("bob", 1000000);
    uint16_t port = Start();
    Client first(port), second(port);
    Login(first);
    Login(second);
    const std::string bytes(700000, 'q');
    std::string firstReply, secondReply;
    // Runs at the same time as the upload below. Its reply is written on that thread and may be
    // read only after join().
    std::thread other([&] { secondReply = Upload(second, "b.bin", bytes); });
    firstReply = Upload(first, "a.bin", bytes);
    other.join();
    // Blocks that interleave may cut both; together they never pass the
    // quota, and the usage is exactly what was stored.
    EXPECT_FALSE(firstReply.empty());
    EXPECT_FALSE(secondReply.empty());
    const int64_t stored = static_cast<int64_t>(FileSizeOfPath(home_ + "a.bin") + FileSizeOfPath(home_ + "b.bin"));
    EXPECT_LE(stored, 1000000) << firstReply << " / " << secondReply;
    // Usage must equal the bytes on disk, so a cut upload is charged for what was kept and not for
    // what was sent.
    EXPECT_EQ(server_->Accounts->GetUsageQuota("bob"), stored);
}

TEST_F(SessionLoops, KickAndDisconnectAllReachEveryLoop) {
    uint16_t port = Start();
    Client first(port), second(port), third(port);
    Login(first);
    Login(second);
    Login(third);
    // Three sessions on two loops: the kicked one is in the middle, and those before and after it
    // must not notice.
    server_->KickUser("127.0.0.1", std::to_string(second.LocalPort()));
    EXPECT_TRUE(second.ClosedByServer());
    first.Send("NOOP");
    EXPECT_EQ(first.Reply(), "200 Ok. Parameter was ''.");
    third.Send("NOOP");
    EXPECT_EQ(third.Reply(), "200 Ok. Parameter was ''.");
    server_->DisconnectAll();
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_TRUE(third.ClosedByServer());
    EXPECT_TRUE(WaitFor([&] { return server_->Runtime->OpenSessionCount() == 0; }));
}

TEST(SessionLoopSetting, DefaultIsOnePerCoreWithinBounds) {
    // The cores are those the engine may run on.
    const int cores = static_cast<int>(UsableCpuCount());
    // Zero and negative settings both mean "choose yourself": one loop per usable core, up to the
    // fixed maximum.
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(0), std::min(cores, ftpServerThread::kMaxSessionLoops));
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(-3), std::min(cores, ftpServerThread::kMaxSessionLoops));
    cpu_set_t all;
    // Keeps the present CPU set so that it can be put back below.
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU that is allowed, because CPU 0 may be outside the set, for example in a
    // container, and choosing it would make the call below fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // An EXPECT and not an ASSERT: a failure must not skip the next line, or the thread would stay
    // bound to one CPU for the tests that follow.
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(0), 1);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(1), 1);
    // A positive setting is taken as it is, even above the number of cores; only the fixed maximum
    // limits it, as 1000 shows.
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(5), 5);
    EXPECT_EQ(ftpServerThread::ResolveSessionLoops(1000), ftpServerThread::kMaxSessionLoops);
}
