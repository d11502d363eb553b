/*
 * Keeps one FTP server's settings and runs its thread. Settings pass through an
 * FtpServerSettingsRecord in both directions, and the destructor writes them before it drops the
 * thread. StopAndSave notes in StartServerOnNextRun whether the server ran, and LoadAndStart acts
 * on that flag after loading.
 */
#include "engine/ftp/FtpServer.h"

#include "common/SettingsFiles.h"
#include "engine/service/ServerContainer.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemLog.h"

namespace tellar {

ftpServer::ftpServer(std::string name) : Name(std::move(name)) {}

ftpServer::~ftpServer() {
    SaveSettings();
    Thread.reset();
}

void ftpServer::LoadAndStart() {
    LoadSettings();
    serverContainer* container = GetServerContainer();
    bool firstRun = container && container->ServerFirstRun();
    // On the container's first run the server starts whatever the flag says; without a container
    // the flag alone decides.
    if (Parameters.StartServerOnNextRun || firstRun) Restart();
}

void ftpServer::StopAndSave() {
    // Must be read before Stop, after which IsRunning would be false.
    Parameters.StartServerOnNextRun = IsRunning();
    try {
        Stop();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("stop failed: ") + e.what());
    }
}

void ftpServer::Start() {
    if (IsRunning()) return;
    // The thread takes its messages (ticks, kicks, passive addresses) on its
    // own loop; the sessions come with the FTP server runtime.
    Thread = std::make_unique<MessageThread>([](Message&) {});
    Thread->Start("FTP " + Name);
}

void ftpServer::Stop() {
    if (!Thread) return;
    Thread->Stop();
    Thread.reset();
    Parameters.ClientCount = 0;
}

void ftpServer::Restart() {
    Stop();
    Start();
}

bool ftpServer::IsRunning() const { return Thread && Thread->IsRunning(); }

void ftpServer::LoadSettings() {
    IniHandle ini(OpenServerIni(Name, false, "Default"));
    if (!ini) return;
    FtpServerSettingsRecord record;
    // The record starts from the current values, so whatever the reader leaves alone comes back
    // unchanged.
    record.Parameters = Parameters;
    record.SSLEnabled = SSLEnabled;
    record.Encryption = Encryption;
    record.Log = log_;
    ReadFtpServerSettings(*ini.get(), Name, ProgramFolder(), record, [this](const std::string& text) {
        SystemLog(LogLevel::Warning, "FTP server " + Name, text);
    });
    // The client count is live state, so it is carried over the replacement of all Parameters.
    int32_t clients = Parameters.ClientCount;
    Parameters = record.Parameters;
    Parameters.ClientCount = clients;
    SSLEnabled = record.SSLEnabled;
    Encryption = record.Encryption;
    log_ = record.Log;
}

void ftpServer::SaveSettings() {
    IniHandle ini(OpenServerIni(Name, false, "Default"));
    if (!ini) return;
    try {
        FtpServerSettingsRecord record;
        record.Parameters = Parameters;
        record.SSLEnabled = SSLEnabled;
        record.Encryption = Encryption;
        record.Log = log_;
        WriteFtpServerSettings(*ini.get(), record);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        // Logged and not passed on, because the destructor calls this and an exception leaving it
        // would end the program.
        SystemLog(LogLevel::Error, "FTP server " + Name, std::string("settings not saved: ") + e.what());
    }
}

void ftpServer::SaveAccounts() {}

void ftpServer::SetTrafficCounters(uint64_t received, uint64_t sent) {
    BytesReceived = received;
    BytesSent = sent;
}

}  // namespace tellar
