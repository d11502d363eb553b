#include "FakeHttpServer.h"
#include "WanFixture.h"
#include "platform/net/HttpClient.h"

using namespace tellar;

namespace {

const std::chrono::milliseconds kPatient{8000};
const std::chrono::milliseconds kImpatient{300};

class Http : public WanFixture {
protected:
    void SetUp() override {
        WanFixture::SetUp();
        server = std::make_unique<FakeHttpServer>([this](const FakeRequest& request) {
            if (request.target == "/big") return FakeResponse{200, std::string(2000, 'x')};
            if (request.target == "/missing") return FakeResponse{404, "no such page"};
            if (request.target == "/moved") return FakeResponse{302, ""};
            if (request.target == "/silent") return FakeResponse{200, "", true, false};
            return FakeResponse{200, "hello"};
        });
        client = std::make_unique<HttpClient>(loop);
        client->SetConnectTimeout(std::chrono::milliseconds(2000));
        // Long enough for a loaded machine; the cases about a server that
        // never answers set the short one they wait out.
        client->SetReceiveTimeout(kPatient);
    }
    void TearDown() override {
        client.reset();
        server.reset();
        WanFixture::TearDown();
    }
    // One request run to its end.
    HttpReply Fetch(const std::string& url) {
        HttpReply got;
        bool done = false;
        EXPECT_TRUE(client->Get(url, [&](const HttpReply& reply) {
            got = reply;
            done = true;
        }));
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return got;
    }

    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<HttpClient> client;
};

}  // namespace

TEST_F(Http, AGetAnswersOnTheAskingLoopWithStatusHeadersAndBody) {
    client->SetUserAgent("Test Agent/1");
    HttpReply reply = Fetch(server->Url("/hello"));
    EXPECT_EQ(reply.outcome, HttpReply::Outcome::Done);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
    EXPECT_EQ(reply.headers.rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_EQ(server->Count(), 1u);
    EXPECT_EQ(server->Requests()[0].method, "GET");
    EXPECT_EQ(server->Requests()[0].Header("user-agent"), "Test Agent/1");
    EXPECT_EQ(server->Requests()[0].Header("authorization"), "");
}

TEST_F(Http, OutcomesOfFailures) {
    struct Case {
        std::string url;
        HttpReply::Outcome outcome;
        long status;
    };
    const std::vector<Case> cases = {
        {server->Url("/missing"), HttpReply::Outcome::HttpError, 404},
        {server->Url("/moved"), HttpReply::Outcome::Done, 302},  // not followed
        {server->Url("/silent"), HttpReply::Outcome::TimedOut, 0},
        {server->Url("/big"), HttpReply::Outcome::Failed, 200},
        {"http://127.0.0.1:" + std::to_string(FakeHttpServer::ClosedPort()) + "/", HttpReply::Outcome::HostUnreachable, 0},
        {"file:///etc/passwd", HttpReply::Outcome::Failed, 0},
        {"not a url at all", HttpReply::Outcome::Failed, 0},
    };
    client->SetMaxBody(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        client->SetReceiveTimeout(c.outcome == HttpReply::Outcome::TimedOut ? kImpatient : kPatient);
        HttpReply reply = Fetch(c.url);
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_EQ(reply.status, c.status);
        if (c.outcome == HttpReply::Outcome::HttpError) {
            EXPECT_EQ(reply.body, "no such page");
        }
        if (c.outcome != HttpReply::Outcome::Done && c.outcome != HttpReply::Outcome::HttpError) {
            EXPECT_FALSE(reply.error.empty());
        }
    }
}

TEST_F(Http, OneRequestAtATimeAndTheNextMayStartFromTheCallback) {
    bool second = false;
    ASSERT_TRUE(client->Get(server->Url("/one"), [&](const HttpReply&) {
        EXPECT_FALSE(client->IsBusy());
        EXPECT_TRUE(client->Get(server->Url("/two"), [&](const HttpReply& r) { second = r.body == "hello"; }));
    }));
    EXPECT_TRUE(client->IsBusy());
    EXPECT_FALSE(client->Get(server->Url("/refused"), [](const HttpReply&) { ADD_FAILURE() << "busy client ran"; }));
    EXPECT_FALSE(client->Get("", [](const HttpReply&) {}));
    ASSERT_TRUE(RunUntil([&] { return second; }));
    ASSERT_EQ(server->Count(), 2u);
    EXPECT_EQ(server->Requests()[1].target, "/two");
}

TEST_F(Http, CredentialsTravelAsBasicAuthentication) {
    client->SetCredentials("user name", "pa:ss@word");
    Fetch(server->Url("/private"));
    ASSERT_EQ(server->Count(), 1u);
    EXPECT_EQ(server->Requests()[0].Header("authorization"), "Basic dXNlciBuYW1lOnBhOnNzQHdvcmQ=");
    EXPECT_EQ(server->Requests()[0].target, "/private");
}

TEST_F(Http, ACancelledOrDroppedRequestNeverCallsBack) {
    bool called = false;
    // Time-out long enough that the request reaches the server first on a
    // loaded machine, and short enough to wait out after the drop.
    const std::chrono::milliseconds timeout{3000};
    client->SetReceiveTimeout(timeout);
    ASSERT_TRUE(client->Get(server->Url("/hello"), [&](const HttpReply&) { called = true; }));
    client->Cancel();
    EXPECT_FALSE(client->IsBusy());
    ASSERT_TRUE(client->Get(server->Url("/silent"), [&](const HttpReply&) { called = true; }));
    ASSERT_TRUE(RunUntil([&] {
        auto requests = server->Requests();
        return !requests.empty() && requests.back().target == "/silent";
    }));
    client.reset();
    RunFor(timeout + std::chrono::milliseconds(500));  // past the receive time-out
    EXPECT_FALSE(called);
}
