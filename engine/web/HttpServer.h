// One configured HTTP server as the server container and its housekeeping
// tick see it: name, the plain and the TLS listener thread, their client
// counts and traffic totals, the client-status rows, the web configuration,
// start, stop and saving. The listeners here are bare message threads; the
// request serving comes with the web server runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/web/HttpServerPermissions.h"
#include "platform/EventLoop.h"
#include "platform/StringList.h"

namespace tellar {

class serverCache;

class httpServer {
public:
    httpServer(serverCache& cache, std::string name);
    // Frees the configuration; neither stops the listeners nor saves (the
    // container stops and saves first).
    ~httpServer();
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    bool IsHttpRunning() const;
    bool IsHttpsRunning() const;

    // Forgets both listeners, zeroes the counts, reads the settings, loads the
    // web configuration, and starts each listener whose run flag is set.
    void LoadAndStart();
    // Keeps which listeners run as the run flags, stops both, saves and
    // unloads the web configuration, then saves the settings.
    void StopAndSave();
    void StopHttp();
    void StopHttps();
    void LoadSettings();
    void SaveSettings();

    void SetHttpTraffic(uint64_t received, uint64_t sent);
    void SetHttpsTraffic(uint64_t received, uint64_t sent);
    uint64_t HttpBytesReceived() const { return httpReceived_; }
    uint64_t HttpBytesSent() const { return httpSent_; }
    uint64_t HttpsBytesReceived() const { return httpsReceived_; }
    uint64_t HttpsBytesSent() const { return httpsSent_; }

    void ClearClientStatus();
    void AddClientStatus(const std::string& row);
    StringList GetClientStatus() const;

    httpServerPermissions& Permissions() { return *permissions_; }

    // Service thread only.
    const std::string Name;
    int32_t ClientCount = 0;        // plain listener, from WM_HTTP_CLIENT_COUNT
    int32_t SecureClientCount = 0;  // TLS listener, from WM_HTTPS_CLIENT_COUNT
    bool RunWebServerNextTime = true;
    bool RunSecureWebServerNextTime = true;
    // The listener threads, targets of WM_HTTP_TICK; null while stopped.
    std::unique_ptr<MessageThread> HttpThread;
    std::unique_ptr<MessageThread> HttpsThread;

private:
    std::unique_ptr<MessageThread> NewListener(bool secure);

    serverCache& cache_;
    std::unique_ptr<httpServerPermissions> permissions_;
    mutable std::mutex clientStatusLock_;
    StringList clientStatus_;
    uint64_t httpReceived_ = 0, httpSent_ = 0, httpsReceived_ = 0, httpsSent_ = 0;
};

}  // namespace tellar
