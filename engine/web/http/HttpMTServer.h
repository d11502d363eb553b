// The HTTP server component of a web listener: owns the listening socket,
// configures it at Start, and configures every connection a worker builds for
// an accepted socket (document folder, default document, options, the
// request events, which it routes to its own events). It creates no
// connection itself: each accepted handle goes out through OnCreateClient,
// and the owner builds a connection of ConnectionClass on a worker loop, sets
// its HttpServer to the component and passes it with the handle to
// Socket().AfterClientCreated.
//
// Threading: created, configured, started and stopped on the listener loop;
// OnServerStarted, OnServerStopped and OnCreateClient run there. The connect,
// disconnect, request and TLS events of a connection run on the loop that
// serves it, so the owner's handlers run on many workers at once. The
// component changes none of its fields while routing events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/web/http/HttpAuth.h"
#include "engine/web/http/HttpMTConnection.h"
#include "engine/web/http/WSocketMTServer.h"
#include "platform/EventLoop.h"

namespace tellar {

enum class TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

class THttpMTServer {
public:
    using ConnectionFactory =
        std::function<std::unique_ptr<THttpMTConnection>(TCustomWSocketMTServer& owner, EventLoop& loop)>;
    using ConnectEvent = std::function<void(THttpMTServer& sender, THttpMTConnection& client, int error)>;
    using GetEvent = std::function<void(THttpMTServer& sender, THttpMTConnection& client, THttpGetFlag& flags)>;
    using ClientNotify = std::function<void(THttpMTServer& sender, THttpMTConnection& client)>;

    explicit THttpMTServer(EventLoop& loop);
    virtual ~THttpMTServer();
    THttpMTServer(const THttpMTServer&) = delete;
    THttpMTServer& operator=(const THttpMTServer&) = delete;

    int ListenBacklog = 5;
    int32_t MaxClients = 0;
    std::string TemplateDir;  // default: the program folder's "wwwroot/templates"
    std::string DefaultDoc = "index.html";
    TSocketLingerOnOff LingerOnOff = TSocketLingerOnOff::wsLingerNoSet;
    int LingerTimeout = 0;
    THttpOptions Options = 0;
    TAuthenticationType AuthType = TAuthenticationType::atNone;
    std::string AuthRealm;
    TAuthDigestMethod AuthDigestMethod = TAuthDigestMethod::daAuth;
    std::chrono::milliseconds HeaderTimeout{30000};
    // Builds the connections (default: THttpMTConnection).
    ConnectionFactory ConnectionClass;

    std::function<void(THttpMTServer& sender)> OnServerStarted, OnServerStopped;
    std::function<void(THttpMTServer& sender, SocketHandle& newHSocket)> OnCreateClient;
    ConnectEvent OnClientConnect, OnClientDisconnect;
    GetEvent OnGetDocument, OnHeadDocument, OnPostDocument;
    std::function<void(THttpMTServer& sender, THttpMTConnection& client, int error)> OnPostedData;
    ClientNotify OnHttpRequestDone, OnBeforeProcessRequest;
    std::function<void(THttpMTServer& sender, THttpMTConnection& client, THttpDirEntry& entry)> OnFilterDirEntry;

    const std::string& Port() const { return port_; }
    const std::string& Addr() const { return addr_; }
    const std::string& DocDir() const { return *docDir_; }
    // A changed port or address restarts listening at once when listening.
    void SetPortValue(const std::string& port);
    void SetAddr(const std::string& addr);
    // Stored without a trailing "/", its "." and ".." resolved.
    void SetDocDir(const std::string& docDir);
    std::string GetSrcVersion() const { return "1.00"; }

    // Starts listening (nothing when already listening). Throws
    // std::runtime_error naming the address, port and socket error when the
    // socket cannot listen.
    virtual void Start();
    // Stops listening; served connections stay as they are.
    virtual void Stop();
    bool Listening() const { return socket_->Listening(); }
    uint16_t ListeningPort() const { return socket_->LocalPort(); }

    TCustomWSocketMTServer& Socket() { return *socket_; }
    int GetClientCount() const { return socket_->GetClientCount(); }
    TListedClient* GetClient(int index) const { return socket_->GetClient(index); }
    bool IsClient(const void* object) const { return socket_->IsClient(object); }
    const DigestNonceKeeper& Nonces() const { return *nonces_; }
    // Nonces older than this many seconds get stale=true (default one hour).
    void SetNonceMaxAge(int64_t seconds) { nonces_ = std::make_unique<DigestNonceKeeper>(seconds); }
    // Where the loop that served one of its connections reports that it
    // freed it (a pool owner's queue); null: nowhere.
    virtual MessageTarget* WorkerReports() const { return nullptr; }
    // The exact text a refused connection receives (before the line end).
    virtual std::string TooBusyText() const;

    // One of the connections its ConnectionClass built (HttpServer set to
    // this component) has its handle attached: sets up the connection's
    // fields and events and raises OnClientConnect (on the connection's
    // loop).
    void ConnectionAdmitted(THttpMTConnection& connection, int error);
    // One made anew in the place of one of its connections that waited idle
    // (its handle adopted): its fields are set up as when it was admitted;
    // no event.
    void ConnectionResumed(THttpMTConnection& connection) { ConfigureConnection(connection); }
    // One of them has ended: raises OnClientDisconnect.
    void ConnectionEnded(THttpMTConnection& connection, int error) { TriggerClientDisconnect(connection, error); }

    virtual void TriggerServerStarted();
    virtual void TriggerServerStopped();
    virtual void TriggerCreateClient(SocketHandle& newHSocket);
    virtual void TriggerClientConnect(THttpMTConnection& client, int error);
    virtual void TriggerClientDisconnect(THttpMTConnection& client, int error);
    virtual void TriggerGetDocument(THttpMTConnection& client, THttpGetFlag& flags);
    virtual void TriggerHeadDocument(THttpMTConnection& client, THttpGetFlag& flags);
    virtual void TriggerPostDocument(THttpMTConnection& client, THttpGetFlag& flags);
    virtual void TriggerPostedData(THttpMTConnection& client, int error);
    virtual void TriggerHttpRequestDone(THttpMTConnection& client);
    virtual void TriggerBeforeProcessRequest(THttpMTConnection& client);
    virtual void TriggerFilterDirEntry(THttpMTConnection& client, THttpDirEntry& entry);

protected:
    // Routes the listening socket's events here.
    void AttachSocket(std::unique_ptr<TCustomWSocketMTServer> socket);
    // Replaces the listening socket by a TLS one (the TLS classes' constructors).
    void UseTlsSocket();

    // The TLS settings of a TLS listening socket (the TLS classes publish them).
    std::function<void(TWSocketMTClient& sender, int error, const std::string& peerSubject, bool& disconnect)>
        OnSslHandshakeDone;
    void SetSslContext(std::shared_ptr<TlsContext> context);
    std::shared_ptr<TlsContext> GetSslContext() const;
    void SetSslAcceptableHosts(std::vector<std::string> hosts);
    std::vector<std::string> GetSslAcceptableHosts() const;
    // The same list as one text (names separated by commas, semicolons or
    // blanks).
    void SetAcceptableHostsList(const std::string& text);
    // Sets up the connection's fields and events (linger, options, folders,
    // the request events).
    void ConfigureConnection(THttpMTConnection& connection);

    EventLoop& loop_;
    std::unique_ptr<TCustomWSocketMTServer> socket_;

private:
    std::string port_ = "80";
    std::string addr_ = "0.0.0.0";
    // Default: the program folder's "wwwroot". Shared with the connections
    // (each keeps the one it was given), never changed in place.
    std::shared_ptr<const std::string> docDir_;
    std::unique_ptr<DigestNonceKeeper> nonces_ = std::make_unique<DigestNonceKeeper>();
    TSslWSocketMTServer* ssl_ = nullptr;
};

// The TLS variant: the listening socket gives each admitted connection the
// context and starts the server side of the handshake; a failed handshake
// ends only that connection.
class TSslHttpMTServer : public THttpMTServer {
public:
    explicit TSslHttpMTServer(EventLoop& loop);

    using THttpMTServer::GetSslAcceptableHosts;
    using THttpMTServer::GetSslContext;
    using THttpMTServer::OnSslHandshakeDone;
    using THttpMTServer::SetAcceptableHostsList;
    using THttpMTServer::SetSslAcceptableHosts;
    using THttpMTServer::SetSslContext;
};

}  // namespace tellar
