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
//
// Under load the listener weighs the loops every kBalanceWindow (Balance),
// from the time each loop's thread ran and waited for a processor. Loops
// that are half idle (they sleep a part of the time, and wake for a few
// requests) and yet queue for the processors (they share them with each
// other or with other work) are gathered; loops that never sleep are not,
// as fewer of them would only get less of a busy machine: new connections go to fewer loops, and the plain
// connections of the loops beyond close after their next answer, so that
// their clients reconnect to the loops kept. Loops that run nearly all the
// time are spread again up to the set's size, the fullest ones shedding
// connections the same way. Light load changes nothing, and once the
// loops have had next to nothing to do for ten seconds new connections
// spread over all of them again. Connections waiting idle and TLS
// connections are never shed.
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
#include "platform/SystemInfo.h"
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
    // Asks the worker (from any thread) to let up to count of its plain
    // connections being served end after their next answer
    // (THttpMTConnection::CloseAfterNextAnswer).
    static bool PostShed(THTTPThread& worker, size_t count);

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
    void Shed(size_t count);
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
    // among the ActiveLoops, an idle one, else a new one while they are
    // fewer, else the one serving the fewest. Null once the set has stopped.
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

    // How often the listener weighs the loops while it has two or more.
    static constexpr std::chrono::milliseconds kBalanceWindow{250};
    // Weighs the loops' use since the last call and gathers or spreads them
    // (above; the listener thread, every kBalanceWindow). Answers whether it
    // should be asked again: while the set runs two loops or more, or places
    // on fewer loops than its size.
    bool Balance();
    // The loops new connections may go to now: the first ones of the set.
    size_t ActiveLoops() const;
    // What a loop's thread ran and waited; for tests, another source.
    using TimesSource = std::function<bool(THTTPThread& worker, ThreadTimes& out)>;
    // And the machine's processor times (ReadProcessorTimes).
    using ProcessorSource = std::function<bool(ProcessorTimes& out)>;
    void SetTimesSource(TimesSource source, ProcessorSource processors = ReadProcessorTimes);

    // Balance's rule on its own. Of each loop, in the set's order: its
    // shares of the window on a processor and ready but waiting for one,
    // and the connections counted on it.
    struct LoopUse {
        double ran = 0;
        double waited = 0;
        int64_t connections = 0;
    };
    // The loops to place on from now, and how many connections each loop
    // lets go (CloseAfterNextAnswer); called: how many loops this window
    // called for (0: no change; a spread's call is maxLoops plus its count,
    // told apart from a gathering's). A change takes two windows in a row that
    // call for it the same way (last: the previous window's call), as one
    // window may have caught a load rising or a passing stall; a gathering
    // goes to the larger of their two counts.
    // idle: the loops had next to nothing to do in this window.
    struct Placement {
        size_t active = 0;
        std::vector<size_t> shed;
        size_t called = 0;
        bool idle = false;
    };
    // Idle windows in a row after which new connections go to every loop
    // again (ten seconds).
    static constexpr int kIdleWindowsToSpread = 40;
    // stolen: the share of the machine's processor time the hypervisor took
    // in the window, which the loops' own counts leave out as if they had
    // slept.
    static Placement Weigh(const std::vector<LoopUse>& loops, double stolen, size_t active, size_t maxLoops,
                           size_t last);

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
        // Its thread's times at the last weighing (Balance), and when it
        // started.
        ThreadTimes times{};
        bool timed = false;
        std::chrono::steady_clock::time_point startedAt{};
    };
    const size_t maxLoops_;
    size_t active_;  // ActiveLoops
    size_t called_ = 0;  // the last weighing's Placement::called
    int idleWindows_ = 0;  // idle weighings in a row
    ProcessorTimes processors_{};  // the machine's, at the last weighing
    std::chrono::steady_clock::time_point weighedAt_{};
    Clock clock_;
    TimesSource times_;
    ProcessorSource processorTimes_;
    LoopPool loops_;
    mutable std::mutex lock_;
    std::vector<Served> served_;
    bool stopped_ = false;
};

}  // namespace tellar
