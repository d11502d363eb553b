#include <condition_variable>
#include <map>
#include <mutex>

#include "FakeHttpServer.h"
#include "WanFixture.h"
#include "common/Messages.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/service/DynDns.h"
#include "engine/service/ServerContainer.h"
#include "engine/service/WanAddress.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"

using namespace tellar;

namespace {

// Answers by request path (without the query); unknown paths get 404.
class Script {
public:
    void Set(const std::string& path, FakeResponse response) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_[path] = std::move(response);
    }
    FakeHttpServer::Handler Handler() {
        return [this](const FakeRequest& request) {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = answers_.find(request.target.substr(0, request.target.find('?')));
            if (it == answers_.end()) return FakeResponse{404, "not here"};
            return it->second;
        };
    }

private:
    std::mutex lock_;
    std::map<std::string, FakeResponse> answers_;
};

FakeResponse Body(const std::string& body, int status = 200) { return FakeResponse{status, body}; }

class WanAddress : public WanFixture {
protected:
    void SetUp() override {
        WanFixture::SetUp();
        server = std::make_unique<FakeHttpServer>(script.Handler());
        ASSERT_NE(server->Port(), 0);
    }
    void TearDown() override {
        container.reset();
        SetAdminServer(nullptr);
        admin.reset();
        server.reset();
        WanFixture::TearDown();
    }

    // sources: comma text of paths on the fake server; listAgeHours < 0: the
    // list has never been fetched.
    void Make(const std::vector<std::string>& sources, double listAgeHours, const std::string& ftpServers = "Count=0\r\n",
              const std::string& fallback = "") {
        std::string list;
        for (const auto& path : sources) list += (list.empty() ? "" : ",") + server->Url(path);
        double time = listAgeHours < 0 ? 0.0 : NowLocal() - listAgeHours / 24.0;
        // The settings cache is started afresh so that the file written here is read.
        typeList.reset();
        typeList = std::make_unique<PLTypeList>();
        WriteSettings("[ServerData]\r\nIPGetterDirectoryURL=" + server->Url("/Ferrolinkv3/") +
                      "\r\nIPGetterFallbackURLList=" + fallback + "\r\nIPGetterConnectTimeout=2000\r\n" +
                      "IPGetterReceiveTimeout=" + std::to_string(kWanReceiveTimeout.count()) + "\r\nIPGetterURLList=" + list + "\r\nIPGetterURLTime=" +
                      FormatDouble(time) + "\r\n[FTP Servers]\r\n" + ftpServers + "[HTTP Servers]\r\nCount=0\r\n");
        container = std::make_unique<serverContainer>(loop);
        admin = std::make_unique<AdminServer>(loop, *container);
        SetAdminServer(admin.get());
        container->IpGetter().FixStartIndex(0);
    }
    // One refresh, run to its end.
    void Refresh() {
        container->RefreshWanAddress();
        ASSERT_TRUE(RunUntil([&] { return !container->IsIpGetterBusy(); }));
    }
    std::string Status() const { return admin->IPStatusString; }
    // Paths asked, in order, without the query.
    std::vector<std::string> Asked() const {
        std::vector<std::string> paths;
        for (const auto& r : server->Requests()) paths.push_back(r.target);
        return paths;
    }
    std::vector<std::string> List() const { return container->IpGetterUrlList().Items(); }

    Script script;
    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<AdminServer> admin;
    std::unique_ptr<serverContainer> container;
};

}  // namespace

TEST_F(WanAddress, AMachineWithARoutableAddressAsksNobody) {
    SetLocalIPv4Table({"127.0.0.1", "203.0.113.7"});
    Make({"/ip"}, -1);
    container->RefreshWanAddress();
    EXPECT_FALSE(container->IsIpGetterBusy());
    RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server->Count(), 0u);
    EXPECT_EQ(Status(), "Real IP : 203.0.113.7");
    EXPECT_EQ(container->WanAddress(), "203.0.113.7");
    EXPECT_EQ(container->LanAddress(), "");
}

TEST_F(WanAddress, DirectoryThenTheSourceAtTheStartIndexWithItsAnswerTrimmed) {
    script.Set("/Ferrolinkv3/", Body(server->Url("/a") + "\r\n" + server->Url("/b") + "\n" + server->Url("/c") +
                                     "\r\n\r\nhttp://ignored.example/\r\n"));
    script.Set("/a", Body("198.51.100.1"));
    script.Set("/b", Body("  198.51.100.2\r\n"));
    script.Set("/c", Body("198.51.100.3"));
    Make({}, -1);
    container->IpGetter().FixStartIndex(4);  // 4 modulo 3: the second source
    double before = NowLocal();
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/Ferrolinkv3/", "/b"}));
    EXPECT_EQ(List(), (std::vector<std::string>{server->Url("/a"), server->Url("/b"), server->Url("/c")}));
    EXPECT_GE(container->IpGetterUrlTime(), before);
    EXPECT_EQ(container->WanAddress(), "198.51.100.2");
    EXPECT_EQ(container->LanAddress(), "192.168.1.20");
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: 198.51.100.2");
    EXPECT_EQ(container->DynDns().CheckCount(), 1);
    EXPECT_EQ(container->DynDns().LastCheckedAddress(), "198.51.100.2");
    ASSERT_FALSE(server->Requests().empty());
    EXPECT_EQ(server->Requests()[0].Header("user-agent"), "Morvane Kavrin/Sundel");

    // Saved with the container's settings and read back by the next one.
    container->SaveSettings();
    container.reset();
    container = std::make_unique<serverContainer>(loop);
    EXPECT_EQ(List().size(), 3u);
}

TEST_F(WanAddress, SourcesAreAskedInTurnFromTheStartIndex) {
    script.Set("/a", Body("nonsense"));
    script.Set("/b", Body("nonsense"));
    script.Set("/c", Body("198.51.100.3"));
    Make({"/a", "/b", "/c"}, 1);
    container->IpGetter().FixStartIndex(1);
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/b", "/c"})) << "a fresh list is not fetched again";
    EXPECT_EQ(container->WanAddress(), "198.51.100.3");
}

// Every answer that is not a routable dotted IPv4 address counts as a failed
// source: the next source is asked, the failed one stays in the list.
struct BadAnswer {
    const char* name;
    FakeResponse response;
};

class WanBadAnswer : public WanAddress, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(WanBadAnswer, CountsAsAFailedSource) {
    script.Set("/bad", GetParam().response);
    script.Set("/good", Body("203.0.113.50\n"));
    Make({"/bad", "/good"}, 1);
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/bad", "/good"}));
    EXPECT_EQ(container->WanAddress(), "203.0.113.50");
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: 203.0.113.50");
    EXPECT_EQ(List().size(), 2u) << "a failing source is not dropped";
    EXPECT_TRUE(container->IpGetter().IsBackedOff(server->Url("/bad")));
    EXPECT_FALSE(container->IpGetter().IsBackedOff(server->Url("/good")));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WanBadAnswer,
    ::testing::Values(BadAnswer{"private10", Body("10.1.2.3")}, BadAnswer{"private192", Body("192.168.7.7")},
                      BadAnswer{"private172", Body("172.20.0.1")}, BadAnswer{"loopback", Body("127.0.0.1")},
                      BadAnswer{"linkLocal", Body("169.254.3.4")}, BadAnswer{"garbage", Body("hello there")},
                      BadAnswer{"html", Body("<html>203.0.113.9</html>")}, BadAnswer{"empty", Body("")},
                      BadAnswer{"octetTooLarge", Body("203.0.113.256")}, BadAnswer{"threeParts", Body("203.0.113")},
                      BadAnswer{"ipv6", Body("2001:db8::1")}, BadAnswer{"twoAddresses", Body("203.0.113.9 203.0.113.8")},
                      BadAnswer{"errorStatus", Body("203.0.113.9", 500)},
                      BadAnswer{"closedWithoutReply", FakeResponse{200, "", false, true}},
                      BadAnswer{"timeout", FakeResponse{200, "", true, false}}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(WanAddress, NoSourceLeftEndsUnableToDetermineAndKeepsTheOwnAddress) {
    script.Set("/a", Body("garbage"));
    Make({"/a", "/gone"}, 1);  // "/gone" answers 404
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/a", "/gone"}));
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: unable to determine");
    EXPECT_EQ(container->WanAddress(), "192.168.1.20");
    EXPECT_EQ(container->DynDns().CheckCount(), 0) << "no check without an answer";
}

TEST_F(WanAddress, AnUnreachableSourceIsPassedOver) {
    script.Set("/b", Body("203.0.113.60"));
    Make({}, 1);
    container->IpGetterUrlList().Add("http://127.0.0.1:" + std::to_string(FakeHttpServer::ClosedPort()) + "/a");
    container->IpGetterUrlList().Add(server->Url("/b"));
    Refresh();
    EXPECT_EQ(container->WanAddress(), "203.0.113.60");
}

TEST_F(WanAddress, ATimeOutOfTheLastSourceIsShownAndTheTickWaitsMeanwhile) {
    script.Set("/slow", FakeResponse{200, "", true, false});
    Make({"/slow"}, 1);
    container->RefreshWanAddress();
    EXPECT_TRUE(container->IsIpGetterBusy());
    container->OnTimer();
    EXPECT_EQ(container->Seconds(), 0u) << "no tick while the address request is in flight";
    container->RefreshWanAddress();  // a further refresh sends nothing
    ASSERT_TRUE(RunUntil([&] { return !container->IsIpGetterBusy(); }));
    EXPECT_EQ(server->Count(), 1u);
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: Connection timed out.");
    EXPECT_EQ(container->WanAddress(), "192.168.1.20");
    container->OnTimer();
    EXPECT_EQ(container->Seconds(), 3u);
}

TEST_F(WanAddress, AFailedSourceIsBackedOffThenAskedAgain) {
    script.Set("/a", Body("garbage"));
    script.Set("/b", Body("203.0.113.70"));
    Make({"/a", "/b"}, 1);
    container->IpGetter().SetBackOff(std::chrono::milliseconds(300));
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/a", "/b"}));
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/a", "/b", "/b"})) << "the failed source is passed over";

    // Once its pause has passed it is asked again, and a good answer clears it.
    script.Set("/a", Body("203.0.113.71"));
    ASSERT_TRUE(RunUntil([&] { return !container->IpGetter().IsBackedOff(server->Url("/a")); }));
    Refresh();
    EXPECT_EQ(Asked().back(), "/a");
    EXPECT_EQ(container->WanAddress(), "203.0.113.71");
    EXPECT_EQ(List().size(), 2u);
}

TEST_F(WanAddress, WhenEverySourceIsBackedOffTheOneWhosePauseEndsFirstIsAsked) {
    script.Set("/a", Body("garbage"));
    Make({"/a"}, 1);
    Refresh();
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: unable to determine");
    ASSERT_TRUE(container->IpGetter().IsBackedOff(server->Url("/a")));
    script.Set("/a", Body("203.0.113.80"));
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/a", "/a"}));
    EXPECT_EQ(container->WanAddress(), "203.0.113.80");
}

TEST_F(WanAddress, AFailedDirectoryKeepsTheKnownSources) {
    struct Case {
        const char* name;
        FakeResponse directory;
    };
    for (const Case& c : {Case{"error status", Body("x", 500)}, Case{"html page", Body("<html>\r\n</html>\r\n")},
                          Case{"empty first line", Body("\r\n" + std::string("http://x.example/"))},
                          Case{"no addresses", Body("ftp://x.example/\r\nhello\r\n")},
                          Case{"silent", FakeResponse{200, "", true, false}}}) {
        SCOPED_TRACE(c.name);
        script.Set("/Ferrolinkv3/", c.directory);
        script.Set("/known", Body("203.0.113.90"));
        Make({"/known"}, 7.01);
        server->SetHandler(script.Handler());
        size_t before = server->Count();
        Refresh();
        std::vector<std::string> asked = Asked();
        ASSERT_EQ(asked.size(), before + 2);
        EXPECT_EQ(asked[before], "/Ferrolinkv3/");
        EXPECT_EQ(asked[before + 1], "/known");
        EXPECT_EQ(List(), (std::vector<std::string>{server->Url("/known")}));
        EXPECT_EQ(container->WanAddress(), "203.0.113.90");
        // The time was taken when asking: the next query uses the list.
        Refresh();
        EXPECT_EQ(Asked().size(), before + 3);
        EXPECT_EQ(Asked().back(), "/known");
        container.reset();
        SetAdminServer(nullptr);
        admin.reset();
    }
}

TEST_F(WanAddress, TheListIsFetchedAgainFromSevenHoursOn) {
    script.Set("/Ferrolinkv3/", Body(server->Url("/new") + "\r\n"));
    script.Set("/old", Body("203.0.113.1"));
    script.Set("/new", Body("203.0.113.2"));
    Make({"/old"}, 6.0 + 59.0 / 60.0);
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/old"}));
    container.reset();
    SetAdminServer(nullptr);
    admin.reset();

    Make({"/old"}, 7.0 + 1.0 / 3600.0);
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/old", "/Ferrolinkv3/", "/new"}));
    EXPECT_EQ(List(), (std::vector<std::string>{server->Url("/new")}));
    EXPECT_EQ(container->WanAddress(), "203.0.113.2");
}

TEST_F(WanAddress, TheFallbackSourcesServeWhenNoneIsKnown) {
    script.Set("/Ferrolinkv3/", Body("", 503));
    script.Set("/spare", Body("203.0.113.3"));
    Make({}, -1, "Count=0\r\n", server->Url("/spare"));
    Refresh();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/Ferrolinkv3/", "/spare"}));
    EXPECT_EQ(container->WanAddress(), "203.0.113.3");

    container.reset();
    SetAdminServer(nullptr);
    admin.reset();
    Make({}, -1, "Count=0\r\n", "");
    Refresh();
    EXPECT_EQ(Status(), "LAN IP: 192.168.1.20, WAN IP: unable to determine");
}

TEST_F(WanAddress, WithoutKnownSourcesTheFallbackListIsHeldWhileTheDirectoryIsAsked) {
    script.Set("/Ferrolinkv3/", FakeResponse{200, "", true, false});  // answers only at its time-out
    Make({}, -1, "Count=0\r\n", server->Url("/spare"));
    container->RefreshWanAddress();
    EXPECT_TRUE(container->IsIpGetterBusy());
    // A stop now saves the same list as a stop after the directory failed.
    EXPECT_EQ(List(), (std::vector<std::string>{server->Url("/spare")}));
    ASSERT_TRUE(RunUntil([&] { return !container->IsIpGetterBusy(); }));
    EXPECT_EQ(List(), (std::vector<std::string>{server->Url("/spare")}));
}

TEST_F(WanAddress, AFoundAddressReachesTheFtpThreadsThatAnnounceIt) {
    script.Set("/ip", Body("203.0.113.44"));
    Make({"/ip"}, 1, "Count=3\r\n0=Announces\r\n1=OwnAddress\r\n2=Stopped\r\n");

    struct Inbox {
        std::mutex lock;
        std::condition_variable cv;
        std::vector<std::pair<std::string, std::string>> got;
        MessageTarget::Handler Handler() {
            return [this](Message& m) {
                if (m.msg != WM_FTP_SET_PASV_IP) return;
                const auto* pair = m.Payload<FtpTextPair>();
                std::lock_guard<std::mutex> guard(lock);
                got.emplace_back(pair ? pair->First : "<none>", pair ? pair->Second : "<none>");
                cv.notify_all();
            };
        }
    };
    Inbox announces, own;
    ftpServer* a = container->FindFtpServer("Announces");
    ftpServer* b = container->FindFtpServer("OwnAddress");
    ftpServer* c = container->FindFtpServer("Stopped");
    ASSERT_TRUE(a && b && c);
    for (ftpServer* s : {a, b, c}) s->Parameters.ManualPASVPortsEnabled = true;
    a->Parameters.PASVWANIP = true;
    c->Parameters.PASVWANIP = true;  // no thread: nothing to post to
    a->Thread = std::make_unique<MessageThread>(announces.Handler());
    a->Thread->Start("fake-ftp-a");
    b->Thread = std::make_unique<MessageThread>(own.Handler());
    b->Thread->Start("fake-ftp-b");

    Refresh();
    a->Thread->Loop().RunAndWait([] {});
    b->Thread->Loop().RunAndWait([] {});
    {
        std::lock_guard<std::mutex> guard(announces.lock);
        EXPECT_EQ(announces.got, (std::vector<std::pair<std::string, std::string>>{{"203.0.113.44", "192.168.1.20"}}));
    }
    std::lock_guard<std::mutex> guard(own.lock);
    EXPECT_TRUE(own.got.empty()) << "a server that announces its own address gets nothing";
}

TEST_F(WanAddress, ARequestInFlightIsDroppedWithTheContainer) {
    script.Set("/slow", FakeResponse{200, "", true, false});
    Make({"/slow"}, 1);
    container->RefreshWanAddress();
    ASSERT_TRUE(RunUntil([&] { return server->Count() == 1; }));
    container.reset();
    RunFor(kWanReceiveTimeout + std::chrono::milliseconds(200));  // past the receive time-out: nothing may run
    EXPECT_EQ(Status(), "");
}
