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

// What the listening socket lists of one connection: the connection being
// served (TWSocketMTClient), or what stands in for one that waits idle
// between requests (its owner's, which brings the connection back when
// input comes). Created on the loop that serves it, which lists it at once;
// destroyed on that loop, which takes it out of the list.
class TListedClient {
public:
    TListedClient(TCustomWSocketMTServer& owner, EventLoop& loop);
    virtual ~TListedClient();
    TListedClient(const TListedClient&) = delete;
    TListedClient& operator=(const TListedClient&) = delete;

    EventLoop& Loop() const { return loop_; }
    TCustomWSocketMTServer& Owner() { return owner_; }
    // The listening socket once the handle is attached; null before.
    TCustomWSocketMTServer* Server() const { return server_; }
    // The listening socket's name and the connection's number there
    // ("<name>Client<number>"); set when the handle is attached.
    std::string Name() const;
    // Set once the handle is attached; other threads read them only under
    // the server's list lock (ForEachClient).
    const std::string& GetPeerAddr() const { return peerAddr_; }
    std::string GetPeerPort() const { return std::to_string(peerPort_); }
    bool Closed() const { return closed_; }
    // Expires when this object is destroyed (for tasks posted to it; see
    // TCustomWSocketMTServer::Find for one that stands in for another).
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
    // The listener's own ends of a connection: a close (a kick, disconnect
    // all) and a reset (its stop).
    virtual void Close() = 0;
    virtual void Abort() = 0;

protected:
    // This one takes the other's place: its number, its place in the list
    // and under MaxClients, its peer and its wait. The other is no longer
    // listed (its destruction gives up nothing).
    void TakePlaceOf(TListedClient& other);
    // On its own loop: its place went to a new connection. Closes it when it
    // still waits; a request that came meanwhile is served, counted again.
    virtual void Displace() = 0;
    // Under the owner's list lock: it holds its place again (a displaced
    // one that was not closed).
    void CountAgain();
    // The connection waits for its next request (true) or has one (false);
    // waiting again keeps the time it began to wait. Not once closed or
    // while draining.
    void SetWaitingForHead(bool waiting, bool draining);
    bool MarkClosed();  // false when it was closed already
    void SetPeer(std::string address, uint16_t port);
    // Expires Alive() under the list lock: the listener reads it there
    // (TListedRef) while the object may be going on its own loop.
    void Expire();

    std::shared_ptr<int> life_ = std::make_shared<int>(0);

private:
    friend class TCustomWSocketMTServer;
    friend class TListedRef;

    TCustomWSocketMTServer& owner_;
    EventLoop& loop_;
    TCustomWSocketMTServer* server_ = nullptr;
    std::string peerAddr_;
    uint16_t peerPort_ = 0;
    uint32_t number_ = 0;  // among the listening socket's connections
    bool closed_ = false;
    bool counted_ = false;  // under the owner's list lock: it holds a place under MaxClients
    // Nanoseconds of the steady clock; 0: not waiting.
    std::atomic<int64_t> waitingSince_{0};
};

// A listed connection as a task posted to its loop finds it there later:
// the connection itself while it lives, else the one that took its place
// (TakePlaceOf: it waited idle, or came back), else none. Made on any
// thread; Now only on the connection's loop, where what it answers stays
// valid until that loop's next turn.
class TListedRef {
public:
    explicit TListedRef(TListedClient& client);
    TListedClient* Now() const;

private:
    std::weak_ptr<int> alive_;   // the connection's
    std::weak_ptr<int> listed_;  // its listening socket's
    TListedClient* client_;
    const TCustomWSocketMTServer* listening_;
    EventLoop* loop_;
    uint32_t number_;
};

// One accepted connection being served. Created on the loop that will serve
// it, with the listening socket as owner (which lists it at once), destroyed
// on that loop by whoever created it (which takes it out of the list).
class TWSocketMTClient : public TListedClient {
public:
    TWSocketMTClient(TCustomWSocketMTServer& owner, EventLoop& loop);
    ~TWSocketMTClient() override;

    AsyncSocket& Socket() { return socket_; }

    uintptr_t Tag = 0;  // free for the owner

    // Attaches an accepted handle and caches the peer address and port.
    virtual bool Dup(SocketHandle handle);
    // Sends the listening socket's banner and a line end when the banner is
    // not empty.
    virtual void StartConnection();

    // Sends what is queued, shuts the sending side and reads the input away
    // for a short while (so the peer reads our last answer instead of a
    // reset), then closes.
    void ShutdownAndDrain(std::chrono::milliseconds drainTime = std::chrono::milliseconds(2000));
    bool Draining() const { return draining_; }

    void Close() override { socket_.Close(); }
    void Abort() override { socket_.Abort(); }
    // Takes the place of a listed one (see TListedClient::TakePlaceOf) and
    // adopts its connected handle, which it reads from the next loop turn;
    // raises no event. False (the handle closed) when the handle is not a
    // usable connection: this one is listed in the other's place then all
    // the same, and its end follows as a failed connection's.
    bool Resume(TListedClient& other, SocketHandle handle);

protected:
    // The connection waits for its next request (true) or has one (false);
    // waiting again keeps the time it began to wait.
    void SetWaitingForHead(bool waiting) { TListedClient::SetWaitingForHead(waiting, draining_); }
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
    void Displace() override;

private:
    friend class TCustomWSocketMTServer;

    AsyncSocket socket_;
    bool draining_ = false;
    // Sends text and a line end when text is not empty.
    void SendBanner(const std::string& text);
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
    TListedClient* GetClient(int index) const;
    bool IsClient(const void* object) const;
    // Calls fn for every listed connection under the list lock (fn must not
    // touch the connection itself off its loop; post to Loop() instead).
    void ForEachClient(const std::function<void(TListedClient& client)>& fn) const;
    // Runs task on the connection's loop, for it or for the one that took
    // its place meanwhile (TListedRef); not once neither is listed any more.
    void PostTo(TListedClient& client, std::function<void(TListedClient&)> task);
    // PostTo for the last listed connection that match answers true for,
    // chosen and posted to under the list lock (a connection found first and
    // posted to later may have gone meanwhile); false when none matched.
    bool PostToLast(const std::function<bool(const TListedClient& client)>& match,
                    std::function<void(TListedClient&)> task);

private:
    friend class TListedClient;
    friend class TListedRef;
    friend class TWSocketMTClient;
    // The listed connection of that number, or null.
    TListedClient* Find(uint32_t number) const;
    void Insert(TListedClient* client);
    void Remove(TListedClient* client);
    // Under lock_: the connection gives up its place (once).
    void Uncount(TListedClient& client);
    // Under lock_: the counted connection other than newcomer that has waited
    // longest, at least kDisplaceableAfter; null when none has.
    TListedClient* LongestWaiting(const TListedClient& newcomer) const;

    EventLoop& loop_;
    Listener listener_;
    mutable std::recursive_mutex lock_;
    std::vector<TListedClient*> clients_;
    // Expires with the listening socket (for tasks that look it up later).
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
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
