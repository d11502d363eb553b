/*
 * Edits an HTTP header block held as one string. The merge walks the source line by line, puts a
 * status line in front itself and hands the other lines it keeps to the function that adds one
 * line. That function looks for an existing line of the same name, then keeps it, replaces it or
 * adds a new one. Adding a line removes the closing empty line, so a finished header needs its end
 * written again.
 */
#include "common/HeaderMerge.h"

#include "common/TextHelpers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const std::string kCrLf = "\r\n";

// Position of the line that starts with "name:" (folded), or npos.
size_t FindHeaderLine(const std::string& header, const std::string& name) {
    // The colon is part of the search text, so "Content" does not match a "Content-Type" line.
    // Positions found in the folded copy are used on the original, which requires folding to keep
    // the length.
    const std::string wanted = LowerAscii(name) + ":";
    const std::string folded = LowerAscii(header);
    size_t lineStart = 0;
    while (lineStart < folded.size()) {
        if (folded.compare(lineStart, wanted.size(), wanted) == 0) return lineStart;
        size_t next = folded.find('\n', lineStart);
        if (next == std::string::npos) break;
        lineStart = next + 1;
    }
    return std::string::npos;
}

// A status line is recognised by a line end before the first colon: "HTTP/1.1 200 OK" CR LF
// "Server: x" has one, "Server: x" CR LF does not.
bool HasStatusLine(const std::string& header) {
    if (header.size() < 10) return false;
    size_t crlf = header.find(kCrLf);
    size_t colon = header.find(':');
    return crlf != std::string::npos && colon != std::string::npos && crlf < colon;
}

bool IsStatusLine(const std::string& line) { return line.size() > 4 && UpperAscii(line.substr(0, 4)) == "HTTP"; }

bool HoldsCompression(const std::string& value) {
    std::string v = LowerAscii(value);
    return v.find("gzip") != std::string::npos || v.find("deflate") != std::string::npos ||
           v.find("compress") != std::string::npos;
}

}  // namespace

void AddHeaderLine(const std::string& rawName, const std::string& rawValue, bool replace, bool force,
                   std::string& header) {
    const std::string name = WithoutLineBreaks(rawName);
    const std::string value = WithoutLineBreaks(rawValue);
    const std::string line = name + ": " + value + kCrLf;
    size_t found = FindHeaderLine(header, name);
    if (found != std::string::npos && !force) {
        if (!replace) return;
        // A last line without CR LF is replaced up to the end of the text.
        size_t end = header.find(kCrLf, found);
        end = end == std::string::npos ? header.size() : end + kCrLf.size();
        header.replace(found, end - found, line);
        return;
    }
    // Cuts only the second CR LF, so the last header line keeps its own ending and the new line
    // follows it directly.
    if (header.size() > 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) header.resize(header.size() - 2);
    if (LowerAscii(name) == "content-length") {
        size_t first = header.find(kCrLf);
        if (first != std::string::npos) {
            header.insert(first + kCrLf.size(), line);
            return;
        }
    }
    header += line;
}

void MergeHeaderBlock(const std::string& source, std::string& header, bool requestMode, bool keepEncoding,
                      bool dropKeepAlive, bool dropAuthorization) {
    // The source's status line replaces the header's own; without one the
    // header keeps its status line.
    if (!requestMode && HasStatusLine(header)) {
        bool sourceHasStatus = false;
        size_t pos = 0;
        // Looks ahead through the source up to its empty line, because the old status line may go
        // only when a new one will take its place.
        for (size_t end; (end = source.find(kCrLf, pos)) != std::string::npos && end != pos; pos = end + 2)
            if (IsStatusLine(source.substr(pos, end - pos))) sourceHasStatus = true;
        if (sourceHasStatus) header.erase(0, header.find(kCrLf) + kCrLf.size());
    }
    size_t pos = 0;
    for (;;) {
        size_t end = source.find(kCrLf, pos);
        // Stops at the empty line, and also at a last line that has no CR LF, which is not copied.
        if (end == std::string::npos || end == pos) break;
        std::string line = source.substr(pos, end - pos);
        pos = end + kCrLf.size();
        if (IsStatusLine(line)) {
            header.insert(0, line + kCrLf);
            continue;
        }
        size_t sep = line.find(": ");
        // "A: b" has sep 1 and passes since 3 < 4; "A: " is skipped.
        if (sep == std::string::npos || sep == 0 || sep + 2 >= line.size()) continue;
        std::string name = line.substr(0, sep);
        std::string value = line.substr(sep + 2);
        std::string lowerName = LowerAscii(name);
        if (!requestMode) {
            // With replace false, the first of several equal names in the source wins too.
            // Set-Cookie is forced, since a response may carry several.
            AddHeaderLine(name, value, false, lowerName.rfind("set-cookie", 0) == 0, header);
            continue;
        }
        if (!keepEncoding && HoldsCompression(value)) continue;
        if (dropKeepAlive && lowerName.find("keep-alive") != std::string::npos) continue;
        // Tests for "host" anywhere in the name, so "X-Forwarded-Host" is left out as well.
        if (lowerName.find("host") != std::string::npos) continue;
        if (dropAuthorization && lowerName == "authorization") continue;
        AddHeaderLine(name, value, true, lowerName.rfind("cookie", 0) == 0, header);
    }
}

}  // namespace tellar
