#include "engine/web/server/HttpThreadManager.h"

#include <algorithm>

#include "engine/web/server/DormantConnection.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "platform/SystemInfo.h"

namespace tellar {

THTTPServer::THTTPServer(EventLoop& loop, httpServerThread* owner) : THttpMTServer(loop) {
    Thread = owner;
    AuthDigestMethod = TAuthDigestMethod::daBoth;
}

TSSLHTTPServer::TSSLHTTPServer(EventLoop& loop, httpServerThread* owner) : TSslHttpMTServer(loop) {
    Thread = owner;
}

THTTPThread::~THTTPThread() {
    Loop().QuitAndJoin();
    // The loop has ended: nothing runs on it any more.
    connections_.clear();
}

bool THTTPThread::PostNewClient(THTTPThread& worker, THttpMTServer& component, SocketHandle handle) {
    auto payload = std::make_shared<SocketHandle>(std::move(handle));
    return worker.PostMessage(WM_HTTP_NEW_CLIENT, reinterpret_cast<uintptr_t>(&component), 0, payload);
}

bool THTTPThread::PostFreeClient(WorkerLoop& worker, THttpMTConnection& connection) {
    return worker.PostMessage(WM_HTTP_FREE_CLIENT, reinterpret_cast<uintptr_t>(&connection), 0);
}

void THTTPThread::HandleMessage(Message& message) {
    switch (message.msg) {
    case WM_HTTP_NEW_CLIENT: {
        auto* component = reinterpret_cast<THttpMTServer*>(message.wParam);
        auto* handle = message.Payload<SocketHandle>();
        if (component && handle) NewClient(*component, std::move(*handle));
        break;
    }
    case WM_HTTP_FREE_CLIENT: FreeClient(reinterpret_cast<THttpMTConnection*>(message.wParam)); break;
    default: break;
    }
}

void THTTPThread::NewClient(THttpMTServer& component, SocketHandle handle) {
    std::unique_ptr<THttpMTConnection> connection = component.ConnectionClass(component.Socket(), Loop());
    THttpMTConnection* made = connection.get();
    made->Worker = this;
    made->HttpServer = &component;
    connections_.push_back(Served{std::move(connection), nullptr, component.WorkerReports()});
    // A refused connection closes itself and comes back through the normal
    // disconnect path.
    component.Socket().AfterClientCreated(*made, 0, std::move(handle));
}

void THTTPThread::FreeClient(THttpMTConnection* connection) {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [connection](const Served& s) { return s.connection.get() == connection; });
    if (found == connections_.end()) return;
    MessageTarget* listener = found->listener;
    connections_.erase(found);
    if (listener) listener->PostMessage(WM_HTTP_WORKER_DONE, reinterpret_cast<uintptr_t>(this), 0);
}

size_t THTTPThread::DormantCount() const {
    return static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const Served& s) { return s.dormant != nullptr; }));
}

void THTTPThread::Sleep(THttpMTConnection& connection) {
    auto* web = dynamic_cast<httpServerClientClass*>(&connection);
    if (!web || !connection.HttpServer) return;
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&connection](const Served& s) { return s.connection.get() == &connection; });
    if (found == connections_.end()) return;
    std::optional<dormantWebConnection::Carried> carried = web->CarriedWhileIdle();
    if (!carried) return;
    auto dormant =
        std::make_unique<dormantWebConnection>(*this, *connection.HttpServer, web->Host(), std::move(*carried));
    if (!dormant->TakeOver(connection)) return;
    found->dormant = std::move(dormant);
    // Closed without events: its place, its count and its descriptor are
    // the dormant one's now.
    found->connection.reset();
}

TWSocketMTClient* THTTPThread::Wake(dormantWebConnection& dormant) {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&dormant](const Served& s) { return s.dormant.get() == &dormant; });
    if (found == connections_.end()) return nullptr;
    std::unique_ptr<dormantWebConnection> gone = std::move(found->dormant);
    THttpMTServer& component = gone->Component();
    std::unique_ptr<THttpMTConnection> connection;
    try {
        connection = component.ConnectionClass(component.Socket(), Loop());
    } catch (const std::exception&) {
        connection.reset();
    }
    auto* web = dynamic_cast<httpServerClientClass*>(connection.get());
    if (!web) {
        // Nothing to serve it with: it ends here (its descriptor closes and
        // its place goes with the dormant one), counted off its worker.
        MessageTarget* listener = found->listener;
        connections_.erase(found);
        if (listener) listener->PostMessage(WM_HTTP_WORKER_DONE, reinterpret_cast<uintptr_t>(this), 0);
        return nullptr;
    }
    connection->Worker = this;
    connection->HttpServer = &component;
    web->ResumeFrom(*gone, gone->TakeHandle());
    found->connection = std::move(connection);
    return web;
}

namespace {
size_t LoopsFor(int setting) {
    if (setting <= 0) setting = static_cast<int>(UsableCpuCount());
    return static_cast<size_t>(std::clamp(setting, 1, httpThreadManager::kMaxLoops));
}
}  // namespace

httpThreadManager::httpThreadManager(int loops)
    : maxLoops_(LoopsFor(loops)),
      clock_([] { return std::chrono::steady_clock::now(); }),
      loops_("http-worker", [] { return std::make_unique<THTTPThread>(); }) {}

httpThreadManager::~httpThreadManager() { StopAll(); }

void httpThreadManager::SetClock(Clock clock) {
    std::lock_guard<std::mutex> hold(lock_);
    clock_ = std::move(clock);
}

THTTPThread* httpThreadManager::AcquireWorker() {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return nullptr;
    Served* chosen = nullptr;
    for (Served& s : served_)
        if (!chosen || s.connections < chosen->connections) chosen = &s;
    if ((!chosen || chosen->connections > 0) && served_.size() < maxLoops_) {
        // The loops are never released to the pool, which would end them by
        // its own rule: an idle one ends by EndIdleLoops only.
        auto* worker = static_cast<THTTPThread*>(loops_.Acquire());
        served_.push_back(Served{worker, 0});
        chosen = &served_.back();
    }
    ++chosen->connections;
    return chosen->worker;
}

void httpThreadManager::ReleaseWorker(THTTPThread* worker) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Served& s : served_)
        if (s.worker == worker && s.connections > 0 && --s.connections == 0) s.idleSince = clock_();
}

std::optional<std::chrono::steady_clock::duration> httpThreadManager::EndIdleLoops() {
    std::vector<THTTPThread*> ending;
    std::optional<std::chrono::steady_clock::duration> next;
    auto due = [&next](std::chrono::steady_clock::duration in) {
        if (!next || in < *next) next = in;
    };
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopped_) return std::nullopt;
        const auto now = clock_();
        // The first loop stays; the others from the last one down.
        for (size_t i = served_.size(); i-- > 1;) {
            Served& s = served_[i];
            if (s.connections > 0) continue;
            if (s.worker->Held()) {
                // Work still comes back to it: its window starts again.
                s.idleSince = now;
                due(kIdleWindow);
                continue;
            }
            const auto idle = now - s.idleSince;
            if (idle < kIdleWindow) {
                due(kIdleWindow - idle);
                continue;
            }
            ending.push_back(s.worker);
            served_.erase(served_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Nothing runs on them any more: each joins at once.
    for (THTTPThread* worker : ending) loops_.End(worker);
    return next;
}

void httpThreadManager::StopAll() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
    }
    loops_.StopAll();
    std::lock_guard<std::mutex> hold(lock_);
    served_.clear();
}

int64_t httpThreadManager::BusyCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    int64_t total = 0;
    for (const Served& s : served_) total += s.connections;
    return total;
}

size_t httpThreadManager::Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return served_.size();
}

}  // namespace tellar
