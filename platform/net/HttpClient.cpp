/*
 * Runs HTTP GET requests through libcurl on one background thread and brings the reply back to the
 * event loop that asked. Get fills a Transfer with its own curl handle and queues it on
 * HttpEngine; the thread drives it while callbacks gather headers and body, then turns the end
 * into an HttpReply that is posted to the loop, where Finish calls the callback. Both sides share
 * ownership of the Transfer, so it stays valid whichever lets go first. Cancel cuts the link from
 * the asking side and leaves it to the thread to take the handle out of the multi. A client has
 * one request under way at a time.
 */
#include "platform/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemLog.h"

namespace tellar {

struct HttpClient::Transfer {
    // Filled on the asking loop before the transfer starts; afterwards the
    // helper thread alone touches the curl handle and the buffers.
    CURL* easy = nullptr;
    std::string url;
    std::string userAgent;
    std::string userName;
    std::string password;
    long connectMs = 0;
    uint64_t receiveMs = 0;
    size_t maxBody = kDefaultMaxBody;
    std::string noProxy;
    char errorText[CURL_ERROR_SIZE] = {};

    std::string headers;
    std::string body;
    bool tooLarge = false;
    bool receiveTimedOut = false;
    // 0 until CheckReceiveTimeouts first sees the connection made; then the time of that check,
    // not of the connect itself.
    uint64_t connectedMs = 0;
    uint64_t lastDataMs = 0;

    // Set on the asking loop when the asker lets go; read by the helper.
    std::atomic<bool> cancelled{false};
    // The loop to post the end to; null once the asker let go. The helper
    // posts only while holding the lock, so the loop is never used after
    // the asker has gone.
    std::mutex loopLock;
    EventLoop* loop = nullptr;

    // Touched on the asking loop only.
    HttpClient* owner = nullptr;
    Callback done;

    // Frees the handle of a transfer that never reached Deliver, such as a cancelled one. Deliver
    // nulls easy after its own cleanup, so nothing is freed twice. A handle added to the multi
    // must be removed from it before the last reference goes.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

using Transfer = HttpClient::Transfer;

// The limit is checked before the append, so body never grows past maxBody: with a limit of 1000
// and 900 held, 100 more bytes fit and 101 end the transfer. tooLarge lets ReplyOf name the reason
// instead of a plain write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    t->lastDataMs = MonotonicMs();
    if (t->body.size() + bytes > t->maxBody) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.append(data, bytes);
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    t->lastDataMs = MonotonicMs();
    // Past 64 KiB a piece is left out but still reported as taken, because a smaller count would
    // make libcurl fail the whole transfer.
    if (t->headers.size() + bytes <= 64 * 1024) t->headers.append(data, bytes);
    return bytes;
}

// Hosts reached without a proxy: those of no_proxy and every loopback name.
std::string NoProxyList() {
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            list = value;
            break;
        }
    }
    // libcurl takes "*" as "no proxy for any host" only when it is the whole list, so nothing may
    // be appended to it.
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    return list + "127.0.0.1,localhost,::1";
}

// Moves the collected headers and body out, so it can run only once per transfer, and it needs the
// curl handle still alive to read the status.
HttpReply ReplyOf(Transfer& t, CURLcode code) {
    HttpReply reply;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    reply.status = status;
    reply.headers = std::move(t.headers);
    reply.body = std::move(t.body);
    if (t.receiveTimedOut) {
        reply.outcome = HttpReply::Outcome::TimedOut;
        reply.error = "no data received in time";
        return reply;
    }
    switch (code) {
        case CURLE_OK:
            // A 404 gives HttpError and a 302 gives Done, since redirects are not followed. A
            // transfer that ends well without any status gives Failed, with error left empty.
            reply.outcome = status >= 400 ? HttpReply::Outcome::HttpError
                            : status > 0  ? HttpReply::Outcome::Done
                                          : HttpReply::Outcome::Failed;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            reply.outcome = HttpReply::Outcome::HostUnreachable;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            reply.outcome = HttpReply::Outcome::TimedOut;
            break;
        default:
            reply.outcome = HttpReply::Outcome::Failed;
            break;
    }
    if (code != CURLE_OK) {
        reply.error = t.tooLarge ? "reply too large" : (t.errorText[0] ? t.errorText : curl_easy_strerror(code));
    }
    return reply;
}

// The one helper thread: a libcurl multi handle that runs every transfer of
// the process and posts each end to its asker's loop.
class HttpEngine {
public:
    static HttpEngine& Instance() {
        static HttpEngine engine;
        return engine;
    }

    void Add(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            incoming_.push_back(std::move(transfer));
        }
        Wake();
    }

    void Wake() {
        if (multi_) curl_multi_wakeup(multi_);
    }

private:
    HttpEngine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        // Started last, in the constructor body: by then multi_ is set and the members declared
        // after thread_, such as active_, exist for Run to use.
        thread_ = std::thread([this] { Run(); });
    }

    ~HttpEngine() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        Wake();
        if (thread_.joinable()) thread_.join();
        // With the thread joined, active_ may be touched here. Handles leave the multi before
        // their transfers are dropped, and the multi is freed last; askers of these transfers get
        // no callback.
        for (auto& t : active_) curl_multi_remove_handle(multi_, t->easy);
        active_.clear();
        incoming_.clear();
        curl_multi_cleanup(multi_);
    }

    void Run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> added;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (stop_) return;
                added.swap(incoming_);
            }
            for (auto& t : added) {
                if (t->cancelled.load()) continue;
                t->lastDataMs = MonotonicMs();
                if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
                    Deliver(t, ReplyOf(*t, CURLE_FAILED_INIT));
                    continue;
                }
                active_.push_back(std::move(t));
            }
            DropCancelled();
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            // The message is valid only until its handle is removed from the multi, which End
            // does; both values are therefore passed by value and msg is not used afterwards.
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                End(msg->easy_handle, msg->data.result);
            }
            // Runs after the finished transfers were taken out, so one that has just completed is
            // not reported as timed out.
            CheckReceiveTimeouts();
            // While transfers run, the wait is at most 50 ms, which keeps the receive time-out
            // check timely. A wake-up ends the wait early, and one sent before the poll begins
            // makes it return at once, so an Add or Cancel in between is not missed.
            curl_multi_poll(multi_, nullptr, 0, active_.empty() ? 1000 : 50, nullptr);
        }
    }

    void DropCancelled() {
        for (auto it = active_.begin(); it != active_.end();) {
            if ((*it)->cancelled.load()) {
                curl_multi_remove_handle(multi_, (*it)->easy);
                it = active_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void CheckReceiveTimeouts() {
        uint64_t now = MonotonicMs();
        std::vector<CURL*> expired;
        for (auto& t : active_) {
            if (t->receiveMs == 0) continue;
            if (t->connectedMs == 0) {
                curl_off_t connectTime = 0;
                if (curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0)
                    t->connectedMs = now;
                else
                    continue;  // the connect time-out watches this phase
            }
            // The later of the two counts, so a slow connect uses up none of the allowance. With
            // receiveMs 5000, connected at 10000 and last data at 12000, the transfer is still
            // good at 17000 and expires from 17001 on.
            uint64_t since = std::max(t->connectedMs, t->lastDataMs);
            if (now - since > t->receiveMs) {
                t->receiveTimedOut = true;
                expired.push_back(t->easy);
            }
        }
        // End erases from active_, which would break the loop above, so the handles are collected
        // first.
        for (CURL* easy : expired) End(easy, CURLE_OPERATION_TIMEDOUT);
    }

    void End(CURL* easy, CURLcode code) {
        auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t->easy == easy; });
        if (it == active_.end()) return;
        std::shared_ptr<Transfer> t = std::move(*it);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        Deliver(t, ReplyOf(*t, code));
    }

    // Takes a reply already built, because the curl handle is freed first. The lock is held across
    // Post, so Cancel waits for a post in progress and none can start after it.
    static void Deliver(const std::shared_ptr<Transfer>& t, HttpReply reply) {
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
        std::lock_guard<std::mutex> guard(t->loopLock);
        if (!t->loop || t->cancelled.load()) return;
        auto shared = std::make_shared<HttpReply>(std::move(reply));
        t->loop->Post([t, shared] {
            // Cancel may have run between the post and this turn. Both run on the asking loop, so
            // owner cannot change between this check and the call.
            if (t->cancelled.load() || !t->owner) return;
            t->owner->Finish(t, std::move(*shared));
        });
    }

    std::mutex lock_;
    std::vector<std::shared_ptr<Transfer>> incoming_;
    bool stop_ = false;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::vector<std::shared_ptr<Transfer>> active_;  // helper thread only
};

}  // namespace

HttpClient::HttpClient(EventLoop& loop) : loop_(loop) {}

HttpClient::~HttpClient() { Cancel(); }

void HttpClient::SetCredentials(std::string userName, std::string password) {
    userName_ = std::move(userName);
    password_ = std::move(password);
}

// False means nothing was started and done will not run: a request is still under way, the URL is
// empty or no handle could be made.
bool HttpClient::Get(const std::string& url, Callback done) {
    if (transfer_ || url.empty()) return false;
    auto t = std::make_shared<Transfer>();
    t->url = url;
    t->userAgent = userAgent_;
    t->userName = userName_;
    t->password = password_;
    t->connectMs = static_cast<long>(connectTimeout_.count());
    t->receiveMs = receiveTimeout_.count() > 0 ? static_cast<uint64_t>(receiveTimeout_.count()) : 0;
    t->maxBody = maxBody_;
    t->noProxy = NoProxyList();
    t->loop = &loop_;
    t->owner = this;
    t->done = std::move(done);

    HttpEngine::Instance();  // libcurl is set up before the first handle
    t->easy = curl_easy_init();
    if (!t->easy) return false;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Requests are minutes apart: every one gets a connection of its own,
    // which also keeps the receive time-out's start (the connect) exact.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOPROXY, t->noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    if (!t->userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, t->userAgent.c_str());
    // Without this option libcurl's own default connect time-out applies, so 0 does not mean
    // waiting forever.
    if (t->connectMs > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, t->connectMs);
    if (!t->userName.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, t->userName.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, t->password.c_str());
    }
    transfer_ = t;
    HttpEngine::Instance().Add(std::move(t));
    return true;
}

void HttpClient::Cancel() {
    std::shared_ptr<Transfer> t = std::move(transfer_);
    transfer_.reset();
    if (!t) return;
    {
        std::lock_guard<std::mutex> guard(t->loopLock);
        t->loop = nullptr;
    }
    t->cancelled.store(true);
    t->owner = nullptr;
    // Destroys the callback here on the asking loop, rather than wherever the last reference to
    // the transfer is dropped.
    t->done = nullptr;
    HttpEngine::Instance().Wake();
}

// transfer_ is cleared before the callback runs, so the callback may start the next Get. The
// callback is moved to a local and no member is touched after it, so it may also destroy this
// client.
void HttpClient::Finish(const std::shared_ptr<Transfer>& transfer, HttpReply reply) {
    if (transfer_ != transfer) return;
    transfer_.reset();
    Callback done = std::move(transfer->done);
    transfer->owner = nullptr;
    if (done) done(reply);
}

}  // namespace tellar
