/*
 * Stands between the listening socket and the owner's handlers. Start pushes the settings held
 * here into the socket, ConfigureConnection copies others into a connection when it is admitted or
 * resumed, and events come back through virtual Trigger methods that call the assigned handler.
 * Plain fields such as MaxClients reach the socket only at Start, so changing one while listening
 * waits for the next Start, whereas a new port or address restarts listening itself. The TLS
 * variant swaps in its own socket during construction and then follows the same paths.
 */
#include "engine/web/http/HttpMTServer.h"

#include <stdexcept>

#include "engine/web/http/HttpHelpers.h"
#include "platform/ProgramFolder.h"
#include "platform/net/SocketErrors.h"

namespace tellar {

THttpMTServer::THttpMTServer(EventLoop& loop) : loop_(loop) {
    TemplateDir = ProgramFolder() + "wwwroot/templates";
    // Always stores a string, so docDir_ is not null after construction; DocDir() dereferences it
    // without a test.
    SetDocDir(ProgramFolder() + "wwwroot");
    ConnectionClass = [](TCustomWSocketMTServer& owner, EventLoop& connectionLoop) {
        return std::make_unique<THttpMTConnection>(owner, connectionLoop);
    };
    // Start, Stop and the inline accessors use socket_ unchecked, so a socket has to be in place
    // from here on.
    AttachSocket(std::make_unique<TWSocketMTServer>(loop));
}

// Closes the socket directly rather than through Stop, so destruction raises no OnServerStopped.
THttpMTServer::~THttpMTServer() {
    if (socket_) socket_->Close();
}

// Destroys any socket held before, along with whatever was set on it. The handler captures this,
// which holds because the component owns the socket.
void THttpMTServer::AttachSocket(std::unique_ptr<TCustomWSocketMTServer> socket) {
    socket_ = std::move(socket);
    socket_->OnCreateClient = [this](TCustomWSocketMTServer&, SocketHandle& handle) { TriggerCreateClient(handle); };
}

// The Content-length of 33 counts the body with its final CR LF (31 + 2); an edit to the sentence
// must change both.
std::string THttpMTServer::TooBusyText() const {
    return "HTTP/1.0 503 Service Unavailable\r\n"
           "Content-type: text/plain\r\n"
           "Content-length: 33\r\n"
           "Server: Morvane Tellar Reverse Proxy\r\n"
           "\r\n"
           "Server overloaded. Retry later.\r\n";
}

void THttpMTServer::Start() {
    if (socket_->Listening()) return;
    socket_->Banner.clear();
    socket_->MaxClients = MaxClients;
    // Taken once per Start, while the maker below asks the virtual TooBusyText anew on each call.
    socket_->BannerTooBusy = TooBusyText();
    // Every answer carries its date, the refusal too: the text as given with
    // a Date line before its empty line.
    socket_->TooBusyMaker = [this] {
        std::string text = TooBusyText();
        const size_t end = text.find("\r\n\r\n");
        // end is the CR LF that closes the last header line, so end + 2 lies just before the empty
        // line. A text without an empty line goes out undated.
        if (end != std::string::npos) text.insert(end + 2, THttpMTConnection::DateLine());
        return text;
    };
    int64_t port = -1;
    try {
        size_t used = 0;
        port = std::stoll(port_, &used);
        // stoll stops at the first character it cannot use: "80x" gives used = 2 of 3 and is
        // refused. Empty text or a number too large throws and ends as -1 too.
        if (used != port_.size()) port = -1;
    } catch (const std::exception&) {
        port = -1;
    }
    // Checked on the 64-bit value, because the cast to uint16_t below would turn 65536 into 0.
    // Port 0 itself passes.
    if (port < 0 || port > 65535) throw std::runtime_error("Invalid port '" + port_ + "'");
    if (!socket_->Listen(addr_, static_cast<uint16_t>(port), ListenBacklog)) {
        const int error = socket_->LastError();
        throw std::runtime_error("Cannot listen on " + addr_ + ":" + port_ + ": " + SocketErrorText(error) + " (#" +
                                 std::to_string(error) + ")");
    }
    TriggerServerStarted();
}

void THttpMTServer::Stop() {
    // Read before Close, which ends listening; the event is then raised only when there was
    // something to stop.
    const bool was = socket_->Listening();
    socket_->Close();
    if (was) TriggerServerStopped();
}

// Stores the text unchecked; it is parsed in Start. While listening, an unusable port therefore
// throws out of this call, with the old listener already closed and the new value kept.
void THttpMTServer::SetPortValue(const std::string& port) {
    if (port == port_) return;
    port_ = port;
    if (socket_->Listening()) {
        Stop();
        Start();
    }
}

void THttpMTServer::SetAddr(const std::string& addr) {
    if (addr == addr_) return;
    addr_ = addr;
    if (socket_->Listening()) {
        Stop();
        Start();
    }
}

void THttpMTServer::SetDocDir(const std::string& docDir) {
    std::string value = docDir;
    if (!value.empty() && value.back() == '/') value.pop_back();
    value = AbsolutisePath(value);
    // The size test keeps a bare "/" from becoming an empty path.
    if (value.size() > 1 && value.back() == '/') value.pop_back();
    // Makes a new string instead of editing the shared one, so connections holding the old folder
    // keep a valid, unchanged value until they are configured again.
    docDir_ = std::make_shared<const std::string>(std::move(value));
}

// Runs on the connection's own loop for both admitted and resumed connections, so it only reads
// the component's fields.
void THttpMTServer::ConfigureConnection(THttpMTConnection& c) {
    if (LingerOnOff != TSocketLingerOnOff::wsLingerNoSet)
        c.Socket().SetLinger(LingerOnOff == TSocketLingerOnOff::wsLingerOn, LingerTimeout);
    c.Options = Options;
    c.HttpServer = this;
    c.DocDir = docDir_;
    c.DefaultDoc = DefaultDoc;
    c.ServerPort = port_;
    c.HeaderTimeout = HeaderTimeout;
    // Comes after HeaderTimeout is set, so that the restarted wait uses the new value.
    c.RestartHeaderTimeout();
    // A borrowed pointer: the keeper stays owned by this component.
    c.Nonces = nonces_.get();
    // Its events go to this component's unless it sets its own (Own()).
}

// Configures first, so a connect handler sees the final settings and can still change them for
// this one connection.
void THttpMTServer::ConnectionAdmitted(THttpMTConnection& connection, int error) {
    ConfigureConnection(connection);
    TriggerClientConnect(connection, error);
}



void THttpMTServer::TriggerServerStarted() {
    // Calling an empty std::function throws, hence this test here and in the other Trigger
    // methods.
    if (OnServerStarted) OnServerStarted(*this);
}
void THttpMTServer::TriggerServerStopped() {
    if (OnServerStopped) OnServerStopped(*this);
}
void THttpMTServer::TriggerCreateClient(SocketHandle& newHSocket) {
    if (OnCreateClient) OnCreateClient(*this, newHSocket);
}
void THttpMTServer::TriggerClientConnect(THttpMTConnection& client, int error) {
    if (OnClientConnect) OnClientConnect(*this, client, error);
}
void THttpMTServer::TriggerClientDisconnect(THttpMTConnection& client, int error) {
    if (OnClientDisconnect) OnClientDisconnect(*this, client, error);
}
// flags is passed by reference so the handler can choose how the request is answered; without a
// handler the caller's value stands.
void THttpMTServer::TriggerGetDocument(THttpMTConnection& client, THttpGetFlag& flags) {
    if (OnGetDocument) OnGetDocument(*this, client, flags);
}
void THttpMTServer::TriggerHeadDocument(THttpMTConnection& client, THttpGetFlag& flags) {
    if (OnHeadDocument) OnHeadDocument(*this, client, flags);
}
void THttpMTServer::TriggerPostDocument(THttpMTConnection& client, THttpGetFlag& flags) {
    if (OnPostDocument) OnPostDocument(*this, client, flags);
}
void THttpMTServer::TriggerPostedData(THttpMTConnection& client, int error) {
    if (OnPostedData) OnPostedData(*this, client, error);
}
void THttpMTServer::TriggerHttpRequestDone(THttpMTConnection& client) {
    if (OnHttpRequestDone) OnHttpRequestDone(*this, client);
}
void THttpMTServer::TriggerBeforeProcessRequest(THttpMTConnection& client) {
    if (OnBeforeProcessRequest) OnBeforeProcessRequest(*this, client);
}
void THttpMTServer::TriggerFilterDirEntry(THttpMTConnection& client, THttpDirEntry& entry) {
    if (OnFilterDirEntry) OnFilterDirEntry(*this, client, entry);
}

// ---------------------------------------------------------------- TLS

void THttpMTServer::UseTlsSocket() {
    auto socket = std::make_unique<TSslWSocketMTServer>(loop_);
    socket->SslEnable = true;
    // Looks up OnSslHandshakeDone when the handshake ends, so the owner may assign it after
    // construction. Without a handler, disconnect keeps the value the socket gave it.
    socket->OnSslHandshakeDone = [this](TWSocketMTClient& client, int error, const std::string& subject,
                                        bool& disconnect) {
        if (OnSslHandshakeDone) OnSslHandshakeDone(client, error, subject, disconnect);
    };
    // Keeps a typed view of the socket for the TLS settings, taken before the move empties the
    // local pointer. socket_ remains the owner.
    ssl_ = socket.get();
    AttachSocket(std::move(socket));
}

// Without a TLS socket the TLS setters do nothing and the getters return null or an empty list.
void THttpMTServer::SetSslContext(std::shared_ptr<TlsContext> context) {
    if (ssl_) ssl_->SslContext = std::move(context);
}
std::shared_ptr<TlsContext> THttpMTServer::GetSslContext() const { return ssl_ ? ssl_->SslContext : nullptr; }
void THttpMTServer::SetSslAcceptableHosts(std::vector<std::string> hosts) {
    if (ssl_) ssl_->SslAcceptableHosts = std::move(hosts);
}
std::vector<std::string> THttpMTServer::GetSslAcceptableHosts() const {
    return ssl_ ? ssl_->SslAcceptableHosts : std::vector<std::string>{};
}

// Replaces the whole list. "a.example, b.example" gives two names: the comma ends the first, and
// the blank after it finds current empty and adds nothing.
void THttpMTServer::SetAcceptableHostsList(const std::string& text) {
    std::vector<std::string> hosts;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) hosts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no separator after it, so it is added here.
    if (!current.empty()) hosts.push_back(current);
    SetSslAcceptableHosts(std::move(hosts));
}

// The base constructor has already attached a plain socket, which UseTlsSocket replaces. Nothing
// listens yet, so setting the port only stores it.
TSslHttpMTServer::TSslHttpMTServer(EventLoop& loop) : THttpMTServer(loop) {
    UseTlsSocket();
    SetPortValue("443");
}

}  // namespace tellar
