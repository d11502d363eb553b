// The connection class between the base HTTP connection and the web
// server's own: a synchronous send that writes straight to the socket
// (through TLS when it is on), bypassing the event-driven sending, and a
// queued send counted the same way, for script hosts that write their output
// as it comes; and the per-request byte counters the request engine and the
// log line share.
#pragma once

#include <cstdint>
#include <string>

#include "engine/web/http/HttpMTConnection.h"

namespace tellar {

class TWebConnection : public THttpMTConnection {
public:
    TWebConnection(TCustomWSocketMTServer& owner, EventLoop& loop);

    // Bytes sent for the current answer (SendSync adds to it).
    uint64_t SentBytes = 0;
    // Body bytes of the current request received so far.
    uint64_t ReceivedBodyBytes = 0;
    // How long one synchronous send may wait for the peer.
    std::chrono::milliseconds SendSyncTimeout{60000};

    bool SendSync(const std::string& text) { return SendSync(text.data(), static_cast<uint32_t>(text.size())); }
    // Writes the bytes now, on this thread. False when the connection is
    // closing or the send failed; after a failed send the connection's data
    // handlers stay detached (it is about to end).
    bool SendSync(const void* data, uint32_t length);
    // Queues the bytes on the connection (its loop thread only) and counts
    // them; they leave as the peer takes them, and the socket's sent event
    // comes when all have. False when the connection is closing.
    bool QueueSend(const void* data, uint32_t length);
    // ---- what the script hosts ask of the connection a script runs on
    // The value of a server variable of the current request ("" for a name
    // it does not know; "" for every name here).
    virtual std::string ServerVariable(const std::string& name) {
        (void)name;
        return "";
    }
    // The status line and base lines an extension module's answer gets for
    // a status code; header stays as it is here.
    virtual void ExtensionHeader(int status, std::string& header) {
        (void)status;
        (void)header;
    }
    // The physical path a URL path of the request's site maps to; false
    // when it maps to none (always here).
    virtual bool MapUrlToPath(const std::string& url, std::string& path) {
        (void)url;
        (void)path;
        return false;
    }

    // Do nothing: the text and the buffer are left as they are; no byte is
    // ever reported.
    void ReceiveSync(std::string& text) { (void)text; }
    uint32_t ReceiveSync(void* buffer, uint32_t size) {
        (void)buffer;
        (void)size;
        return 0;
    }
};

}  // namespace tellar
