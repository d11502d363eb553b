// A listening TCP socket that only accepts: every accepted connection leaves
// it at once as a SocketHandle, for the owner to serve on this loop or to hand
// to another loop (HandOver). It keeps no state of the connections it gave.
//
// Accepting never spins: a burst of waiting connections is taken in one turn,
// and when the system is out of descriptors (EMFILE, ENFILE) or buffers the
// listener reports the error through OnAcceptError and tries again 100 ms
// later (the socket layer's pause), leaving the waiting connections queued in
// the system.
//
// Threading: a listener belongs to the loop it was created with; every member
// is called and every event runs on that loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/AsyncSocket.h"
#include "platform/EventLoop.h"

namespace tellar {

class Listener {
public:
    explicit Listener(EventLoop& loop);
    ~Listener();  // stops listening, raises nothing
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // One accepted connection (valid handle, non-blocking). A handle the
    // handler does not move away is closed when the handler returns.
    std::function<void(SocketHandle& handle)> OnAccept;
    // Accepting failed (Winsock number, e.g. 10024 out of descriptors); the
    // listener pauses and goes on.
    std::function<void(int error)> OnAcceptError;

    // Binds and listens (address as AsyncSocket::Listen: empty is "0.0.0.0",
    // "::" takes both families; port 0 lets the system choose). Listening
    // again first stops. False with LastError on failure (10048, 10049, ...).
    bool Listen(const std::string& address, uint16_t port, int backlog = 511);
    void Close();
    bool Listening() const;

    std::string LocalAddress() const { return socket_.LocalAddress(); }
    uint16_t LocalPort() const { return socket_.LocalPort(); }
    int LastError() const { return lastError_; }
    EventLoop& Loop() { return loop_; }

    // Most connections taken in one readiness turn before others get a go.
    static constexpr int kBurst = 64;

private:
    void SessionAvailable();

    EventLoop& loop_;
    AsyncSocket socket_;
    int lastError_ = 0;
    std::shared_ptr<int> life_;
};

// Hands an accepted connection to another loop: `adopt` runs there with the
// handle. When the target loop has ended (or ends before the task runs) the
// handle is closed and false is answered (or nothing happens later).
bool HandOver(EventLoop& target, SocketHandle handle, std::function<void(SocketHandle handle)> adopt);

}  // namespace tellar
