// The listening socket of a web listener and the accepted-socket class every
// HTTP connection builds on. The listening socket lives on its listener's
// loop and only accepts: it hands each accepted handle to its owner
// (OnCreateClient), which gives it to a worker loop; the worker creates the
// connection there, with this socket as its owner, and calls
// AfterClientCreated, which attaches the handle, names and counts the
// connection and raises the connect event on the worker. The socket keeps the
// list of its live connections under a lock, so the listener thread can walk
// it while workers add and remove connections.
//
// The connection limit (MaxClients) holds one count for every loop: a
// connection counts from its acceptance until its close has been handled (its
// disconnect event has returned); a refused one counts no more once it is
// refused, while it still sends the refusal. When the count is full, a new
// connection takes the place of the counted one that has waited longest for
// its next request (one that has sent no complete request head yet, or a
// kept-alive one between requests), once that one has waited
// kDisplaceableAfter: the displaced one is closed on its own loop. Only when
// none has waited that long is the new one refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/Listener.h"

namespace tellar {

class TCustomWSocketMTServer;
class TlsContext;

// One accepted connection. Created on the loop that will serve it, with the
// listening socket as owner (which lists it at once), destroyed on that loop
// by whoever created it (which takes it out of the list).
class TWSocketMTClient {
public:
    TWSocketMTClient(TCustomWSocketMTServer& owner, EventLoop& loop);
    virtual ~TWSocketMTClient();
    TWSocketMTClient(const TWSocketMTClient&) = delete;
    TWSocketMTClient& operator=(const TWSocketMTClient&) = delete;

    AsyncSocket& Socket() { return socket_; }
    EventLoop& Loop() { return socket_.Loop(); }
    TCustomWSocketMTServer& Owner() { return owner_; }
    // The listening socket once the handle is attached; null before.
    TCustomWSocketMTServer* Server() const { return server_; }

    // The listening socket's name and the connection's number there
    // ("<name>Client<number>"); set when the handle is attached.
    std::string Name() const;
    uintptr_t Tag = 0;  // free for the owner

    // Attaches an accepted handle and caches the peer address and port.
    virtual bool Dup(SocketHandle handle);
    // Sends the listening socket's banner and a line end when the banner is
    // not empty.
    virtual void StartConnection();
    // Set once by Dup; other threads read them only under the server's
    // list lock (ForEachClient).
    const std::string& GetPeerAddr() const { return peerAddr_; }
    std::string GetPeerPort() const { return std::to_string(peerPort_); }
    bool Closed() const { return closed_; }

    // Sends what is queued, shuts the sending side and reads the input away
    // for a short while (so the peer reads our last answer instead of a
    // reset), then closes.
    void ShutdownAndDrain(std::chrono::milliseconds drainTime = std::chrono::milliseconds(2000));
    bool Draining() const { return draining_; }
    // Expires when the connection is destroyed (for tasks posted to it).
    std::weak_ptr<int> Alive() const { return life_; }
    // Since when it has waited for a request (any thread); nullopt while it
    // serves one, and once it closes or drains.
    std::optional<std::chrono::steady_clock::time_point> WaitingSince() const;

    // What a listener's tick asks of each connection, on the connection's
    // own loop: the idle check (the connection closes itself once its idle
    // time-out has passed) and its row of the online-clients list. Nothing
    // here.
    virtual void IdleCheck() {}
    virtual void ReportStatus() {}

protected:
    // The connection waits for its next request (true) or has one (false);
    // waiting again keeps the time it began to wait.
    void SetWaitingForHead(bool waiting);
    // The handle is attached and the connection admitted (on its loop,
    // before the listening socket's connect event); nothing here.
    virtual void Admitted(int error) { (void)error; }
    // The connection has ended (on its loop, before the listening socket's
    // disconnect event; its owner may destroy it from here on); nothing
    // here.
    virtual void Ended(int error) { (void)error; }
    // The connection ended (once): the owner's disconnect event follows.
    virtual void TriggerSessionClosed(int error);
    // Input arrived; the base class drops it while draining.
    virtual void ConnectionDataAvailable() {}
    virtual void ConnectionDataSent() {}

    std::shared_ptr<int> life_ = std::make_shared<int>(0);

private:
    friend class TCustomWSocketMTServer;

    TCustomWSocketMTServer& owner_;
    TCustomWSocketMTServer* server_ = nullptr;
    AsyncSocket socket_;
    std::string peerAddr_;
    uint16_t peerPort_ = 0;
    uint32_t number_ = 0;  // among the listening socket's connections
    bool closed_ = false;
    bool draining_ = false;
    bool counted_ = false;  // under the owner's list lock: it holds a place under MaxClients
    // Nanoseconds of the steady clock; 0: not waiting.
    std::atomic<int64_t> waitingSince_{0};
    // Sends text and a line end when text is not empty.
    void SendBanner(const std::string& text);
    // On its own loop: its place went to a new connection. Closes it when it
    // still waits; a request that came meanwhile is served, counted again.
    void Displace();
    std::unique_ptr<asio::steady_timer> drainTimer_;
};

class TCustomWSocketMTServer {
public:
    using CreateClientEvent = std::function<void(TCustomWSocketMTServer& sender, SocketHandle& newHSocket)>;
    using ClientEvent = std::function<void(TCustomWSocketMTServer& sender, TWSocketMTClient& client, int error)>;

    explicit TCustomWSocketMTServer(EventLoop& loop);
    virtual ~TCustomWSocketMTServer();
    TCustomWSocketMTServer(const TCustomWSocketMTServer&) = delete;
    TCustomWSocketMTServer& operator=(const TCustomWSocketMTServer&) = delete;

    std::string Name;
    std::string Banner = "Welcome to TcpSrv";
    std::string BannerTooBusy = "Sorry, too many clients";
    int32_t MaxClients = 0;  // 0 or less: no limit
    // How long a connection must have waited for a request before a new one
    // may take its place: one whose request is on its way is not cut off.
    static constexpr std::chrono::milliseconds kDisplaceableAfter{1000};
    // When set, makes the refusal text at the moment of refusal instead of
    // BannerTooBusy (to date it). Runs on the refused connection's loop.
    std::function<std::string()> TooBusyMaker;

    CreateClientEvent OnCreateClient;  // listener loop
    ClientEvent OnClientConnect;       // the connection's loop
    ClientEvent OnClientDisconnect;    // the connection's loop
    std::function<void(int error)> OnAcceptError;

    // Listener loop.
    bool Listen(const std::string& address, uint16_t port, int backlog);
    void Close();
    bool Listening() const { return listener_.Listening(); }
    uint16_t LocalPort() const { return listener_.LocalPort(); }
    int LastError() const { return listener_.LastError(); }
    EventLoop& Loop() { return loop_; }

    // Worker loop, right after the connection was created there: attaches
    // the handle, names the connection, raises the connect event; false when
    // the socket is full (the connection is then sent BannerTooBusy and
    // closed after it).
    bool AfterClientCreated(TWSocketMTClient& client, int error, SocketHandle newHSocket);
    // The owner took an accepted handle (OnCreateClient) but could not hand
    // it on to a loop: it counts no more. A handle the owner leaves where it
    // is counts no more by itself.
    void AcceptedDropped();
    // The connections counted under MaxClients now (accepted and not yet
    // refused or closed).
    int32_t CountedClients() const;

    virtual void TriggerClientConnect(TWSocketMTClient& client, int error);
    virtual void TriggerClientDisconnect(TWSocketMTClient& client, int error);
    void TriggerCreateClient(SocketHandle& newHSocket);

    int GetClientCount() const;
    // The connection at index, or null. The pointer is not held: use it only
    // on the connection's own loop after IsClient said yes there.
    TWSocketMTClient* GetClient(int index) const;
    bool IsClient(const void* object) const;
    // Calls fn for every listed connection under the list lock (fn must not
    // touch the connection itself off its loop; post to Loop() instead).
    void ForEachClient(const std::function<void(TWSocketMTClient& client)>& fn) const;

private:
    friend class TWSocketMTClient;
    void Insert(TWSocketMTClient* client);
    void Remove(TWSocketMTClient* client);
    // Under lock_: the connection gives up its place (once).
    void Uncount(TWSocketMTClient& client);
    // Under lock_: the counted connection other than newcomer that has waited
    // longest, at least kDisplaceableAfter; null when none has.
    TWSocketMTClient* LongestWaiting(const TWSocketMTClient& newcomer) const;

    EventLoop& loop_;
    Listener listener_;
    mutable std::recursive_mutex lock_;
    std::vector<TWSocketMTClient*> clients_;
    int32_t clientNumber_ = 0;
    // Under lock_: accepted handles whose connection has not yet been
    // admitted or refused, and admitted connections whose close has not yet
    // been handled.
    int32_t pending_ = 0;
    int32_t admitted_ = 0;
};

// The published form of the listening socket.
class TWSocketMTServer : public TCustomWSocketMTServer {
public:
    using TCustomWSocketMTServer::TCustomWSocketMTServer;
};

// The TLS listening socket: each admitted connection gets the context and
// starts the server side of the handshake. A failed handshake ends only that
// connection.
class TSslWSocketMTServer : public TWSocketMTServer {
public:
    explicit TSslWSocketMTServer(EventLoop& loop);

    bool SslEnable = false;
    std::shared_ptr<TlsContext> SslContext;
    std::vector<std::string> SslAcceptableHosts;
    // Raised on the connection's loop when its handshake has finished (error
    // 0) or failed; setting disconnect closes a connection that succeeded.
    std::function<void(TWSocketMTClient& client, int error, const std::string& peerSubject, bool& disconnect)>
        OnSslHandshakeDone;

    void TriggerClientConnect(TWSocketMTClient& client, int error) override;
};

}  // namespace tellar
