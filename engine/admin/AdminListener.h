// One listener of the administration server, plain or TLS, built on the
// web side's single-threaded HTTP server component; everything runs on the
// service loop.
//
//   GET, HEAD             403 Forbidden (HEAD without a body)
//   POST without Content-Length 411; above 1 MiB 413 (the body is not read,
//   the connection closes); a bad or negative length 400 and
//   Transfer-Encoding 501 (both from the component)
//   POST                  the body (however it arrives) goes to
//                         AdminServer::HandleRequest; its answer goes out as
//                         "200 OK" with "application/xml" after its pause,
//                         or the connection is aborted without an answer
// Keep-alive follows the request; bytes after a body stay for the next
// request. A body that does not arrive (from the head on) or stops arriving
// for 60 s ends its connection. A connection counts in the server's
// AdminConnectionCaps until one of its requests logs in; one beyond the caps
// is closed as soon as it is accepted.
//
// Retiring (a restart on another address or port): the listener stops
// listening, its connections finish what they are doing, and OnEmpty runs
// (on a later turn) once the last one has closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/admin/AdminServer.h"
#include "engine/web/http/HttpServerComponent.h"

namespace tellar {

class TlsContext;

class AdminListener {
public:
    static constexpr int64_t kMaxBody = 1048576;
    // A connection's Tag while it counts in the server's connection caps.
    static constexpr uintptr_t kCounted = 1;

    // tls null: plain HTTP.
    AdminListener(EventLoop& loop, AdminServer& server, std::shared_ptr<TlsContext> tls);
    // Stops listening and aborts every connection (no events).
    ~AdminListener();
    AdminListener(const AdminListener&) = delete;
    AdminListener& operator=(const AdminListener&) = delete;

    // Binds and listens; false (with the reason in error) when it cannot.
    bool Listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t Port() const;
    size_t ConnectionCount() const;
    // Stops listening; open connections go on.
    void Retire(std::function<void()> onEmpty);

private:
    struct Request;
    void PostDocument(THttpMTConnection& client, THttpGetFlag& flags);
    void PostedData(THttpMTConnection& client, int error);
    void Answer(THttpMTConnection& client, Request& request);
    // Sends the answer the server gave (after its pause).
    void Deliver(THttpMTConnection& client, AdminServer::Answer answer);
    void ArmBodyTimer(THttpMTConnection& client, Request& request);
    // A new connection counts in the server's caps, or is closed at once.
    void Connected(THttpMTConnection& client);
    // The connection no longer counts (it logged in, or it closed).
    void Uncount(THttpMTConnection& client);
    void RequestDone(THttpMTConnection& client);
    void Disconnected(THttpMTConnection& client);

    EventLoop& loop_;
    AdminServer& server_;
    std::unique_ptr<THttpServer> component_;
    std::map<THttpMTConnection*, std::unique_ptr<Request>> requests_;
    std::function<void()> onEmpty_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tellar
