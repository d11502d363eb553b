/*
 * Drives AdminServer as a client would: a request document with a login goes into HandleRequest,
 * and the reply document that comes back through a callback is parsed and checked. An answer that
 * needs a password digest arrives on a later turn of the event loop, which the fixture's helpers
 * hide behind a blocking call. The tests cover login delays, the command table, and what super and
 * delegated administrators may see and change. A fake host supplies the FTP and web servers and
 * records saves and restarts. Delays are read from the answer, so nothing here waits for them to
 * pass.
 */
#include <filesystem>
#include <functional>
#include <optional>

#include "AdminFixture.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminServer.h"
#include "platform/EventLoop.h"

using namespace tellar;
using Strings = std::vector<std::string>;

namespace {

// Holds the loop, the fake host and a server built on both. The helpers build on one another: Ask
// calls Send, which writes the document and calls Handle, which turns the loop. Tests that look at
// the delay or the abort flag use Send or Handle; Ask is for those that need just the parsed
// reply.
class Frame : public AdminFixture {
protected:
    void SetUp() override {
        // The base is set up before the server is built and torn down after the server is gone, so
        // the server does not outlive what the base provides.
        AdminFixture::SetUp();
        server = std::make_unique<AdminServer>(loop, host);
    }
    void TearDown() override {
        server.reset();
        AdminFixture::TearDown();
    }

    // The answer to one body, running the loop until it came (a checked
    // password answers from the digest thread).
    AdminServer::Answer Handle(const std::string& body, const std::string& peer) {
        // The optional tells "not answered yet" from an answer with default values, and it is what
        // ends the wait. If none comes in time, the test is marked as failed and a default Answer
        // is returned, so callers can read the result without a check of their own.
        std::optional<AdminServer::Answer> got;
        server->HandleRequest(body, peer, [&got](AdminServer::Answer answer) { got = std::move(answer); });
        RunUntil([&got] { return got.has_value(); });
        EXPECT_TRUE(got.has_value()) << "no answer";
        return got.value_or(AdminServer::Answer{});
    }
    // Turns the loop until the condition holds or 20 seconds have passed. It does not report which
    // of the two ended it, so callers check the condition again afterwards.
    void RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // A context that ran out of work is stopped, and running it again would return at
            // once. Clearing that state lets it pick up what the digest thread posts later.
            loop.Context().restart();
            // Runs one handler at most and waits no longer than 50 ms for it, so that the
            // condition and the deadline are looked at again soon.
            loop.Context().run_one_for(std::chrono::milliseconds(50));
        }
    }
    AdminServer::Answer Send(const PLData& request, const std::string& user, const std::string& password,
                             const std::string& peer = "127.0.0.1") {
        return Handle(WriteRequestDocument(request, user, password), peer);
    }
    // The defaults log in as root without a password from this machine, which works as long as a
    // test has not given root a password.
    PLData Ask(const PLData& request, const std::string& user = "root", const std::string& password = "",
               const std::string& peer = "127.0.0.1") {
        AdminServer::Answer answer = Send(request, user, password, peer);
        EXPECT_FALSE(answer.abort);
        return ParseReplyDocument(answer.body);
    }
    static PLData Req(const char* word) { return PLData(word, true); }
    void AddDelegate(const std::string& name, const std::string& password) {
        // A failed ASSERT leaves just this helper, not the test that called it, and needs a
        // function that returns void.
        ASSERT_TRUE(server->Permissions().AddUser(name, password));
    }

    // The loop and the host stand before the server because members are destroyed in reverse
    // order, and the server was given both.
    EventLoop loop;
    FakeAdminHost host;
    std::unique_ptr<AdminServer> server;
};

}  // namespace

TEST_F(Frame, CheckConnectionInLowerCaseAnswersTheVocabularyWord) {
    PLData reply = Ask(Req("check_connection"));
    EXPECT_EQ(reply.Word(), "CHECK_CONNECTION");
    EXPECT_EQ(reply.GetValue(PLTypeList::result), "true");
    EXPECT_TRUE(host.saves.empty()) << "a test of the connection writes nothing";
}

TEST_F(Frame, WrongLoginsGetTheErrorAfterAGrowingPause) {
    // With a password set, logins go through the digest check and not the shortcut for an empty
    // one.
    server->Permissions().FindUser("root")->SetPassword("pw");
    AdminServer::Answer wrong = Send(Req(PLTypeList::CHECK_CONNECTION), "root", "PW", "192.0.2.9");
    EXPECT_EQ(wrong.delay, std::chrono::milliseconds(1000));
    PLData reply = ParseReplyDocument(wrong.body);
    EXPECT_EQ(reply.Word(), "ERROR");
    EXPECT_EQ(reply.GetValue(PLTypeList::errorMessage), "Authentication Error; username and/or password wrong.");
    // Before that refusal has gone out, the peer's next attempt is refused
    // unchecked, the right password too, and the pause grows.
    AdminServer::Answer early = Send(Req(PLTypeList::CHECK_CONNECTION), "root", "pw", "192.0.2.9");
    EXPECT_EQ(early.delay, std::chrono::milliseconds(2000));
    EXPECT_EQ(ParseReplyDocument(early.body).Word(), "ERROR");
    // The name's failures slow a wrong guess from elsewhere, not a valid login.
    EXPECT_EQ(Send(Req(PLTypeList::CHECK_CONNECTION), "root", "x", "192.0.2.10").delay.count(), 2000);
    AdminServer::Answer good = Send(Req(PLTypeList::CHECK_CONNECTION), "ROOT", "pw", "192.0.2.11");
    EXPECT_EQ(good.delay.count(), 0) << "another peer is not slowed";
    EXPECT_EQ(ParseReplyDocument(good.body).Word(), "CHECK_CONNECTION");
    EXPECT_EQ(Send(Req(PLTypeList::CHECK_CONNECTION), "root", "x", "192.0.2.12").delay.count(), 1000)
        << "a good login of the name starts its count again";
}

TEST_F(Frame, ParallelAttemptsOfOnePeerAreCheckedOneAtATime) {
    server->Permissions().FindUser("root")->SetPassword("pw");
    // A password to check against its digest is not checked on the calling
    // (service) thread: the answer comes on a later turn of the loop.
    bool answered = false;
    server->HandleRequest(WriteRequestDocument(Req(PLTypeList::CHECK_CONNECTION), "root", "pw"), "192.0.2.19",
                          [&answered](AdminServer::Answer) { answered = true; });
    EXPECT_FALSE(answered);
    RunUntil([&answered] { return answered; });
    EXPECT_TRUE(answered);
    std::vector<std::optional<AdminServer::Answer>> answers(4);
    // The right password comes last, when refusals are already pending, so it has to be refused
    // like the others, with the longest pause of the four.
    const char* passwords[] = {"a", "b", "c", "pw"};
    // The requests are all handed over before the loop turns again. Each callback writes to its
    // own slot, with i captured by value, so the order of arrival does not matter.
    for (size_t i = 0; i < answers.size(); ++i)
        server->HandleRequest(WriteRequestDocument(Req(PLTypeList::CHECK_CONNECTION), "root", passwords[i]),
                              "192.0.2.20", [&answers, i](AdminServer::Answer answer) { answers[i] = answer; });
    RunUntil([&] {
        for (const auto& a : answers)
            if (!a) return false;
        return true;
    });
    // The first is checked; the others come while its refusal is pending
    // and are refused unchecked, each with a longer pause.
    long expected[] = {1000, 2000, 4000, 8000};
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i]) << i;
        EXPECT_EQ(ParseReplyDocument(answers[i]->body).Word(), "ERROR") << i;
        EXPECT_EQ(answers[i]->delay.count(), expected[i]) << i;
    }
    // Correct passwords of one peer in parallel: each is let in.
    std::vector<std::optional<AdminServer::Answer>> good(3);
    for (size_t i = 0; i < good.size(); ++i)
        server->HandleRequest(WriteRequestDocument(Req(PLTypeList::CHECK_CONNECTION), "root", "pw"), "192.0.2.21",
                              [&good, i](AdminServer::Answer answer) { good[i] = answer; });
    RunUntil([&] { return good[0] && good[1] && good[2]; });
    for (const auto& a : good) {
        ASSERT_TRUE(a);
        EXPECT_EQ(ParseReplyDocument(a->body).Word(), "CHECK_CONNECTION");
    }
}

TEST(AdminLoginDelay, CountsPerAddressAndPerName) {
    AdminLoginDelay delay;
    auto now = AdminLoginDelay::Clock::now();
    using std::chrono::seconds;
    // Time is passed in, so the test can move it forward without waiting. The flag tells whether
    // the password was really checked.
    EXPECT_EQ(delay.Failure("a", "root", true, now).count(), 1000);
    EXPECT_TRUE(delay.InWindow("a", now + std::chrono::milliseconds(999)));
    // The window is open at 999 ms and closed at exactly one second.
    EXPECT_FALSE(delay.InWindow("a", now + seconds(1)));
    // A valid login of another name from that address keeps root's failures.
    delay.Success("a", "bob");
    EXPECT_EQ(delay.Failure("a", "root", true, now + seconds(2)).count(), 2000);
    // The name counts from every address; an unchecked refusal counts for
    // the address only.
    EXPECT_EQ(delay.Failure("b", "ROOT", true, now + seconds(5)).count(), 4000);
    // root has three checked failures by now, two from a and one from b. An unchecked refusal
    // leaves them out, and as c is new, the pause is the first step, 1000.
    EXPECT_EQ(delay.Failure("c", "root", false, now + seconds(5)).count(), 1000);
    // Only a valid login of root clears root's count, there and everywhere.
    delay.Success("a", "Root");
    // Getting 1000 here takes both counts cleared, that of the name and that of address a.
    EXPECT_EQ(delay.Failure("a", "root", true, now + seconds(20)).count(), 1000);
    // d has no failures of its own; the 2000 comes from the name, whose second failure since the
    // clearing this is.
    EXPECT_EQ(delay.Failure("d", "root", true, now + seconds(20)).count(), 2000);
}

TEST(AdminLoginDelay, DoublesUpToThirtySecondsAndForgets) {
    AdminLoginDelay delay;
    auto now = AdminLoginDelay::Clock::now();
    // The sixth step would be 32000 and is cut to 30000, where the pause then stays.
    long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (long ms : expected) EXPECT_EQ(delay.Failure("p", "x", false, now).count(), ms);
    // After 16 minutes without a failure the address starts from the first step again.
    EXPECT_EQ(delay.Failure("p", "x", false, now + std::chrono::minutes(16)).count(), 1000);
    // 5000 different addresses and names: both tables have to stay within their limit, so memory
    // stays bounded however many are tried.
    for (int i = 0; i < 5000; ++i) delay.Failure("peer" + std::to_string(i), "n" + std::to_string(i), true, now);
    EXPECT_LE(delay.PeerCount(), AdminLoginDelay::kMaxPeers);
    EXPECT_LE(delay.NameCount(), AdminLoginDelay::kMaxPeers);
}

TEST_F(Frame, RootWithoutPasswordOnlyFromThisMachine) {
    // The whole 127 range counts as this machine, and so does an IPv4 loopback address written in
    // its IPv6 mapped form.
    for (const char* peer : {"127.0.0.1", "127.5.6.7", "::1", "::ffff:127.0.0.1"})
        EXPECT_EQ(Ask(Req(PLTypeList::CHECK_CONNECTION), "root", "", peer).Word(), "CHECK_CONNECTION") << peer;
    // The mapped form alone is not enough: the address inside it has to be a loopback address.
    for (const char* peer : {"192.0.2.1", "::ffff:192.0.2.1", "2001:db8::1"})
        EXPECT_EQ(Ask(Req(PLTypeList::CHECK_CONNECTION), "root", "", peer).Word(), "ERROR") << peer;
}

TEST_F(Frame, DocumentsThatAreNotRequests) {
    // Text that cannot be parsed is answered with an abort, while an empty body still gets a
    // proper ERROR reply.
    EXPECT_TRUE(Handle("not xml at all <", "127.0.0.1").abort);
    PLData empty = ParseReplyDocument(Handle("", "127.0.0.1").body);
    EXPECT_EQ(empty.Word(), "ERROR");
    EXPECT_EQ(empty.GetValue(PLTypeList::errorMessage), "Empty request");
    // Written by hand because the cases below need documents that a well-behaved client would not
    // produce.
    const std::string login = "<adminlogindata><username>root</username><password></password></adminlogindata>";
    // The type is compared with its case, so "Request" counts as a failed login although the login
    // is right. An unknown word leaves the text after the colon empty, while a known word without
    // a handler is named there. Data that is missing or has the wrong shape is a malformed
    // request.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"<message><type>Request</type>" + login + "<requestType>CHECK_CONNECTION</requestType></message>",
         "Authentication Error; username and/or password wrong."},
        {"<m><type>request</type>" + login + "<requestType>NO_SUCH_WORD</requestType></m>", "Command Not Defined: "},
        {"<m><type>request</type>" + login +
             "<requestType>GET_FTP_DYNAMIC_DNS_STATUS</requestType><data><serverName/><lastReadTime/></data></m>",
         "Command Not Defined: GET_FTP_DYNAMIC_DNS_STATUS"},
        {"<m><type>request</type>" + login +
             "<requestType>GET_FOLDER_LIST</requestType><data><path><x/></path><selectFile/></data></m>",
         "Malformed request"},
        {"<m><type>request</type>" + login + "<requestType>GET_FOLDER_LIST</requestType></m>", "Malformed request"},
        {"<m><type>request</type>" + login + "<requestType>SET_HTTP_ISAPI_FILTERS</requestType><data><serverName>x"
                                             "</serverName><domainName/><ISAPIFilters/></data></m>",
         "Command Not Defined: SET_HTTP_ISAPI_FILTERS"},
    };
    // Counting up within 127.0.0.x keeps each address on this machine, which root's login without
    // a password depends on.
    int peer = 0;
    for (const auto& c : cases) {
        // Each from an address of its own: a refused login holds its address
        // until the refusal has gone out.
        AdminServer::Answer answer = Handle(c.body, "127.0.0." + std::to_string(++peer));
        ASSERT_FALSE(answer.abort) << c.body;
        PLData reply = ParseReplyDocument(answer.body);
        EXPECT_EQ(reply.Word(), "ERROR") << c.body;
        EXPECT_EQ(reply.GetValue(PLTypeList::errorMessage), c.error) << c.body;
    }
    EXPECT_TRUE(host.saves.empty());
}

TEST_F(Frame, EveryRequestWordHasAnEntryAndOnlyChangingWordsSave) {
    // Counted from the vocabulary and not from the table, so a word added to one of them and
    // forgotten in the other upsets the sum below.
    size_t withRequest = 0;
    for (const auto& word : PLTypeList::CommandWords())
        if (!PLTypeList::FindRequestType(word).Empty()) ++withRequest;
    // Eight words keep their lists without a handler of their own.
    EXPECT_EQ(AdminCommandTable().size() + 8, withRequest);
    for (const auto& command : AdminCommandTable()) {
        EXPECT_FALSE(PLTypeList::FindRequestType(command.word).Empty()) << command.word;
        std::string word = command.word;
        // Words that begin with GET_ or contain ENABLED must be marked as saving nothing. The
        // first test is for a prefix, the second for any position.
        if (word.rfind("GET_", 0) == 0 || word.find("ENABLED") != std::string::npos) {
            EXPECT_EQ(command.saves, AdminSaves::Nothing) << word;
        }
    }
    // The lookup ignores case, and the mark names the one target a change is written to: an FTP
    // server, a web server or the engine.
    EXPECT_EQ(FindAdminCommand("set_ftp_options")->saves, AdminSaves::FtpServer);
    EXPECT_EQ(FindAdminCommand("SET_HTTP_SERVER_OPTIONS")->saves, AdminSaves::HttpServer);
    EXPECT_EQ(FindAdminCommand("SET_CACHE_OPTIONS")->saves, AdminSaves::Engine);
    EXPECT_EQ(FindAdminCommand("CHECK_CONNECTION")->saves, AdminSaves::Nothing);
    // One of the words that have a request type but no handler, which is why the lookup comes back
    // empty.
    EXPECT_EQ(FindAdminCommand("GET_FTP_DYNAMIC_DNS_STATUS"), nullptr);
    EXPECT_EQ(FindAdminCommand("GET_FTP_STATUS")->access, AdminAccess::Super);
    // Scoped words are open to delegates but answered within their rights, as the folder tests
    // below show; Super words are refused to them outright.
    EXPECT_EQ(FindAdminCommand("GET_FOLDER_LIST")->access, AdminAccess::Scoped);
    EXPECT_EQ(FindAdminCommand("CHANGE_ADMIN_PASSWORD")->access, AdminAccess::Any);
}

TEST_F(Frame, InitializeShowsTheAdministratorItsServers) {
    host.ftp = {"Main", "Test"};
    host.AddWebServer("Web");
    host.AddWebServer("Shop");
    server->IPStatusString = "LAN IP: 10.0.0.2, WAN IP: unable to determine";
    PLData root = Ask(Req(PLTypeList::INITIALIZE));
    // The names come in the reverse of the host's order: Main, Test becomes Test, Main.
    EXPECT_EQ(root.GetList(PLTypeList::ftpServerNameList), (Strings{"Test", "Main"}));
    EXPECT_EQ(root.GetList(PLTypeList::httpServerNameList), (Strings{"Shop", "Web"}));
    EXPECT_EQ(root.GetValue(PLTypeList::adminIsSuper), "true");
    EXPECT_EQ(root.GetValue(PLTypeList::adminServerPort), "30000");
    EXPECT_EQ(root.GetValue(PLTypeList::adminSecureServerPort), "30001");
    EXPECT_EQ(root.GetValue(PLTypeList::IPStatusString), "LAN IP: 10.0.0.2, WAN IP: unable to determine");
    EXPECT_FALSE(root.GetValue(PLTypeList::engineVersion).empty());

    AddDelegate("alice", "pw");
    server->Permissions().SetAdminSettings("alice", {"main"}, {"Shop*www.example.com"}, false, 1);
    PLData alice = Ask(Req(PLTypeList::INITIALIZE), "alice", "pw");
    EXPECT_EQ(alice.GetValue(PLTypeList::ftpServerNameList), "Main");
    EXPECT_EQ(alice.GetValue(PLTypeList::httpServerNameList), "Shop");
    EXPECT_EQ(alice.GetValue(PLTypeList::adminIsSuper), "false");
}

TEST_F(Frame, SuperOnlyWordsAreRefusedToDelegates) {
    AddDelegate("alice", "pw");
    PLData settings = Req(PLTypeList::CHANGE_ADMIN_SETTINGS);
    // The values are all valid, so the refusal can come only from alice's rights, and the empty
    // PendingPort at the end shows that nothing was taken over.
    settings.SetValue(PLTypeList::ip, "127.0.0.1");
    settings.SetValue(PLTypeList::listeningPort, "31000");
    settings.SetValue(PLTypeList::secureServerPort, "31001");
    PLData reply = Ask(settings, "alice", "pw");
    EXPECT_EQ(reply.Word(), "WARNING_TYPE");
    EXPECT_EQ(reply.GetValue(PLTypeList::warningMessage), "Authentication Error (must be super admin)");
    EXPECT_TRUE(server->PendingPort.empty());
}

TEST_F(Frame, ChangeAdminSettingsValidatesAndLeavesPendingValues) {
    // Each row has one thing wrong: an address that is empty or a host name, a port that is empty,
    // not a plain number (x, +31000) or outside 1 to 65535 (0, 65536), or the same port given
    // twice.
    struct Case {
        const char *ip, *port, *secure;
    } bad[] = {{"", "31000", "31001"},        {"localhost", "31000", "31001"}, {"127.0.0.1", "", "31001"},
               {"127.0.0.1", "0", "31001"},   {"127.0.0.1", "65536", "31001"}, {"127.0.0.1", "31000", "x"},
               {"127.0.0.1", "31000", "31000"}, {"127.0.0.1", "+31000", "31001"}};
    for (const auto& c : bad) {
        PLData request = Req(PLTypeList::CHANGE_ADMIN_SETTINGS);
        request.SetValue(PLTypeList::ip, c.ip);
        request.SetValue(PLTypeList::listeningPort, c.port);
        request.SetValue(PLTypeList::secureServerPort, c.secure);
        PLData reply = Ask(request);
        EXPECT_EQ(reply.Word(), "WARNING_TYPE") << c.ip << " " << c.port << " " << c.secure;
        EXPECT_EQ(reply.GetValue(PLTypeList::warningMessage), "Invalid input!");
    }
    // One bad field discards the whole request: the valid ports in the rows above left nothing
    // behind.
    EXPECT_TRUE(server->PendingPort.empty());
    PLData request = Req(PLTypeList::CHANGE_ADMIN_SETTINGS);
    request.SetValue(PLTypeList::ip, "::1");
    request.SetValue(PLTypeList::listeningPort, "31000");
    request.SetValue(PLTypeList::secureServerPort, "31001");
    EXPECT_EQ(Ask(request).GetValue(PLTypeList::result), "true");
    EXPECT_EQ(server->PendingIP, "::1");
    EXPECT_EQ(server->PendingPort, "31000");
    EXPECT_EQ(server->PendingSecurePort, "31001");
    EXPECT_EQ(host.restarts, 0) << "nothing restarts before the answer is sent";
    // RequestDone stands for the moment after the answer has gone out. Restarting any earlier
    // would cut off the client that is still waiting for it.
    server->RequestDone();
    EXPECT_EQ(host.restarts, 1);
}

TEST_F(Frame, ChangeAdminPasswordKeepsTheLoginsCase) {
    server->Permissions().FindUser("root")->SetPassword("old");
    PLData request = Req(PLTypeList::CHANGE_ADMIN_PASSWORD);
    // The request carries no adminPassword yet, so it is refused although the login is right.
    PLData refused = Ask(request, "root", "old");
    EXPECT_EQ(refused.GetValue(PLTypeList::warningMessage), "Invalid input!") << "no empty password";
    request.SetValue(PLTypeList::adminPassword, "n3w");
    EXPECT_EQ(Ask(request, "Root", "old").GetValue(PLTypeList::result), "true");
    auto root = server->Permissions().FindUser("root");
    // The login was spelled "Root", and that spelling replaced the stored one. The account is
    // still the same super administrator.
    EXPECT_EQ(root->GetName(), "Root");
    EXPECT_TRUE(root->IsSuper());
    EXPECT_FALSE(server->Permissions().CheckPassword("root", "old"));
    EXPECT_TRUE(server->Permissions().CheckPassword("root", "n3w"));
    EXPECT_EQ(Key("AdminServerUsers.ini", "Admin Server", "Users"), "Root") << "on disk at once";
}

TEST_F(Frame, FolderBrowsingIsConfinedToPaths) {
    namespace fs = std::filesystem;
    fs::create_directories(home.Path("srv/ftp/sub"));
    fs::create_directories(home.Path("srv/ftp2"));
    fs::create_directories(home.Path("srv/empty"));
    Write("srv/ftp/file.txt", "x");
    // Replies carry resolved paths, and the test's home folder may itself lie behind a link, so
    // the expected strings are built from the canonical form.
    const std::string ftp = fs::canonical(home.Path("srv/ftp")).string();
    AddDelegate("alice", "pw");
    server->Permissions().SetPaths("alice", {ftp});

    // Asks for one folder as the given user; selectFile travels as text because the tests also try
    // values other than "true".
    auto list = [&](const std::string& user, const std::string& password, const std::string& path,
                    const char* selectFile) {
        PLData request = Req(PLTypeList::GET_FOLDER_LIST);
        request.SetValue(PLTypeList::path, path);
        request.SetValue(PLTypeList::selectFile, selectFile);
        return Ask(request, user, password);
    };
    PLData inside = list("alice", "pw", ftp, "TRUE");
    EXPECT_EQ(inside.GetValue(PLTypeList::result), "true");
    EXPECT_EQ(inside.GetList(PLTypeList::pathList), Strings{ftp + "/sub"});
    EXPECT_EQ(inside.GetList(PLTypeList::fileList), Strings{ftp + "/file.txt"});
    EXPECT_EQ(list("alice", "pw", ftp, "yes").GetValue(PLTypeList::fileList), "") << "only \"true\" lists files";

    // For a delegate a path outside is not an error. The answer falls back to the allowed folders
    // and their subfolders, with result true. The third path begins with the allowed folder but
    // leaves it through "..", so it has to be resolved before it is compared.
    for (const std::string& outside : {std::string("/etc"), home.Path("srv/ftp2"), ftp + "/../ftp2", std::string("//srv")}) {
        PLData reply = list("alice", "pw", outside, "true");
        EXPECT_EQ(reply.GetValue(PLTypeList::result), "true") << outside;
        EXPECT_EQ(reply.GetList(PLTypeList::pathList), (Strings{ftp + "/", ftp + "/sub"})) << outside;
    }
    PLData empty = list("root", "", fs::canonical(home.Path("srv/empty")).string(), "true");
    EXPECT_EQ(empty.GetValue(PLTypeList::result), "true") << "an empty readable folder";
    EXPECT_EQ(empty.GetValue(PLTypeList::pathList), "");
    // A folder that cannot be read gives false, which is how a client tells it from an empty one.
    EXPECT_EQ(list("root", "", home.Path("missing"), "true").GetValue(PLTypeList::result), "false");
    // Spelled out, this is \\server\share, a Windows share name.
    EXPECT_EQ(list("root", "", "\\\\server\\share", "true").GetValue(PLTypeList::result), "false");

    // Without paths there is nothing to fall back to, so even the folder that was allowed before
    // gives false and empty lists.
    server->Permissions().SetPaths("alice", {});
    PLData none = list("alice", "pw", ftp, "true");
    EXPECT_EQ(none.GetValue(PLTypeList::result), "false");
    EXPECT_EQ(none.GetValue(PLTypeList::pathList), "");
    EXPECT_EQ(none.GetValue(PLTypeList::fileList), "");
    EXPECT_TRUE(host.saves.empty());
}

TEST_F(Frame, TypedFolderTest) {
    namespace fs = std::filesystem;
    fs::create_directories(home.Path("srv/ftp/sub"));
    const std::string ftp = fs::canonical(home.Path("srv/ftp")).string();
    AddDelegate("alice", "pw");
    server->Permissions().SetPaths("alice", {ftp});
    // Returns just the result, since this word answers yes or no: a path outside gives false here
    // and not the list of allowed folders.
    auto test = [&](const std::string& user, const std::string& password, const std::string& path) {
        PLData request = Req(PLTypeList::GET_FOLDER_LIST_NO_DEFAULT);
        request.SetValue(PLTypeList::path, path);
        return Ask(request, user, password).GetValue(PLTypeList::result);
    };
    EXPECT_EQ(test("alice", "pw", ftp + "/sub"), "true");
    EXPECT_EQ(test("alice", "pw", "/etc"), "false");
    // Lying below an allowed folder is not enough; the folder has to exist.
    EXPECT_EQ(test("alice", "pw", ftp + "/none"), "false");
    EXPECT_EQ(test("root", "", "/etc"), "true");
    EXPECT_EQ(test("root", "", home.Path("none")), "false");
}

TEST_F(Frame, WebDomainsAreFoundThroughTheAssignments) {
    httpServer& web = host.AddWebServer("Web");
    ASSERT_TRUE(web.Permissions().AddDomain("www.example.com", false));
    AddDelegate("alice", "pw");
    // The assignment differs in case from the names on the host, and the request below differs
    // from both.
    server->Permissions().SetAdminSettings("alice", {}, {"web*WWW.example.com"}, false, 1);
    std::string domain;
    // Returns the host's own server object, hence the comparison of addresses, and fills domain
    // with the spelling the web server has stored.
    EXPECT_EQ(server->FindHttpDomainForAdmin("WEB", "www.EXAMPLE.com", "alice", "pw", domain), &web);
    EXPECT_EQ(domain, "www.example.com");
    EXPECT_EQ(server->FindHttpDomainForAdmin("Web", "Default", "alice", "pw", domain), nullptr) << "not assigned";
    // A failed lookup empties domain, so the name found by the call above does not linger.
    EXPECT_EQ(domain, "");
    // root needs no assignment, so the missing domain alone makes this fail.
    EXPECT_EQ(server->FindHttpDomainForAdmin("Web", "other.example.com", "root", "", domain), nullptr)
        << "a domain that does not exist";
    EXPECT_EQ(server->FindHttpServerForAdmin("Web", "alice", "pw"), &web);
    EXPECT_EQ(server->FindHttpServerForAdmin("Shop", "alice", "pw"), nullptr);
    EXPECT_EQ(server->FindFtpServerForAdmin("Main", "alice", "pw"), nullptr);
}
