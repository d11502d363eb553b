// The single-threaded HTTP server component: the listening socket, its
// connections and all their events live on one loop (the loop that created
// the component), so nothing is locked. The administration server builds its
// plain and TLS listeners on it.
//
// How to use it (on the service loop):
//     THttpServer server(loop);              // TSslHttpServer for TLS
//     server.SetAddr("0.0.0.0");
//     server.SetPortValue("30000");
//     server.OnGetDocument = ...;            // flags = hg403 and the like
//     server.OnPostDocument = [](auto&, THttpMTConnection& c, THttpGetFlag& f) {
//         if (c.RequestContentLength <= 1048576) f = hgAcceptData;
//     };
//     server.OnPostedData = [](auto&, THttpMTConnection& c, int) {
//         char buffer[8192];
//         size_t n = c.Receive(buffer, sizeof buffer);   // body bytes only
//         ... when c.BodyRemaining() == 0:
//         THttpGetFlag f; c.AnswerString(f, "", "application/xml", "", reply);
//     };
//     server.OnHttpRequestDone = [](auto&, THttpMTConnection& c) { c.PostedDataReceived(); };
//     server.Start();                        // throws std::runtime_error
//     ...
//     server.Stop();                         // also aborts open connections
// Per-connection state goes into the connection's Tag; OnClientDisconnect
// runs once per connection, which the component destroys on the next turn.
// TLS: SetSslContext (a server TlsContext) and optionally
// SetAcceptableHostsList before Start. With AuthTypes set, every request is
// checked (Basic and Digest; a handler gives the password through
// OnAuthGetPassword); with AuthTypes empty every request is authenticated.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/web/http/HtmlPageProducer.h"
#include "engine/web/http/HttpMTServer.h"

namespace tellar {

// The schemes a single-threaded component accepts (a set of these bits).
// There is no NTLM: there are no system accounts to check it against.
enum TAuthenticationTypes : unsigned { atsBasic = 1, atsDigest = 2 };

class THttpServer;

class THttpConnection : public THttpMTConnection {
public:
    THttpConnection(TCustomWSocketMTServer& owner, EventLoop& loop);

    unsigned AuthTypes = 0;
    THttpServer* Component = nullptr;

    // 11 or 10, by the request's version.
    int VersionNumber() const { return Req().Version == "HTTP/1.0" ? 10 : 11; }

    void AuthCheckAuthenticated() override;
    void Answer401() override;

    // Answers with the template htmlFile (under TemplateDir) filled by tags
    // (name, value, name, value...) and, for its row blocks, the component's
    // OnGetRowData.
    void AnswerPage(THttpGetFlag& flags, const std::string& status, const std::string& header,
                    const std::string& htmlFile, void* userData, const std::vector<std::string>& tags);
    void HtmlPageProducerToStream(const std::string& htmlFile, void* userData, Stream& stream,
                                  const std::vector<std::string>& tags);
    std::string HtmlPageProducerToString(const std::string& htmlFile, void* userData,
                                         const std::vector<std::string>& tags);
    virtual void TriggerGetRowData(const std::string& tableName, int row, TStringIndex& tagData, bool& more,
                                   void* userData);

protected:
    // "Connection: keep-alive" only for HTTP/1.0 with keep-alive,
    // "Connection: close" only for HTTP/1.1 without; otherwise none.
    std::string ConnectionLine() const override;
    std::string ContentTypeOf(const std::string& document) const override;
};

class THttpServer : public THttpMTServer {
public:
    explicit THttpServer(EventLoop& loop);
    ~THttpServer() override;

    unsigned AuthTypes = 0;
    std::function<void(THttpServer& sender, THttpConnection& client, std::string& password)> OnAuthGetPassword;
    std::function<void(THttpServer& sender, THttpConnection& client, bool success)> OnAuthResult;
    std::function<void(THttpServer& sender, THttpConnection& client)> OnAuthGetType;
    std::function<void(THttpConnection& sender, const std::string& tableName, int row, TStringIndex& tagData,
                       bool& more, void* userData)>
        OnGetRowData;

    std::string GetSrcVersion() const { return "1.60"; }
    std::string TooBusyText() const override;
    // Stops listening, then aborts every open connection, last first.
    void Stop() override;
    // Open connections (on this loop).
    size_t ConnectionCount() const { return connections_.size(); }

    void TriggerCreateClient(SocketHandle& newHSocket) override;
    void TriggerClientDisconnect(THttpMTConnection& client, int error) override;

private:
    std::vector<std::unique_ptr<THttpMTConnection>> connections_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class TSslHttpServer : public THttpServer {
public:
    explicit TSslHttpServer(EventLoop& loop);

    using THttpMTServer::GetSslAcceptableHosts;
    using THttpMTServer::GetSslContext;
    using THttpMTServer::OnSslHandshakeDone;
    using THttpMTServer::SetAcceptableHostsList;
    using THttpMTServer::SetSslAcceptableHosts;
    using THttpMTServer::SetSslContext;
};

}  // namespace tellar
