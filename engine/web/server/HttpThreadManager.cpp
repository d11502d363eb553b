#include "engine/web/server/HttpThreadManager.h"

#include <algorithm>
#include <cmath>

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

bool THTTPThread::PostShed(THTTPThread& worker, size_t count) {
    // A task dropped with an ending loop never runs: the worker outlives it.
    return count > 0 && worker.Post([&worker, count] { worker.Shed(count); });
}

void THTTPThread::Shed(size_t count) {
    // The newest first: the oldest have served longest where they are.
    for (auto it = connections_.rbegin(); it != connections_.rend() && count > 0; ++it) {
        THttpMTConnection* connection = it->connection.get();
        if (!connection || connection->Socket().Tls() != TlsState::None) continue;
        connection->CloseAfterNextAnswer();
        --count;
    }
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
      active_(maxLoops_),
      clock_([] { return std::chrono::steady_clock::now(); }),
      times_([](THTTPThread& worker, ThreadTimes& out) {
          return ReadThreadTimes(worker.Loop().SystemThreadId(), out);
      }),
      processorTimes_(ReadProcessorTimes),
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
    const size_t placing = std::min(active_, served_.size());
    for (size_t i = 0; i < placing; ++i)
        if (!chosen || served_[i].connections < chosen->connections) chosen = &served_[i];
    if ((!chosen || chosen->connections > 0) && served_.size() < active_) {
        // The loops are never released to the pool, which would end them by
        // its own rule: an idle one ends by EndIdleLoops only.
        auto* worker = static_cast<THTTPThread*>(loops_.Acquire());
        served_.push_back(Served{worker, 0});
        served_.back().startedAt = clock_();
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

namespace {
// Balance's measures, as shares of the window: a loop's time on a processor,
// and its time ready but waiting for one.
constexpr double kLightLoad = 1.0;     // all loops together ran less than one processor's worth: no change,
constexpr double kIdleLoad = 0.5;      // and less than half of one: an idle window (Placement::idle)
constexpr double kGatherBelow = 0.55;  // the loops with connections ran less than this on average,
constexpr double kQueuedShare = 0.25;  // and waited at least this much of what they ran,
constexpr double kSleptShare = 0.15;   // and slept at least this much of the window: gather
constexpr double kFullAbove = 0.95;    // the placed-on loops ran or waited more than this on average: spread
constexpr double kAim = 0.75;          // a gathered set has each loop run about this much

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void httpThreadManager::SetTimesSource(TimesSource source, ProcessorSource processors) {
    std::lock_guard<std::mutex> hold(lock_);
    times_ = std::move(source);
    processorTimes_ = std::move(processors);
}

size_t httpThreadManager::ActiveLoops() const {
    std::lock_guard<std::mutex> hold(lock_);
    return active_;
}

httpThreadManager::Placement httpThreadManager::Weigh(const std::vector<LoopUse>& loops, double stolen,
                                                      size_t active, size_t maxLoops, size_t last) {
    Placement out{active, std::vector<size_t>(loops.size(), 0), 0};
    double ran = 0, waited = 0, usedShare = 0;
    size_t used = 0;
    for (const LoopUse& loop : loops) {
        ran += loop.ran;
        waited += loop.waited;
        if (loop.connections > 0) {
            ++used;
            usedShare += loop.ran + loop.waited;
        }
    }
    out.idle = ran < kIdleLoad;
    if (ran < kLightLoad) return out;
    const size_t placing = std::min(active, loops.size());
    const double slept = used > 0 ? 1.0 - usedShare / static_cast<double>(used) - std::max(stolen, 0.0) : 0.0;
    if (used >= 2 && ran / static_cast<double>(used) < kGatherBelow && waited >= kQueuedShare * ran &&
        slept >= kSleptShare) {
        // Half idle, and yet queueing for the processors: fewer loops.
        size_t target = std::clamp<size_t>(static_cast<size_t>(std::ceil(ran / kAim)), 1, used - 1);
        if (target >= placing) return out;
        out.called = target;
        if (last == 0 || last > maxLoops) return out;
        target = std::max(target, std::min(last, placing));
        if (target >= placing) return out;
        out.active = target;
        for (size_t i = target; i < loops.size(); ++i) out.shed[i] = static_cast<size_t>(loops[i].connections);
        return out;
    }
    if (active >= maxLoops || placing == 0) return out;
    double demand = 0;
    for (size_t i = 0; i < placing; ++i) demand += loops[i].ran + loops[i].waited;
    if (demand / static_cast<double>(placing) <= kFullAbove) return out;
    // Loops that always have work show only what they could do, not what
    // is asked of them: the set at least doubles.
    const size_t target = std::min(maxLoops, std::max(placing * 2, static_cast<size_t>(std::ceil(ran / kAim))));
    out.called = maxLoops + target;  // a spread's call, told apart from a gathering's
    if (last <= maxLoops) return out;
    out.active = target;
    // The fullest loops let go of what they hold above an even share; those
    // connections come back to the loops with the fewest, the new ones.
    int64_t connections = 0;
    for (const LoopUse& loop : loops) connections += loop.connections;
    const auto loopsNow = static_cast<int64_t>(target);
    const int64_t share = (connections + loopsNow - 1) / loopsNow;
    for (size_t i = 0; i < loops.size(); ++i)
        if (loops[i].connections > share) out.shed[i] = static_cast<size_t>(loops[i].connections - share);
    return out;
}

bool httpThreadManager::Balance() {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return false;
    const auto now = clock_();
    const auto last = weighedAt_;
    const bool weighedBefore = last != std::chrono::steady_clock::time_point{};
    const double window = std::chrono::duration<double>(now - last).count();
    weighedAt_ = now;
    // Each loop's shares of the window. A loop started since the last
    // weighing counts from its start, where its thread's times begin; any
    // other loop not weighed then is weighed from this time on.
    std::vector<LoopUse> use(served_.size());
    bool whole = weighedBefore && window > 0;
    for (size_t i = 0; i < served_.size(); ++i) {
        Served& s = served_[i];
        use[i].connections = s.connections;
        ThreadTimes t;
        if (!times_ || !times_(*s.worker, t)) {
            s.timed = false;
            whole = false;
            continue;
        }
        if (!s.timed && !(weighedBefore && s.startedAt >= last)) whole = false;
        const ThreadTimes from = s.timed ? s.times : ThreadTimes{};
        use[i].ran = Seconds(t.ran - from.ran) / window;
        use[i].waited = Seconds(t.waited - from.waited) / window;
        s.times = t;
        s.timed = true;
    }
    // What the hypervisor took meanwhile (nothing where it cannot be read).
    double stolen = 0;
    ProcessorTimes processors;
    if (processorTimes_ && processorTimes_(processors)) {
        const auto total = processors.total - processors_.total;
        if (processors_.total.count() > 0 && total.count() > 0)
            stolen = Seconds(processors.stolen - processors_.stolen) / Seconds(total);
        processors_ = processors;
    }
    if (whole) {
        const Placement placement = Weigh(use, stolen, active_, maxLoops_, called_);
        active_ = placement.active;
        called_ = placement.called;
        // Next to nothing to do for a while: what gathered the loops has
        // gone, and new connections spread over them all again (none is
        // shed for it). A pause shorter than that keeps the set as it was.
        idleWindows_ = placement.idle ? idleWindows_ + 1 : 0;
        if (idleWindows_ >= kIdleWindowsToSpread) active_ = maxLoops_;
        for (size_t i = 0; i < served_.size(); ++i) THTTPThread::PostShed(*served_[i].worker, placement.shed[i]);
    } else {
        called_ = 0;
    }
    return served_.size() > 1 || active_ < maxLoops_;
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
