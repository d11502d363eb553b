/*
 * Runs one configured FTP server: loads its accounts and settings, starts and stops the objects
 * that serve clients, and keeps the log options. LoadAndStart reads both stores and then goes
 * through Restart; Start creates Runtime and Thread together and Stop drops them together.
 * Settings move between the ini file and the live fields as one record, filled by CurrentSettings
 * and spread out by ApplySettings. Log options sit behind small mutexes because the server thread
 * reads them while it runs; kicks travel the other way, as posted messages.
 */
#include "engine/ftp/server/FtpServer.h"

#include <filesystem>

#include "common/Messages.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/shared/ServerHost.h"
#include "platform/DateTime.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

// Accounts is built from the member Name, since the parameter has been moved from by then. This
// relies on Name being declared before Accounts in the class.
ftpServer::ftpServer(std::string name, serverHost* host)
    : Name(std::move(name)), Accounts(std::make_unique<ftpPermissions>(Name)), host_(host) {}

ftpServer::~ftpServer() {
    // StopAndSave sets the start flag in memory only, so this write also carries it to the
    // settings file for the next run.
    SaveSettings();
    try {
        Stop();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

// ---- life cycle ---------------------------------------------------------------------

void ftpServer::LoadAndStart() {
    const bool firstRun = host_ && host_->ServerFirstRun();
    try {
        Accounts->LoadAll(firstRun);
    } catch (const std::exception& e) {
        // A failed load does not end the start-up: the settings are still read, and the server may
        // start with whatever the store holds.
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("accounts not loaded: ") + e.what());
    }
    LoadSettings();
    if (firstRun) ApplyFirstRunDefaults();
    // LoadSettings has to come before this test because it supplies the start flag. Restart also
    // replaces a thread that already runs, where Start would return at once.
    if (Parameters.StartServerOnNextRun || firstRun) Restart();
}

void ftpServer::StopAndSave() {
    // Taken before the stop; afterwards IsRunning answers false and the server would not start on
    // the next run.
    Parameters.StartServerOnNextRun = IsRunning();
    try {
        Stop();
    } catch (...) {
        // A failing stop still saves the accounts.
    }
    try {
        // Comes after the stop because sessions reach the store through plain pointers and would
        // find it emptied under them.
        Accounts->SaveAndClear();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("accounts not saved: ") + e.what());
    }
}

void ftpServer::Start() {
    if (IsRunning()) return;
    Stop();  // a thread that ended on its own is cleared first
    Runtime = std::make_unique<ftpServerThread>(*this, host_ ? &host_->Cache() : nullptr);
    Thread = Runtime->MakeMessageThread();
    // After a failed start both objects are dropped, so a later Stop finds nothing to do and the
    // next Start begins afresh.
    if (!Runtime->Start(*Thread)) {
        Runtime.reset();
        Thread.reset();
    }
}

void ftpServer::Stop() {
    if (!Thread && !Runtime) return;
    // Both are told to stop before either is destroyed, the logic first while its thread has not
    // been stopped yet.
    if (Runtime) Runtime->Stop();
    if (Thread) Thread->Stop();
    Runtime.reset();
    Thread.reset();
    // Runtime is gone by now, so this line goes straight to the screen log and not to the log
    // file.
    if (GetLogMode() == 1)
        AddScreenLogLine("! FTP server stopped (" + FormatDateTime("dd-mm-yyyy hh:nn:ss", NowLocal()) + ")");
    Parameters.ClientCount = 0;
}

void ftpServer::Restart() {
    Stop();
    Start();
}

// A non-null Thread is not enough: the object stays behind when the thread ends on its own, until
// Stop clears it.
bool ftpServer::IsRunning() const { return Thread && Thread->IsRunning(); }

void ftpServer::SaveAccounts() {
    try {
        Accounts->SaveAll();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("accounts not saved: ") + e.what());
    }
}

// ---- settings -------------------------------------------------------------------------

FtpServerSettingsRecord ftpServer::CurrentSettings() const {
    FtpServerSettingsRecord record;
    record.Parameters.ListenAddress = Parameters.ListenAddress;
    record.Parameters = Parameters;
    record.SSLEnabled = SSLEnabled;
    record.Encryption = Encryption;
    // Each getter locks for itself, so the record is consistent per option rather than one
    // snapshot of them all.
    record.Log.LogFilePath = GetLogFilePath();
    record.Log.LogFilePathELFF = GetLogFilePathELFF();
    record.Log.LogMode = GetLogMode();
    record.Log.ScreenLoggingEnabled = GetScreenLoggingEnabled();
    record.Log.FileLoggingEnabled = GetFileLoggingEnabled();
    record.Log.LogFileRotationDay = GetLogFileRotationDay();
    record.Log.LogFileRotationHour = GetLogFileRotationHour();
    record.Log.LogCounter = GetLogCounter();
    {
        std::lock_guard<std::mutex> hold(logFieldLock_);
        record.Log.LogField = logField_;
    }
    return record;
}

void ftpServer::ApplySettings(const FtpServerSettingsRecord& record) {
    // The client count is a live figure that shares its struct with the settings. With 5 clients
    // connected and 0 in the record, it is still 5 afterwards.
    int32_t clientCount = Parameters.ClientCount;
    Parameters = record.Parameters;
    Parameters.ClientCount = clientCount;
    SSLEnabled = record.SSLEnabled;
    Encryption = record.Encryption;
    // Paths and mode are set before the file-logging switch, which on a running server opens the
    // log file at once and needs the mode to choose it.
    SetLogFilePath(record.Log.LogFilePath);
    SetLogFilePathELFF(record.Log.LogFilePathELFF);
    SetLogMode(record.Log.LogMode);
    ScreenLoggingEnabled = record.Log.ScreenLoggingEnabled;
    SetFileLoggingEnabled(record.Log.FileLoggingEnabled);
    SetLogFileRotationDay(record.Log.LogFileRotationDay);
    SetLogFileRotationHour(record.Log.LogFileRotationHour);
    SetLogCounter(record.Log.LogCounter);
    std::lock_guard<std::mutex> hold(logFieldLock_);
    logField_ = record.Log.LogField;
}

void ftpServer::LoadSettings() {
    IniHandle ini(OpenServerIni(Name, false, "Default"));
    if (!ini) return;
    try {
        // The record starts from the live values, so whatever the reader leaves alone keeps its
        // present setting. Nothing is applied until the read has finished; an exception there
        // leaves the live settings unchanged.
        FtpServerSettingsRecord record = CurrentSettings();
        ReadFtpServerSettings(*ini.get(), Name, ExeFolder(), record, [this](const std::string& text) {
            SystemLog(LogLevel::Warning, "FTP server " + Name, text);
        });
        storedTls_.Remember({record.Encryption.CertFile, record.Encryption.PrivateKey, record.Encryption.PassPhrase});
        ApplySettings(record);
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("settings not read: ") + e.what());
    }
}

void ftpServer::SaveSettings() {
    IniHandle ini(OpenServerIni(Name, false, "Default"));
    if (!ini) return;
    try {
        WriteFtpServerSettings(*ini.get(), CurrentSettings(), &storedTls_);
        // Skipped when writing the values throws; the failure is then logged and not passed on.
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("settings not saved: ") + e.what());
    }
}

void ftpServer::ApplyFirstRunDefaults() {
    const std::string anonymous = "anonymous";
    Accounts->AddUser(anonymous, "", ftpPermissions::kAllOthers);
    const std::string root = ExeFolder() + "PLRoot/";
    std::error_code ec;
    // The error_code form reports a failure instead of throwing. The rights below are granted even
    // when the folder could not be made.
    std::filesystem::create_directories(root, ec);
    if (ec) SystemLog(LogLevel::Warning, "FTP server " + Name, "cannot create " + root + ": " + ec.message());
    Accounts->GrantGet(anonymous, root);
    Accounts->GrantList(anonymous, root);
    Accounts->GrantCWD(anonymous, root);
    Accounts->GrantInherit(anonymous, root);
    if (ftpPermissions::Account account = Accounts->FindAccount(anonymous)) account->EnsureHomeFolder();
}

// ---- requests to the thread -----------------------------------------------------------

void ftpServer::KickUser(const std::string& peerAddress, const std::string& peerPort) {
    if (!Thread) return;
    // The two texts travel in a shared object because the message is handled later on the other
    // thread, when the caller's strings may be gone.
    Thread->PostMessage(WM_FTP_KICK_USER, 0, 0, std::make_shared<FtpTextPair>(FtpTextPair{peerAddress, peerPort}));
}

void ftpServer::KickAccount(const std::string& account) {
    if (!Thread) return;
    Thread->PostMessage(WM_FTP_KICK_ACCOUNT, 0, 0,
                        std::make_shared<std::string>(ftpPermissions::NormalizeUserName(account)));
}

void ftpServer::DisconnectAll() {
    if (!Thread) return;
    Thread->PostMessage(WM_FTP_DISCONNECT_ALL, 0, 0);
}

void ftpServer::SetTrafficCounters(uint64_t received, uint64_t sent) {
    // The values replace the old totals and are not added to them.
    BytesReceived = received;
    BytesSent = sent;
}

// ---- log options ----------------------------------------------------------------------

int ftpServer::GetLogMode() const {
    std::lock_guard<std::mutex> hold(logModeLock_);
    return logMode_;
}

void ftpServer::SetLogMode(int mode) {
    std::lock_guard<std::mutex> hold(logModeLock_);
    // Only stores the number; no log file is opened or closed here.
    logMode_ = mode;
}

std::string ftpServer::GetLogFilePath() const {
    std::lock_guard<std::mutex> hold(logPathLock_);
    return logFilePath_;
}

void ftpServer::SetLogFilePath(const std::string& path) {
    std::lock_guard<std::mutex> hold(logPathLock_);
    logFilePath_ = path;
}

std::string ftpServer::GetLogFilePathELFF() const {
    std::lock_guard<std::mutex> hold(logPathLock_);
    return logFilePathELFF_;
}

void ftpServer::SetLogFilePathELFF(const std::string& path) {
    std::lock_guard<std::mutex> hold(logPathLock_);
    logFilePathELFF_ = path;
}

int ftpServer::GetLogFileRotationDay() const {
    std::lock_guard<std::mutex> hold(rotationDayLock_);
    return logFileRotationDay_;
}

void ftpServer::SetLogFileRotationDay(int days) {
    std::lock_guard<std::mutex> hold(rotationDayLock_);
    logFileRotationDay_ = days;
}

int ftpServer::GetLogFileRotationHour() const {
    std::lock_guard<std::mutex> hold(rotationHourLock_);
    return logFileRotationHour_;
}

void ftpServer::SetLogFileRotationHour(int hours) {
    std::lock_guard<std::mutex> hold(rotationHourLock_);
    logFileRotationHour_ = hours;
}

std::string ftpServer::GetLogCounter() const {
    std::lock_guard<std::mutex> hold(logCounterLock_);
    return logCounter_;
}

void ftpServer::SetLogCounter(const std::string& counter) {
    std::lock_guard<std::mutex> hold(logCounterLock_);
    logCounter_ = counter;
}

bool ftpServer::GetFileLoggingEnabled() const {
    std::lock_guard<std::mutex> hold(fileLoggingLock_);
    return fileLoggingEnabled_;
}

void ftpServer::SetFileLoggingEnabled(bool enabled) {
    // Held across the open or close as well, so two callers cannot interleave and leave the file
    // open with the switch off.
    std::lock_guard<std::mutex> hold(fileLoggingLock_);
    fileLoggingEnabled_ = enabled;
    // For a stopped server the flag alone changes; the log is opened when the thread starts.
    if (Runtime && IsRunning()) {
        // Opening switches files in one step; the log never takes this lock
        // while it holds its own.
        if (enabled)
            Runtime->OpenLogFile();
        else
            Runtime->CloseLogFile();
    }
}

void ftpServer::SetScreenLoggingEnabled(bool enabled) {
    // Readers load the atomic without this lock, which only keeps callers of this setter apart.
    std::lock_guard<std::mutex> hold(screenLoggingLock_);
    ScreenLoggingEnabled = enabled;
}

std::string ftpServer::GetLogFields() const {
    std::lock_guard<std::mutex> hold(logFieldLock_);
    std::string text;
    for (int n = 0; n < kLogFieldCount; ++n) {
        if (n) text += ",";
        text += logField_[n] ? "true" : "false";
    }
    return text;
}

void ftpServer::SetLogFields(const std::string& commaText) {
    // Split before the lock is taken, so it is held just for the assignments. The text "TRUE,no"
    // sets field 0, clears field 1 and leaves fields 2 to 21 as they were.
    std::vector<std::string> items = StringList::SplitCommaText(commaText);
    std::lock_guard<std::mutex> hold(logFieldLock_);
    for (size_t i = 0; i < items.size() && i < static_cast<size_t>(kLogFieldCount); ++i)
        logField_[i] = SameText(items[i], "true");
}

// Needs a matching UnlockLogFields on the same thread. Until then that thread must not call
// GetLogFields, SetLogFields, LoadSettings or SaveSettings: they take the same mutex, which is not
// recursive.
void ftpServer::LockLogFields() { logFieldLock_.lock(); }

void ftpServer::UnlockLogFields() { logFieldLock_.unlock(); }

// Takes no lock itself. A number outside the range answers false instead of reading past the
// array.
bool ftpServer::LogFieldHeld(int n) const { return n >= 0 && n < kLogFieldCount && logField_[n]; }

// ---- screen log and online users -------------------------------------------------------

void ftpServer::AddScreenLogLine(const std::string& text) { screenLog_.Add(text, ScreenLoggingEnabled.load()); }

std::string ftpServer::GetScreenLogSince(int64_t stamp) const { return screenLog_.Since(stamp, ScreenLoggingEnabled.load()); }

void ftpServer::ClearScreenLog() { screenLog_.Clear(); }

std::string ftpServer::GetOnlineUsers() const { return onlineUsers_.Text(); }

void ftpServer::ClearOnlineUsers() { onlineUsers_.Clear(); }

void ftpServer::UpdateOnlineUser(std::unique_ptr<actionsData> record) { onlineUsers_.Update(std::move(record)); }

}  // namespace tellar
