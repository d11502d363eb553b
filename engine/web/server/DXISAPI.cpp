#include "engine/web/server/DXISAPI.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

#include "platform/EventLoop.h"
#include "platform/TextCase.h"
#include "platform/net/LoopPool.h"
#include "engine/web/http/WebConnection.h"
#include "engine/web/server/DXDLLManager.h"
#include "engine/web/server/HttpThreadManager.h"
#include "engine/web/server/IsapiExtension.h"

namespace tellar {

namespace {

// Longest text read from a module where the interface gives no size.
constexpr size_t kMaxText = 65536;
// How long a text the host hands back from the system may be.
constexpr size_t kMaxMessage = 256;

// Raised by the connection's sent event while a run is away from its loop:
// the bytes queued last have left.
struct SentSignal {
    std::mutex lock;
    std::condition_variable changed;
    bool allSent = false;
};

// One running request.
struct TDXThreadRecord {
    uint64_t id = 0;  // the connection handle the module sees
    // Touched only on its loop while the run is away from it (offLoop).
    TWebConnection* connection = nullptr;
    EventLoop* loop = nullptr;  // the connection's
    std::weak_ptr<int> alive;   // expires with the connection
    bool offLoop = false;
    std::shared_ptr<SentSignal> sent;  // with offLoop
    TDX_GetServerVariable getVariable;
    TDX_RedirectHeader needHeaderForRedirect;
    TDX_BuildHeader needHeader;
    TDX_MapUrlToPath mapUrlToPath;
    int readTimeout = 30000;
    EXTENSION_CONTROL_BLOCK ecb{};
    std::string pathTranslated;

    // Held by each callback while it runs and by the end of the request:
    // one callback at a time, none after the end.
    std::mutex lock;
    bool active = true;

    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;  // HSE_REQ_DONE_WITH_SESSION came
};

// The running requests of every host, by handle. It is never destroyed: a
// module may call back at any time, also after its hosts have gone.
struct RecordList {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, std::shared_ptr<TDXThreadRecord>> records;
    uint64_t next = 1;
};

RecordList& Records() {
    static RecordList* list = new RecordList;
    return *list;
}

std::shared_ptr<TDXThreadRecord> FindRequestRecord(HSE_CONN conn) {
    const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(conn));
    RecordList& list = Records();
    std::shared_lock<std::shared_mutex> guard(list.lock);
    auto it = list.records.find(id);
    return it == list.records.end() ? nullptr : it->second;
}

// Runs a callback on the request's record: 0 when the handle names no
// running request, or when the callback throws.
template <typename Fn>
int WithRecord(HSE_CONN conn, Fn fn) {
    auto record = FindRequestRecord(conn);
    if (!record) return 0;
    std::lock_guard<std::mutex> guard(record->lock);
    if (!record->active) return 0;
    try {
        return fn(*record);
    } catch (...) {
        return 0;
    }
}

std::string BoundedText(const char* text, size_t limit) {
    return text ? std::string(text, strnlen(text, limit)) : std::string();
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Header lines: line breaks only as CR LF pairs.
bool WellFormedLines(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// A text and its NUL into the caller's buffer of room bytes; *size becomes
// the text's length with its NUL (0 for the empty text).
int CopyOut(const std::string& value, void* buffer, uint32_t room, uint32_t* size) {
    if (value.empty()) {
        if (buffer && room > 0) static_cast<char*>(buffer)[0] = 0;
        *size = 0;
        return 1;
    }
    const uint64_t needed = static_cast<uint64_t>(value.size()) + 1;
    if (needed > UINT32_MAX) return 0;
    *size = static_cast<uint32_t>(needed);
    if (!buffer || needed > room) {
        errno = ENOBUFS;
        return 0;
    }
    std::memcpy(buffer, value.data(), value.size());
    static_cast<char*>(buffer)[value.size()] = 0;
    return 1;
}

// Does task with the connection: on the connection's loop, waiting for it,
// while the run is away from that loop; else at once (the loop waits for the
// run). False when the connection has gone or the task threw.
bool OnConnection(TDXThreadRecord& r, const std::function<void(TWebConnection&)>& task) {
    bool ran = false;
    auto run = [&] {
        if (r.offLoop && r.alive.expired()) return;
        try {
            task(*r.connection);
            ran = true;
        } catch (...) {
        }
    };
    if (!r.offLoop || r.loop->IsCurrent())
        run();
    else
        r.loop->RunAndWait(run);
    return ran;
}

// Sends the bytes and returns once they have left: through the connection's
// synchronous send when the loop waits for the run, else queued on the loop
// and waited for here (until the connection goes or its send time-out).
bool Send(TDXThreadRecord& r, const void* data, uint32_t size) {
    if (!r.offLoop) return r.connection->SendSync(data, size);
    if (size == 0) return true;
    SentSignal& sent = *r.sent;
    {
        std::lock_guard<std::mutex> guard(sent.lock);
        sent.allSent = false;
    }
    bool queued = false;
    std::chrono::milliseconds timeout{0};
    OnConnection(r, [&](TWebConnection& c) {
        timeout = c.SendSyncTimeout;
        queued = c.QueueSend(data, size);
    });
    if (!queued) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> held(sent.lock);
    while (!sent.allSent) {
        if (r.alive.expired() || !r.loop->Accepting() || std::chrono::steady_clock::now() >= deadline) return false;
        sent.changed.wait_for(held, std::chrono::milliseconds(50));
    }
    return true;
}

bool Send(TDXThreadRecord& r, const std::string& text) {
    return Send(r, text.data(), static_cast<uint32_t>(text.size()));
}

bool MapUrl(TDXThreadRecord& r, const std::string& url, std::string& path) {
    if (!r.mapUrlToPath) return false;
    bool mapped = false;
    OnConnection(r, [&](TWebConnection& c) { mapped = r.mapUrlToPath(c, url, path); });
    if (!mapped || path.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- callbacks

int GetServerVariableCallback(HSE_CONN conn, char* name, void* buffer, uint32_t* size) {
    return WithRecord(conn, [&](TDXThreadRecord& r) {
        if (!name || !size) return 0;
        const uint32_t room = *size;
        *size = 0;
        const std::string variable = BoundedText(name, kMaxText);
        std::string value;
        if (variable == "INSTANCE_ID")
            value = std::to_string(r.id);
        else if (r.getVariable)
            OnConnection(r, [&](TWebConnection& c) { r.getVariable(c, variable, value); });
        return CopyOut(value, buffer, room, size);
    });
}

int WriteClientCallback(HSE_CONN conn, void* buffer, uint32_t* bytes, uint32_t /*reserved*/) {
    return WithRecord(conn, [&](TDXThreadRecord& r) {
        if (!bytes) return 0;
        if (*bytes == 0) return 1;
        if (!buffer) return 0;
        return Send(r, buffer, *bytes) ? 1 : 0;
    });
}

int ReadClientCallback(HSE_CONN conn, void* buffer, uint32_t* size) {
    return WithRecord(conn, [&](TDXThreadRecord& r) {
        if (!size) return 0;
        const uint32_t room = *size;
        uint32_t got = 0;
        if (buffer && room) OnConnection(r, [&](TWebConnection& c) { got = c.ReceiveSync(buffer, room); });
        *size = std::min(got, room);
        return 1;
    });
}

// HSE_REQ_SEND_RESPONSE_HEADER: the status text (or the connection's status
// line for the control block's code), the header lines, and the empty line
// that ends the header when a status text was given and the lines lack it.
int SendResponseHeader(TDXThreadRecord& r, const char* statusText, const char* headerLines) {
    const std::string status = BoundedText(statusText, kMaxText);
    const std::string lines = BoundedText(headerLines, kMaxText);
    if (HasLineBreak(status) || !WellFormedLines(lines)) return 0;
    std::string header;
    if (!status.empty()) header = "HTTP/1.1 " + status + "\r\n";
    if (header.empty()) {
        if (r.needHeader)
            OnConnection(r, [&](TWebConnection& c) { r.needHeader(c, static_cast<int>(r.ecb.dwHttpStatusCode), header); });
        else
            header = "HTTP/1.1 200 OK\r\n";
    }
    header += lines;
    if (!EndsWith(header, "\r\n")) header += "\r\n";
    if (!EndsWith(header, "\r\n\r\n") && !status.empty()) header += "\r\n";
    return Send(r, header) ? 1 : 0;
}

int SendResponseHeaderEx(TDXThreadRecord& r, const HSE_SEND_HEADER_EX_INFO* info) {
    if (!info) return 0;
    const std::string status = info->cchStatus > 0 ? BoundedText(info->pszStatus, info->cchStatus) : std::string();
    const std::string lines = info->cchHeader > 0 ? BoundedText(info->pszHeader, info->cchHeader) : std::string();
    if (HasLineBreak(status) || !WellFormedLines(lines)) return 0;
    std::string header;
    if (r.needHeader)
        OnConnection(r, [&](TWebConnection& c) { r.needHeader(c, static_cast<int>(r.ecb.dwHttpStatusCode), header); });
    else if (!status.empty())
        header = "HTTP/1.1 " + status + "\r\n";
    else
        header = "HTTP/1.1 200 OK\r\n";
    header += lines.empty() ? std::string("\r\n") : lines;
    return Send(r, header) ? 1 : 0;
}

int ServerSupportFunctionCallback(HSE_CONN conn, uint32_t request, void* buffer, uint32_t* size, uint32_t* dataType) {
    return WithRecord(conn, [&](TDXThreadRecord& r) -> int {
        switch (request) {
            case HSE_REQ_SEND_URL_REDIRECT_RESP:
            case HSE_REQ_SEND_URL: {
                if (!buffer) return 0;
                const std::string url = BoundedText(static_cast<const char*>(buffer), kMaxText);
                if (HasLineBreak(url)) return 0;
                std::string header;
                if (r.needHeaderForRedirect)
                    OnConnection(r, [&](TWebConnection& c) { r.needHeaderForRedirect(c, url, header); });
                else
                    header = "HTTP/1.1 302 Moved Temporarily\r\nLocation: " + url + "\r\n";
                if (!WellFormedLines(header)) return 0;
                header += "\r\n";
                return Send(r, header) ? 1 : 0;
            }
            case HSE_REQ_SEND_RESPONSE_HEADER:
                return SendResponseHeader(r, static_cast<const char*>(buffer), reinterpret_cast<const char*>(dataType));
            case HSE_REQ_DONE_WITH_SESSION: {
                // The handle answers no more from here on.
                r.active = false;
                std::lock_guard<std::mutex> guard(r.doneLock);
                r.done = true;
                r.doneChanged.notify_all();
                return 1;
            }
            case HSE_REQ_MAP_URL_TO_PATH: {
                if (!buffer || !size) return 0;
                const uint32_t room = *size;
                std::string path;
                if (!MapUrl(r, BoundedText(static_cast<const char*>(buffer), room), path)) return 0;
                if (path.size() + 1 > room) {
                    *size = static_cast<uint32_t>(path.size() + 1);
                    errno = ENOBUFS;
                    return 0;
                }
                std::memcpy(buffer, path.c_str(), path.size() + 1);
                *size = static_cast<uint32_t>(path.size());
                return 1;
            }
            case HSE_REQ_MAP_URL_TO_PATH_EX: {
                if (!buffer || !dataType) return 0;
                const size_t limit = size && *size ? *size : kMaxText;
                std::string path;
                if (!MapUrl(r, BoundedText(static_cast<const char*>(buffer), limit), path)) return 0;
                auto* info = reinterpret_cast<HSE_URL_MAPEX_INFO*>(dataType);
                if (path.size() + 1 > sizeof info->lpszPath) {
                    errno = ENOBUFS;
                    return 0;
                }
                std::memcpy(info->lpszPath, path.c_str(), path.size() + 1);
                info->dwFlags = HSE_URL_FLAGS_READ | HSE_URL_FLAGS_WRITE | HSE_URL_FLAGS_EXECUTE;
                info->cchMatchingPath = static_cast<uint32_t>(path.size());
                info->cchMatchingURL = static_cast<uint32_t>(path.size());
                info->dwReserved1 = 0;
                info->dwReserved2 = 0;
                return 1;
            }
            case HSE_APPEND_LOG_PARAMETER: {
                if (!buffer) return 0;
                const std::string text = BoundedText(static_cast<const char*>(buffer), HSE_LOG_BUFFER_LEN - 1);
                std::memcpy(r.ecb.lpszLogData, text.c_str(), text.size() + 1);
                return 1;
            }
            case HSE_REQ_IS_KEEP_CONN:
                if (!buffer) return 0;
                *static_cast<int32_t*>(buffer) = 0;
                return 1;
            case HSE_REQ_ABORTIVE_CLOSE:
                OnConnection(r, [](TWebConnection& c) { c.Socket().Abort(); });
                return 1;
            case HSE_REQ_CLOSE_CONNECTION:
                OnConnection(r, [](TWebConnection& c) { c.Socket().Close(); });
                return 1;
            case HSE_REQ_SEND_RESPONSE_HEADER_EX:
                return SendResponseHeaderEx(r, static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer));
            default:
                // Impersonation tokens, security and certificate details,
                // file transmission, completions and asynchronous reads do
                // not exist here.
                return 0;
        }
    });
}

// The request's path info: what follows the module's own name in the path
// (with a "/" at its end), or the whole path when the module is not named
// in it.
std::string ModulePathInfo(const std::string& pathInfo, const std::string& dll) {
    const size_t slash = dll.find_last_of('/');
    const std::string file = slash == std::string::npos ? dll : dll.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= file.size()) return pathInfo;
    const std::string extension = LowerAscii(file.substr(dot));
    const size_t at = LowerAscii(pathInfo).find(extension);
    if (at == std::string::npos) return pathInfo;
    std::string rest = pathInfo.substr(at + extension.size());
    if (rest.empty() || rest.back() != '/') rest += '/';
    return rest;
}

std::string SystemMessage(int code) {
    std::string text = std::strerror(code);
    return text.substr(0, kMaxMessage);
}

}  // namespace

// ---------------------------------------------------------------- the host

struct TDXISAPI::Shared {
    TDXDLLManager cache;
};

namespace {
// The one cache of every host: made with the first host, ended with the last
// (while a new host waits, so a module never ends and starts at once).
struct SharedHosts {
    std::mutex lock;
    int hosts = 0;
    std::unique_ptr<TDXISAPI::Shared> shared;
};
SharedHosts& Hosts() {
    static SharedHosts* hosts = new SharedHosts;
    return *hosts;
}
}  // namespace

TDXISAPI::TDXISAPI() {
    SharedHosts& hosts = Hosts();
    std::lock_guard<std::mutex> guard(hosts.lock);
    if (!hosts.shared) hosts.shared = std::make_unique<Shared>();
    ++hosts.hosts;
    shared_ = hosts.shared.get();
    runs_ = std::make_shared<LoopPool>("http-module");
}

TDXISAPI::~TDXISAPI() {
    StopRuns();
    SharedHosts& hosts = Hosts();
    std::lock_guard<std::mutex> guard(hosts.lock);
    if (--hosts.hosts == 0) hosts.shared.reset();
}

void TDXISAPI::SetGetVariable(TDX_GetServerVariable event) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    getVariable_ = std::move(event);
}

void TDXISAPI::SetNeedHeaderForRedirect(TDX_RedirectHeader event) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    needHeaderForRedirect_ = std::move(event);
}

void TDXISAPI::SetNeedHeader(TDX_BuildHeader event) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    needHeader_ = std::move(event);
}

void TDXISAPI::SetMapUrlToPath(TDX_MapUrlToPath event) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    mapUrlToPath_ = std::move(event);
}

TDXDLLManager& TDXISAPI::DLLCache() { return shared_->cache; }

bool TDXISAPI::RegisterDLL(const std::string& name) { return shared_->cache.LoadThisDLL(name); }

bool TDXISAPI::UnRegisterDLL(const std::string& name) {
    if (shared_->cache.GetDLLNameInstances(name) < 2) return false;
    return shared_->cache.UnloadThisDLL(name);
}

size_t TDXISAPI::RunningRequests() {
    RecordList& list = Records();
    std::shared_lock<std::shared_mutex> guard(list.lock);
    return list.records.size();
}

struct TDXISAPI::RunLink {
    EventLoop* loop = nullptr;
    // Keeps the connection's loop running until the run's answer has come
    // back to it, also when the connection has gone meanwhile.
    std::shared_ptr<void> loopHold;
    std::weak_ptr<int> alive;
    std::shared_ptr<SentSignal> sent;
};

bool TDXISAPI::Execute(TWebConnection& session, const std::string& dll, const std::string& method,
                       const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
                       const std::string& contentType, const std::string& data, uint32_t dataLength,
                       std::string& result) {
    return ExecuteRun(session, nullptr, dll, method, queryString, pathInfo, pathTranslated, contentType, data,
                      dataLength, result);
}

bool TDXISAPI::Run(TWebConnection& session, const std::string& dll, const std::string& method,
                   const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
                   const std::string& contentType, std::string data, uint32_t dataLength, RunDone done) {
    std::shared_ptr<LoopPool> runs;
    {
        std::lock_guard<std::mutex> guard(runsLock_);
        runs = runs_;
    }
    if (!runs) return false;
    WorkerLoop* worker = runs->Acquire();
    if (!worker) return false;

    auto link = std::make_shared<RunLink>();
    link->loop = &session.Loop();
    if (session.Worker) link->loopHold = session.Worker->Hold();
    link->alive = session.Alive();
    link->sent = std::make_shared<SentSignal>();
    // While the module runs, the connection reads nothing (its next request
    // waits, and a client that has ended its sending is not closed before
    // the answer), and its sent event tells the run that a write has left.
    AsyncSocket& socket = session.Socket();
    auto connectionSent = std::make_shared<AsyncSocket::ErrorEvent>(std::move(socket.OnDataSent));
    const bool readingWasPaused = socket.ReadingPaused();
    socket.OnDataSent = [sent = link->sent](int) {
        std::lock_guard<std::mutex> guard(sent->lock);
        sent->allSent = true;
        sent->changed.notify_all();
    };
    socket.PauseReading();
    auto restore = [&session, connectionSent, readingWasPaused] {
        AsyncSocket& s = session.Socket();
        s.OnDataSent = std::move(*connectionSent);
        if (!readingWasPaused) s.ResumeReading();
    };

    TWebConnection* connection = &session;
    std::weak_ptr<LoopPool> pool = runs;
    auto task = [this, connection, link, pool, worker, restore, done = std::move(done), dll, method, queryString,
                 pathInfo, pathTranslated, contentType, data = std::move(data), dataLength]() mutable {
        std::string result;
        const bool ok = ExecuteRun(*connection, link.get(), dll, method, queryString, pathInfo, pathTranslated,
                                   contentType, data, dataLength, result);
        // The worker goes back to the pool from the connection's loop (a
        // worker never releases itself); a loop that has ended drops the
        // answer, and the pool's end takes the worker back.
        link->loop->Post([link, pool, worker, restore, done = std::move(done), ok, result = std::move(result)] {
            if (auto runs = pool.lock()) runs->Release(worker);
            if (link->alive.expired()) return;
            restore();
            done(ok, result);
        });
    };
    if (!worker->Post(std::move(task))) {
        restore();
        runs->Release(worker);
        return false;
    }
    return true;
}

void TDXISAPI::StopRuns() {
    std::shared_ptr<LoopPool> runs;
    {
        std::lock_guard<std::mutex> guard(runsLock_);
        runs = std::move(runs_);
    }
    if (runs) runs->StopAll();
}

bool TDXISAPI::ExecuteRun(TWebConnection& session, const RunLink* link, const std::string& dll,
                          const std::string& method, const std::string& queryString, const std::string& pathInfo,
                          const std::string& pathTranslated, const std::string& contentType, const std::string& data,
                          uint32_t dataLength, std::string& result) {
    std::string error;
    TDXDLLManager::Hold module = shared_->cache.ModuleForRun(dll, error);
    if (!module) {
        result = dll + " was not registered! (" + error.substr(0, kMaxMessage) + ")";
        return false;
    }
    if (!module->GetExtensionVersion()) {
        result = dll + " does not export \"GetExtensionVersion\"";
        return false;
    }
    if (!module->HttpExtensionProc()) {
        result = dll + " does not export \"HTTPExtensionProc\"";
        return false;
    }

    auto record = std::make_shared<TDXThreadRecord>();
    record->connection = &session;
    if (link) {
        record->loop = link->loop;
        record->alive = link->alive;
        record->sent = link->sent;
        record->offLoop = true;
    } else {
        record->loop = &session.Loop();
    }
    {
        std::lock_guard<std::mutex> guard(eventsLock_);
        record->getVariable = getVariable_;
        record->needHeaderForRedirect = needHeaderForRedirect_;
        record->needHeader = needHeader_;
        record->mapUrlToPath = mapUrlToPath_;
    }
    record->readTimeout = readSocketTimeout_.load();

    uint32_t version = 0;
    std::string description;
    bool started = false;
    try {
        started = module->Start(version, description);
    } catch (...) {
        started = false;
    }
    if (!started) {
        result = dll + " Version Hook Refused";
        return false;
    }
    result = description.substr(0, kMaxMessage);

    // The texts the control block points to live until the request ends.
    std::string methodText = method;
    std::string queryText = queryString;
    std::string pathInfoText = ModulePathInfo(pathInfo, dll);
    std::string translatedText = pathTranslated;
    std::string contentTypeText = contentType;
    std::string body = data;
    record->pathTranslated = pathTranslated;

    EXTENSION_CONTROL_BLOCK& ecb = record->ecb;
    std::memset(&ecb, 0, sizeof ecb);
    ecb.cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
    ecb.dwVersion = version;
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = methodText.data();
    ecb.lpszQueryString = queryText.data();
    ecb.lpszPathInfo = pathInfoText.data();
    ecb.lpszPathTranslated = translatedText.data();
    ecb.cbTotalBytes = dataLength;
    // Never more than the bytes really handed over.
    ecb.cbAvailable = static_cast<uint32_t>(std::min<uint64_t>(dataLength, body.size()));
    ecb.lpbData = reinterpret_cast<unsigned char*>(body.data());
    ecb.lpszContentType = contentTypeText.data();
    ecb.GetServerVariable = GetServerVariableCallback;
    ecb.WriteClient = WriteClientCallback;
    ecb.ReadClient = ReadClientCallback;
    ecb.ServerSupportFunction = ServerSupportFunctionCallback;

    RecordList& list = Records();
    {
        std::unique_lock<std::shared_mutex> guard(list.lock);
        record->id = list.next++;
        list.records.emplace(record->id, record);
    }
    ecb.ConnID = reinterpret_cast<HSE_CONN>(static_cast<uintptr_t>(record->id));

    // The request ends here whatever happens: later callbacks answer 0.
    struct EndOfRequest {
        RecordList& list;
        std::shared_ptr<TDXThreadRecord> record;
        ~EndOfRequest() {
            {
                std::unique_lock<std::shared_mutex> guard(list.lock);
                list.records.erase(record->id);
            }
            std::lock_guard<std::mutex> guard(record->lock);
            record->active = false;
        }
    } end{list, record};

    auto logData = [&] {
        std::lock_guard<std::mutex> guard(record->lock);
        return BoundedText(ecb.lpszLogData, sizeof ecb.lpszLogData);
    };

    uint32_t status = 0;
    int code = 0;
    try {
        errno = 0;
        status = module->HttpExtensionProc()(&ecb);
        code = errno;
    } catch (const std::exception& e) {
        result = dll + " err: " + e.what();
        return false;
    } catch (...) {
        result = dll + " err: unknown exception";
        return false;
    }

    switch (status) {
        case HSE_STATUS_SUCCESS:
            result += " ok: " + logData();
            return true;
        case HSE_STATUS_SUCCESS_AND_KEEP_CONN:
            result += " ok: K_A " + logData();
            return true;
        case HSE_STATUS_PENDING: {
            const auto deadline = std::chrono::steady_clock::now() + PendingWait;
            std::unique_lock<std::mutex> held(record->doneLock);
            while (!record->done) {
                const auto now = std::chrono::steady_clock::now();
                // A worker that is being ended waits no longer.
                if (now >= deadline || !record->loop->Accepting()) break;
                // Nobody is left to answer.
                if (record->offLoop && record->alive.expired()) break;
                record->doneChanged.wait_until(held, std::min(deadline, now + std::chrono::milliseconds(50)));
            }
            return true;
        }
        case HSE_STATUS_ERROR:
            if (code != 0)
                result += " err: " + logData() + " #" + std::to_string(code) + " " + SystemMessage(code);
            else
                result += " err: " + logData();
            return false;
        default:
            result += " returned unknown status " + logData();
            return false;
    }
}

}  // namespace tellar
