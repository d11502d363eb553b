/*
 * Ties one HTTP server's settings, permissions and two listener threads together, one listener
 * plain and one TLS. LoadAndStart reads the settings and the permissions before it starts a
 * listener, so both are in place when the thread begins; StopAndSave stops the listeners first and
 * saves afterwards. A listener pointer carries two answers: non-null says the listener is wanted,
 * and IsRunning on it says whether it works. The run flags hold the same wish in the form that
 * goes to the settings file. What the listeners report ends up in plain counters and in a status
 * table keyed by peer address and port.
 */
#include "engine/web/server/HttpServer.h"

#include "common/Messages.h"
#include "common/SettingsFiles.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/ActionsData.h"
#include "engine/shared/ServerHost.h"
#include "engine/web/server/HttpServerThread.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/SystemLog.h"

namespace tellar {

namespace {

const char* const kServerData = "ServerData";
const char* const kEncryption = "EncryptionSettings";

// A number key: its default when absent, another value when it is there but
// does not convert.
int32_t ReadNumber(const IniFile& ini, const char* section, const char* key, int32_t absent, int32_t unreadable) {
    // WebServerConnections65 is read with 64 and 1000: a file without the key gives 64, a key
    // holding text such as "abc" gives 1000, and a key holding 20 gives 20.
    if (!ini.ValueExists(section, key)) return absent;
    return ini.ReadInteger(section, key, unreadable);
}

bool ReadSwitch(const IniFile& ini, const char* section, const char* key) {
    // A missing key and one that does not convert both read as 1, so a switch is off only when the
    // file holds a number equal to 0.
    return ini.ReadInteger(section, key, 1) != 0;
}

struct KickRequest {
    std::string address;
    std::string port;
};

}  // namespace

namespace {

// A server made without a host (tests) still needs a cache to hand on.
serverCache& CacheOf(serverHost* host) {
    // One cache for the whole process, made on first use: two servers without a host share it. It
    // lasts until the program ends, so the reference a server keeps in cache_ stays valid.
    static serverCache standalone;
    return host ? host->Cache() : standalone;
}

}  // namespace

// permissions_ is built from the member Name, not from the parameter, which has been moved from by
// then. This relies on Name being declared before permissions_, since members are initialised in
// the order of their declaration.
httpServer::httpServer(std::string name, serverHost* host)
    : Name(std::move(name)), host_(host), cache_(CacheOf(host)), permissions_(std::make_unique<httpServerPermissions>(Name)) {}

// The listeners are reset by hand because permissions_ and clientStatus_ are declared after them
// and would otherwise be destroyed first, while a listener still refers to this server.
httpServer::~httpServer() {
    // The container stops the listeners first; a listener left running would
    // outlive its owner.
    HttpThread.reset();
    HttpsThread.reset();
}

// When the file cannot be opened the fields keep the values they had. An exception halfway is
// logged and leaves a mix: keys already read are new, the others are as before.
void httpServer::LoadSettings() {
    IniHandle ini(OpenServerIni(Name, true, "Default"));
    if (!ini) return;
    try {
        UserSetHTTPServerIP = ini->ReadString(kServerData, "UserSetHTTPServerIP", "0.0.0.0");
        WebServerConnections65 = ReadNumber(*ini.get(), kServerData, "WebServerConnections65", 64, 1000);
        WebServerPort = ReadNumber(*ini.get(), kServerData, "WebServerPort", 80, 80);
        RunWebServerNextTime = ReadSwitch(*ini.get(), kServerData, "RunWebServerNextTime");
        RunSecureWebServerNextTime = ReadSwitch(*ini.get(), kServerData, "RunSecureWebServerNextTime");
        SecureWebServerPort = ReadNumber(*ini.get(), kServerData, "SecureWebServerPort", 443, 443);
        CertFile = ini->ReadString(kEncryption, "CertFile", "");
        PrivateKey = ini->ReadString(kEncryption, "PrivateKey", "");
        PassPhrase = ScramblePassword(ini->ReadString(kEncryption, "PassPhrase", ""));
        // Comes after all three reads, so that storedTls_ remembers the set as the file held it,
        // with the pass phrase in the same form that SaveSettings hands over.
        storedTls_.Remember({CertFile, PrivateKey, PassPhrase});
        CAFile = ini->ReadString(kEncryption, "CAFile", "");
        CAPath = ini->ReadString(kEncryption, "CAPath", "");
        AcceptedHosts = ini->ReadString(kEncryption, "AcceptedHosts", "localhost");
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "HTTP server " + Name, std::string("settings not read: ") + e.what());
    }
}

void httpServer::SaveSettings() {
    IniHandle ini(OpenServerIni(Name, true, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kServerData, "UserSetHTTPServerIP", UserSetHTTPServerIP);
        ini->WriteString(kServerData, "WebServerPort", std::to_string(WebServerPort));
        ini->WriteString(kServerData, "WebServerConnections65", std::to_string(WebServerConnections65));
        ini->WriteString(kServerData, "RunWebServerNextTime", RunWebServerNextTime ? "1" : "0");
        ini->WriteString(kServerData, "SecureWebServerPort", std::to_string(SecureWebServerPort));
        ini->WriteString(kServerData, "RunSecureWebServerNextTime", RunSecureWebServerNextTime ? "1" : "0");
        storedTls_.Write(*ini.get(), kEncryption, {CertFile, PrivateKey, PassPhrase});
        ini->WriteString(kEncryption, "CAFile", CAFile);
        ini->WriteString(kEncryption, "CAPath", CAPath);
        ini->WriteString(kEncryption, "AcceptedHosts", AcceptedHosts);
        // Reached only when the writes before it went through; an exception on the way skips this
        // call and is logged instead.
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "HTTP server " + Name, std::string("settings not saved: ") + e.what());
    }
}

// The resets leave both pointers null, so the restarts below find nothing to stop and add no
// "stopped" line to the log. Without a host the permissions are loaded as for a server that is not
// on its first run.
void httpServer::LoadAndStart() {
    HttpThread.reset();
    HttpsThread.reset();
    ClientCount = 0;
    SecureClientCount = 0;
    LoadSettings();
    permissions_->LoadAll(host_ && host_->ServerFirstRun());
    if (RunWebServerNextTime) RestartHttp();
    if (RunSecureWebServerNextTime) RestartHttps();
}

void httpServer::StopAndSave() {
    // A listener that could not start keeps its flag: the certificate set
    // or the port freed meanwhile, it starts next time. Only one stopped
    // on purpose stays off.
    RunWebServerNextTime = IsHttpWanted();
    // Both flags are taken before the stops, because stopping sets the pointers to null and the
    // flags would then be saved as off.
    RunSecureWebServerNextTime = IsHttpsWanted();
    try {
        StopHttp();
        StopHttps();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "HTTP server " + Name, std::string("stopping: ") + e.what());
    }
    // Comes after the stops, since StopListener still looks up the domain "Default" in here for
    // its log line. An exception while stopping does not prevent this save or the next.
    permissions_->SaveAndClear();
    SaveSettings();
}

void httpServer::StartHttp() {
    if (IsHttpRunning()) return;
    HttpThread.reset();  // one that failed to start
    HttpThread = std::make_unique<httpServerThread>(false, *this);
}

void httpServer::StartHttps() {
    if (IsHttpsRunning()) return;
    // Drops a listener that exists but does not run; one that runs has already returned above.
    HttpsThread.reset();
    HttpsThread = std::make_unique<httpServerThread>(true, *this);
}

void httpServer::StopListener(std::unique_ptr<httpServerThread>& listener, const char* what) {
    if (!listener) return;
    listener->Stop();
    listener.reset();
    AddDefaultScreenLogLine(std::string("! ") + what + " server stopped (" +
                            FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")");
}

void httpServer::StopHttp() {
    if (!HttpThread) return;
    StopListener(HttpThread, "HTTP");
    // The listener that reported this count is gone, so no later report would bring it back to
    // zero.
    ClientCount = 0;
}

void httpServer::StopHttps() {
    if (!HttpsThread) return;
    StopListener(HttpsThread, "HTTPS");
    SecureClientCount = 0;
}

void httpServer::RestartHttp() {
    StopHttp();
    StartHttp();
}

void httpServer::RestartHttps() {
    StopHttps();
    StartHttps();
}

bool httpServer::IsHttpRunning() const { return HttpThread && HttpThread->IsRunning(); }
bool httpServer::IsHttpsRunning() const { return HttpsThread && HttpsThread->IsRunning(); }

void httpServer::KickClient(const std::string& peerAddress, const std::string& peerPort) {
    // Each listener gets its own copy; whichever holds the connection closes it.
    for (httpServerThread* listener : {HttpThread.get(), HttpsThread.get()})
        if (listener)
            listener->PostMessage(WM_HTTP_KICK_USER, 0, 0, std::make_shared<KickRequest>(KickRequest{peerAddress, peerPort}));
}

void httpServer::DisconnectAll() {
    for (httpServerThread* listener : {HttpThread.get(), HttpsThread.get()})
        if (listener) listener->PostMessage(WM_HTTP_DISCONNECT_ALL, 0, 0);
}

// The values are totals and overwrite the earlier ones; a caller passing only the bytes since its
// last call would lose the rest.
void httpServer::SetHttpTraffic(uint64_t received, uint64_t sent) {
    httpReceived_ = received;
    httpSent_ = sent;
}

void httpServer::SetHttpsTraffic(uint64_t received, uint64_t sent) {
    httpsReceived_ = received;
    httpsSent_ = sent;
}

// The order of the Add calls is the column order of the row. User "anna" over TLS shows as "anna
// SSL", while the key of the row stays the peer address and port. A null record changes nothing.
void httpServer::UpdateClientStatus(std::unique_ptr<actionsData> record) {
    if (!record) return;
    StringList fields;
    fields.Add(record->PeerAddress);
    fields.Add(record->PeerPort);
    fields.Add(record->Tls ? record->User + " SSL" : record->User);
    fields.Add(record->Group);
    fields.Add(record->Country);
    fields.Add(record->Folder);  // method, blank, path
    fields.Add(record->Progress);
    clientStatus_.Update(record->PeerAddress, record->PeerPort, fields.CommaText());
}

void httpServer::ClearClientStatus() { clientStatus_.Clear(); }

bool httpServer::GetClientStatus(std::string& text) const {
    text = clientStatus_.Text();
    return true;
}

StringList httpServer::ClientStatusRows() const { return clientStatus_.Rows(); }

void httpServer::WriteDefaultLogLine(const std::string& line) {
    // The engine's own log has its one line per listener from the listener.
    httpServerPermissions::Domain domain = permissions_->GetDomain("Default");
    if (domain && domain->GetHTTPLogMode() == 1) domain->WriteLogLine(line, "Default");
}

// The line is dropped when there is no domain "Default" or its log mode is not 1.
void httpServer::AddDefaultScreenLogLine(const std::string& line) {
    httpServerPermissions::Domain domain = permissions_->GetDomain("Default");
    if (domain && domain->GetHTTPLogMode() == 1) domain->AddScreenLogLine(line);
}

}  // namespace tellar
