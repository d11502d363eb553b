#include "engine/web/server/HttpServerThread.h"

#include "common/Messages.h"
#include "engine/shared/ServerHost.h"
#include "engine/web/server/HttpServer.h"

namespace tellar {

namespace {

}  // namespace

void httpServerThread::Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload) {
    if (serverHost* host = owner_.Host()) host->Report(msg, wParam, reinterpret_cast<intptr_t>(&owner_), std::move(payload));
}

httpServerThread::httpServerThread(bool tls, httpServer& owner)
    : tls_(tls), owner_(owner), serverName_(owner.Name) {
    thread_ = std::make_unique<MessageThread>([this](Message& message) { HandleThreadMessage(message); });
    thread_->Start(tls_ ? "HTTPS listener" : "HTTP listener");
}

httpServerThread::httpServerThread(bool tls, httpServer& owner, MessageTarget::Handler handler)
    : tls_(tls), owner_(owner), serverName_(owner.Name) {
    thread_ = std::make_unique<MessageThread>(std::move(handler));
    thread_->Start("HTTP test listener");
}

httpServerThread::~httpServerThread() { Stop(); }

bool httpServerThread::IsRunning() const { return thread_ && thread_->IsRunning(); }

bool httpServerThread::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    return thread_ && thread_->PostMessage(msg, wParam, lParam, std::move(payload));
}

void httpServerThread::Stop() {
    if (thread_) thread_->Stop();
}

void httpServerThread::AddDownloadBytes(uint64_t count) {
    std::lock_guard<std::mutex> hold(counterLock_);
    bytesSent_ += count;
}

void httpServerThread::AddUploadBytes(uint64_t count) {
    std::lock_guard<std::mutex> hold(counterLock_);
    bytesReceived_ += count;
}

void httpServerThread::ReportClientCount() {
    Report(tls_ ? WM_HTTPS_CLIENT_COUNT : WM_HTTP_CLIENT_COUNT, 0, nullptr);
}

void httpServerThread::ReportTraffic() {
    std::shared_ptr<ServerTrafficRecord> record;
    {
        std::lock_guard<std::mutex> hold(counterLock_);
        record = std::make_shared<ServerTrafficRecord>(ServerTrafficRecord::Of(bytesReceived_, bytesSent_));
    }
    Report(tls_ ? WM_HTTPS_TRAFFIC : WM_HTTP_TRAFFIC, 0, record);
}

void httpServerThread::OnTick(uintptr_t /*flag*/) {
    ReportClientCount();
    ReportTraffic();
}

void httpServerThread::HandleThreadMessage(Message& message) {
    switch (message.msg) {
        case WM_HTTP_TICK:
            OnTick(message.wParam);
            break;
        case WM_HTTP_DISCONNECT_ALL:
        case WM_HTTP_KICK_USER:
            ReportClientCount();
            break;
        default:
            break;
    }
}

}  // namespace tellar
