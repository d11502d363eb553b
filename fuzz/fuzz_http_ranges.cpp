// Range headers and range streams: the input is a size byte pair, then the
// Range header text.
//
// Checked: every range that resolves lies inside the source and is not
// empty, and its Content-Range text names exactly those bytes; a list
// resolves only when each range does and, for several, when they ask for
// no more than the source holds; a range stream is as long as it says, and
// reading it gives the source's bytes of each run in order (behind the part
// headers for several runs); an unsatisfiable list leaves the source with
// the caller.
#include "FuzzInput.h"

#include "engine/web/http/HttpRanges.h"

#include <string>
#include <vector>

using namespace tellar;
using namespace tellar::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int64_t sourceSize = (static_cast<int64_t>(in.Byte()) << 8 | in.Byte()) % 3000;
    const std::string header = in.Rest();

    THttpRangeList list;
    list.InitFromString(header);
    for (size_t i = 0; i < list.Count(); ++i) {
        const THttpRange& r = list.GetItems(i);
        Check(r.HasStart || r.HasEnd, "a range with neither side", header);
        int64_t start = -1, end = -1;
        const std::string text = r.GetContentRangeString(sourceSize);
        if (r.Resolve(sourceSize, start, end)) {
            Check(0 <= start && start < end && end <= sourceSize, "a resolved range outside the source", header);
            Check(text == std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(sourceSize),
                  "Content-Range text differs from the resolved range", header + " / " + text);
        } else {
            Check(text == "*/" + std::to_string(sourceSize), "an unsatisfiable range without */size", header);
        }
    }

    std::vector<std::pair<int64_t, int64_t>> runs;
    const bool resolved = list.Resolve(sourceSize, runs);
    if (resolved) {
        Check(runs.size() == list.Count(), "a run per range", header);
        int64_t total = 0;
        for (const auto& run : runs) total += run.second - run.first;
        if (runs.size() > 1) Check(total <= sourceSize, "several ranges ask for more than the source", header);
    } else {
        Check(runs.empty(), "runs left behind by a failed resolve", header);
    }

    std::string bytes(static_cast<size_t>(sourceSize), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    std::unique_ptr<Stream> source = std::make_unique<MemoryStream>(bytes);
    auto stream = list.CreateRangeStream(source, "text/plain");
    Check(static_cast<bool>(stream) == resolved, "the stream is built exactly when the list resolves", header);
    if (!stream) {
        Check(static_cast<bool>(source), "a failed build took the source", header);
        return 0;
    }
    Check(!source, "a built stream left the source with the caller", header);
    std::string body;
    char buffer[97];
    for (int64_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) body.append(buffer, static_cast<size_t>(n));
    Check(static_cast<int64_t>(body.size()) == stream->Size(), "the body is not as long as the stream says", header);
    if (runs.size() == 1) {
        Check(body == bytes.substr(static_cast<size_t>(runs[0].first), static_cast<size_t>(runs[0].second - runs[0].first)),
              "a single range's body is not its run", header);
    } else {
        size_t at = 0;
        for (const auto& run : runs) {
            const std::string part = bytes.substr(static_cast<size_t>(run.first), static_cast<size_t>(run.second - run.first));
            const size_t headerEnd = body.find("\r\n\r\n", at);
            Check(headerEnd != std::string::npos, "a part without its header", header);
            Check(body.compare(headerEnd + 4, part.size(), part) == 0, "a part's bytes are not its run", header);
            at = headerEnd + 4 + part.size();
        }
        Check(body.substr(at) == "\r\n--" + std::string(kRangeBoundary) + "--\r\n\r\n", "the closing part", header);
    }
    return 0;
}
