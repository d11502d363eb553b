#include "engine/admin/AdminListener.h"

#include <asio/steady_timer.hpp>

#include <vector>

#include "engine/admin/AdminServer.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

constexpr auto kIdle = std::chrono::seconds(60);

std::string TrimText(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

}  // namespace

class AdminListener::Connection {
public:
    Connection(AdminListener& owner, uint64_t id) : owner_(owner), id_(id), socket_(owner.loop_),
        timer_(owner.loop_.Context()) {}
    ~Connection() {
        alive_.reset();
        std::error_code ignored;
        timer_.cancel();
        socket_.OnSessionClosed = nullptr;
        socket_.Close();
    }

    bool Begin(SocketHandle handle) {
        if (!socket_.Adopt(std::move(handle))) return false;
        socket_.OnSessionClosed = [this](int) { Finish(); };
        socket_.OnDataAvailable = [this](int) { Input(); };
        socket_.OnDataSent = [this](int) { Sent(); };
        socket_.SetLineMode(true, "\n", kMaxHead);
        socket_.OnLineLimitExceeded = [this](size_t) { Fail("400 Bad Request"); };
        Touch();
        if (owner_.tls_) {
            socket_.OnTlsHandshakeDone = [this](int error) {
                if (error != 0) Finish();
            };
            if (!socket_.StartTlsServer(owner_.tls_)) return false;
        }
        return true;
    }

private:
    enum class State { Head, Body, Answering, Closing };

    void Touch() {
        timer_.expires_after(kIdle);
        std::weak_ptr<int> alive = alive_;
        timer_.async_wait([this, alive](const std::error_code& ec) {
            if (ec || alive.expired()) return;
            Finish();
        });
    }

    void Finish() {
        if (state_ == State::Closing && finished_) return;
        finished_ = true;
        state_ = State::Closing;
        socket_.OnDataAvailable = nullptr;
        socket_.OnSessionClosed = nullptr;
        socket_.Close();
        owner_.Drop(id_);
    }

    void Input() {
        Touch();
        if (state_ == State::Head) ReadHead();
        else if (state_ == State::Body) ReadBody();
        else if (state_ == State::Closing) Drain();
    }

    // After a final answer: what the peer still sends (a refused body) is read
    // and dropped, so that closing does not reset the connection before the
    // peer has read the answer.
    void Drain() {
        char buffer[8192];
        size_t n;
        while ((n = socket_.Receive(buffer, sizeof buffer)) > 0) {
            drained_ += n;
            if (drained_ > 4 * static_cast<size_t>(kMaxBody)) {
                Finish();
                return;
            }
        }
    }

    void ReadHead() {
        std::string line;
        while (state_ == State::Head && socket_.ReceiveLine(line)) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) {
                if (head_.empty()) continue;  // empty lines before a request are skipped
                Dispatch();
                return;
            }
            headBytes_ += line.size();
            if (headBytes_ > kMaxHead || head_.size() > 200) {
                Fail("400 Bad Request");
                return;
            }
            head_.push_back(line);
        }
    }

    void Dispatch() {
        // Request line: METHOD SP TARGET SP VERSION
        const std::string& first = head_.front();
        size_t a = first.find(' ');
        size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
        if (b == std::string::npos) {
            Fail("400 Bad Request");
            return;
        }
        method_ = first.substr(0, a);
        version_ = TrimText(first.substr(b + 1));
        if (version_ != "HTTP/1.0" && version_ != "HTTP/1.1") {
            version_ = "HTTP/1.1";
            Fail("400 Bad Request");
            return;
        }
        bool http11 = version_ == "HTTP/1.1";
        keepAlive_ = http11;
        bool haveLength = false, badLength = false, chunked = false;
        int64_t length = 0;
        for (size_t i = 1; i < head_.size(); ++i) {
            size_t colon = head_[i].find(':');
            if (colon == std::string::npos) continue;
            std::string name = TrimText(head_[i].substr(0, colon));
            std::string value = TrimText(head_[i].substr(colon + 1));
            if (SameText(name, "Connection")) {
                std::string v = LowerAscii(value);
                if (v.find("close") != std::string::npos) keepAlive_ = false;
                else if (v.find("keep-alive") != std::string::npos) keepAlive_ = true;
            } else if (SameText(name, "Content-Length")) {
                auto n = ParseInt64(value);
                if (!n || (haveLength && *n != length)) badLength = true;
                else length = *n;
                haveLength = true;
            } else if (SameText(name, "Transfer-Encoding")) {
                chunked = true;
            }
        }
        head_.clear();
        headBytes_ = 0;
        if (method_ == "GET" || method_ == "HEAD") {
            Status("403 Forbidden", method_ != "HEAD");
            return;
        }
        if (method_ != "POST") {
            Status("501 Not Implemented", true);
            return;
        }
        if (chunked || !haveLength) {
            keepAlive_ = false;
            Status("411 Length Required", true);
            return;
        }
        if (badLength || length < 0) {
            keepAlive_ = false;
            Status("400 Bad Request", true);
            return;
        }
        if (length > kMaxBody) {
            keepAlive_ = false;
            Status("413 Request Entity Too Large", true);
            return;
        }
        expected_ = length;
        body_.clear();
        body_.reserve(static_cast<size_t>(length));
        state_ = State::Body;
        socket_.SetLineMode(false);
        if (expected_ == 0) Handle();
        else ReadBody();
    }

    void ReadBody() {
        char buffer[8192];
        while (state_ == State::Body && static_cast<int64_t>(body_.size()) < expected_) {
            size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, expected_ - body_.size()));
            size_t n = socket_.Receive(buffer, want);
            if (n == 0) return;
            body_.append(buffer, n);
        }
        if (state_ == State::Body) Handle();
    }

    void Handle() {
        state_ = State::Answering;
        socket_.PauseReading();
        std::string body = std::move(body_);
        body_.clear();
        AdminServer::Answer answer = owner_.server_.HandleRequest(body, socket_.PeerAddress());
        if (answer.abort) {
            state_ = State::Closing;
            socket_.OnDataAvailable = nullptr;
            socket_.OnSessionClosed = nullptr;
            socket_.Abort();
            owner_.Drop(id_);
            return;
        }
        reply_ = std::move(answer.body);
        serverAnswer_ = true;
        if (answer.delay.count() <= 0) {
            SendReply();
            return;
        }
        timer_.expires_after(answer.delay);
        std::weak_ptr<int> alive = alive_;
        timer_.async_wait([this, alive](const std::error_code& ec) {
            if (ec || alive.expired()) return;
            SendReply();
        });
    }

    void SendReply() {
        std::string head = version_ + " 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                           std::to_string(reply_.size()) + "\r\nConnection: " + (keepAlive_ ? "keep-alive" : "close") +
                           "\r\n\r\n";
        Touch();
        socket_.Send(head + reply_);
        reply_.clear();
    }

    void Status(const std::string& status, bool withBody) {
        state_ = State::Answering;
        socket_.PauseReading();
        std::string text = "<html><body><h1>" + status + "</h1></body></html>";
        std::string out = version_ + " " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\nConnection: " + (keepAlive_ ? "keep-alive" : "close") +
                          "\r\n\r\n";
        if (withBody) out += text;
        serverAnswer_ = false;
        socket_.Send(out);
    }

    void Fail(const std::string& status) {
        keepAlive_ = false;
        Status(status, true);
    }

    void Sent() {
        if (state_ != State::Answering) return;
        if (serverAnswer_) {
            serverAnswer_ = false;
            owner_.server_.RequestDone();
        }
        if (!keepAlive_) {
            state_ = State::Closing;
            socket_.Shutdown(ShutdownHow::Send);
            socket_.SetLineMode(false);
            socket_.ResumeReading();
            // The peer closes after reading the answer; OnSessionClosed finishes.
            return;
        }
        state_ = State::Head;
        socket_.SetLineMode(true, "\n", kMaxHead);
        socket_.ResumeReading();
    }

    AdminListener& owner_;
    const uint64_t id_;
    AsyncSocket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    State state_ = State::Head;
    bool finished_ = false;
    std::vector<std::string> head_;
    size_t headBytes_ = 0;
    std::string method_;
    std::string version_ = "HTTP/1.1";
    bool keepAlive_ = false;
    int64_t expected_ = 0;
    std::string body_;
    std::string reply_;
    bool serverAnswer_ = false;
    size_t drained_ = 0;
};

AdminListener::AdminListener(EventLoop& loop, AdminServer& server, std::shared_ptr<TlsContext> tls)
    : loop_(loop), server_(server), tls_(std::move(tls)), socket_(loop) {
    socket_.OnSessionAvailable = [this](int) { Accept(); };
}

AdminListener::~AdminListener() {
    life_.reset();
    socket_.OnSessionAvailable = nullptr;
    socket_.Close();
    connections_.clear();
}

bool AdminListener::Listen(const std::string& address, uint16_t port) { return socket_.Listen(address, port); }

void AdminListener::Accept() {
    for (int i = 0; i < 64; ++i) {
        SocketHandle handle = socket_.AcceptHandle();
        if (!handle.Valid()) return;
        uint64_t id = nextId_++;
        auto connection = std::make_unique<Connection>(*this, id);
        Connection* raw = connection.get();
        connections_.emplace(id, std::move(connection));
        if (!raw->Begin(std::move(handle))) connections_.erase(id);
    }
}

void AdminListener::Drop(uint64_t id) {
    // Freed on the next turn, outside the connection's own event.
    std::weak_ptr<int> life = life_;
    loop_.Post([this, life, id] {
        if (life.expired()) return;
        connections_.erase(id);
    });
}

}  // namespace tellar
