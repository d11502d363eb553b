// One listener of the administration server, plain or TLS, with the
// connections it accepted: a small HTTP/1.x reader and writer for the
// administration protocol, all on the service loop.
//
//   GET, HEAD             403 Forbidden (HEAD without a body)
//   other methods         501 Not Implemented
//   POST without Content-Length 411, with a bad or negative one 400, with
//   one above 1 MiB 413 (the body is not read; the connection closes)
//   POST                  the body (however it arrives) goes to
//                         AdminServer::HandleRequest; its answer goes out as
//                         "200 OK" with "application/xml", after its pause
// Keep-alive follows the request (HTTP/1.1 unless "Connection: close",
// HTTP/1.0 only with "Connection: keep-alive"); bytes after a body stay for
// the next request. A connection idle for 60 s is closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/net/AsyncSocket.h"

namespace tellar {

class AdminServer;
class TlsContext;

class AdminListener {
public:
    static constexpr int64_t kMaxBody = 1048576;
    static constexpr size_t kMaxHead = 65536;

    // tls null: plain HTTP.
    AdminListener(EventLoop& loop, AdminServer& server, std::shared_ptr<TlsContext> tls);
    // Stops listening and closes every connection (no events).
    ~AdminListener();
    AdminListener(const AdminListener&) = delete;
    AdminListener& operator=(const AdminListener&) = delete;

    // Binds and listens; false with LastError.
    bool Listen(const std::string& address, uint16_t port);
    uint16_t Port() const { return socket_.LocalPort(); }
    int LastError() const { return socket_.LastError(); }
    size_t ConnectionCount() const { return connections_.size(); }

private:
    class Connection;
    void Accept();
    void Drop(uint64_t id);

    EventLoop& loop_;
    AdminServer& server_;
    std::shared_ptr<TlsContext> tls_;
    AsyncSocket socket_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tellar
