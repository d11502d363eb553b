/*
 * Takes administration requests as HTTP POSTs, plain or over TLS, and passes each complete body to
 * the AdminServer, whose answer goes back as XML. A POST runs from PostDocument through PostedData
 * and Answer to Deliver, and ends in RequestDone; meanwhile requests_ holds its state under the
 * connection's address. Callbacks that can outlast the connection or the listener test a weak
 * pointer before they touch either.
 */
#include "engine/admin/AdminListener.h"

#include <asio/steady_timer.hpp>

#include "engine/admin/AdminServer.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/http/HttpServerComponent.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

constexpr auto kBodyIdle = std::chrono::seconds(60);

// Compares the text before the first colon, without blanks at its end, so "Content-Length : 5"
// matches too; a line with no colon is skipped.
bool HasHeader(const THttpMTConnection& client, std::string_view name) {
    for (const auto& line : client.Req().RequestHeader) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view key(line.data(), colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        if (SameText(key, name)) return true;
    }
    return false;
}

void Refuse(THttpMTConnection& client, THttpGetFlag& flags, const std::string& status) {
    // The body of a refused POST is not taken in, so the connection must not go on to another
    // request.
    client.KeepAlive = false;
    client.AnswerString(flags, status, kHtmlContentType, "",
                        std::string("<html><head>") + kHtmlCharsetMeta + "</head><body><h1>" + status +
                            "</h1></body></html>");
}

}  // namespace

// The state of one POST on one connection, from its head to its answer.
struct AdminListener::Request {
    explicit Request(EventLoop& loop) : timer(loop.Context()) {}
    std::string body;
    asio::steady_timer timer;
    bool answered = false;  // an answer of ours is on its way
};

AdminListener::AdminListener(EventLoop& loop, AdminServer& server, std::shared_ptr<TlsContext> tls)
    : loop_(loop), server_(server) {
    if (tls) {
        auto secure = std::make_unique<TSslHttpServer>(loop);
        secure->SetSslContext(std::move(tls));
        component_ = std::move(secure);
    } else {
        component_ = std::make_unique<THttpServer>(loop);
    }
    component_->OnGetDocument = [](THttpMTServer&, THttpMTConnection&, THttpGetFlag& flags) { flags = hg403; };
    // The answer to HEAD carries no body (the component's built-in 403 has one).
    component_->OnHeadDocument = [](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flags) {
        client.AnswerString(flags, "403 Forbidden", "text/html", "", "");
    };
    component_->OnPostDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flags) {
        PostDocument(client, flags);
    };
    component_->OnPostedData = [this](THttpMTServer&, THttpMTConnection& client, int error) {
        PostedData(client, error);
    };
    component_->OnClientConnect = [this](THttpMTServer&, THttpMTConnection& client, int) { Connected(client); };
    component_->OnHttpRequestDone = [this](THttpMTServer&, THttpMTConnection& client) { RequestDone(client); };
    component_->OnClientDisconnect = [this](THttpMTServer&, THttpMTConnection& client, int) {
        Disconnected(client);
    };
}

AdminListener::~AdminListener() {
    // life_ goes first, so pending answers and posted turns find it expired. Clearing the requests
    // cancels their timers before Stop ends the connections; requests_ itself still exists if
    // Disconnected runs during Stop.
    life_.reset();
    requests_.clear();
    component_->Stop();
    component_.reset();
}

bool AdminListener::Listen(const std::string& address, uint16_t port, std::string& error) {
    component_->SetAddr(address.empty() ? "0.0.0.0" : address);
    component_->SetPortValue(std::to_string(port));
    try {
        component_->Start();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

uint16_t AdminListener::Port() const { return component_->Listening() ? component_->ListeningPort() : 0; }

size_t AdminListener::ConnectionCount() const { return component_->ConnectionCount(); }

void AdminListener::Retire(std::function<void()> onEmpty) {
    // The component's own Stop would abort the connections; only the
    // listening socket goes.
    component_->THttpMTServer::Stop();
    onEmpty_ = std::move(onEmpty);
    // With no connection left, no Disconnected will follow to report it, so the callback is posted
    // from here and does not run inside Retire.
    if (component_->ConnectionCount() == 0 && onEmpty_) {
        std::weak_ptr<int> life = life_;
        loop_.Post([this, life] {
            if (!life.expired() && onEmpty_) onEmpty_();
        });
    }
}

void AdminListener::PostDocument(THttpMTConnection& client, THttpGetFlag& flags) {
    // Only a missing header is refused here; "Content-Length: 0" passes.
    if (!HasHeader(client, "Content-Length")) {
        Refuse(client, flags, "411 Length Required");
        return;
    }
    // Must come before the reserve below, which takes memory for the whole announced length at
    // once. A body of exactly kMaxBody passes.
    if (client.RequestContentLength > kMaxBody) {
        Refuse(client, flags, "413 Request Entity Too Large");
        return;
    }
    auto request = std::make_unique<Request>(loop_);
    request->body.reserve(static_cast<size_t>(client.RequestContentLength));
    // From the head on: a body that never starts ends the connection too.
    if (client.BodyRemaining() > 0) ArmBodyTimer(client, *request);
    requests_[&client] = std::move(request);
    flags = hgAcceptData;
}

void AdminListener::ArmBodyTimer(THttpMTConnection& client, Request& request) {
    // A new expiry cancels the wait before it, whose handler then gets an error code and does
    // nothing. So the 60 seconds limit the gap between two arrivals, not the time of the whole
    // body.
    request.timer.expires_after(kBodyIdle);
    std::weak_ptr<int> alive = client.Alive();
    request.timer.async_wait([&client, alive](const std::error_code& ec) {
        if (!ec && !alive.expired()) client.Socket().Abort();
    });
}

// A connection over a cap is closed without the mark, so its disconnect does not give back a place
// it never took.
void AdminListener::Connected(THttpMTConnection& client) {
    if (!server_.ConnectionCaps().Admit(client.GetPeerAddr())) {
        client.Socket().Close();
        return;
    }
    client.Tag = kCounted;
}

// A connection that logs in and later closes comes here twice. Clearing Tag makes the second call
// return; otherwise it would release a place held by another connection from the same address.
void AdminListener::Uncount(THttpMTConnection& client) {
    if (client.Tag != kCounted) return;
    client.Tag = 0;
    server_.ConnectionCaps().Release(client.GetPeerAddr());
}

void AdminListener::PostedData(THttpMTConnection& client, int error) {
    auto found = requests_.find(&client);
    if (error != 0) {
        // Erasing the entry also cancels its timer.
        if (found != requests_.end()) requests_.erase(found);
        client.Socket().Abort();
        return;
    }
    if (found == requests_.end()) return;
    Request& request = *found->second;
    if (request.answered) return;
    // One event can stand for more than a buffer of data, so reading goes on until nothing is
    // waiting; 20000 bytes need at least three passes.
    char buffer[8192];
    size_t n;
    while ((n = client.Receive(buffer, sizeof buffer)) > 0) request.body.append(buffer, n);
    if (client.BodyRemaining() > 0) {
        // A body that stops arriving ends its connection.
        ArmBodyTimer(client, request);
        return;
    }
    // The idle wait must not abort the connection while the server works on the answer. Deliver
    // uses the same timer again for a delay.
    request.timer.cancel();
    // Set before the server is called: later data events then return early, and RequestDone knows
    // that the server has to be told.
    request.answered = true;
    Answer(client, request);
}

void AdminListener::Answer(THttpMTConnection& client, Request& request) {
    // The body moves to a local because Deliver can erase the request, and HandleRequest may still
    // be reading the text at that moment.
    const std::string body = std::move(request.body);
    request.body.clear();
    // The answer may come later (a password checked off the service loop):
    // the connection may be gone by then.
    std::weak_ptr<int> alive = client.Alive();
    std::weak_ptr<int> life = life_;
    THttpMTConnection* which = &client;
    server_.HandleRequest(body, client.GetPeerAddr(), [this, which, alive, life](AdminServer::Answer answer) {
        if (alive.expired() || life.expired()) return;
        Deliver(*which, std::move(answer));
    });
}

void AdminListener::Deliver(THttpMTConnection& client, AdminServer::Answer answer) {
    // Looked up again because the request may have ended while the server worked; its answer is
    // then dropped.
    auto found = requests_.find(&client);
    if (found == requests_.end()) return;
    Request& request = *found->second;
    if (answer.loggedIn) Uncount(client);
    if (answer.abort) {
        requests_.erase(found);
        client.Socket().Abort();
        return;
    }
    // The lambda owns the reply text, since it may be sent after this method has returned. Only
    // the body is moved out, so answer.delay can still be read below.
    auto send = [&client, reply = std::move(answer.body)] {
        THttpGetFlag flags = hgWillSendMySelf;
        client.AnswerString(flags, "", "application/xml", "", reply);
    };
    if (answer.delay.count() <= 0) {
        send();
        return;
    }
    // If the request is erased during the delay, its timer goes with it and the handler gets an
    // error code, so nothing is sent.
    request.timer.expires_after(answer.delay);
    std::weak_ptr<int> alive = client.Alive();
    std::weak_ptr<int> life = life_;
    request.timer.async_wait([send, alive, life](const std::error_code& ec) {
        if (ec || alive.expired() || life.expired()) return;
        send();
    });
}

void AdminListener::RequestDone(THttpMTConnection& client) {
    auto found = requests_.find(&client);
    // Read before the erase, which frees the request. GET, HEAD and refused POSTs made no entry,
    // so the server is not told about them.
    bool ours = found != requests_.end() && found->second->answered;
    if (found != requests_.end()) requests_.erase(found);
    client.PostedDataReceived();
    if (ours) server_.RequestDone();
}

void AdminListener::Disconnected(THttpMTConnection& client) {
    // This also cancels a body wait or a delayed answer still pending.
    requests_.erase(&client);
    Uncount(client);
    if (!onEmpty_) return;
    // The component frees the connection on the next turn; look after that.
    std::weak_ptr<int> life = life_;
    loop_.Post([this, life] {
        if (life.expired()) return;
        // The first turn may come before the component's own, depending on which was queued first;
        // the second counts after both. Connections that close together can each find the count at
        // zero, so onEmpty_ may run more than once while the listener lives.
        loop_.Post([this, life] {
            if (!life.expired() && onEmpty_ && component_->ConnectionCount() == 0) onEmpty_();
        });
    });
}

}  // namespace tellar
