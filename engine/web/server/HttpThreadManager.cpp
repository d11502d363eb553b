#include "engine/web/server/HttpThreadManager.h"

#include <algorithm>
#include <thread>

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

bool THTTPThread::PostFreeClient(THTTPThread& worker, THttpMTConnection& connection) {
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
    MessageTarget* listener = nullptr;
    if (auto* link = dynamic_cast<ListenerLink*>(&component)) listener = link->Listener;
    connections_.push_back(Served{std::move(connection), listener});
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

namespace {
size_t LoopsFor(int setting) {
    if (setting <= 0) setting = static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<size_t>(std::clamp(setting, 1, httpThreadManager::kMaxLoops));
}
}  // namespace

httpThreadManager::httpThreadManager(int loops)
    : maxLoops_(LoopsFor(loops)), loops_("http-worker", [] { return std::make_unique<THTTPThread>(); }) {}

httpThreadManager::~httpThreadManager() { StopAll(); }

THTTPThread* httpThreadManager::AcquireWorker() {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return nullptr;
    Served* chosen = nullptr;
    for (Served& s : served_)
        if (!chosen || s.connections < chosen->connections) chosen = &s;
    if ((!chosen || chosen->connections > 0) && served_.size() < maxLoops_) {
        // The loops are the pool's for as long as the set lives: never
        // released to it, so none ends while it serves.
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
        if (s.worker == worker && s.connections > 0) --s.connections;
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
