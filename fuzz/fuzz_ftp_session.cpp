// Command dispatch of a running FTP server: the engine's FTP server (its
// thread, protocol component and sessions, with TLS) listens on 127.0.0.1 in
// this process, with one account and a small folder. Each input is one
// control connection: an optional login, then the input's bytes, then the
// end of the input stream.
//
// Checked: the server answers, closes the connection after the client's end
// of input, frees the session and keeps serving; every reply line starts with
// a three-digit code or belongs to a multi-line reply; the sanitizers catch
// the rest. The keyword PORT is taken out of the input, so no active data
// connection is ever made.
#include "FuzzInput.h"
#include "LoopbackClient.h"

#include "FtpTestServer.h"
#include "common/Certificates.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

const char* const kUser = "bob";
const char* const kPassword = "pw";

struct Server {
    std::string base;  // the program folder and the certificate
    std::string root;  // the account's folder
    std::unique_ptr<FtpTestServer> ftp;
    uint16_t port = 0;

    Server() {
        char pattern[] = "/tmp/tellar-fuzz-ftp-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) Fail("no temporary folder");
        base = std::string(made) + "/";
        root = base + "root/";
        RestoreFolder();
        std::string error;
        const bool tls = CreateSelfSignedCertificate(base + "key.pem", base + "cert.pem", 2048, "", "", "", "",
                                                     "", "127.0.0.1", "", error, 2);
        FtpTestServerOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.root = root;
        options.banner = "fuzz server ready";
        if (tls) {
            options.certFile = base + "cert.pem";
            options.keyFile = base + "key.pem";
        }
        ftp = std::make_unique<FtpTestServer>(base, options);
        if (!ftp->Start()) Fail("the FTP server did not start");
        port = ftp->Port();
    }

    // The account's folder as the inputs expect it (commands may have
    // deleted or renamed parts of it).
    void RestoreFolder() {
        std::error_code ec;
        std::filesystem::create_directories(root + "sub/deeper", ec);
        if (!std::filesystem::exists(root + "a.txt", ec)) std::ofstream(root + "a.txt") << "hello\r\n";
        if (!std::filesystem::exists(root + "sub/b.bin", ec))
            std::ofstream(root + "sub/b.bin") << std::string(3000, 'b');
    }

    int Clients() { return ftp->ClientCount(); }
};

// The input with every "PORT" (any letter case) made "PORX".
std::string WithoutPort(std::string text) {
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'p' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r' &&
            (text[i + 3] | 0x20) == 't')
            text[i + 3] = 'X';
    }
    return text;
}

Server& TheServer() {
    static Server* server = new Server;  // lives for the whole run
    return *server;
}


// Sends everything while reading what comes back (so neither side stalls on
// a full buffer), then half-closes and reads until the server closes.
std::string Converse(int fd, const std::string& out) {
    std::string in;
    size_t sent = 0;
    bool halfClosed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[16384];
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) Fail("the server did not close the connection", out);
        if (sent == out.size() && !halfClosed) {
            ::shutdown(fd, SHUT_WR);
            halfClosed = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n < 0) {
                if (errno == ECONNRESET) break;
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            in.append(buf, static_cast<size_t>(n));
            if (in.size() > (64u << 20)) Fail("endless reply stream", out);
        }
        if ((p.revents & POLLOUT) && sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) sent = out.size();  // reset: stop sending
        }
    }
    return in;
}

// Reply lines in the clear: "ddd " or "ddd-" starts a reply; inside a
// multi-line reply any line goes until "ddd ". TLS bytes after an accepted
// AUTH are not text and end the check.
void CheckReplies(const std::string& replies, const std::string& sent) {
    size_t pos = 0;
    std::string open;  // code of the multi-line reply in progress
    while (pos < replies.size()) {
        size_t end = replies.find("\r\n", pos);
        if (end == std::string::npos) break;  // a last partial line: the connection was cut
        const std::string line = replies.substr(pos, end - pos);
        pos = end + 2;
        const bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == ' ' || line[3] == '-');
        if (!open.empty()) {
            if (coded && line.compare(0, 3, open) == 0 && line[3] == ' ') open.clear();
            continue;
        }
        Check(coded, "reply line without a code", line + "\n--- input:\n" + sent);
        if (line[3] == '-') open = line.substr(0, 3);
        if (line.compare(0, 4, "234 ") == 0) return;  // TLS from here on
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server& server = TheServer();
    server.RestoreFolder();
    FuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    std::string out;
    if (mode & 1) out += std::string("USER ") + kUser + "\r\nPASS " + kPassword + "\r\n";
    out += WithoutPort(in.Rest());

    const int fd = ConnectLoopback(server.port);
    const std::string replies = Converse(fd, out);
    ::close(fd);
    Check(replies.compare(0, 4, "220 ") == 0, "no greeting", replies);
    CheckReplies(replies, out);

    // The session is freed soon after its connection closed.
    for (int i = 0; server.Clients() != 0; ++i) {
        if (i > 2000) Fail("a closed session is never freed", out);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
