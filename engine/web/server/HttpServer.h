// One configured HTTP server as the container and the administration server
// see it: its settings (bind address, ports, connections, run flags, TLS
// files), its web configuration, its plain and TLS listener threads, and the
// numbers the listeners report (connection counts, traffic totals, one status
// row per live connection).
//
// Everything runs on the service loop's thread except UpdateClientStatus,
// which the listener threads call during their tick.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/shared/ActionsData.h"
#include "engine/shared/StoredTlsFiles.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/StringList.h"

namespace tellar {

class serverCache;
class serverHost;
class httpServerThread;

class httpServer {
public:
    // The host gives the shared cache and takes the listeners' reports; it
    // may be null (tests), then nothing is reported.
    httpServer(std::string name, serverHost* host);
    // Frees the configuration; neither stops the listeners nor saves (the
    // container stops and saves first).
    ~httpServer();
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    // Section "ServerData" and "EncryptionSettings" of the server's settings file.
    void LoadSettings();
    void SaveSettings();

    // Forgets both listeners, zeroes the counts, reads the settings, loads the
    // web configuration, and starts each listener whose run flag is set.
    void LoadAndStart();
    // Keeps which listeners are wanted as the run flags, stops both, saves
    // and unloads the web configuration, then saves the settings.
    void StopAndSave();

    void StartHttp();
    void StopHttp();
    void RestartHttp();
    void StartHttps();
    void StopHttps();
    void RestartHttps();
    bool IsHttpRunning() const;
    bool IsHttpsRunning() const;
    // Whether the listener is wanted: started and not stopped since, whether
    // it listens or could not (its port taken, no usable certificate yet).
    // A wanted listener is started again at the next start.
    bool IsHttpWanted() const { return HttpThread != nullptr; }
    bool IsHttpsWanted() const { return HttpsThread != nullptr; }

    // Closes the connection of that peer address and port, on whichever
    // listener holds it.
    void KickClient(const std::string& peerAddress, const std::string& peerPort);
    // Closes every connection of both listeners.
    void DisconnectAll();

    int32_t GetHttpClientCount() const { return ClientCount; }
    void SetHttpTraffic(uint64_t received, uint64_t sent);
    void SetHttpsTraffic(uint64_t received, uint64_t sent);
    uint64_t HttpBytesReceived() const { return httpReceived_; }
    uint64_t HttpBytesSent() const { return httpSent_; }
    uint64_t HttpsBytesReceived() const { return httpsReceived_; }
    uint64_t HttpsBytesSent() const { return httpsSent_; }

    // A connection's row (listener threads, during their tick): replaces the
    // row of the same peer address and port, or is appended.
    void UpdateClientStatus(std::unique_ptr<actionsData> record);
    void ClearClientStatus();
    // The rows as one comma text (each row one quoted item); always true.
    bool GetClientStatus(std::string& text) const;
    StringList ClientStatusRows() const;

    httpServerPermissions& Permissions() { return *permissions_; }
    serverCache& Cache() { return cache_; }
    serverHost* Host() const { return host_; }

    // Adds a line to the screen log of the domain "Default" when that domain
    // logs in native form.
    void AddDefaultScreenLogLine(const std::string& line);
    // Writes a server line to the log of the domain "Default" when that
    // domain logs in native form (any thread).
    void WriteDefaultLogLine(const std::string& line);

    const std::string Name;
    // Written by the service thread only (container window, stop, start).
    int32_t ClientCount = 0;        // plain listener, from WM_HTTP_CLIENT_COUNT
    int32_t SecureClientCount = 0;  // TLS listener, from WM_HTTPS_CLIENT_COUNT

    // Settings. The ports are kept as read; a listener refuses to start on a
    // port outside 1 to 65535.
    std::string UserSetHTTPServerIP = "0.0.0.0";
    int32_t WebServerPort = 80;
    int32_t SecureWebServerPort = 443;
    int32_t WebServerConnections65 = 64;
    bool RunWebServerNextTime = true;
    bool RunSecureWebServerNextTime = true;
    std::string CertFile;
    std::string PrivateKey;
    std::string PassPhrase;  // in clear in memory, scrambled on file
    std::string CAFile;
    std::string CAPath;
    std::string AcceptedHosts = "localhost";

    // The listener threads, targets of the tick, kick and disconnect
    // messages; null while stopped.
    std::unique_ptr<httpServerThread> HttpThread;
    std::unique_ptr<httpServerThread> HttpsThread;

private:
    void StopListener(std::unique_ptr<httpServerThread>& listener, const char* what);

    serverHost* const host_;
    serverCache& cache_;
    std::unique_ptr<httpServerPermissions> permissions_;
    OnlineUsersTable clientStatus_;
    uint64_t httpReceived_ = 0, httpSent_ = 0, httpsReceived_ = 0, httpsSent_ = 0;
    storedTlsFiles storedTls_;  // the certificate keys as read or last written
};

}  // namespace tellar
