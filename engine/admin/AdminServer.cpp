#include "engine/admin/AdminServer.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <atomic>

#include "common/LogHelpers.h"
#include "common/SettingsFiles.h"
#include "platform/EventLoop.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"

namespace tellar {

namespace {

const char* const kSection = "AdminServer";
std::atomic<AdminServer*> adminServer{nullptr};

constexpr size_t kMaxHead = 65536;
constexpr size_t kMaxDrain = 1048576;
constexpr auto kConnectionTimeout = std::chrono::seconds(15);

// One accepted connection: read the request head, answer 403, close.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(asio::ip::tcp::socket socket)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), buffer_(kMaxHead) {}

    void Begin() {
        auto self = shared_from_this();
        timer_.expires_after(kConnectionTimeout);
        timer_.async_wait([self](const std::error_code& ec) {
            if (!ec) self->Close();
        });
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [self](const std::error_code& ec, size_t) { self->Answer(ec); });
    }

private:
    void Answer(const std::error_code& ec) {
        if (ec && buffer_.size() == 0) {
            Close();
            return;
        }
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
        bool isHead = head.rfind("HEAD ", 0) == 0;
        const std::string body = "<html><body><h1>403 Forbidden</h1></body></html>";
        reply_ = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + (isHead ? "" : body);
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(reply_), [self](const std::error_code& wec, size_t) {
            if (wec) {
                self->Close();
                return;
            }
            std::error_code ignored;
            self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            self->Drain();
        });
    }

    // Reads what the client still sends (a request body) until it closes, so
    // that closing does not reset the connection before the answer is read.
    void Drain() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(scratch_), [self](const std::error_code& ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kMaxDrain) self->Close();
            else self->Drain();
        });
    }

    void Close() {
        std::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    asio::streambuf buffer_;
    std::string reply_;
    char scratch_[4096];
    size_t drained_ = 0;
};

}  // namespace

class AdminServer::Listener {
public:
    Listener(EventLoop& loop, const asio::ip::tcp::endpoint& endpoint)
        : acceptor_(loop.Context()), retry_(loop.Context()) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        alive_ = std::make_shared<bool>(true);
        Accept();
    }
    ~Listener() {
        *alive_ = false;
        std::error_code ignored;
        retry_.cancel();
        acceptor_.close(ignored);
    }

    unsigned short Port() const {
        std::error_code ec;
        auto endpoint = acceptor_.local_endpoint(ec);
        return ec ? 0 : endpoint.port();
    }

private:
    void Accept() {
        std::weak_ptr<bool> alive = alive_;
        acceptor_.async_accept([this, alive](const std::error_code& ec, asio::ip::tcp::socket socket) {
            auto flag = alive.lock();
            if (!flag || !*flag) return;
            if (!ec) {
                std::make_shared<Connection>(std::move(socket))->Begin();
                Accept();
                return;
            }
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors and the like: try again a little later
            // instead of spinning.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this, alive](const std::error_code& wec) {
                auto f = alive.lock();
                if (!wec && f && *f) Accept();
            });
        });
    }

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<bool> alive_;
};

AdminServer::AdminServer(EventLoop& loop) : loop_(loop) { LoadSettings(); }

AdminServer::~AdminServer() {
    if (GetAdminServer() == this) SetAdminServer(nullptr);
    StopHttpListener();
    SaveSettings();
}

void AdminServer::LoadSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        ListenAddress = ini->ReadString(kSection, "IP", "0.0.0.0");
        ListenPort = ini->ReadString(kSection, "Port", "30000");
        SecurePort = ini->ReadString(kSection, "SecurePort", "30001");
        certFile_ = ini->ReadString(kSection, "CertFile", "");
        privateKey_ = ini->ReadString(kSection, "PrivateKey", "");
        passPhrase_ = ScramblePassword(ini->ReadString(kSection, "PassPhrase", ""));
        acceptedHosts_ = ini->ReadString(kSection, "AcceptedHosts", "localhost");
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Admin server", std::string("settings not read: ") + e.what());
    }
}

void AdminServer::SaveSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        // "Password" belongs to the administrator accounts; it is left as it is.
        ini->WriteString(kSection, "IP", ListenAddress);
        ini->WriteString(kSection, "Port", ListenPort);
        ini->WriteString(kSection, "SecurePort", SecurePort);
        ini->WriteString(kSection, "CertFile", certFile_);
        ini->WriteString(kSection, "PrivateKey", privateKey_);
        ini->WriteString(kSection, "PassPhrase", ScramblePassword(passPhrase_));
        ini->WriteString(kSection, "AcceptedHosts", acceptedHosts_);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Admin server", std::string("settings not saved: ") + e.what());
    }
}

namespace {

// Null when the address or the port text is not acceptable or binding fails.
template <typename ListenerT>
std::unique_ptr<ListenerT> TryListen(EventLoop& loop, const std::string& address, const std::string& port) {
    auto number = ParseInt64(port);
    if (!number || *number < 0 || *number > 65535) return nullptr;
    std::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return nullptr;
    try {
        return std::make_unique<ListenerT>(loop, asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(*number)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool AdminServer::StartHttpListener() {
    const std::string oldAddress = ListenAddress;
    const std::string oldPort = ListenPort;
    bool applied = false;
    if (!PendingIP.empty() && !PendingPort.empty()) {
        ListenAddress = PendingIP;
        ListenPort = PendingPort;
        applied = true;
    }
    listener_.reset();
    listener_ = TryListen<Listener>(loop_, ListenAddress, ListenPort);
    if (!listener_ && applied && (ListenAddress != oldAddress || ListenPort != oldPort)) {
        ListenAddress = oldAddress;
        ListenPort = oldPort;
        listener_ = TryListen<Listener>(loop_, ListenAddress, ListenPort);
    }
    if (listener_) {
        PendingPort.clear();
        PendingIP.clear();
        return true;
    }
    ShowErrorBox("Unable to start Remote Admin Server on port " + ListenPort + ".");
    return false;
}

bool AdminServer::StartHttpsListener() {
    PendingSecurePort.clear();
    return false;
}

void AdminServer::StopHttpListener() { listener_.reset(); }

void AdminServer::RestartListeners() {
    StopHttpListener();
    StartHttpListener();
    StartHttpsListener();
    PendingIP.clear();
    SaveSettings();
}

bool AdminServer::IsListening() const { return listener_ != nullptr; }

unsigned short AdminServer::BoundPort() const { return listener_ ? listener_->Port() : 0; }

AdminServer* GetAdminServer() { return adminServer.load(); }
void SetAdminServer(AdminServer* server) { adminServer.store(server); }

}  // namespace tellar
