/*
 * Wraps zlib's deflate and inflate streams for MODE Z transfers, one class for each direction, and
 * turns a level text into a number. Start opens a stream, the data calls then run it block after
 * block, and End or the destructor gives zlib's memory back. The z_stream sits in a heap object
 * held by state_, because zlib keeps a pointer back to it and its address must not change while
 * the stream lives.
 */
#include "engine/ftp/server/ModeZStream.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "platform/Numbers.h"

namespace tellar {

struct ModeZDeflater::State {
    z_stream z {};
};

struct ModeZInflater::State {
    z_stream z {};
};

// ---- compressing -----------------------------------------------------------------

ModeZDeflater::ModeZDeflater() = default;

ModeZDeflater::~ModeZDeflater() { End(); }

bool ModeZDeflater::Start(int level) {
    End();
    // Levels from -1 to 9 pass. End has already run, so a refused level also leaves no earlier
    // stream usable.
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) return false;
    auto state = std::make_unique<State>();
    if (deflateInit(&state->z, level) != Z_OK) return false;
    state_ = std::move(state);
    out_.assign(kOutputSize, 0);
    ready_ = true;
    finished_ = false;
    return true;
}

size_t ModeZDeflater::Deflate(const char* data, size_t count, bool finish) {
    if (!ready_) throw std::runtime_error("MODE Z compression is not available");
    if (finished_) return 0;
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(count);
    size_t produced = 0;
    const int flush = finish ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        // Only a full buffer is doubled, and what it holds is kept: 16384 filled bytes become
        // 32768, with avail_out again 16384. The larger buffer stays for later blocks until End.
        if (produced == out_.size()) out_.resize(out_.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out_.data() + produced);
        z.avail_out = static_cast<uInt>(out_.size() - produced);
        const int result = deflate(&z, flush);
        produced = out_.size() - z.avail_out;
        if (result == Z_STREAM_END) {
            finished_ = true;
            break;
        }
        // Z_BUF_ERROR only says that this call could make no progress, so it does not count as a
        // failure.
        if (result != Z_OK && result != Z_BUF_ERROR) throw std::runtime_error("MODE Z compression failed");
        // A block is done once zlib left room in the output (all input taken,
        // the flush complete); a finishing call goes on to the stream's end.
        if (z.avail_out != 0) {
            if (!finish) break;
            throw std::runtime_error("MODE Z compression failed");
        }
    }
    return produced;
}

void ModeZDeflater::End() {
    if (state_) deflateEnd(&state_->z);
    state_.reset();
    out_.clear();
    out_.shrink_to_fit();
    ready_ = false;
}

// ---- inflating ---------------------------------------------------------------------

ModeZInflater::ModeZInflater(size_t outputSize) : out_(outputSize ? outputSize : 1) {}

ModeZInflater::~ModeZInflater() { End(); }

bool ModeZInflater::Start() {
    // zlib's memory hangs on the old z_stream and must be freed before that object is dropped.
    if (state_) inflateEnd(&state_->z);
    state_.reset();
    auto state = std::make_unique<State>();
    if (inflateInit(&state->z) != Z_OK) return false;
    state_ = std::move(state);
    ready_ = true;
    finished_ = false;
    return true;
}

uint64_t ModeZInflater::Inflate(const char* data, size_t count, const Sink& sink) {
    if (!ready_) throw std::runtime_error("MODE Z decompression is not available");
    // Tested before finished_, so an empty input is accepted even after the stream's end.
    if (count == 0) return 0;
    if (finished_) throw std::runtime_error("Data after the end of the compressed stream");
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(count);
    uint64_t handed = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out_.data());
        z.avail_out = static_cast<uInt>(out_.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t produced = out_.size() - z.avail_out;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            throw std::runtime_error("Corrupt MODE Z data");
        if (produced > 0) {
            // The next round overwrites out_, so the sink must use or copy the piece before it
            // returns.
            sink(out_.data(), produced);
            handed += produced;
        }
        if (result == Z_STREAM_END) {
            finished_ = true;
            if (z.avail_in != 0) throw std::runtime_error("Data after the end of the compressed stream");
            break;
        }
        // More output may wait inside zlib while the buffer came back full.
        if (z.avail_in == 0 && z.avail_out != 0) break;
        if (result == Z_BUF_ERROR && produced == 0) break;
    }
    return handed;
}

void ModeZInflater::End() {
    if (state_) inflateEnd(&state_->z);
    state_.reset();
    ready_ = false;
}

int ModeZLevelOf(const std::string& levelText) {
    // The range is tested on the 64-bit value, so 4294967297 gives 0 and is not cut down to 1.
    const auto value = ParseInt64(levelText);
    return value && *value >= -1 && *value <= 9 ? static_cast<int>(*value) : 0;
}

}  // namespace tellar
