// A small HTTP server on 127.0.0.1 with a port chosen by the system, for the
// address sources, the address directory and the update services. Each
// request is answered by the test's handler on the server's own thread, one
// connection at a time, and recorded. A handler can hold its answer back
// (silent: the connection stays open without a byte until the client gives
// up) or close without answering.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPort.h"

struct FakeRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct FakeResponse {
    int status = 200;
    std::string body;
    bool silent = false;  // never answer
    bool closeOnly = false;  // close without a reply
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    ~FakeHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        handler_ = std::move(handler);
    }

    unsigned short Port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return Base() + path; }

    std::vector<FakeRequest> Requests() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_.size();
    }

    // A port on 127.0.0.1 where nothing listens (the connection is refused).
    static unsigned short ClosedPort() { return FreeLoopbackPort(); }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            Serve(client);
            ::close(client);
        }
    }

    // Reads until the end of the headers; false when the client went away,
    // the server stops or nothing complete comes within 5 seconds.
    bool ReadHead(int client, std::string& head) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            if (head.find("\r\n\r\n") != std::string::npos) return true;
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            head.append(buffer, static_cast<size_t>(n));
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }

    static FakeRequest Parse(const std::string& head) {
        FakeRequest request;
        size_t end = head.find("\r\n");
        std::string line = head.substr(0, end);
        size_t a = line.find(' ');
        size_t b = line.find(' ', a + 1);
        request.method = line.substr(0, a);
        request.target = line.substr(a + 1, b - a - 1);
        size_t pos = end + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            if (next == std::string::npos || next == pos) break;
            std::string header = head.substr(pos, next - pos);
            size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t value = header.find_first_not_of(' ', colon + 1);
                request.headers[name] = value == std::string::npos ? "" : header.substr(value);
            }
            pos = next + 2;
        }
        return request;
    }

    void Serve(int client) {
        std::string head;
        if (!ReadHead(client, head)) return;
        FakeRequest request = Parse(head);
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        Handler handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = handler_;
        }
        FakeResponse response = handler(request);
        if (response.closeOnly) return;
        if (response.silent) {
            // Hold the connection until the client closes it or we stop.
            char buffer[256];
            while (!stop_) {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
            }
            return;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nContent-Type: text/plain\r\n" +
                            "Content-Length: " + std::to_string(response.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + response.body;
        size_t sent = 0;
        while (sent < reply.size()) {
            ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    Handler handler_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<FakeRequest> requests_;
};
