/*
 * Owns the HTTP connections of one event loop, checks the credentials of their requests and
 * answers with filled HTML templates. An accepted handle becomes a connection that is linked to
 * its component and stored before it is opened, because opening it can already report its end. A
 * disconnect only posts the removal, so the object outlives its own close. Connections find their
 * settings and handlers through Component, which can be null, and then go without them.
 */
#include "engine/web/http/HttpServerComponent.h"

#include <algorithm>

#include "engine/web/http/HttpHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

// ---------------------------------------------------------------- connection

THttpConnection::THttpConnection(TCustomWSocketMTServer& owner, EventLoop& loop) : THttpMTConnection(owner, loop) {}

// HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so a header is sent only
// when the answer departs from the default.
std::string THttpConnection::ConnectionLine() const {
    if (KeepAlive && VersionNumber() == 10) return "Connection: keep-alive\r\n";
    if (!KeepAlive && VersionNumber() == 11) return "Connection: close\r\n";
    return "";
}

std::string THttpConnection::ContentTypeOf(const std::string& document) const {
    return DocumentToContentType(document, true);
}

void THttpConnection::AuthCheckAuthenticated() {
    if (Component) {
        // Reloaded at each check, because the code below narrows AuthTypes to the scheme used;
        // otherwise the next request on this connection would be held to that one scheme.
        AuthTypes = Component->AuthTypes;
        Req().AuthRealm = Component->AuthRealm;
        if (Component->OnAuthGetType) Component->OnAuthGetType(*Component, *this);
    }
    if ((AuthTypes & (atsBasic | atsDigest)) == 0) {
        Authenticated = true;
        return;
    }
    Authenticated = false;
    std::string_view value = Req().RequestAuth;
    // The scheme and its blank take 7 characters, so a value of just "digest " counts as no
    // credentials, and Authenticated stays false without a call of OnAuthResult.
    const bool digest = value.size() > 7 && SameText(value.substr(0, 7), "digest ");
    const bool basic = value.size() > 6 && SameText(value.substr(0, 6), "basic ");
    if ((digest && !(AuthTypes & atsDigest)) || (basic && !(AuthTypes & atsBasic)) || (!digest && !basic)) return;
    // The scheme used is the one the answer names.
    AuthTypes = digest ? atsDigest : atsBasic;
    const bool ok = CheckAuthorization(basic, digest, [this](const std::string& user, std::string& password) {
        Req().AuthUserName = user;
        // A handler that knows no such account leaves the marker in place.
        std::string offered(1, '\0');
        if (Component && Component->OnAuthGetPassword) Component->OnAuthGetPassword(*Component, *this, offered);
        // An empty password differs from the one-NUL marker and is passed on as a real one;
        // without a handler the marker stays and every account is unknown.
        if (offered == std::string(1, '\0')) return false;
        password = offered;
        return true;
    });
    if (Component && Component->OnAuthResult) Component->OnAuthResult(*Component, *this, ok);
}

// With both bits left (1 | 2 = 3), as when no credentials came, the challenge is Digest; after a
// Basic attempt AuthTypes is 1 and the answer stays Basic.
void THttpConnection::Answer401() {
    AuthType = (AuthTypes & atsDigest) ? TAuthenticationType::atDigest : TAuthenticationType::atBasic;
    THttpMTConnection::Answer401();
}

std::string THttpConnection::HtmlPageProducerToString(const std::string& htmlFile, void* userData,
                                                      const std::vector<std::string>& tags) {
    // The component's template folder (connections keep no copy of it).
    static const std::string none;
    const std::string& folder = HttpServer ? HttpServer->TemplateDir : none;
    const std::string file = folder.empty() ? htmlFile : folder + "/" + htmlFile;
    std::string out;
    HtmlPageProducer(file, tags, out, userData,
                     [this](const std::string& table, int row, TStringIndex& data, bool& more, void* user) {
                         TriggerGetRowData(table, row, data, more, user);
                     });
    return out;
}

void THttpConnection::HtmlPageProducerToStream(const std::string& htmlFile, void* userData, Stream& stream,
                                               const std::vector<std::string>& tags) {
    const std::string page = HtmlPageProducerToString(htmlFile, userData, tags);
    stream.Write(page.data(), static_cast<int64_t>(page.size()));
}

void THttpConnection::AnswerPage(THttpGetFlag& flags, const std::string& status, const std::string& header,
                                 const std::string& htmlFile, void* userData, const std::vector<std::string>& tags) {
    Req().DocStream = std::make_unique<MemoryStream>(HtmlPageProducerToString(htmlFile, userData, tags));
    AnswerStream(flags, status, "text/html", header);
}

void THttpConnection::TriggerGetRowData(const std::string& tableName, int row, TStringIndex& tagData, bool& more,
                                        void* userData) {
    if (Component && Component->OnGetRowData)
        Component->OnGetRowData(*this, tableName, row, tagData, more, userData);
    else
        more = false;
}

// ---------------------------------------------------------------- component

THttpServer::THttpServer(EventLoop& loop) : THttpMTServer(loop) {
    AuthRealm = "ics";
    // Digest nonces of the administration listener are good for one minute.
    SetNonceMaxAge(60);
    ConnectionClass = [](TCustomWSocketMTServer& owner, EventLoop& connectionLoop) {
        return std::make_unique<THttpConnection>(owner, connectionLoop);
    };
}

THttpServer::~THttpServer() {
    // Posted removals find the token expired and leave the object alone. The connections must go
    // while socket_ exists, since their destructors take its lock to leave its list.
    life_.reset();
    socket_->Close();
    // Connections close without events before their listening socket goes.
    connections_.clear();
}

std::string THttpServer::TooBusyText() const {
    // The length of 33 is the 31 characters of text plus the closing CR LF; it must change with
    // the text.
    return "HTTP/1.0 503 Service Unavailable\r\n"
           "Content-type: text/plain\r\n"
           "Content-length: 33\r\n"
           "\r\n"
           "Server overloaded. Retry later.\r\n";
}

void THttpServer::TriggerCreateClient(SocketHandle& newHSocket) {
    std::unique_ptr<THttpMTConnection> made = ConnectionClass(*socket_, loop_);
    THttpMTConnection* connection = made.get();
    connection->HttpServer = this;
    // Another ConnectionClass may make connections of a different type, which get no Component.
    if (auto* own = dynamic_cast<THttpConnection*>(connection)) own->Component = this;
    connections_.push_back(std::move(made));
    socket_->AfterClientCreated(*connection, 0, std::move(newHSocket));
}

void THttpServer::TriggerClientDisconnect(THttpMTConnection& client, int error) {
    THttpMTServer::TriggerClientDisconnect(client, error);
    // Destroyed on the next turn: the connection is still inside its own
    // close here.
    std::weak_ptr<int> life = life_;
    THttpMTConnection* gone = &client;
    loop_.Post([this, life, gone] {
        if (life.expired()) return;
        // Compared by address only, so a connection already removed is simply not found.
        auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [gone](const std::unique_ptr<THttpMTConnection>& c) { return c.get() == gone; });
        if (found != connections_.end()) connections_.erase(found);
    });
}

void THttpServer::Stop() {
    THttpMTServer::Stop();
    for (size_t i = connections_.size(); i-- > 0;) {
        // Abort can run handlers that shorten the list: if i is 2 and one connection is left, 2
        // and 1 are skipped and 0 is aborted.
        if (i >= connections_.size()) continue;
        try {
            connections_[i]->Socket().Abort();
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------- TLS

TSslHttpServer::TSslHttpServer(EventLoop& loop) : THttpServer(loop) {
    UseTlsSocket();
    SetPortValue("443");
}

}  // namespace tellar
