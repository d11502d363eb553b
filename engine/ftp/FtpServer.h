// One configured FTP server as the server container sees it: its name, its
// thread (target of the housekeeping tick), the client count and traffic
// totals the thread reports, start, stop and saving. The thread here is a
// bare message thread; sessions, accounts and the protocol come with the FTP
// server runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ftp/FtpServerSettings.h"
#include "platform/EventLoop.h"

namespace tellar {

class ftpServer {
public:
    explicit ftpServer(std::string name);
    // Saves the settings. Stops a thread that is still running (the owner
    // normally stops it first with StopAndSave).
    ~ftpServer();
    ftpServer(const ftpServer&) = delete;
    ftpServer& operator=(const ftpServer&) = delete;

    // Loads accounts and settings, then starts when the server was running
    // at the last stop or when the engine runs for the first time.
    void LoadAndStart();
    // Keeps whether it runs as the start flag, stops, saves and unloads the
    // accounts. The settings file is written by SaveSettings.
    void StopAndSave();
    void Start();
    void Stop();
    void Restart();
    bool IsRunning() const;

    void LoadSettings();
    void SaveSettings();
    // Writes the account store (after an administration command).
    void SaveAccounts();

    void SetTrafficCounters(uint64_t received, uint64_t sent);
    int32_t GetClientCount() const { return Parameters.ClientCount; }

    // Service thread only.
    const std::string Name;
    ftpServerParameters Parameters;
    bool SSLEnabled = false;
    EncryptionSettings Encryption;
    uint64_t BytesReceived = 0;
    uint64_t BytesSent = 0;
    // The running server thread, target of WM_FTP_TICK; null while stopped.
    std::unique_ptr<MessageThread> Thread;

private:
    FtpLogSettings log_;
};

}  // namespace tellar
