/*
 * Runs dynDNSInfoList against two local fake HTTP servers and judges it by the requests they
 * receive and the status lines each host collects. A test calls Make to write the settings and
 * build the list, Host to add entries and Answer to choose the reply. It then starts work with
 * CheckAll or a direct update and calls Settle to run the event loop until the list is idle. The
 * servers answer on other threads, so the shared reply is guarded by a mutex. Tests of the check's
 * decisions leave the account empty, which stops an update before it sends anything.
 */
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "FakeHttpServer.h"
#include "WanFixture.h"
#include "common/LogHelpers.h"
#include "common/SettingsFiles.h"
#include "engine/service/DynDns.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"

using namespace tellar;

namespace {

// Builds the expected Authorization value independently of the code under test. Three bytes become
// one 24-bit number, cut into four 6-bit table indexes: "Man" gives 19, 22, 5, 46, which is
// "TWFu".
std::string Base64(const std::string& text) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        // The casts to unsigned char keep bytes above 127 from being sign-extended over their
        // neighbours in the 24-bit value.
        unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    // One byte left gives two characters and two pads ("M" becomes "TQ=="). Two bytes left give
    // three characters and one pad ("Ma" becomes "TWE="). An empty text or a multiple of three
    // takes neither branch.
    if (i + 1 == text.size()) {
        unsigned v = (unsigned char)text[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

// Includes the Windows version name found at run time, so the expected text fits whichever machine
// runs the test.
const std::string kAgent = "Morvane Tellar Web/FTP Server on Windows " + WindowsVersionName();

class DynDns : public WanFixture {
protected:
    // Both servers look up the current reply when a request arrives, not when they are created, so
    // a test can change it between updates.
    void SetUp() override {
        WanFixture::SetUp();
        service = std::make_unique<FakeHttpServer>([this](const FakeRequest&) {
            std::lock_guard<std::mutex> guard(lock);
            return answer;
        });
        spare = std::make_unique<FakeHttpServer>([this](const FakeRequest&) {
            std::lock_guard<std::mutex> guard(lock);
            return answer;
        });
        ASSERT_NE(service->Port(), 0);
    }
    // The list goes first: it saves its settings when destroyed, and it may still have a request
    // open to one of the servers. The base fixture is taken down last, after everything that was
    // built on it.
    void TearDown() override {
        list.reset();
        service.reset();
        spare.reset();
        WanFixture::TearDown();
    }

    // The No-IP-style requests go to primaryPort first, fallbackPort after a
    // failure (0: the spare server).
    void Make(const std::string& extra = "", unsigned short primaryPort = 0, unsigned short fallbackPort = 0) {
        // Zero stands for the normal pair of fake servers. Tests pass a real port only to make one
        // side fail.
        if (primaryPort == 0) primaryPort = service->Port();
        if (fallbackPort == 0) fallbackPort = spare->Port();
        // The extra text lands inside the same DynamicDNS section, so it must be plain key lines,
        // each with its own line break. The file has to be complete before the list is
        // constructed, because that is when it is read.
        WriteSettings("[DynamicDNS]\r\nDynDNSUpdateURL=" + service->Base() +
                      "\r\nNoIPUpdateHost=127.0.0.1\r\nNoIPUpdatePort=" + std::to_string(primaryPort) +
                      "\r\nNoIPFallbackPort=" + std::to_string(fallbackPort) +
                      "\r\nUpdateConnectTimeout=2000\r\nUpdateReceiveTimeout=" +
                      std::to_string(kWanReceiveTimeout.count()) + "\r\n" + extra);
        list = std::make_unique<dynDNSInfoList>(loop);
    }
    // Takes the lock because a server thread may be copying the reply at the same moment.
    void Answer(FakeResponse response) {
        std::lock_guard<std::mutex> guard(lock);
        answer = std::move(response);
    }
    // Sets the fields directly instead of calling SetDomainParameters, which would start an update
    // at once. Type 0 selects the DynDNS style and 1 the No-IP style. LastUpdate is left alone, so
    // a new host counts as never updated. Tests keep the returned reference while adding further
    // hosts, so the list must not move its entries.
    dynDNSInfo& Host(const std::string& name, const std::string& user, const std::string& password, int type,
                     bool autoDetect, const std::string& manual = "0.0.0.0") {
        list->AddDomain(name);
        dynDNSInfo* host = list->FindDomain(name);
        EXPECT_NE(host, nullptr);
        host->UserName = user;
        host->Password = password;
        host->ServiceType = static_cast<uint8_t>(type);
        host->AutoDetect = autoDetect;
        host->ManualAddress = manual;
        return *host;
    }
    // Waits for queued updates as well as the one under way, since the list stays busy until the
    // last has finished.
    void Settle() { ASSERT_TRUE(RunUntil([&] { return !list->IsBusy(); })); }
    // Drops the stamp before the first '*', which changes with every run. A line without a '*' is
    // kept whole, because npos + 1 wraps to 0. The text then begins with its marker: '>' for
    // progress, '<' for an accepted reply status, '!' for any other.
    static std::vector<std::string> Texts(const dynDNSInfo& host) {
        std::vector<std::string> texts;
        for (const auto& line : host.StatusLines) texts.push_back(line.substr(line.find('*') + 1));
        return texts;
    }
    // Asking for more lines than there are returns them all, so a short log shows up as a failed
    // comparison and not as a read before the start.
    static std::vector<std::string> Last(const dynDNSInfo& host, size_t n) {
        auto texts = Texts(host);
        return std::vector<std::string>(texts.end() - static_cast<long>(std::min(n, texts.size())), texts.end());
    }
    // Counts updates that were started, whether or not a request followed. The rfind from position
    // 0 matches only at the beginning of the line.
    static size_t Updates(const dynDNSInfo& host) {
        size_t n = 0;
        for (const auto& t : Texts(host)) n += t.rfind(">Updating dyndns (", 0) == 0;
        return n;
    }

    // The lock and the reply are declared before the servers whose handlers use them, so they are
    // destroyed after them.
    std::mutex lock;
    FakeResponse answer{200, "good 203.0.113.9"};
    std::unique_ptr<FakeHttpServer> service;
    std::unique_ptr<FakeHttpServer> spare;
    std::unique_ptr<dynDNSInfoList> list;
};

}  // namespace

// The host name is percent-encoded in the query ('&' becomes %26, '=' becomes %3D), while user and
// password go unencoded into the Base64 text of the header.
TEST_F(DynDns, DynDnsStyleSendsTheAccountAsAuthenticationAndEncodesEveryValue) {
    Make();
    dynDNSInfo& host = Host("a&b=c.example.org", "us er&x", "p@ss:w/rd&1", 0, true);
    Answer({200, "good 203.0.113.9\r\n"});
    // Taken before the check starts, so the date stored on success can be shown to come from this
    // run.
    double before = NowLocal();
    list->CheckAll("203.0.113.9");
    Settle();

    auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/nic/update?system=dyndns&wildcard=nochg&hostname=a%26b%3Dc.example.org&myip=203.0.113.9");
    EXPECT_EQ(requests[0].Header("authorization"), "Basic " + Base64("us er&x:p@ss:w/rd&1"));
    // Works because the letters "ss" occur in the password but nowhere in the expected address.
    EXPECT_EQ(requests[0].target.find("ss"), std::string::npos) << "no account in the address";
    EXPECT_EQ(requests[0].Header("user-agent"), kAgent);

    auto texts = Texts(host);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], ">Your IP is initially set to 203.0.113.9");
    EXPECT_EQ(texts[1].rfind(">Updating dyndns (", 0), 0u);
    // The time itself is not predictable, so only the prefix and the total length are checked,
    // which still fixes the width of the date format.
    EXPECT_EQ(texts[1].size(), std::string(">Updating dyndns (yyyy-mm-dd hh:nn:ss)").size());
    EXPECT_EQ(texts[2], ">Connecting to server...");
    EXPECT_EQ(texts[3], ">IP updated.");
    EXPECT_EQ(texts[4], "<Server returned: good 203.0.113.9");
    EXPECT_GE(host.LastUpdate, before);
    EXPECT_FALSE(list->LastAttemptFailed());
    EXPECT_EQ(list->PreviousWanAddress(), "203.0.113.9");
}

// The body chooses the message and the status chooses the marker; both must be good for success.
// "good" with status 500 fails, and so does "good" wrapped in other text. White space around the
// body is cut before comparing and before it is shown. A failed 401 or 403 still gets the specific
// message for its code.
TEST_F(DynDns, DynDnsStyleRepliesAreJudgedByStatusAndBody) {
    struct Case {
        int status;
        const char* body;
        std::vector<std::string> lines;
        bool failed;
    };
    const std::vector<Case> cases = {
        {200, "good 203.0.113.9", {">IP updated.", "<Server returned: good 203.0.113.9"}, false},
        {200, "nochg 203.0.113.9\r\n", {">IP has not changed.", "<Server returned: nochg 203.0.113.9"}, false},
        {200, " \r\nnochg\r\n", {">IP has not changed.", "<Server returned: nochg"}, false},
        {200, "badauth", {">The username or password specified are incorrect.", "<Server returned: badauth"}, true},
        {200, "nohost\r\n", {">The hostname specified does not exist.", "<Server returned: nohost"}, true},
        {200, "abuse", {">The hostname specified is blocked for update abuse.", "<Server returned: abuse"}, true},
        {200, "911", {">An unknown error occured.", "<Server returned: 911"}, true},
        {200, "<html>good</html>", {">An unknown error occured.", "<Server returned: <html>good</html>"}, true},
        {200, "", {">An unknown error occured.", "<Server returned: "}, true},
        {401, "badauth", {">The username or password specified are incorrect.", "!Server returned: badauth"}, true},
        {403, "abuse\n", {">The hostname specified is blocked for update abuse.", "!Server returned: abuse"}, true},
        {500, "good", {">An unknown error occured.", "!Server returned: good"}, true},
    };
    Make();
    dynDNSInfo& host = Host("home.example.org", "user", "secret", 0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Answer({c.status, c.body});
        // Zero means never updated. Clearing it for each case keeps a date from an earlier success
        // from hiding a missing or wrong one.
        host.LastUpdate = 0;
        // Calls the update directly, because CheckAll might decide that nothing needs sending.
        list->UpdateAutomatic(host);
        Settle();
        EXPECT_EQ(Last(host, 2), c.lines);
        EXPECT_EQ(list->LastAttemptFailed(), c.failed);
        EXPECT_EQ(host.LastUpdate != 0, !c.failed) << "only an accepted update is dated";
    }

    // A status that is neither success nor error: the headers are shown.
    Answer({302, ""});
    list->UpdateAutomatic(host);
    Settle();
    auto last = Last(host, 2);
    EXPECT_EQ(last[0], ">An error occured.");
    // Only the start is compared, since the remaining headers depend on the fake server.
    EXPECT_EQ(last[1].rfind("!Server returned:\r\nHTTP/1.1 302", 0), 0u) << last[1];
    EXPECT_TRUE(list->LastAttemptFailed());
}

// The reply is host:code, and the number after the colon decides. Codes 0, 1, 11 and 12 count as
// success; the other listed codes are failures, with "Update Error." for an unknown code or an
// empty body. Only the first line counts and the code is trimmed, so ": 1 " followed by another
// line reads as 1.
TEST_F(DynDns, NoIpStyleCarriesItsAccountInTheQueryAndReadsTheCodeTable) {
    struct Case {
        const char* body;
        const char* line;
        const char* code;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"home.example.net:12\n", ">Group DNS has not changed.", "12", false},
        {"home.example.net:0\r\n", ">IP has not changed.", "0", false},
        {"home.example.net:1", ">IP updated.", "1", false},
        {"home.example.net:11\n", ">Group DNS updated sucessfully.", "11", false},
        {"home.example.net:2\n", ">No Such Host.", "2", true},
        {"home.example.net:3\n", ">The username or password specified are incorrect.", "3", true},
        {"home.example.net:4\n", ">The username or password specified are incorrect.", "4", true},
        {"home.example.net:5\n", ">Too many updates please wait for an hour.", "5", true},
        {"home.example.net:6\n", ">Account Banned.", "6", true},
        {"home.example.net:7\n", ">Invalid IP.", "7", true},
        {"home.example.net:8\n", ">Host Disabled.", "8", true},
        {"home.example.net:9\n", ">Host is a web direct, not a DNS entry.", "9", true},
        {"home.example.net:10\n", ">Invalid Group.", "10", true},
        {"home.example.net:13\n", ">Domain does not have update client support.", "13", true},
        {"home.example.net:99\n", ">Update Error.", "99", true},
        {"home.example.net: 1 \r\nmore\r\n", ">IP updated.", "1", false},
        {"", ">Update Error.", "", true},
    };
    Make();
    dynDNSInfo& host = Host("home.example.net", "u x", "p&w=1", 1, true);
    // This first round is only there to look at the request. Its reply is the fixture's default,
    // which is not in the host:code form, so the outcome is not checked.
    list->CheckAll("203.0.113.9");
    Settle();
    auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/ducupdate.php?username=u%20x&pass=p%26w%3D1&h[]=home.example.net&ip=203.0.113.9");
    // The account travels in the query here, so no Authorization header may be sent as well.
    EXPECT_EQ(requests[0].Header("authorization"), "");
    EXPECT_EQ(requests[0].Header("user-agent"), kAgent);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Answer({200, c.body});
        list->UpdateAutomatic(host);
        Settle();
        EXPECT_EQ(Last(host, 2), (std::vector<std::string>{c.line, std::string("<Server returned: ") + c.code}));
        EXPECT_EQ(list->LastAttemptFailed(), c.failed);
    }
    // Most of the replies above were refusals. They still arrived, so they must not count as an
    // unreachable service and move the list to the other port.
    EXPECT_EQ(list->PortText(), std::to_string(service->Port())) << "a completed reply keeps the first port";
}

// With auto-detection off, the address sent and shown is the host's own one, even though the check
// was called with a different detected address.
TEST_F(DynDns, TheManualWayAnnouncesTheTypedAddress) {
    Make();
    dynDNSInfo& host = Host("office.example.org", "user", "secret", 0, false, "192.168.5.5");
    Answer({200, "nochg 192.168.5.5"});
    list->CheckAll("203.0.113.9");  // never updated: the manual way
    Settle();
    auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/nic/update?system=dyndns&wildcards=nochg&hostname=office.example.org&myip=192.168.5.5");
    EXPECT_EQ(requests[0].Header("user-agent"), "Morvane Kavrin/Sundel") << "the manual DynDNS way keeps the agent";
    auto texts = Texts(host);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], ">Your IP is initially set to 192.168.5.5");
    EXPECT_EQ(texts[2], ">Seems that you are behind a NAT device, connecting to server...");
    EXPECT_EQ(Last(host, 1), (std::vector<std::string>{"<Server returned: nochg 192.168.5.5"}));
}

// The first port is closed and the other leads to the spare server. Type 1 is needed, because only
// the No-IP style takes its port from these settings.
TEST_F(DynDns, AnUnreachableServiceSwitchesToTheOtherPortAndBack) {
    Make("", FakeHttpServer::ClosedPort(), 0);
    dynDNSInfo& host = Host("home.example.net", "user", "secret", 1, true);
    list->CheckAll("203.0.113.9");
    Settle();
    EXPECT_EQ(Last(host, 1), (std::vector<std::string>{
                                 ">Host 127.0.0.1 is unreachable. Please check your Internet connection and try again later."}));
    EXPECT_EQ(list->PortText(), std::to_string(spare->Port()));
    EXPECT_TRUE(list->LastAttemptFailed());

    Answer({200, "home.example.net:1\n"});
    // The address is the same as before, so without the remembered failure this check would send
    // nothing and the spare server would see no request.
    list->CheckAll("203.0.113.9");  // the failure makes this check update again
    Settle();
    EXPECT_EQ(spare->Count(), 1u);
    EXPECT_EQ(Last(host, 2), (std::vector<std::string>{">IP updated.", "<Server returned: 1"}));
    EXPECT_FALSE(list->LastAttemptFailed());
    EXPECT_NE(list->PortText(), std::to_string(spare->Port())) << "a completed reply goes back to the first port";
}

// The server accepts the request but never replies, so the receive timeout has to end the update.
// Without it the list would stay busy and Settle would fail.
TEST_F(DynDns, ASilentServiceTimesOut) {
    Make();
    dynDNSInfo& host = Host("home.example.org", "user", "secret", 0, true);
    Answer({200, "", true, false});
    list->CheckAll("203.0.113.9");
    Settle();
    EXPECT_EQ(Last(host, 1), (std::vector<std::string>{">Cannot reach host 127.0.0.1:" +
                                                        std::to_string(service->Port()) + " Connection timed out."}));
    EXPECT_TRUE(list->LastAttemptFailed());
    // The port switches after a failed DynDNS-style update too, although that style does not use
    // it for its own requests.
    EXPECT_EQ(list->PortText(), std::to_string(spare->Port()));
}

// An automatic host is updated when the detected address changes, and a host of either kind when
// its last update is 28 days old. Dates are counted in days, so the starting value, 27 + 23/24, is
// one hour short of the limit. With no account nothing is sent, so the status lines can be read as
// soon as CheckAll returns, without Settle.
TEST_F(DynDns, TheCheckUpdatesByAgeChangeAndFailure) {
    Make();
    // Without an account no request is made: the progress lines show what
    // the check decided.
    double almost = NowLocal() - (27.0 + 23.0 / 24.0);
    dynDNSInfo& automatic = Host("auto.example.org", "", "", 0, true);
    dynDNSInfo& manual = Host("manual.example.org", "", "", 0, false, "198.51.100.7");
    automatic.LastUpdate = almost;
    manual.LastUpdate = almost;

    list->CheckAll("203.0.113.9");  // the address changed from ""
    EXPECT_EQ(Texts(automatic)[0], ">Your IP is initially set to 203.0.113.9");
    EXPECT_EQ(Updates(automatic), 1u);
    EXPECT_EQ(Updates(manual), 0u) << "a manual host does not follow the detected address";

    // The second call of the pair shows that the "No change" line is not added again when it is
    // already the last one. It also shows that an update stopped for want of an account is not
    // remembered as a failure, which would have forced another.
    list->CheckAll("203.0.113.9");
    list->CheckAll("203.0.113.9");
    EXPECT_EQ(Last(automatic, 1), (std::vector<std::string>{">No change in DNS status"}));
    EXPECT_EQ(Texts(manual), (std::vector<std::string>{">No change in DNS status"})) << "not repeated";
    EXPECT_EQ(Updates(automatic), 1u);

    list->CheckAll("203.0.113.10");
    EXPECT_EQ(Updates(automatic), 2u);
    EXPECT_EQ(Last(automatic, 2)[0], ">Your IP has changed from 203.0.113.9 to 203.0.113.10");
    EXPECT_EQ(Updates(manual), 0u);

    // Exactly 28 days when set, and slightly more by the time the check reads the clock, so the
    // limit is reached however fast the test runs.
    manual.LastUpdate = NowLocal() - 28.0;
    list->CheckAll("203.0.113.10");
    EXPECT_EQ(Updates(manual), 1u) << "28 days old";
    EXPECT_EQ(Last(manual, 2)[0], ">Your IP is initially set to 198.51.100.7");
    EXPECT_EQ(Updates(automatic), 2u);
    EXPECT_EQ(service->Count(), 0u);
}

// The saved address equals the checked one and the second host was updated just now, so the
// earlier failure is the only reason left to update it. The first host goes out because it has
// never been updated. The second has no account, so its update shows in its status lines and not
// in the request count.
TEST_F(DynDns, AFailureOfOneHostUpdatesTheHostsAfterItInTheSameCheck) {
    Make("LastWANIP=203.0.113.9\r\n");
    Host("first.example.org", "user", "secret", 0, true);
    dynDNSInfo& second = Host("second.example.org", "", "", 0, true);
    second.LastUpdate = NowLocal();
    Answer({200, "badauth"});
    list->CheckAll("203.0.113.9");
    Settle();
    EXPECT_EQ(service->Count(), 1u);
    EXPECT_EQ(Updates(second), 1u) << "updated because the host before it failed";
}

TEST_F(DynDns, UpdatesNeverOverlapAndARemovedHostIsNotUsedAfterward) {
    // The gate holds the first request open inside the server thread, which gives the test time to
    // see what the list does meanwhile.
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool open = false;
    Make();
    service->SetHandler([&](const FakeRequest& request) {
        if (request.target.find("first") != std::string::npos) {
            std::unique_lock<std::mutex> guard(gateLock);
            // The limit of five seconds lets the server thread finish even if the test stops early
            // and never opens the gate.
            gateCv.wait_for(guard, std::chrono::seconds(5), [&] { return open; });
        }
        return FakeResponse{200, "good 203.0.113.9"};
    });
    Host("first.example.org", "user", "secret", 0, true);
    dynDNSInfo& second = Host("second.example.org", "user", "secret", 0, true);
    list->CheckAll("203.0.113.9");
    ASSERT_TRUE(RunUntil([&] { return service->Count() == 1; }));
    // Once the first request has arrived, the loop runs a little longer so that an overlapping
    // second request would have time to show up.
    RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(service->Count(), 1u) << "the second host waits for the first";

    // Removed while its request is still unanswered. When the reply comes, the list must not write
    // to the deleted entry, yet it must still move on to the second host.
    list->RemoveDomain("first.example.org");
    EXPECT_EQ(list->FindDomain("first.example.org"), nullptr);
    {
        // The flag is set under the lock the handler waits with, so the change cannot slip in
        // between its test and its sleep and leave the wake-up unnoticed.
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateCv.notify_all();
    Settle();
    EXPECT_EQ(service->Count(), 2u);
    EXPECT_EQ(Last(second, 2), (std::vector<std::string>{">IP updated.", "<Server returned: good 203.0.113.9"}));
    EXPECT_EQ(list->GetDomainNames().Items(), (std::vector<std::string>{"second.example.org"}));
}

// Destroying the list in the middle of a request must cancel the pending work.
TEST_F(DynDns, ADroppedClientAbandonsItsRequest) {
    Make();
    Host("home.example.org", "user", "secret", 0, true);
    Answer({200, "", true, false});
    list->CheckAll("203.0.113.9");
    ASSERT_TRUE(RunUntil([&] { return service->Count() == 1; }));
    list.reset();  // saves; the reply can never arrive
    // Runs the loop past the moment the receive timeout would fire. A timer or callback still tied
    // to the destroyed list would run here.
    RunFor(kWanReceiveTimeout + std::chrono::milliseconds(200));
    EXPECT_EQ(OnDisk("DynamicDNS", "Domain Name 0"), "home.example.org");
}

TEST_F(DynDns, StatusLinesAreCappedAndReadSinceTheLastRead) {
    Make();
    list->AddDomain("home.example.org");
    dynDNSInfo* host = list->FindDomain("home.example.org");
    ASSERT_NE(host, nullptr);
    for (int i = 0; i < 1002; ++i) list->AddStatusLine(host, ">line " + std::to_string(i));
    ASSERT_EQ(host->StatusLines.Count(), 1001u);
    EXPECT_EQ(Texts(*host).front(), ">line 1");

    // Moves the read position back to the start, so the next read returns everything. Each read
    // then advances the position, which is why a second one is empty.
    list->ResetStatusStamp("home.example.org");
    StringList all;
    all.SetCommaText(list->GetStatusSince("home.example.org"));
    EXPECT_EQ(all.Count(), 1001u);
    EXPECT_EQ(all[0], ">line 1");
    EXPECT_EQ(list->GetStatusSince("home.example.org"), "");
    list->AddStatusLine(host, ">IP updated.");
    // Even a single line comes back as comma text, quoted because it holds a space, and without
    // its stamp.
    EXPECT_EQ(list->GetStatusSince("home.example.org"), "\">IP updated.\"");
    EXPECT_EQ(list->GetStatusSince("nowhere.example.org"), "");
    // A null host is accepted and the line discarded; the test only needs this call to return.
    list->AddStatusLine(nullptr, ">dropped");
}

// The arguments after the name are user, manual address, auto-detect, type and password. A call
// starts an update only if it changes a stored value: the first does, the identical second does
// not, and a new password alone does.
TEST_F(DynDns, ChangedParametersUpdateAtOnceAndEqualOnesDoNot) {
    Make();
    list->AddDomain("home.example.org");
    const dynDNSInfo& host = *list->FindDomain("home.example.org");
    // No user name: the update stops after its progress lines.
    list->SetDomainParameters("home.example.org", "", "198.51.100.1", false, "0", "one");
    EXPECT_EQ(Updates(host), 1u);
    list->SetDomainParameters("home.example.org", "", "198.51.100.1", false, "0", "one");
    EXPECT_EQ(Updates(host), 1u);
    list->SetDomainParameters("home.example.org", "", "198.51.100.1", false, "0", "two");
    EXPECT_EQ(Updates(host), 2u);
    // "x" is read as 0, which is the stored type already, so nothing has changed.
    list->SetDomainParameters("home.example.org", "", "198.51.100.1", false, "x", "two");
    EXPECT_EQ(Updates(host), 2u) << "a type that is no number is 0";
    list->SetDomainParameters("home.example.org", "", "198.51.100.1", false, "0", "a\r\nb");
    EXPECT_EQ(list->GetPassword("home.example.org"), "two") << "a line break is refused";

    EXPECT_EQ(list->GetManualAddress("home.example.org"), "198.51.100.1");
    EXPECT_EQ(list->GetServiceType("home.example.org"), "0");
    EXPECT_FALSE(list->GetAutoDetect("home.example.org"));
    EXPECT_EQ(list->GetUserName("nowhere"), "");
    // Parameters for an unknown host are ignored and do not create it. A name with a space and an
    // empty name are refused by AddDomain, so the count stays at one.
    list->SetDomainParameters("nowhere", "a", "b", true, "1", "c");
    list->AddDomain("bad name");
    list->AddDomain("");
    EXPECT_EQ(list->HostCount(), 1u);
    EXPECT_EQ(service->Count(), 0u);
}

// An HTTPPort in the file takes precedence over the configured first port. The third host is
// removed before the save, so it must leave no trace in the count.
TEST_F(DynDns, SettingsAreSavedAndReadBack) {
    Make("HTTPPort=80\r\nLastWANIP=203.0.113.5\r\n");
    EXPECT_EQ(list->PortText(), "80");
    Host("one.example.org", "alice", "pa ss", 1, true, "0.0.0.0").LastUpdate = 46000.5;
    Host("two.example.org", "bob", "x", 0, false, "198.51.100.2");
    Host("three.example.org", "carol", "y", 0, false, "198.51.100.3");
    list->RemoveDomain("three.example.org");
    list->SaveSettings();

    EXPECT_EQ(OnDisk("DynamicDNS", "DomainCount"), "2");
    // The password is stored in scrambled form, so the file is compared with the scrambled text
    // and the reloaded list with the plain one.
    EXPECT_EQ(OnDisk("DynamicDNS", "Password 0"), ScramblePassword("pa ss"));
    EXPECT_EQ(OnDisk("DynamicDNS", "Auto Detect IP 0"), "1");
    EXPECT_EQ(OnDisk("DynamicDNS", "Type 0"), "1");
    EXPECT_EQ(OnDisk("DynamicDNS", "Manual IP 1"), "198.51.100.2");
    // Compared as a number, so the test does not depend on how the date is written. 46000.5 is
    // exact in binary, so plain equality holds.
    EXPECT_EQ(ParseDouble(OnDisk("DynamicDNS", "Last Update 0")).value_or(0), 46000.5);
    EXPECT_EQ(OnDisk("DynamicDNS", "LastWANIP"), "203.0.113.5");
    EXPECT_EQ(OnDisk("DynamicDNS", "HTTPPort"), "80");

    list->SaveSettings();
    // The old list must be gone before the new one reads the file, because its destruction saves
    // again. Assigning directly would build the new list first.
    list.reset();
    list = std::make_unique<dynDNSInfoList>(loop);
    ASSERT_EQ(list->GetDomainNames().Items(), (std::vector<std::string>{"one.example.org", "two.example.org"}));
    EXPECT_EQ(list->GetUserName("one.example.org"), "alice");
    EXPECT_EQ(list->GetPassword("one.example.org"), "pa ss");
    EXPECT_TRUE(list->GetAutoDetect("one.example.org"));
    EXPECT_EQ(list->GetServiceType("one.example.org"), "1");
    EXPECT_EQ(list->FindDomain("one.example.org")->LastUpdate, 46000.5);
    EXPECT_EQ(list->GetManualAddress("two.example.org"), "198.51.100.2");
    EXPECT_FALSE(list->GetAutoDetect("two.example.org"));

    // Three hosts saved, then one removed: its keys go with it.
    list->AddDomain("four.example.org");
    list->SaveSettings();
    EXPECT_EQ(OnDisk("DynamicDNS", "Domain Name 2"), "four.example.org");
    // The removed host had index 2. Lowering DomainCount alone would leave its name and password
    // in the file, so the save must also delete the keys beyond the last host.
    list->RemoveDomain("four.example.org");
    list->SaveSettings();
    EXPECT_EQ(OnDisk("DynamicDNS", "Domain Name 2"), "<missing>");
    EXPECT_EQ(OnDisk("DynamicDNS", "Password 2"), "<missing>");
}

TEST_F(DynDns, ReadingToleratesOddValues) {
    Make("DomainCount=1000000\r\nDomain Name 0=home.example.org\r\nAuto Detect IP 0=true\r\n"
         "Last Update 0=45000,25\r\nType 0=9\r\nLastWANIP=203.0.113.5\r\n");
    EXPECT_EQ(list->HostCount(), 1u);
    EXPECT_FALSE(list->GetAutoDetect("home.example.org")) << "only \"1\" means on";
    EXPECT_EQ(list->FindDomain("home.example.org")->LastUpdate, 45000.25);
    EXPECT_EQ(list->GetManualAddress("home.example.org"), "0.0.0.0");
    EXPECT_EQ(list->CurrentWanAddress(), "203.0.113.5");
    EXPECT_EQ(list->PreviousWanAddress(), "203.0.113.5");
    EXPECT_EQ(list->PortText(), std::to_string(service->Port()));

    // A type other than 0 and 1 sends nothing.
    dynDNSInfo* host = list->FindDomain("home.example.org");
    // With the account filled in, the unknown type is the only thing left that can stop the
    // request. The update still writes its progress line.
    host->UserName = "u";
    host->Password = "p";
    list->UpdateManual(*host);
    Settle();
    EXPECT_EQ(service->Count(), 0u);
    EXPECT_EQ(Updates(*host), 1u);
}
