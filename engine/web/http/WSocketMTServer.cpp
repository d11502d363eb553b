#include "engine/web/http/WSocketMTServer.h"

#include <algorithm>

#include "platform/net/TlsContext.h"

namespace tellar {

// ---------------------------------------------------------------- connection

TWSocketMTClient::TWSocketMTClient(TCustomWSocketMTServer& owner, EventLoop& loop) : owner_(owner), socket_(loop) {
    owner_.Insert(this);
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
    life_.reset();
    if (drainTimer_) drainTimer_->cancel();
    owner_.Remove(this);
}

bool TWSocketMTClient::Dup(SocketHandle handle) {
    if (!socket_.Adopt(std::move(handle))) return false;
    // Every answer is written whole: nothing is gained by Nagle's wait, and
    // the tail of a file sent behind its header would wait for the client's
    // delayed acknowledgement.
    socket_.SetNoDelay(true);
    std::string address = socket_.PeerAddress();
    // The listener's thread looks at the peer of every listed connection
    // (a kick) under the list's lock.
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    peerAddr_ = std::move(address);
    peerPort_ = socket_.PeerPort();
    return true;
}

std::string TWSocketMTClient::Name() const {
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    if (number_ == 0) return "";
    return owner_.Name + "Client" + std::to_string(number_);
}

void TWSocketMTClient::StartConnection() {
    std::string banner;
    {
        std::lock_guard<std::recursive_mutex> g(owner_.lock_);
        banner = owner_.Banner;
    }
    SendBanner(banner);
}

void TWSocketMTClient::SendBanner(const std::string& text) {
    if (!text.empty()) socket_.Send(text + "\n");
}

namespace {
int64_t SteadyNanos(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

void TWSocketMTClient::SetWaitingForHead(bool waiting) {
    if (!waiting) {
        waitingSince_.store(0);
        return;
    }
    if (closed_ || draining_ || waitingSince_.load() != 0) return;
    // Never 0, which means not waiting.
    waitingSince_.store(std::max<int64_t>(SteadyNanos(std::chrono::steady_clock::now()), 1));
}

std::optional<std::chrono::steady_clock::time_point> TWSocketMTClient::WaitingSince() const {
    const int64_t since = waitingSince_.load();
    if (since == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(since)));
}

void TWSocketMTClient::Displace() {
    if (waitingSince_.load() != 0 && !closed_) {
        socket_.Close();
        return;
    }
    // A request came before the close: it is served, and holds a place again.
    if (closed_) return;
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    if (!counted_) {
        counted_ = true;
        ++owner_.admitted_;
    }
}

void TWSocketMTClient::TriggerSessionClosed(int error) {
    if (closed_) return;
    closed_ = true;
    waitingSince_.store(0);
    if (drainTimer_) drainTimer_->cancel();
    if (!server_) return;
    std::weak_ptr<int> life = life_;
    try {
        server_->TriggerClientDisconnect(*this, error);
    } catch (...) {
        // A failing disconnect handler does not stop the close.
    }
    if (life.expired()) return;  // destroyed inside its handler: it gave up its place then
    std::lock_guard<std::recursive_mutex> g(owner_.lock_);
    owner_.Uncount(*this);
}

void TWSocketMTClient::ShutdownAndDrain(std::chrono::milliseconds drainTime) {
    if (draining_ || !socket_.Connected()) return;
    draining_ = true;
    waitingSince_.store(0);
    socket_.Shutdown(ShutdownHow::Send);
    socket_.Consume(socket_.Available());
    drainTimer_ = std::make_unique<asio::steady_timer>(Loop().Context());
    drainTimer_->expires_after(drainTime);
    std::weak_ptr<int> life = life_;
    drainTimer_->async_wait([this, life](const std::error_code& ec) {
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

TWSocketMTClient* TCustomWSocketMTServer::LongestWaiting(const TWSocketMTClient& newcomer) const {
    const int64_t latest = SteadyNanos(std::chrono::steady_clock::now() - kDisplaceableAfter);
    TWSocketMTClient* chosen = nullptr;
    int64_t chosenSince = 0;
    for (TWSocketMTClient* c : clients_) {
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

void TCustomWSocketMTServer::Uncount(TWSocketMTClient& client) {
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
        full = MaxClients > 0 && admitted_ + pending_ + 1 > MaxClients;
        if (full) {
            if (TWSocketMTClient* displaced = LongestWaiting(client)) {
                // Its place is the new one's from now on; it closes on its
                // own loop (still listed here, so it lives until the post).
                Uncount(*displaced);
                std::weak_ptr<int> alive = displaced->Alive();
                displaced->Loop().Post([alive, displaced] {
                    if (!alive.expired()) displaced->Displace();
                });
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

TWSocketMTClient* TCustomWSocketMTServer::GetClient(int index) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (index < 0 || static_cast<size_t>(index) >= clients_.size()) return nullptr;
    return clients_[static_cast<size_t>(index)];
}

bool TCustomWSocketMTServer::IsClient(const void* object) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return std::find(clients_.begin(), clients_.end(), object) != clients_.end();
}

void TCustomWSocketMTServer::ForEachClient(const std::function<void(TWSocketMTClient& client)>& fn) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (TWSocketMTClient* client : clients_) fn(*client);
}

void TCustomWSocketMTServer::Insert(TWSocketMTClient* client) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    clients_.push_back(client);
}

void TCustomWSocketMTServer::Remove(TWSocketMTClient* client) {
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
    if (error != 0 || !socket.Connected() || socket.Tls() != TlsState::None) return;
    if (!SslEnable) return;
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
