/*
 * Sends answer bytes either blocking or queued, and adds them to SentBytes. Both ways refuse once
 * the socket is disconnected, the connection drains or its loop stops accepting.
 */
#include "engine/web/http/WebConnection.h"

namespace tellar {

TWebConnection::TWebConnection(TCustomWSocketMTServer& owner, EventLoop& loop) : THttpMTConnection(owner, loop) {}

bool TWebConnection::SendSync(const void* data, uint32_t length) {
    AsyncSocket& socket = Socket();
    // The handlers are moved out so neither can run while SendBlocking holds the thread. Each
    // return before the send must put them back.
    auto savedAvailable = std::move(socket.OnDataAvailable);
    auto savedSent = std::move(socket.OnDataSent);
    socket.OnDataAvailable = nullptr;
    socket.OnDataSent = nullptr;
    auto restore = [&] {
        socket.OnDataAvailable = std::move(savedAvailable);
        socket.OnDataSent = std::move(savedSent);
    };
    if (!socket.Connected() || Draining() || !Loop().Accepting()) {
        restore();
        return false;
    }
    if (length == 0) {
        restore();
        return true;
    }
    const long sent = socket.SendBlocking(data, length, SendSyncTimeout);
    if (sent <= 0 || !Loop().Accepting()) return false;
    SentBytes += static_cast<uint64_t>(sent);
    if (!socket.Connected()) return false;
    restore();
    return true;
}

bool TWebConnection::QueueSend(const void* data, uint32_t length) {
    AsyncSocket& socket = Socket();
    if (!socket.Connected() || Draining() || !Loop().Accepting()) return false;
    if (length == 0) return true;
    if (!socket.Send(data, length)) return false;
    // Counted in full when queued, not when the peer has taken the bytes.
    SentBytes += length;
    return true;
}

}  // namespace tellar
