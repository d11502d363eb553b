#include "engine/web/server/MultipartUploadParser.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace tellar {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// RFC 2046: 1 to 70 characters of a restricted set.
bool UsableBoundary(std::string_view b) {
    if (b.empty() || b.size() > 70) return false;
    for (char c : b) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 && c != ' ') return false;
        if (u >= 0x7F) return false;
    }
    return b.back() != ' ';
}

}  // namespace

std::string HeaderParameter(std::string_view value, std::string_view name, bool& found) {
    found = false;
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        const size_t eq = value.find('=', i);
        const size_t semi = value.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        const std::string_view key = Trim(value.substr(i, eq - i));
        size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string text;
        size_t next;
        if (v < value.size() && value[v] == '"') {
            const size_t close = value.find('"', v + 1);
            text = std::string(value.substr(v + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                   : close - v - 1));
            next = close == std::string_view::npos ? std::string_view::npos : value.find(';', close);
        } else {
            text = std::string(Trim(value.substr(v, semi == std::string_view::npos ? std::string_view::npos
                                                                                   : semi - v)));
            next = semi;
        }
        if (SameText(key, name)) {
            found = true;
            return text;
        }
        i = next;
    }
    return "";
}

bool multipartUploadParser::BoundaryOf(std::string_view contentType, std::string& boundary) {
    const size_t semi = contentType.find(';');
    if (!SameText(Trim(contentType.substr(0, semi)), "multipart/form-data")) return false;
    bool found = false;
    boundary = HeaderParameter(contentType, "boundary", found);
    return found && UsableBoundary(boundary);
}

multipartUploadParser::multipartUploadParser(std::string boundary) : delimiter_("\r\n--" + std::move(boundary)) {
    // The first delimiter may stand at the very start of the body.
    held_ = "\r\n";
}

multipartUploadParser::Result multipartUploadParser::Fail(const std::string& why) {
    result_ = Result::Error;
    if (error_.empty()) error_ = why;
    return result_;
}

bool multipartUploadParser::Emit(const char* data, size_t size) {
    if (!inFilePart_ || size == 0) return true;
    return !OnFileData || OnFileData(data, size);
}

bool multipartUploadParser::PartHeaders(const std::string& block) {
    std::string disposition;
    size_t from = 0;
    while (from < block.size()) {
        size_t end = block.find("\r\n", from);
        if (end == std::string::npos) end = block.size();
        const std::string_view line(block.data() + from, end - from);
        from = end + 2;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameText(Trim(line.substr(0, colon)), "content-disposition"))
            disposition = std::string(Trim(line.substr(colon + 1)));
    }
    inFilePart_ = false;
    if (fileStarted_ || disposition.empty()) return true;
    bool hasFile = false, hasName = false;
    const std::string fileName = HeaderParameter(disposition, "filename", hasFile);
    const std::string fieldName = HeaderParameter(disposition, "name", hasName);
    if (!hasFile) return true;
    fileStarted_ = true;
    inFilePart_ = true;
    return !OnFilePart || OnFilePart(fieldName, fileName);
}

multipartUploadParser::Result multipartUploadParser::Feed(const char* data, size_t size) {
    if (result_ != Result::More) return result_;
    held_.append(data, size);
    for (;;) {
        switch (phase_) {
            case Phase::Preamble:
            case Phase::Content: {
                const size_t at = held_.find(delimiter_);
                if (at == std::string::npos) {
                    // Everything but a possible start of the delimiter is
                    // decided.
                    const size_t keep = std::min(held_.size(), delimiter_.size() - 1);
                    const size_t sure = held_.size() - keep;
                    if (phase_ == Phase::Content && !Emit(held_.data(), sure)) return Fail("the upload was refused");
                    held_.erase(0, sure);
                    return result_;
                }
                if (phase_ == Phase::Content) {
                    if (!Emit(held_.data(), at)) return Fail("the upload was refused");
                    if (inFilePart_) {
                        inFilePart_ = false;
                        fileComplete_ = true;
                        if (OnFileEnd) OnFileEnd();
                    }
                }
                held_.erase(0, at + delimiter_.size());
                phase_ = Phase::AfterDelimiter;
                break;
            }
            case Phase::AfterDelimiter: {
                // Transport padding, then CR LF (a part follows) or "--" (the end).
                size_t i = 0;
                while (i < held_.size() && (held_[i] == ' ' || held_[i] == '\t')) ++i;
                // The same limit whether the padding came in one piece or
                // in several.
                if (i > 256) return Fail("malformed delimiter line");
                if (held_.size() - i < 2) return result_;
                if (held_.compare(i, 2, "--") == 0) {
                    held_.clear();
                    phase_ = Phase::Epilogue;
                    result_ = Result::Done;
                    return result_;
                }
                if (held_.compare(i, 2, "\r\n") != 0) return Fail("malformed delimiter line");
                held_.erase(0, i + 2);
                phase_ = Phase::Headers;
                break;
            }
            case Phase::Headers: {
                size_t end;
                size_t skip;
                if (held_.compare(0, 2, "\r\n") == 0) {
                    end = 0;  // a part without header lines
                    skip = 2;
                } else {
                    end = held_.find("\r\n\r\n");
                    skip = 4;
                }
                if (end == std::string::npos) {
                    // The block's end may still be on its way behind kMaxPartHeader bytes.
                    if (held_.size() > kMaxPartHeader + 3) return Fail("part header too long");
                    return result_;
                }
                if (end > kMaxPartHeader) return Fail("part header too long");
                const std::string block = held_.substr(0, end);
                held_.erase(0, end + skip);
                // The part's content begins right after the empty line: its
                // delimiter is searched with the CR LF in front of it.
                phase_ = Phase::Content;
                if (!PartHeaders(block)) return Fail("the upload was refused");
                break;
            }
            case Phase::Epilogue: held_.clear(); return result_;
        }
    }
}

}  // namespace tellar
