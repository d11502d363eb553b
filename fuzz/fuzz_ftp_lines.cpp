// Control-connection line assembly and command-line parsing: the input picks a
// buffer size and cuts a byte stream into receives; every assembled line goes
// through the telnet stripping, the keyword split, the PORT reader and the
// path resolution a file command gets.
//
// Checked: no line holds a LF or is longer than the buffer allows; without an
// overflow the lines are exactly the stream's lines; keywords are upper-case
// letters and digits; a PORT target is a real address and port; a resolved
// file path never leaves the home folder.
#include "FuzzInput.h"

#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "engine/ftp/protocol/FtpCtrlSocket.h"
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/protocol/FtpLineAssembler.h"
#include "engine/ftp/server/FtpServerComponent.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

const std::string kHome = "/srv/fuzz-home/";

struct Engine {
    EventLoop loop;  // never run: the objects below only need one to exist
    TFTPServer server{loop};  // the engine's path rules
    TFtpCtrlSocket client{loop};
    Engine() { client.HomeDir = kHome; }
};

Engine& TheEngine() {
    static Engine* engine = new Engine;  // lives for the whole run
    return *engine;
}

// The lines a stream holds when no line overflows: split at LF, a CR right
// before the LF dropped.
std::vector<std::string> ModelLines(const std::string& stream, std::string& held) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = stream.find('\n', start);
        if (lf == std::string::npos) break;
        std::string line = stream.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    held = stream.substr(start);
    return lines;
}

bool Overflows(const std::string& stream, int rcvSize) {
    // A line (with its CR) of RcvSize - 1 bytes or more before its LF fills
    // the buffer; so does a tail of that length.
    size_t start = 0;
    for (;;) {
        size_t lf = stream.find('\n', start);
        size_t length = (lf == std::string::npos ? stream.size() : lf) - start;
        if (static_cast<int>(length) >= rcvSize - 1) return true;
        if (lf == std::string::npos) return false;
        start = lf + 1;
    }
}

void CheckParsing(const std::string& line) {
    const std::string text = StripTelnetCommands(line);
    Check(text.size() <= line.size(), "telnet stripping made the line longer", line);
    FtpCommandParts parts = SplitCommandLine(text);
    for (char c : parts.keyword)
        Check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "keyword character", parts.keyword);
    Check(parts.keyword.size() + parts.params.size() <= text.size(), "split made the line longer", text);

    FtpPortTarget target;
    if (ParsePortArgument(parts.params, target)) {
        Check(target.port >= 0 && target.port <= 65535, "PORT port out of range", parts.params);
        int dots = 0;
        for (char c : target.address) {
            Check(c == '.' || (c >= '0' && c <= '9'), "PORT address character", target.address);
            dots += c == '.';
        }
        Check(dots == 3, "PORT address without four numbers", target.address);
    }
    std::string quoted = QuoteFolderName(parts.params);
    Check(quoted.size() >= parts.params.size(), "quoting lost characters", parts.params);

    Engine& engine = TheEngine();
    const std::string virt = TFtpServer::ResolveVirtualPath(engine.client.Directory(), parts.params);
    Check(!virt.empty() && virt.front() == '\\', "virtual path not rooted", virt);
    Check(virt.find('/') == std::string::npos, "virtual path with a slash", virt);
    try {
        const std::string physical = engine.server.BuildFilePath(engine.client, engine.client.Directory(),
                                                                  parts.params);
        Check(physical.compare(0, kHome.size(), kHome) == 0, "file path outside the home folder", physical);
        const std::string below = "/" + physical.substr(kHome.size()) + "/";
        Check(below.find("/../") == std::string::npos, "file path climbs with ..", physical);
    } catch (const EFtpCtrlSocketException&) {
        // An unusable name is refused; that is an answer, not a fault.
    }
    // Folder changes as CWD applies them.
    try {
        engine.client.SetDirectory(virt);
        Check(!engine.client.Directory().empty() && engine.client.Directory().back() == '\\',
              "folder without trailing backslash", engine.client.Directory());
    } catch (const std::exception&) {
    }
    std::string patched = virt;
    TFtpCtrlSocket::PatchIE5(patched);
    (void)TFtpCtrlSocket::IsUNC(patched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t sizeChoice = in.Byte();
    // 0 (no buffer at all), tiny buffers, and the stock 2048.
    const int rcvSize = sizeChoice == 255 ? 2048 : sizeChoice % 64;
    const bool resizeInHandler = (in.Byte() & 1) != 0;

    FtpLineAssembler lines(rcvSize);
    TheEngine().client.SetDirectory("\\");

    // The stream and the cut points: each receive takes a length byte, then
    // that many stream bytes (at most what the assembler asks for).
    std::vector<std::string> chunks;
    std::string stream;
    while (!in.Empty()) {
        std::string chunk = in.Bytes(static_cast<size_t>(in.Byte() % 97) + 1);
        stream += chunk;
        chunks.push_back(std::move(chunk));
    }

    std::vector<std::string> got;
    std::string fed;
    bool resized = false;
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string& chunk = chunks[i];
        size_t offset = 0;
        int guard = 0;
        while (offset < chunk.size() && guard++ < 4096) {
            const int before = lines.RcvCnt();
            lines.OnDataAvailable(
                [&](char* buf, int len) -> int {
                    Check(len > 0, "receive asked for nothing");
                    const int n = std::min<int>(len, static_cast<int>(chunk.size() - offset));
                    std::memcpy(buf, chunk.data() + offset, static_cast<size_t>(n));
                    fed.append(chunk, offset, static_cast<size_t>(n));
                    offset += static_cast<size_t>(n);
                    return n;
                },
                [&](const char* line, int length) {
                    Check(length >= 0, "negative line length");
                    std::string text(line, static_cast<size_t>(length));
                    Check(text.find('\n') == std::string::npos, "line holds a LF", text);
                    // The buffer may have grown by a resize in an earlier line's handler.
                    const int size = std::max(rcvSize, lines.RcvSize());
                    Check(length <= std::max(size - 2, 4), "line longer than the buffer", text);
                    got.push_back(text);
                    CheckParsing(text);
                    if (resizeInHandler && lines.RcvCnt() == 0) {
                        // Allowed only while nothing is held.
                        lines.SetRcvSize(rcvSize + 1);
                        resized = true;
                    } else if (resizeInHandler) {
                        try {
                            lines.SetRcvSize(rcvSize + 1);
                            Fail("resize allowed while bytes are held");
                        } catch (const EFtpCtrlSocketException&) {
                        }
                    }
                    return true;
                });
            if (lines.RcvCnt() == before && offset < chunk.size() && lines.RcvSize() - lines.RcvCnt() - 1 <= 0)
                break;  // a full buffer (or none) takes nothing more
        }
        Check(lines.RcvCnt() >= 0 && lines.RcvCnt() < (lines.RcvSize() > 0 ? lines.RcvSize() : 1),
              "held count out of the buffer");
    }

    // Without an overflow and without a resize the lines are the stream's.
    if (!resized && rcvSize > 1 && fed == stream && !Overflows(stream, rcvSize)) {
        std::string held;
        std::vector<std::string> expected = ModelLines(stream, held);
        Check(got == expected, "lines differ from the stream's lines", stream);
        Check(lines.RcvCnt() == static_cast<int>(held.size()), "held bytes differ from the stream's tail", held);
    }
    return 0;
}
