// The extension host: runs one request through an extension module (a shared
// object with the interface of IsapiExtension.h) inside the engine. For each
// request it takes the module from the process's module cache (loading it
// there when needed), starts it once (GetExtensionVersion), fills the
// control block, calls HttpExtensionProc on the calling thread and answers
// the module's callbacks: server variables through GetVariable, writes
// through the connection's synchronous send (through TLS on HTTPS, until
// every byte is out), header and redirect answers, URL mapping through
// MapUrlToPath. A request answered "pending" is waited for until the module
// says it is done (at most PendingWait).
//
// Threading: a connection's loop serves many connections, so a request runs
// through Run: the module is called on a thread of the host's own while the
// loop goes on; whatever a callback does to the connection (its variables,
// status lines, URL mapping, queued writes, closing) is done on the
// connection's loop, and a write returns once its bytes have left (or the
// connection has gone, or the send time-out passed). Execute is the same run
// on the calling thread; called on the connection's own loop it blocks that
// loop and writes through the connection's synchronous send. The module's
// callbacks may come from the calling thread or, for a pending request, from
// a thread of the module's own; they are taken one at a time per request,
// and those that come after the request ended, after the connection has
// gone, or with a handle the host never gave answer 0. Every host
// of the process shares one module cache and one list of running requests;
// the cache lives from the first host's creation to the last one's end.
// The events are set before the host's first request (by the listener that
// creates it); each run copies them at its start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tellar {

class TWebConnection;
class TDXDLLManager;
class LoopPool;

// Answers the server variables a module asks for ("" for an unknown name).
using TDX_GetServerVariable =
    std::function<void(TWebConnection& webConnection, const std::string& variable, std::string& results)>;
// Builds the whole header of a redirect to location (without its ending
// empty line).
using TDX_RedirectHeader =
    std::function<void(TWebConnection& webConnection, const std::string& location, std::string& header)>;
// Builds the status line and the base header lines of an answer with that
// status, each ended by CR LF, for the connection the module answers on.
using TDX_BuildHeader = std::function<void(TWebConnection& webConnection, int dwHttpStatusCode, std::string& results)>;
// Maps a URL path of the connection's site to its file; false when the path
// lies outside the site or cannot be mapped.
using TDX_MapUrlToPath =
    std::function<bool(TWebConnection& webConnection, const std::string& url, std::string& path)>;

class TDXISAPI {
public:
    TDXISAPI();
    ~TDXISAPI();
    TDXISAPI(const TDXISAPI&) = delete;
    TDXISAPI& operator=(const TDXISAPI&) = delete;

    // Events (see above); set them before the first request.
    void SetGetVariable(TDX_GetServerVariable event);
    void SetNeedHeaderForRedirect(TDX_RedirectHeader event);
    void SetNeedHeader(TDX_BuildHeader event);
    void SetMapUrlToPath(TDX_MapUrlToPath event);
    // Milliseconds; stored with each request (the extension time-out).
    void SetReadSocketTimeout(int milliseconds) { readSocketTimeout_.store(milliseconds); }
    int ReadSocketTimeout() const { return readSocketTimeout_.load(); }
    // How long a pending request is waited for.
    std::chrono::milliseconds PendingWait{30000};

    // Runs one request. True when the module answered success (also "keep
    // the connection") or pending; result then begins with the module's
    // description and tells how it ended (" ok: " + its log text, " ok: K_A "
    // + log text for keep-connection). False with the reason in result when
    // the module does not load, lacks an export, refuses to start, answers
    // an error or an unknown status, or throws.
    bool Execute(TWebConnection& session, const std::string& dll, const std::string& method,
                 const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
                 const std::string& contentType, const std::string& data, uint32_t dataLength, std::string& result);

    // Execute on a thread of the host's own (see above). Called on the
    // connection's loop; done runs there with Execute's answer, unless the
    // connection has gone by then. False (done is not called) when the host
    // has stopped its runs.
    using RunDone = std::function<void(bool ok, const std::string& result)>;
    bool Run(TWebConnection& session, const std::string& dll, const std::string& method,
             const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
             const std::string& contentType, std::string data, uint32_t dataLength, RunDone done);
    // Waits for every run to leave its module; no run starts afterwards.
    // The connections' loops must still run meanwhile (the modules' last
    // callbacks go there).
    void StopRuns();

    // Registers a module in the shared cache (loads it when it is not
    // loaded).
    bool RegisterDLL(const std::string& name);
    // Takes a registration back, only while the module has more than one:
    // the last stays until the cache goes. False otherwise.
    bool UnRegisterDLL(const std::string& name);

    // The process's module cache.
    TDXDLLManager& DLLCache();
    // Requests running in a module now, in every host of the process.
    static size_t RunningRequests();

    // What every host of the process shares (the module cache).
    struct Shared;

private:
    struct RunLink;  // what a run away from the connection's loop carries
    bool ExecuteRun(TWebConnection& session, const RunLink* link, const std::string& dll, const std::string& method,
                    const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
                    const std::string& contentType, const std::string& data, uint32_t dataLength,
                    std::string& result);

    Shared* shared_;
    std::mutex eventsLock_;
    TDX_GetServerVariable getVariable_;
    TDX_RedirectHeader needHeaderForRedirect_;
    TDX_BuildHeader needHeader_;
    TDX_MapUrlToPath mapUrlToPath_;
    std::atomic<int> readSocketTimeout_{30000};
    std::mutex runsLock_;
    std::shared_ptr<LoopPool> runs_;  // null once the runs have stopped
};

}  // namespace tellar
