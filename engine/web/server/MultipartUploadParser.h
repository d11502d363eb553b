// A streaming reader of a multipart/form-data body (RFC 7578) that carries
// a file upload: bytes are fed in chunks of any size as they arrive, the
// boundary is found also when it lies across two chunks, and only the file
// part's content is handed on (the first part whose Content-Disposition has
// a filename parameter); every other part is read and dropped. Nothing is
// held in memory beyond one delimiter's length and one part's header block.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tellar {

class multipartUploadParser {
public:
    // The longest header block of one part.
    static constexpr size_t kMaxPartHeader = 16 * 1024;

    enum class Result {
        More,   // fed; more body is expected
        Done,   // the closing delimiter was read (the rest is epilogue)
        Error,  // malformed, or a handler said stop
    };

    // The boundary parameter of a Content-Type value
    // ("multipart/form-data; boundary=x", the value possibly quoted); false
    // when the type is not multipart/form-data or names no usable boundary.
    static bool BoundaryOf(std::string_view contentType, std::string& boundary);

    // The file part has begun: its field name and file name (as the client
    // sent it). False stops the reading (Error).
    std::function<bool(const std::string& fieldName, const std::string& fileName)> OnFilePart;
    // Bytes of the file part's content, in order. False stops (Error).
    std::function<bool(const char* data, size_t size)> OnFileData;
    // The file part's content has ended.
    std::function<void()> OnFileEnd;

    explicit multipartUploadParser(std::string boundary);

    Result Feed(const char* data, size_t size);
    Result Feed(std::string_view data) { return Feed(data.data(), data.size()); }
    // Whether the file part was found and ended (its whole content was
    // handed on).
    bool FileComplete() const { return fileComplete_; }
    bool FileStarted() const { return fileStarted_; }
    Result State() const { return result_; }
    // Why the reading failed ("" while fine).
    const std::string& ErrorText() const { return error_; }

private:
    enum class Phase { Preamble, AfterDelimiter, Headers, Content, Epilogue };

    Result Fail(const std::string& why);
    bool PartHeaders(const std::string& block);
    bool Emit(const char* data, size_t size);

    const std::string delimiter_;  // CR LF "--" boundary
    Phase phase_ = Phase::Preamble;
    Result result_ = Result::More;
    std::string held_;  // bytes not yet decided on
    bool inFilePart_ = false;
    bool fileStarted_ = false;
    bool fileComplete_ = false;
    std::string error_;
};

// The value of one parameter of a header value such as
// `form-data; name="upfile"; filename="a.txt"` (name compared without regard
// to case; a quoted value runs to the next double quote, backslashes kept
// as they are, since browsers send Windows paths unescaped). found tells
// whether the parameter was there at all.
std::string HeaderParameter(std::string_view value, std::string_view name, bool& found);

}  // namespace tellar
