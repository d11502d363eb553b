// The multipart upload reader: the input is a Content-Type value, a
// boundary, a chunk-size choice and the body.
//
// Checked: a boundary taken from a Content-Type value is 1 to 70 bytes;
// the same body gives the same result, the same file part and the same file
// bytes whether it is fed whole or in small chunks; file bytes come only
// between the start and the end of the one file part, the end comes once,
// and only after the start; the file content never holds the delimiter; an
// error carries its reason, and after Done or Error further input changes
// nothing.
#include "FuzzInput.h"

#include "engine/web/server/MultipartUploadParser.h"

#include <string>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

struct Run {
    multipartUploadParser::Result result = multipartUploadParser::Result::More;
    std::string field, name, content;
    int starts = 0, ends = 0;
    bool complete = false;
};

Run Read(const std::string& boundary, const std::string& body, size_t chunk) {
    Run run;
    multipartUploadParser parser(boundary);
    parser.OnFilePart = [&](const std::string& field, const std::string& name) {
        Check(run.starts == 0, "a second file part", body);
        ++run.starts;
        run.field = field;
        run.name = name;
        return true;
    };
    parser.OnFileData = [&](const char* data, size_t size) {
        Check(run.starts == 1 && run.ends == 0, "file bytes outside the file part", body);
        Check(size > 0, "an empty piece of file bytes", body);
        run.content.append(data, size);
        return true;
    };
    parser.OnFileEnd = [&] {
        Check(run.starts == 1 && run.ends == 0, "a file end without its start, or twice", body);
        ++run.ends;
    };
    for (size_t at = 0; at < body.size() && run.result == multipartUploadParser::Result::More; at += chunk)
        run.result = parser.Feed(body.data() + at, std::min(chunk, body.size() - at));
    if (run.result != multipartUploadParser::Result::More) {
        // Anything after the end is left alone.
        const std::string before = run.content;
        const int ends = run.ends;
        Check(parser.Feed("\r\n--" + boundary + "\r\n\r\nmore") == run.result, "the state changed after the end", body);
        Check(run.content == before && run.ends == ends, "bytes handed on after the end", body);
    }
    Check(run.result == parser.State(), "Feed and State differ", body);
    Check((run.result == multipartUploadParser::Result::Error) == !parser.ErrorText().empty(),
          "an error without its reason, or a reason without an error", body);
    run.complete = parser.FileComplete();
    Check(run.complete == (run.ends == 1), "FileComplete differs from the end event", body);
    Check(parser.FileStarted() == (run.starts == 1), "FileStarted differs from the start event", body);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string contentType = in.ShortText();
    std::string boundary;
    if (multipartUploadParser::BoundaryOf(contentType, boundary))
        Check(!boundary.empty() && boundary.size() <= 70, "a boundary of a wrong length", contentType);
    boundary = in.Bytes(in.Byte() % 72);
    if (boundary.empty()) boundary = "b";
    const size_t chunk = 1 + in.Byte() % 17;
    const std::string body = in.Rest();

    const Run whole = Read(boundary, body, body.size() + 1);
    const Run pieces = Read(boundary, body, chunk);
    Check(whole.result == pieces.result, "the result depends on the chunks", body);
    Check(whole.starts == pieces.starts && whole.ends == pieces.ends && whole.field == pieces.field &&
              whole.name == pieces.name,
          "the file part depends on the chunks", body);
    Check(whole.content == pieces.content, "the file bytes depend on the chunks", body);
    Check(whole.content.find("\r\n--" + boundary) == std::string::npos, "the delimiter inside the file content", body);
    return 0;
}
