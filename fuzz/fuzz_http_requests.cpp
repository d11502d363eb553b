// Request reading of a web connection: the single-threaded HTTP component
// serves a small folder on 127.0.0.1 in this process, accepting bodies of
// POST requests. Each input is one connection: a chunk-size choice, then
// the input's bytes sent in chunks of that size, then the end of the input
// stream. Its files go out through the connection's document writer
// (engine/web/http/DocumentReply.h), the one the web listeners answer
// documents with: conditions, ranges, headers and bodies.
//
// Checked: the server closes the connection after the client's end of
// input (or sooner); what it sends is a series of whole answers, each
// beginning with an "HTTP/1.x NNN " status line whose code is a known one,
// each with its header block and as many body bytes as its Content-Length
// says; and a fresh connection is served the file afterwards. The sanitizers
// catch the rest.
#include "FuzzInput.h"
#include "LoopbackClient.h"

#include "engine/web/http/HttpServerComponent.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

const char* const kFile = "the file's content\n";

struct Server {
    std::string folder;
    EventLoop loop;
    std::unique_ptr<THttpServer> http;
    uint16_t port = 0;
    std::string received;  // the body bytes of the current POST

    Server() {
        char pattern[] = "/tmp/tellar-fuzz-http-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) Fail("no temporary folder");
        folder = made;
        std::filesystem::create_directories(folder + "/sub");
        std::ofstream(folder + "/file.txt") << kFile;
        std::ofstream(folder + "/index.html") << "<p>home</p>";
        std::ofstream(folder + "/sub/a.txt") << "a";
        loop.Start("fuzz-http");
        loop.RunAndWait([this] {
            http = std::make_unique<THttpServer>(loop);
            http->SetDocDir(folder);
            http->SetAddr("127.0.0.1");
            http->SetPortValue("0");
            http->Options = hoAllowDirList;
            http->OnPostDocument = [](THttpMTServer&, THttpMTConnection& c, THttpGetFlag& f) {
                if (c.RequestContentLength <= 65536) f = hgAcceptData;
            };
            http->OnPostedData = [this](THttpMTServer&, THttpMTConnection& c, int) {
                char b[4096];
                for (size_t n; (n = c.Receive(b, sizeof b)) > 0;) received.append(b, n);
                if (c.BodyRemaining() == 0) {
                    THttpGetFlag f;
                    c.AnswerString(f, "", "text/plain", "", std::to_string(received.size()));
                    received.clear();
                }
            };
            http->OnHttpRequestDone = [](THttpMTServer&, THttpMTConnection& c) { c.PostedDataReceived(); };
            http->Start();
            port = http->ListeningPort();
        });
        if (port == 0) Fail("the server did not start");
    }
    ~Server() {
        loop.RunAndWait([this] { http.reset(); });
        loop.QuitAndJoin();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};


// Everything the server sends until it closes; false when it did not close
// within the receive time-out.
bool ReadAll(int fd, std::string& out) {
    char b[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;  // the fuzzer's timer signal
        if (n < 0) return errno == ECONNRESET;
        out.append(b, static_cast<size_t>(n));
    }
}

// Checks that text is a series of whole answers; HEAD answers carry no body.
void CheckAnswers(const std::string& text, const std::string& input) {
    static const std::set<std::string> known = {"200", "206", "304", "400", "401", "403", "404", "405", "408",
                                                "411", "413", "414", "416", "431", "500", "501", "503", "505"};
    size_t at = 0;
    while (at < text.size()) {
        Check(text.compare(at, 7, "HTTP/1.") == 0 && text.size() > at + 13 && text[at + 8] == ' ' &&
                  text[at + 12] == ' ',
              "an answer without its status line", input + " => " + text.substr(at, 80));
        const std::string code = text.substr(at + 9, 3);
        Check(known.count(code) == 1, "an unknown status code", input + " => " + code);
        const size_t end = text.find("\r\n\r\n", at);
        Check(end != std::string::npos, "an answer without the end of its header block", input);
        const std::string head = text.substr(at, end + 4 - at);
        Check(head.find("\r\nDate: ") != std::string::npos, "an answer without Date", input + " => " + head);
        size_t length = 0;
        const size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) length = std::strtoul(head.c_str() + field + 18, nullptr, 10);
        // A HEAD answer's Content-Length is the document's, without its bytes:
        // take the body only where the bytes behind it are not the next answer.
        at = end + 4;
        if (length > 0 && at < text.size() && text.compare(at, 7, "HTTP/1.") != 0) {
            Check(text.size() - at >= length, "an answer shorter than its Content-Length", input + " => " + head);
            at += length;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    FuzzInput in(data, size);
    const size_t chunk = 1 + in.Byte() % 64 * 16;
    const std::string input = in.Rest();

    const int fd = ConnectLoopback(server.port, 10);
    for (size_t at = 0; at < input.size();) {
        const ssize_t n = ::send(fd, input.data() + at, std::min(chunk, input.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed early
        at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answers;
    const bool closed = ReadAll(fd, answers);
    ::close(fd);
    Check(closed, "the server kept the connection open after the end of input", input);
    CheckAnswers(answers, input);

    const int next = ConnectLoopback(server.port, 10);
    const std::string get = "GET /file.txt HTTP/1.0\r\n\r\n";
    while (::send(next, get.data(), get.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    std::string answer;
    Check(ReadAll(next, answer), "the next connection was not closed after HTTP/1.0", input);
    ::close(next);
    Check(answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 || answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0,
          "the next connection was not served", input + " => " + answer.substr(0, 80));
    Check(answer.size() >= std::strlen(kFile) && answer.compare(answer.size() - std::strlen(kFile), std::string::npos,
                                                                kFile) == 0,
          "the next connection did not get the file", answer);
    return 0;
}
