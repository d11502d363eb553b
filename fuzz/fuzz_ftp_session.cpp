// Command dispatch of a running FTP server: the program's FTP component (with
// TLS) listens on 127.0.0.1 in this process, on its own loop thread, with one
// account and a small folder. Each input is one control connection: an
// optional login, then the input's bytes, then the end of the input stream.
//
// Checked: the server answers, closes the connection after the client's end
// of input, frees the session and keeps serving; every reply line starts with
// a three-digit code or belongs to a multi-line reply; the sanitizers catch
// the rest. PORT targets are refused so no connection leaves the process's
// own sockets.
#include "FuzzInput.h"

#include "common/Certificates.h"
#include "engine/ftp/server/FtpServerComponent.h"
#include "platform/EventLoop.h"
#include "platform/TextCase.h"
#include "platform/net/TlsContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
    std::string base;  // the certificate; root below it is the account's folder
    std::string root;
    EventLoop loop;
    std::unique_ptr<TFTPServer> ftp;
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
        loop.Start("fuzz-ftp");
        loop.RunAndWait([&] { Make(tls); });
        if (port == 0) Fail("the FTP server did not start");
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

    void Make(bool tls) {
        ftp = std::make_unique<TFTPServer>(loop);
        ftp->Addr = "127.0.0.1";
        ftp->Port = "0";
        ftp->Banner = "220 fuzz server ready";
        ftp->SetPasvPortRangeStart(0);
        if (tls) {
            TlsServerSettings settings;
            settings.certificateFile = base + "cert.pem";
            settings.privateKeyFile = base + "key.pem";
            std::string error;
            ftp->SslContext = TlsContext::CreateServer(settings, error);
            if (ftp->SslContext) {
                ftp->SslEnabled = true;
                TFtpSslTypes types;
                types.ftpAuthSsl = types.ftpAuthTls = types.ftpAuthTlsP = types.ftpAuthTlsC = true;
                ftp->SetFtpSslTypes(types);
            }
        }
        const std::string home = root;
        ftp->OnLoginCheck = [home](TFTPServer&, TFtpCtrlSocket& client, const std::string& name,
                                   const std::string& pass, bool& authenticated, std::string& answer, bool& hammering,
                                   bool&) {
            hammering = false;
            if (SameText(name, kUser) && pass == kPassword) {
                authenticated = true;
                client.HomeDir = home;
                answer = "230 User logged in.";
            } else {
                answer = "530 Login incorrect.";
            }
        };
        // No active data connection goes anywhere.
        ftp->OnPortCheck = [](TFTPServer&, TFtpCtrlSocket&, const std::string&, bool& allowed) { allowed = false; };
        ftp->Start();
        port = ftp->ListeningPort();
    }

    int Clients() {
        int count = -1;
        loop.RunAndWait([&] { count = ftp->GetClientCount(); });
        return count;
    }
};

Server& TheServer() {
    static Server* server = new Server;  // lives for the whole run
    return *server;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect to the server");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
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
    out += in.Rest();

    const int fd = Connect(server.port);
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
