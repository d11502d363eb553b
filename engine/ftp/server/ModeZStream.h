// The zlib streams of MODE Z transfers. A download compresses block by block,
// each block ending on a full flush so that the client can inflate what it
// has received at any time, and the stream is finished only when the caller
// says the file has really ended. An upload inflates what arrives into a
// buffer of bounded size and hands the output on in chunks, so that a small
// input that expands enormously never needs more memory than that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tellar {

class ModeZDeflater {
public:
    // Room the compressed output of one block starts with.
    static constexpr size_t kOutputSize = 16384;

    ModeZDeflater();
    ~ModeZDeflater();
    ModeZDeflater(const ModeZDeflater&) = delete;
    ModeZDeflater& operator=(const ModeZDeflater&) = delete;

    // Starts a zlib stream (zlib header, 32 KiB window) at the level; false
    // when zlib refuses the level, and the stream is then not usable.
    bool Start(int level);
    bool Ready() const { return ready_; }
    // The stream has been finished (its end is in the output already given).
    bool Finished() const { return finished_; }
    // Compresses count bytes and ends them on a full flush; with finish the
    // stream is ended after them. Answers the number of bytes now in
    // Output(); 0 once the stream is finished (and for every call after).
    // Raises std::runtime_error when zlib fails.
    size_t Deflate(const char* data, size_t count, bool finish);
    const char* Output() const { return out_.data(); }
    // Ends the stream and frees zlib's memory; safe to call at any time.
    void End();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<char> out_;
    bool ready_ = false;
    bool finished_ = false;
};

class ModeZInflater {
public:
    // Receives each piece of output, in order. A sink that raises stops the
    // inflating: the exception reaches Inflate's caller and nothing more is
    // handed on.
    using Sink = std::function<void(const char* data, size_t count)>;

    // outputSize: the largest piece of output held (and handed on) at once.
    explicit ModeZInflater(size_t outputSize = 65536);
    ~ModeZInflater();
    ModeZInflater(const ModeZInflater&) = delete;
    ModeZInflater& operator=(const ModeZInflater&) = delete;

    bool Start();
    bool Ready() const { return ready_; }
    // The zlib stream has ended.
    bool Finished() const { return finished_; }
    // Inflates count bytes and hands every piece of output to the sink;
    // answers the number of bytes handed on. Raises std::runtime_error for
    // data that is not a valid zlib stream and for bytes after its end.
    uint64_t Inflate(const char* data, size_t count, const Sink& sink);
    size_t OutputSize() const { return out_.size(); }
    void End();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<char> out_;
    bool ready_ = false;
    bool finished_ = false;
};

// The zlib level of a compression table's level text: a decimal number from
// -1 to 9 (zlib's own levels), else 0 (stored without compressing).
int ModeZLevelOf(const std::string& levelText);

}  // namespace tellar
