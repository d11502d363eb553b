// One listener of an HTTP server, plain or TLS, on its own thread and loop.
// It answers the messages of the container and of its server object (tick,
// kick one client, disconnect all) and reports its connection count and
// traffic totals to the container's window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/EventLoop.h"

namespace tellar {

class httpServer;

class httpServerThread {
public:
    // Starts the thread at once.
    httpServerThread(bool tls, httpServer& owner);
    // A listener that neither listens nor answers: every message goes to the
    // handler on its thread (for tests of the senders).
    httpServerThread(bool tls, httpServer& owner, MessageTarget::Handler handler);
    ~httpServerThread();  // Stop
    httpServerThread(const httpServerThread&) = delete;
    httpServerThread& operator=(const httpServerThread&) = delete;

    bool IsTls() const { return tls_; }
    // True from the start until the thread has ended (also when it ended
    // because it could not start).
    bool IsRunning() const;
    // One attempt: false when the thread has ended.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, std::shared_ptr<void> payload = nullptr);
    // Ends the thread and waits for it.
    void Stop();

    // Traffic of this listener's connections (any thread).
    void AddDownloadBytes(uint64_t count);
    void AddUploadBytes(uint64_t count);

    EventLoop& Loop() { return thread_->Loop(); }

    void ReportClientCount();
    void ReportTraffic();

private:
    void HandleThreadMessage(Message& message);
    void OnTick(uintptr_t flag);
    void Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload);

    const bool tls_;
    httpServer& owner_;
    const std::string serverName_;
    std::mutex counterLock_;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
    std::unique_ptr<MessageThread> thread_;
};

}  // namespace tellar
