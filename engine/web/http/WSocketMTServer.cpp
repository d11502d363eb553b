/*
 * Lists the connections of a listening socket, limits their number and hands tasks to the loop
 * serving each one. An accepted handle counts as pending until AfterClientCreated makes it a
 * client or AcceptedDropped gives it up. At the limit the longest waiting client loses its place
 * to the newcomer; if none has waited long enough, the newcomer gets the busy text and is drained.
 * The list and counts are guarded by lock_, recursive because methods that hold it call others
 * that take it. Handlers can destroy a client, so code that uses it afterwards tests a weak token
 * first.
 */
#include "engine/web/http/WSocketMTServer.h"

#include <algorithm>

#include "platform/net/TlsContext.h"

namespace tellar {

namespace {
int64_t SteadyNanos(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

// ---------------------------------------------------------------- listed connection

TListedClient::TListedClient(TCustomWSocketMTServer& owner, EventLoop& loop) : owner_(owner), loop_(loop) {
    owner_.Insert(this);
}

TListedClient::~TListedClient() {
    Expire();
    owner_.Remove(this);
}

void TListedClient::Expire() {
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    life_.reset();
}

std::string TListedClient::Name() const {
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    // The number is 0 until AfterClientCreated gives one; number 7 of an owner named Http is
    // "HttpClient7".
    if (number_ == 0) return "";
    return owner_.Name + "Client" + std::to_string(number_);
}

void TListedClient::SetWaitingForHead(bool waiting, bool draining) {
    if (!waiting) {
        waitingSince_.store(0);
        return;
    }
    // A wait that is already running keeps its start, so repeated calls cannot make an idle client
    // look fresh to LongestWaiting.
    if (closed_ || draining || waitingSince_.load() != 0) return;
    // Never 0, which means not waiting.
    waitingSince_.store(std::max<int64_t>(SteadyNanos(std::chrono::steady_clock::now()), 1));
}

std::optional<std::chrono::steady_clock::time_point> TListedClient::WaitingSince() const {
    const int64_t since = waitingSince_.load();
    if (since == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(since)));
}

void TListedClient::SetPeer(std::string address, uint16_t port) {
    // The listener's thread looks at the peer of every listed connection
    // (a kick) under the list's lock.
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    peerAddr_ = std::move(address);
    peerPort_ = port;
}

bool TListedClient::MarkClosed() {
    if (closed_) return false;
    closed_ = true;
    waitingSince_.store(0);
    return true;
}

// Does not check the limit, since the newcomer already has the place: with MaxClients 100 the
// count can go from 100 to 101.
void TListedClient::CountAgain() {
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    if (!counted_) {
        counted_ = true;
        ++owner_.admitted_;
    }
}

// Keeps the other's position and number in the list, so that Find and TListedRef reach this object
// instead. The place moves with counted_, leaving admitted_ unchanged, and the other's destructor
// then finds itself no longer listed and changes nothing.
void TListedClient::TakePlaceOf(TListedClient& other) {
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    auto& list = owner_.clients_;
    auto mine = std::find(list.begin(), list.end(), this);
    if (mine != list.end()) list.erase(mine);
    auto theirs = std::find(list.begin(), list.end(), &other);
    if (theirs != list.end())
        *theirs = this;
    else
        list.push_back(this);
    server_ = other.server_;
    peerAddr_ = other.peerAddr_;
    peerPort_ = other.peerPort_;
    number_ = other.number_;
    closed_ = other.closed_;
    counted_ = other.counted_;
    other.counted_ = false;
    waitingSince_.store(other.waitingSince_.load());
}

// ---------------------------------------------------------------- connection

TWSocketMTClient::TWSocketMTClient(TCustomWSocketMTServer& owner, EventLoop& loop)
    : TListedClient(owner, loop), socket_(loop) {
    socket_.OnSessionClosed = [this](int error) { TriggerSessionClosed(error); };
    socket_.OnDataAvailable = [this](int) {
        if (draining_) {
            socket_.Consume(socket_.Available());
            return;
        }
        ConnectionDataAvailable();
    };
    socket_.OnDataSent = [this](int) {
        if (!draining_) ConnectionDataSent();
    };
}

TWSocketMTClient::~TWSocketMTClient() {
    Expire();
    if (drainTimer_) drainTimer_->cancel();
}

bool TWSocketMTClient::Dup(SocketHandle handle) {
    if (!socket_.Adopt(std::move(handle))) return false;
    // Every answer is written whole: nothing is gained by Nagle's wait, and
    // the tail of a file sent behind its header would wait for the client's
    // delayed acknowledgement.
    socket_.SetNoDelay(true);
    SetPeer(socket_.PeerAddress(), socket_.PeerPort());
    return true;
}

bool TWSocketMTClient::Resume(TListedClient& other, SocketHandle handle) {
    // Taken before Adopt, so that even a failed handover ends as a listed connection with a server
    // to report to.
    TakePlaceOf(other);
    // The handle keeps its options (no delay, linger) from its first socket.
    if (socket_.Adopt(std::move(handle))) return true;
    // Its end comes as a failed connection's, on the normal path.
    const int error = socket_.LastError();
    std::weak_ptr<int> life = life_;
    // Posted, because a direct call could let the disconnect handler destroy this object while the
    // caller is still using it.
    Loop().Post([this, life, error] {
        if (!life.expired()) TriggerSessionClosed(error);
    });
    return false;
}

void TWSocketMTClient::StartConnection() {
    std::string banner;
    {
        std::lock_guard<std::recursive_mutex> g(Owner().lock_);
        banner = Owner().Banner;
    }
    SendBanner(banner);
}

void TWSocketMTClient::SendBanner(const std::string& text) {
    if (!text.empty()) socket_.Send(text + "\n");
}

void TWSocketMTClient::Displace() {
    // The server gave the place away before this ran on the client's loop, so the wait is tested
    // again here.
    if (WaitingSince() && !Closed()) {
        socket_.Close();
        return;
    }
    // A request came before the close: it is served, and holds a place again.
    if (Closed()) return;
    CountAgain();
}

void TWSocketMTClient::TriggerSessionClosed(int error) {
    if (!MarkClosed()) return;
    if (drainTimer_) drainTimer_->cancel();
    TCustomWSocketMTServer* server = Server();
    // No server means AfterClientCreated never ran for this client: there is no one to tell and no
    // place to give up.
    if (!server) return;
    std::weak_ptr<int> life = life_;
    try {
        server->TriggerClientDisconnect(*this, error);
    } catch (...) {
        // A failing disconnect handler does not stop the close.
    }
    if (life.expired()) return;  // destroyed inside its handler: it gave up its place then
    // The place is held until the handlers are done; a client displaced earlier is no longer
    // counted, and Uncount leaves it alone.
    std::lock_guard<std::recursive_mutex> g(Owner().lock_);
    Owner().Uncount(*this);
}

// Ends the sending side but goes on reading and discarding until the peer closes or drainTime is
// over. Closing with unread input can make TCP send a reset, which may destroy the answer before
// the peer has read it.
void TWSocketMTClient::ShutdownAndDrain(std::chrono::milliseconds drainTime) {
    if (draining_ || !socket_.Connected()) return;
    draining_ = true;
    SetWaitingForHead(false);
    socket_.Shutdown(ShutdownHow::Send);
    socket_.Consume(socket_.Available());
    drainTimer_ = std::make_unique<asio::steady_timer>(Loop().Context());
    drainTimer_->expires_after(drainTime);
    std::weak_ptr<int> life = life_;
    drainTimer_->async_wait([this, life](const std::error_code& ec) {
        // A cancelled wait can still complete without an error if it was already due, so the token
        // is tested too.
        if (ec || life.expired()) return;
        socket_.Close();
    });
}

// ---------------------------------------------------------------- listening socket

TCustomWSocketMTServer::TCustomWSocketMTServer(EventLoop& loop) : loop_(loop), listener_(loop) {
    listener_.OnAccept = [this](SocketHandle& handle) { TriggerCreateClient(handle); };
    listener_.OnAcceptError = [this](int error) {
        if (OnAcceptError) OnAcceptError(error);
    };
}

TCustomWSocketMTServer::~TCustomWSocketMTServer() {
    {
        // TListedRef reads it under the list lock.
        std::lock_guard<std::recursive_mutex> g(lock_);
        life_.reset();
    }
    listener_.Close();
    // Connections are destroyed by the loops that serve them, which the owner
    // stops first; whatever is still listed is only forgotten here.
    std::lock_guard<std::recursive_mutex> g(lock_);
    clients_.clear();
}

bool TCustomWSocketMTServer::Listen(const std::string& address, uint16_t port, int backlog) {
    return listener_.Listen(address, port, backlog);
}

void TCustomWSocketMTServer::Close() { listener_.Close(); }

void TCustomWSocketMTServer::TriggerCreateClient(SocketHandle& newHSocket) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Counted from here, before any loop has taken the handle, so a burst of accepts cannot
        // slip past MaxClients. Whoever takes the handle and makes no client of it must call
        // AcceptedDropped, or the place stays taken.
        ++pending_;
    }
    if (OnCreateClient) OnCreateClient(*this, newHSocket);
    // Not taken: it closes when this returns.
    if (newHSocket.Valid()) AcceptedDropped();
}

void TCustomWSocketMTServer::AcceptedDropped() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (pending_ > 0) --pending_;
}

int32_t TCustomWSocketMTServer::CountedClients() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return pending_ + admitted_;
}

// The caller holds lock_. Only counted clients have a place to give, and a wait begun after latest
// is too short: with latest at 80 and waits begun at 90, 55 and 40, 90 is passed over and 40 is
// chosen. On equal times the earlier in the list wins.
TListedClient* TCustomWSocketMTServer::LongestWaiting(const TListedClient& newcomer) const {
    const int64_t latest = SteadyNanos(std::chrono::steady_clock::now() - kDisplaceableAfter);
    TListedClient* chosen = nullptr;
    int64_t chosenSince = 0;
    for (TListedClient* c : clients_) {
        if (c == &newcomer || !c->counted_) continue;
        const int64_t since = c->waitingSince_.load();
        if (since == 0 || since > latest) continue;
        if (!chosen || since < chosenSince) {
            chosen = c;
            chosenSince = since;
        }
    }
    return chosen;
}

// Needs lock_ held. The flag makes a repeated call do nothing, so each place is given back once.
void TCustomWSocketMTServer::Uncount(TListedClient& client) {
    if (!client.counted_) return;
    client.counted_ = false;
    --admitted_;
}

bool TCustomWSocketMTServer::AfterClientCreated(TWSocketMTClient& client, int error, SocketHandle newHSocket) {
    bool full = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ++clientNumber_;
        client.number_ = static_cast<uint32_t>(clientNumber_);
        client.server_ = this;
        // This one and every other accepted one still counted: those that
        // wait for their loop keep their places as well.
        if (pending_ > 0) --pending_;
        // With MaxClients 100, 98 admitted and one other pending the sum is 100 and there is room;
        // with 99 admitted it is 101 and the listener is full. A limit of 0 or less means none.
        full = MaxClients > 0 && admitted_ + pending_ + 1 > MaxClients;
        if (full) {
            if (TListedClient* displaced = LongestWaiting(client)) {
                // Its place is the new one's from now on; it closes on its
                // own loop.
                Uncount(*displaced);
                // No longer counted, it cannot be chosen for a second newcomer before Displace
                // runs.
                PostTo(*displaced, [](TListedClient& c) { c.Displace(); });
                full = false;
            }
        }
        if (!full) {
            client.counted_ = true;
            ++admitted_;
        }
    }
    std::weak_ptr<int> life = client.Alive();
    if (!client.Dup(std::move(newHSocket))) {
        // The handle was unusable: the connection ends on the normal path.
        client.closed_ = true;
        // With closed_ already set, a later close of the socket does not report the end a second
        // time.
        try {
            TriggerClientDisconnect(client, client.Socket().LastError());
        } catch (...) {
        }
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!life.expired()) Uncount(client);
        return false;
    }
    TriggerClientConnect(client, error);
    if (life.expired()) return false;
    if (full) {
        client.SendBanner(TooBusyMaker ? TooBusyMaker() : BannerTooBusy);
        client.ShutdownAndDrain();
        return false;
    }
    return true;
}

void TCustomWSocketMTServer::TriggerClientConnect(TWSocketMTClient& client, int error) {
    std::weak_ptr<int> life = client.Alive();
    // The client's own step comes first and may destroy it, so the handler is reached only while
    // it lives.
    client.Admitted(error);
    if (life.expired()) return;
    if (OnClientConnect) OnClientConnect(*this, client, error);
}

void TCustomWSocketMTServer::TriggerClientDisconnect(TWSocketMTClient& client, int error) {
    std::weak_ptr<int> life = client.Alive();
    client.Ended(error);
    if (life.expired()) return;
    if (OnClientDisconnect) OnClientDisconnect(*this, client, error);
}

int TCustomWSocketMTServer::GetClientCount() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return static_cast<int>(clients_.size());
}

// The lock ends with the call, so the pointer holds only while the client's own loop keeps the
// object; PostTo is the way to a client on another loop.
TListedClient* TCustomWSocketMTServer::GetClient(int index) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (index < 0 || static_cast<size_t>(index) >= clients_.size()) return nullptr;
    return clients_[static_cast<size_t>(index)];
}

bool TCustomWSocketMTServer::IsClient(const void* object) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return std::any_of(clients_.begin(), clients_.end(),
                       [object](const TListedClient* c) { return static_cast<const void*>(c) == object; });
}

// The function runs with lock_ held: it may call the list's methods, but must not create or
// destroy clients, which would change the list during the loop.
void TCustomWSocketMTServer::ForEachClient(const std::function<void(TListedClient& client)>& fn) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (TListedClient* client : clients_) fn(*client);
}

TListedClient* TCustomWSocketMTServer::Find(uint32_t number) const {
    if (number == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (TListedClient* client : clients_)
        if (client->number_ == number) return client;
    return nullptr;
}

void TCustomWSocketMTServer::PostTo(TListedClient& client, std::function<void(TListedClient&)> task) {
    // The reference is resolved when the task runs, on the client's loop; a client gone by then
    // without a successor drops the task.
    client.Loop().Post([ref = TListedRef(client), task = std::move(task)] {
        if (TListedClient* now = ref.Now()) task(*now);
    });
}

bool TCustomWSocketMTServer::PostToLast(const std::function<bool(const TListedClient& client)>& match,
                                        std::function<void(TListedClient&)> task) {
    // Held from the match to the post, so the matched client cannot leave the list in between.
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if (match(**it)) {
            PostTo(**it, std::move(task));
            return true;
        }
    return false;
}

TListedRef::TListedRef(TListedClient& client)
    : alive_(client.Alive()),
      listed_(client.owner_.life_),
      client_(&client),
      listening_(&client.owner_),
      loop_(&client.Loop()),
      number_(client.number_) {}

TListedClient* TListedRef::Now() const {
    if (!alive_.expired()) return client_;
    if (listed_.expired()) return nullptr;
    // Finds the successor of a client replaced through TakePlaceOf, which has the same number. One
    // served by another loop is refused, as it must not be touched from this one.
    TListedClient* now = listening_->Find(number_);
    return now && &now->Loop() == loop_ ? now : nullptr;
}

void TCustomWSocketMTServer::Insert(TListedClient* client) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    clients_.push_back(client);
}

void TCustomWSocketMTServer::Remove(TListedClient* client) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto found = std::find(clients_.begin(), clients_.end(), client);
    if (found == clients_.end()) return;
    Uncount(*client);  // destroyed before its close was handled
    clients_.erase(found);
}

// ---------------------------------------------------------------- TLS

TSslWSocketMTServer::TSslWSocketMTServer(EventLoop& loop) : TWSocketMTServer(loop) {}

void TSslWSocketMTServer::TriggerClientConnect(TWSocketMTClient& client, int error) {
    std::weak_ptr<int> life = client.Alive();
    TWSocketMTServer::TriggerClientConnect(client, error);
    if (life.expired()) return;
    AsyncSocket& socket = client.Socket();
    // The connect handler may have closed the socket or started TLS itself; neither gets a second
    // start.
    if (error != 0 || !socket.Connected() || socket.Tls() != TlsState::None) return;
    if (!SslEnable) return;
    // Set before StartTlsServer, so that no result can be missed.
    socket.OnTlsHandshakeDone = [this, &client](int result) {
        if (!OnSslHandshakeDone) return;
        bool disconnect = false;
        OnSslHandshakeDone(client, result, client.Socket().TlsPeerSubject(), disconnect);
        if (disconnect && result == 0) client.Socket().Close();
    };
    if (!socket.StartTlsServer(SslContext)) {
        // The handshake cannot even start (no context): this connection only.
        socket.Abort();
    }
}

}  // namespace tellar
