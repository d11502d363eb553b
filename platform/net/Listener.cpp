/*
 * Turns a listening socket's readiness into a stream of accepted handles for the owner. Each
 * readiness event drains up to kBurst connections through OnAccept, and the first failed accept
 * ends the turn. HandOver moves one handle into a task on another loop.
 */
#include "platform/net/Listener.h"

#include "platform/net/SocketErrors.h"

namespace tellar {

Listener::Listener(EventLoop& loop) : loop_(loop), socket_(loop), life_(std::make_shared<int>(0)) {
    socket_.OnSessionAvailable = [this](int) { SessionAvailable(); };
}

Listener::~Listener() {
    life_.reset();
    socket_.OnSessionAvailable = nullptr;
    socket_.Close();
}

bool Listener::Listen(const std::string& address, uint16_t port, int backlog) {
    if (!socket_.Listen(address, port, backlog)) {
        lastError_ = socket_.LastError();
        return false;
    }
    lastError_ = 0;
    return true;
}

void Listener::Close() { socket_.Close(); }

bool Listener::Listening() const { return socket_.State() == SocketState::Listening; }

void Listener::SessionAvailable() {
    // OnAccept may destroy this listener. The weak copy lives on the stack, so it can still be
    // asked after the call, before the loop condition touches a member again. Listening() is
    // rechecked each round because the handler may also have called Close.
    std::weak_ptr<int> life = life_;
    for (int i = 0; i < kBurst && Listening(); ++i) {
        SocketHandle handle = socket_.AcceptHandle();
        if (!handle.Valid()) {
            const int error = socket_.LastError();
            // Would-block only means the queue is empty, so lastError_ keeps its value.
            if (error == SocketError::kWouldBlock) return;
            lastError_ = error;
            if (OnAcceptError) OnAcceptError(error);
            return;
        }
        if (OnAccept) {
            OnAccept(handle);
            if (life.expired()) return;
        }
    }
}

bool HandOver(EventLoop& target, SocketHandle handle, std::function<void(SocketHandle handle)> adopt) {
    // The holder closes the handle when the task is dropped unrun.
    auto holder = std::make_shared<SocketHandle>(std::move(handle));
    return target.Post([holder, adopt = std::move(adopt)] { adopt(std::move(*holder)); });
}

}  // namespace tellar
