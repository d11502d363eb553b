// Helpers for the socket tests: running a loop until something happened,
// blocking loopback clients, and throwaway certificates.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "LoopbackPort.h"
#include "TempFolder.h"
#include "platform/EventLoop.h"

namespace nettest {

// Runs the loop's handlers on the calling thread until done() or the time is up.
inline bool RunUntil(tellar::EventLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.Context().run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs the loop for a while (to show that something does not happen).
inline void RunFor(tellar::EventLoop& loop, std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) loop.Context().run_one_for(std::chrono::milliseconds(10));
}

// A blocking client socket with a receive time-out, closed when dropped.
class BlockingClient {
public:
    explicit BlockingClient(uint16_t port, int timeoutSeconds = 20) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BlockingClient() { Close(); }
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    uint16_t LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool SendAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until the text holds `until` (or, with an empty `until`, until the
    // end of the stream, a time-out or an error).
    std::string ReadUntil(const std::string& until) {
        std::string got;
        char buffer[65536];
        while (until.empty() || got.find(until) == std::string::npos) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                lastRead_ = n;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Result of the last recv that ended ReadUntil: 0 end of stream, -1 error.
    ssize_t LastRead() const { return lastRead_; }
    void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }
    void Reset() {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    ssize_t lastRead_ = 1;
};

// Bytes of a recognisable pattern, so a lost or repeated block shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 16);
    }
    return data;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// A self-signed certificate and key made with the openssl program. With a
// pass phrase the key is written encrypted.
struct TestCertificate {
    std::string certificate;
    std::string key;
    bool ok = false;
};

inline TestCertificate MakeCertificate(const TempFolder& folder, const std::string& name = "server",
                                       const std::string& passPhrase = "") {
    TestCertificate made;
    made.certificate = folder.Path(name + ".crt");
    made.key = folder.Path(name + ".key");
    std::string keyOption = passPhrase.empty() ? "-noenc" : "-passout pass:" + passPhrase;
    std::string command = "openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj /CN=localhost " + keyOption +
                          " -keyout '" + made.key + "' -out '" + made.certificate + "' >/dev/null 2>&1";
    made.ok = Shell(command) == 0;
    return made;
}

}  // namespace nettest
