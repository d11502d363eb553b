// The connection loops of one web listener and the two server components of
// the web listeners. The listener takes a worker for each accepted socket
// (AcquireWorker: the loop serving the fewest connections) and posts it
// WM_HTTP_NEW_CLIENT; the worker builds the connection on its own loop, so
// all of that connection's work runs there, beside the other connections of
// that loop; WM_HTTP_FREE_CLIENT makes the worker destroy it and report
// WM_HTTP_WORKER_DONE to the listener, which releases the worker (one
// connection fewer on it). There are at most as many loops as the machine
// has cores; a new loop starts only when every running one serves a
// connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Messages.h"
#include "engine/web/http/HttpMTServer.h"
#include "platform/EventLoop.h"
#include "platform/net/LoopPool.h"

namespace tellar {

class httpServerThread;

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
    void SetMaxClients(int32_t value) {
        MaxClients = value;
        Socket().MaxClients = value;
    }
};

// The TLS component of a web listener.
class TSSLHTTPServer : public TSslHttpMTServer, public ListenerLink {
public:
    TSSLHTTPServer(EventLoop& loop, httpServerThread* owner);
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
    static bool PostFreeClient(THTTPThread& worker, THttpMTConnection& connection);

    // Loop thread only.
    size_t ConnectionCount() const { return connections_.size(); }

protected:
    void HandleMessage(Message& message) override;

private:
    void NewClient(THttpMTServer& component, SocketHandle handle);
    void FreeClient(THttpMTConnection* connection);

    struct Served {
        std::unique_ptr<THttpMTConnection> connection;
        MessageTarget* listener = nullptr;
    };
    std::vector<Served> connections_;
};

class httpThreadManager {
public:
    // loops: the most loops the set runs (0: one per core; at most kMaxLoops).
    explicit httpThreadManager(int loops = 0);
    ~httpThreadManager();  // StopAll
    httpThreadManager(const httpThreadManager&) = delete;
    httpThreadManager& operator=(const httpThreadManager&) = delete;

    static constexpr int kMaxLoops = 64;

    // The loop for one more connection (counted on it until its release):
    // an idle one, else a new one while the set is below its size, else the
    // one serving the fewest. Null once the set has stopped.
    THTTPThread* AcquireWorker();
    // One connection of that worker has gone.
    void ReleaseWorker(THTTPThread* worker);
    // Ends every loop and joins their threads.
    void StopAll();

    // Connections counted on the loops now.
    int64_t BusyCount() const;
    // Loops running now.
    size_t Size() const;

private:
    struct Served {
        THTTPThread* worker = nullptr;
        int64_t connections = 0;
    };
    const size_t maxLoops_;
    LoopPool loops_;
    mutable std::mutex lock_;
    std::vector<Served> served_;
    bool stopped_ = false;
};

}  // namespace tellar
