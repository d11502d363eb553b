// The administration server as the service and the server container use it:
// its settings section "AdminServer", the plain listener with its start rule
// (pending address and port, fall-back to the previous ones, the error box),
// restarting after a command, and the address status text. Until the
// administration protocol is served, the listener answers every request
// with 403 Forbidden.
#pragma once

#include <memory>
#include <string>

namespace tellar {

class EventLoop;

class AdminServer {
public:
    // Reads the settings; starts nothing.
    explicit AdminServer(EventLoop& loop);
    // Stops the listener and writes the settings section.
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    void LoadSettings();
    void SaveSettings();

    // Starts the plain listener; on failure shows "Unable to start Remote
    // Admin Server on port " + port + "." and answers false.
    bool StartHttpListener();
    // The TLS listener comes with the administration protocol: nothing is
    // started, the pending secure port is cleared and the answer is false.
    bool StartHttpsListener();
    void StopHttpListener();
    // Stop, start again (applying pending values), clear the pending
    // address, save the settings.
    void RestartListeners();

    bool IsListening() const;
    // The port the plain listener is bound to (the real one when "0" was
    // configured); 0 while not listening.
    unsigned short BoundPort() const;

    // The listeners' settings, as texts.
    std::string ListenAddress = "0.0.0.0";
    std::string ListenPort = "30000";
    std::string SecurePort = "30001";
    // Values to apply at the next restart; empty when none.
    std::string PendingIP;
    std::string PendingPort;
    std::string PendingSecurePort;
    // The engine's address report, written by the WAN-address discovery.
    std::string IPStatusString;

private:
    class Listener;

    EventLoop& loop_;
    std::unique_ptr<Listener> listener_;
    // Kept as read, written back unchanged.
    std::string certFile_, privateKey_, passPhrase_, acceptedHosts_ = "localhost";
};

// The process's one administration server (set by the service start); null
// when there is none.
AdminServer* GetAdminServer();
void SetAdminServer(AdminServer* server);

}  // namespace tellar
