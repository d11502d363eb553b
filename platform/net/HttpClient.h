// Outgoing HTTP GET requests that never block the asking loop. The transfer
// runs with libcurl on one shared helper thread; its end is posted back to the
// loop that asked and handed to the request's callback there. One client has
// at most one request in flight (its busy state). Dropping the client, or
// Cancel, guarantees that the callback never runs afterwards, so an owner that
// goes away mid-request is safe.
//
// Proxies come from the usual environment variables (http_proxy, no_proxy);
// loopback hosts are always reached directly. Only http and https are
// spoken, redirects are not followed, and a reply body is limited in size.
// The user name and password travel through libcurl's authentication
// options, never inside the address.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLoop.h"

namespace tellar {

struct HttpReply {
    enum class Outcome {
        Done,             // a reply with a status below 400 arrived in full
        HttpError,        // a reply with a status of 400 or more (body kept)
        HostUnreachable,  // the name did not resolve or the connection was refused
        TimedOut,         // connect or receive time-out
        Failed,           // any other failure (bad address, reply too large, ...)
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;      // HTTP status; 0 when none arrived
    std::string headers;  // the raw response headers as received
    std::string body;
    std::string error;    // libcurl's description of a failure
};

class HttpClient {
public:
    using Callback = std::function<void(const HttpReply& reply)>;

    static constexpr size_t kDefaultMaxBody = 1024 * 1024;

    // Use the client on loop's thread only, and drop it before the loop.
    explicit HttpClient(EventLoop& loop);
    ~HttpClient();  // Cancel
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetUserAgent(std::string agent) { userAgent_ = std::move(agent); }
    const std::string& UserAgent() const { return userAgent_; }
    // Time allowed to resolve the host and connect (0: libcurl's default).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // Longest silence once connected before the request counts as timed out
    // (0: none).
    void SetReceiveTimeout(std::chrono::milliseconds timeout) { receiveTimeout_ = timeout; }
    std::chrono::milliseconds ConnectTimeout() const { return connectTimeout_; }
    std::chrono::milliseconds ReceiveTimeout() const { return receiveTimeout_; }
    // Sent as Basic authentication with the next requests; an empty user name
    // sends none.
    void SetCredentials(std::string userName, std::string password);
    void SetMaxBody(size_t bytes) { maxBody_ = bytes; }

    // Starts a GET of the address. False (and nothing starts) while busy or
    // for an empty address. The callback runs once on the loop's thread; the
    // client is no longer busy when it runs, so it may start the next request.
    bool Get(const std::string& url, Callback done);
    bool IsBusy() const { return transfer_ != nullptr; }
    // Abandons the request in flight; its callback will not run.
    void Cancel();

    struct Transfer;
    // Called on the loop by the helper's posted end of a transfer.
    void Finish(const std::shared_ptr<Transfer>& transfer, HttpReply reply);

private:

    EventLoop& loop_;
    std::string userAgent_;
    std::chrono::milliseconds connectTimeout_{0};
    std::chrono::milliseconds receiveTimeout_{0};
    std::string userName_;
    std::string password_;
    size_t maxBody_ = kDefaultMaxBody;
    std::shared_ptr<Transfer> transfer_;
};

}  // namespace tellar
