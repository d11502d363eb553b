// One configured FTP server as the rest of the engine sees it: its name, its
// account store, its settings (file "PelliforServer.ini" for "Default", else
// "FTP - " + name + " - PLS.ini"), the log options, the screen log and the
// online-users rows, and, while it runs, its server thread.
//
// Threads: the service thread creates, starts, stops, saves and deletes it
// and reads and writes the public fields; the server's own thread reads the
// log options, writes the screen log and the online-users rows. Each log
// option, the log fields, the screen log and the rows have their own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ftp/server/ActionsData.h"
#include "engine/ftp/server/FtpServerSettings.h"
#include "platform/EventLoop.h"

namespace tellar {

class ftpPermissions;
class ftpServerThread;
class serverHost;

class ftpServer {
public:
    // No file is read here; the account store is created for the name. The
    // host (cache, LAN address, first-run flag, reports) outlives the server;
    // without one the server runs without cache and its reports are dropped.
    ftpServer(std::string name, serverHost* host);
    // Saves the settings. Stops a thread that still runs (the owner normally
    // stops it first with StopAndSave).
    ~ftpServer();
    ftpServer(const ftpServer&) = delete;
    ftpServer& operator=(const ftpServer&) = delete;

    // ---- life cycle (service thread) ------------------------------------------
    // Accounts, settings, first-run defaults; then starts when the server ran
    // at the last stop or the engine runs for the first time.
    void LoadAndStart();
    // Keeps whether it runs as the start flag, stops (failures dropped) and
    // saves and unloads the accounts. The settings file is not written here.
    void StopAndSave();
    // Starts the thread unless it runs; a listener that cannot start leaves
    // the server stopped.
    void Start();
    // Stops the thread (nothing when stopped): in log mode 1 the screen log
    // gets "! FTP server stopped (dd-mm-yyyy hh:mm:ss)".
    void Stop();
    void Restart();
    bool IsRunning() const;

    void LoadSettings();
    void SaveSettings();
    // On the engine's first run: the account "anonymous" with get, list,
    // change-folder and inherit rights on <home>/PLRoot/ as its home.
    void ApplyFirstRunDefaults();
    // Writes the account store (after an administration command).
    void SaveAccounts();

    // ---- requests to the running thread (one attempt each) --------------------
    void KickUser(const std::string& peerAddress, const std::string& peerPort);
    // Closes every session logged in as the account (its stored name).
    void KickAccount(const std::string& account);
    void DisconnectAll();

    // ---- reports of the thread, stored by the container's window --------------
    void SetTrafficCounters(uint64_t received, uint64_t sent);
    int32_t GetClientCount() const { return Parameters.ClientCount; }

    // ---- log options (read live by the server thread) --------------------------
    int GetLogMode() const;
    void SetLogMode(int mode);
    std::string GetLogFilePath() const;
    void SetLogFilePath(const std::string& path);
    std::string GetLogFilePathELFF() const;
    void SetLogFilePathELFF(const std::string& path);
    int GetLogFileRotationDay() const;
    void SetLogFileRotationDay(int days);
    int GetLogFileRotationHour() const;
    void SetLogFileRotationHour(int hours);
    std::string GetLogCounter() const;
    void SetLogCounter(const std::string& counter);
    bool GetFileLoggingEnabled() const;
    // Also closes the running thread's log file and, when on, opens it again.
    void SetFileLoggingEnabled(bool enabled);
    bool GetScreenLoggingEnabled() const { return ScreenLoggingEnabled.load(); }
    void SetScreenLoggingEnabled(bool enabled);
    // The 22 flags as comma text of "true" and "false".
    std::string GetLogFields() const;
    // Items "true" (any case) set a flag; at most 22 items are used; flags
    // past the last item keep their values.
    void SetLogFields(const std::string& commaText);
    void LockLogFields();
    void UnlockLogFields();
    // Flag n while the caller holds the log-field lock.
    bool LogFieldHeld(int n) const;

    // ---- screen log and online users -------------------------------------------
    void AddScreenLogLine(const std::string& text);
    std::string GetScreenLogSince(int64_t stamp) const;
    void ClearScreenLog();
    // Comma text of the rows (each row one item).
    std::string GetOnlineUsers() const;
    void ClearOnlineUsers();
    void UpdateOnlineUser(std::unique_ptr<actionsData> record);

    serverHost* Host() const { return host_; }

    // ---- public fields (service thread) ----------------------------------------
    const std::string Name;
    // The running server's message thread (target of the container's tick and
    // of kicks); null while stopped.
    std::unique_ptr<MessageThread> Thread;
    // The server logic that runs on Thread; null while stopped.
    std::unique_ptr<ftpServerThread> Runtime;
    std::unique_ptr<ftpPermissions> Accounts;
    ftpServerParameters Parameters;
    bool SSLEnabled = false;
    EncryptionSettings Encryption;
    uint64_t BytesReceived = 0;
    uint64_t BytesSent = 0;
    std::atomic<bool> ScreenLoggingEnabled{false};

private:
    FtpServerSettingsRecord CurrentSettings() const;

    serverHost* const host_;
    void ApplySettings(const FtpServerSettingsRecord& record);

    mutable std::mutex logModeLock_;
    int logMode_ = 0;
    mutable std::mutex logPathLock_;
    std::string logFilePath_;
    std::string logFilePathELFF_;
    mutable std::mutex rotationDayLock_;
    int logFileRotationDay_ = 0;
    mutable std::mutex rotationHourLock_;
    int logFileRotationHour_ = 0;
    mutable std::mutex logCounterLock_;
    std::string logCounter_;
    mutable std::mutex fileLoggingLock_;
    bool fileLoggingEnabled_ = false;
    std::mutex screenLoggingLock_;
    mutable std::mutex logFieldLock_;
    std::array<bool, kLogFieldCount> logField_{};

    ScreenLogBuffer screenLog_;
    OnlineUsersTable onlineUsers_;
    storedTlsFiles storedTls_;  // the certificate keys as read or last written
};

}  // namespace tellar
