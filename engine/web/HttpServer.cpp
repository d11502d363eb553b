/*
 * Runs the plain and the TLS listener thread of one web server and keeps the figures reported
 * about them. LoadAndStart reads the two run flags and starts the listeners they name; StopAndSave
 * sets the flags from what is running and writes them back, so the next start brings up the same
 * listeners. The client-status rows have a mutex of their own, while the counts, flags and traffic
 * totals have none.
 */
#include "engine/web/HttpServer.h"

#include "common/SettingsFiles.h"
#include "platform/SystemLog.h"

namespace tellar {

// Name is declared before permissions_ and so is already set when permissions_ is built from it;
// the parameter has been moved from by then.
httpServer::httpServer(serverCache& cache, std::string name)
    : Name(std::move(name)), cache_(cache), permissions_(std::make_unique<httpServerPermissions>(Name)) {}

httpServer::~httpServer() = default;

bool httpServer::IsHttpRunning() const { return HttpThread && HttpThread->IsRunning(); }
bool httpServer::IsHttpsRunning() const { return HttpsThread && HttpsThread->IsRunning(); }

std::unique_ptr<MessageThread> httpServer::NewListener(bool /*secure*/) {
    // A listener takes its messages (ticks, kicks, disconnects) on its own
    // thread; serving requests comes with the web server runtime.
    auto thread = std::make_unique<MessageThread>([](Message&) {});
    return thread;
}

void httpServer::LoadAndStart() {
    HttpThread.reset();
    HttpsThread.reset();
    ClientCount = 0;
    SecureClientCount = 0;
    // The settings come first because they decide below which listeners start.
    LoadSettings();
    permissions_->LoadAll();
    if (RunWebServerNextTime) {
        HttpThread = NewListener(false);
        HttpThread->Start("HTTP " + Name);
    }
    if (RunSecureWebServerNextTime) {
        HttpsThread = NewListener(true);
        HttpsThread->Start("HTTPS " + Name);
    }
}

void httpServer::StopAndSave() {
    // The flags must be taken before the stops, which drop the threads and make both checks answer
    // false.
    RunWebServerNextTime = IsHttpRunning();
    RunSecureWebServerNextTime = IsHttpsRunning();
    StopHttp();
    StopHttps();
    permissions_->SaveAndClear();
    SaveSettings();
}

void httpServer::StopHttp() {
    if (HttpThread) {
        HttpThread->Stop();
        HttpThread.reset();
    }
    ClientCount = 0;
}

void httpServer::StopHttps() {
    if (HttpsThread) {
        HttpsThread->Stop();
        HttpsThread.reset();
    }
    SecureClientCount = 0;
}

void httpServer::LoadSettings() {
    IniHandle ini(OpenServerIni(Name, true, "Default"));
    // Without a settings file the flags keep their present values, which are true in a new object;
    // a key absent from the file also counts as 1.
    if (!ini) return;
    RunWebServerNextTime = ini->ReadInteger("ServerData", "RunWebServerNextTime", 1) != 0;
    RunSecureWebServerNextTime = ini->ReadInteger("ServerData", "RunSecureWebServerNextTime", 1) != 0;
}

void httpServer::SaveSettings() {
    IniHandle ini(OpenServerIni(Name, true, "Default"));
    if (!ini) return;
    try {
        ini->WriteString("ServerData", "RunWebServerNextTime", RunWebServerNextTime ? "1" : "0");
        ini->WriteString("ServerData", "RunSecureWebServerNextTime", RunSecureWebServerNextTime ? "1" : "0");
        ini->UpdateFile();
    } catch (const std::exception& e) {
        // A failed write is logged and not passed on, so a server that is stopping still finishes
        // its stop.
        SystemLog(LogLevel::Error, "HTTP server " + Name, std::string("settings not saved: ") + e.what());
    }
}

void httpServer::SetHttpTraffic(uint64_t received, uint64_t sent) {
    // The values replace the totals rather than adding to them.
    httpReceived_ = received;
    httpSent_ = sent;
}

void httpServer::SetHttpsTraffic(uint64_t received, uint64_t sent) {
    httpsReceived_ = received;
    httpsSent_ = sent;
}

void httpServer::ClearClientStatus() {
    std::lock_guard<std::mutex> guard(clientStatusLock_);
    clientStatus_.Clear();
}

void httpServer::AddClientStatus(const std::string& row) {
    std::lock_guard<std::mutex> guard(clientStatusLock_);
    clientStatus_.Add(row);
}

StringList httpServer::GetClientStatus() const {
    std::lock_guard<std::mutex> guard(clientStatusLock_);
    // The copy is made while the lock is held, so the caller can walk the rows while others are
    // added.
    return clientStatus_;
}

}  // namespace tellar
