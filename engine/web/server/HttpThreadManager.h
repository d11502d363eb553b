// The worker pool of one web listener and the two server components of the
// web listeners. The listener takes a worker for each accepted socket
// (AcquireWorker) and posts it WM_HTTP_NEW_CLIENT; the worker builds the
// connection on its own loop, so all of that connection's work runs there;
// WM_HTTP_FREE_CLIENT makes the worker destroy it and report
// WM_HTTP_WORKER_DONE to the listener, which releases the worker. The pool
// grows on demand and keeps as many idle workers as the release rate of the
// last second asks for (platform/net/LoopPool.h).
#pragma once

#include <memory>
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

// One worker: a thread with its own loop, serving one connection at a time.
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

class httpThreadManager : public LoopPool {
public:
    httpThreadManager();
    THTTPThread* AcquireWorker() { return static_cast<THTTPThread*>(Acquire()); }
    void ReleaseWorker(THTTPThread* worker) { Release(worker); }
};

}  // namespace tellar
