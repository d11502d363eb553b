// The connection loops of one web listener and the two server components of
// the web listeners. The listener takes a worker for each accepted socket
// (AcquireWorker: the loop serving the fewest connections) and posts it
// WM_HTTP_NEW_CLIENT; the worker builds the connection on its own loop, so
// all of that connection's work runs there, beside the other connections of
// that loop; WM_HTTP_FREE_CLIENT makes the worker destroy it and report
// WM_HTTP_WORKER_DONE to the listener, which releases the worker (one
// connection fewer on it). There are at most as many loops as the machine
// has cores; a new loop starts only when every running one serves a
// connection. A loop beyond the first ends once it has served nothing for a
// whole window (kIdleWindow: no connection on it, and no extension run held
// it), so that after a busy time the listener is back to one loop, its
// thread and its descriptors; the listener asks for that (EndIdleLoops) when
// a connection has gone and when the next loop is due.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Messages.h"
#include "engine/web/http/HttpMTServer.h"
#include "platform/EventLoop.h"
#include "platform/net/LoopPool.h"

namespace tellar {

class httpServerThread;
class dormantWebConnection;

// The link every web listener component keeps to its listener thread.
struct ListenerLink {
    httpServerThread* Thread = nullptr;  // the listener thread that created the component
    // Where workers report WM_HTTP_WORKER_DONE (the listener thread's queue).
    MessageTarget* Listener = nullptr;
};

// The plain component of a web listener.
class THTTPServer : public THttpMTServer, public ListenerLink {
public:
    THTTPServer(EventLoop& loop, httpServerThread* owner);
    MessageTarget* WorkerReports() const override { return Listener; }
    void SetMaxClients(int32_t value) {
        MaxClients = value;
        Socket().MaxClients = value;
    }
};

// The TLS component of a web listener.
class TSSLHTTPServer : public TSslHttpMTServer, public ListenerLink {
public:
    TSSLHTTPServer(EventLoop& loop, httpServerThread* owner);
    MessageTarget* WorkerReports() const override { return Listener; }
    void SetMaxClients(int32_t value) {
        MaxClients = value;
        Socket().MaxClients = value;
    }
};

// One worker: a thread with its own loop, serving any number of connections.
// Nothing that runs there may block it: what must wait (an extension call)
// runs elsewhere (engine/web/server/DXISAPI.h).
class THTTPThread : public WorkerLoop {
public:
    THTTPThread() = default;
    ~THTTPThread() override;  // ends the loop, then frees what it still holds

    // The accepted handle of WM_HTTP_NEW_CLIENT travels as the payload.
    static bool PostNewClient(THTTPThread& worker, THttpMTServer& component, SocketHandle handle);
    // Asks the connection's worker to free it (from the connection's loop or
    // any other thread).
    static bool PostFreeClient(WorkerLoop& worker, THttpMTConnection& connection);

    // Loop thread only.
    size_t ConnectionCount() const { return connections_.size(); }
    // The connections that wait idle as what stands for them (Sleep).
    size_t DormantCount() const;

    // Loop thread, from a posted task (never from inside the connection's
    // own work): a kept-alive web connection whose socket has parked is given
    // back whole, and what stands for it (dormantWebConnection) takes its
    // place. Nothing happens when it holds more than that (a request, a run,
    // a TLS session, its own events).
    void Sleep(THttpMTConnection& connection);
    // The connection made anew in the dormant one's place, which is
    // destroyed; null (the dormant one destroyed all the same, its
    // descriptor closed) when no connection could be made.
    TWSocketMTClient* Wake(dormantWebConnection& dormant);

protected:
    void HandleMessage(Message& message) override;

private:
    void NewClient(THttpMTServer& component, SocketHandle handle);
    void FreeClient(THttpMTConnection* connection);

    // A connection being served, or what stands for it while it waits idle.
    struct Served {
        std::unique_ptr<THttpMTConnection> connection;
        std::unique_ptr<dormantWebConnection> dormant;
        MessageTarget* listener = nullptr;
    };
    std::vector<Served> connections_;
};

class httpThreadManager {
public:
    // loops: the most loops the set runs (0: one per core the process may run
    // on; at most kMaxLoops).
    explicit httpThreadManager(int loops = 0);
    ~httpThreadManager();  // StopAll
    httpThreadManager(const httpThreadManager&) = delete;
    httpThreadManager& operator=(const httpThreadManager&) = delete;

    static constexpr int kMaxLoops = 64;
    // How long a loop beyond the first may serve nothing before it ends.
    static constexpr std::chrono::milliseconds kIdleWindow{1000};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The loop for one more connection (counted on it until its release):
    // an idle one, else a new one while the set is below its size, else the
    // one serving the fewest. Null once the set has stopped.
    THTTPThread* AcquireWorker();
    // One connection of that worker has gone.
    void ReleaseWorker(THTTPThread* worker);
    // Ends (and joins) every loop beyond the first that has served nothing
    // for a whole kIdleWindow; answers how long until the next one may end,
    // nullopt when no loop beyond the first is idle.
    std::optional<std::chrono::steady_clock::duration> EndIdleLoops();
    // Ends every loop and joins their threads.
    void StopAll();
    // For tests: the clock that measures the idle windows.
    void SetClock(Clock clock);

    // Connections counted on the loops now.
    int64_t BusyCount() const;
    // Loops running now.
    size_t Size() const;

private:
    struct Served {
        THTTPThread* worker = nullptr;
        int64_t connections = 0;
        // When it last served something (while connections is 0).
        std::chrono::steady_clock::time_point idleSince{};
    };
    const size_t maxLoops_;
    Clock clock_;
    LoopPool loops_;
    mutable std::mutex lock_;
    std::vector<Served> served_;
    bool stopped_ = false;
};

}  // namespace tellar
