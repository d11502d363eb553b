/*
 * Wraps a raw deflate stream in a gzip header and trailer written by hand. Compress feeds the
 * input to zlib through the fixed chunk_, whose contents move to out_ whenever it fills; Finish
 * drains the rest before the trailer is added. stream_ and chunk_ are released when Compress ends,
 * while out_ and ok_ hold the result.
 */
#include "engine/web/http/GzipBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tellar {

namespace {

// Magic, deflate, no flags, no time, no extra flags, operating system 11.
const unsigned char kHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b};

}  // namespace

GzipBuffer::GzipBuffer(const void* data, int64_t length) { Compress(data, length); }

GzipBuffer::~GzipBuffer() { EndStream(); }

// A second call does nothing, thanks to the cleared flag and pointer. out_ stays untouched, so
// Compress can end the stream and keep the member.
void GzipBuffer::EndStream() {
    if (streamReady_) deflateEnd(&stream_);
    streamReady_ = false;
    std::free(chunk_);
    chunk_ = nullptr;
}

void GzipBuffer::Reset() {
    EndStream();
    out_.clear();
    ok_ = false;
}

void GzipBuffer::AppendUInt32(uint32_t value) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
}

bool GzipBuffer::Compress(const void* data, int64_t length) {
    Reset();
    if (!data) return false;
    if (length < 0) length = static_cast<int64_t>(std::strlen(static_cast<const char*>(data)));
    // Zeroed allocator fields make zlib use its default allocator.
    std::memset(&stream_, 0, sizeof stream_);
    lastResult_ = 0;
    crc_ = crc32(0, nullptr, 0);
    // Negative window bits ask for raw deflate without zlib's own header or checksum, which would
    // corrupt the gzip member.
    streamReady_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    chunk_ = static_cast<unsigned char*>(std::malloc(kChunk));
    if (!streamReady_ || !chunk_) {
        Reset();
        return false;
    }
    try {
        // Deflate seldom grows text; a third of the input is a fair first room.
        out_.reserve(static_cast<size_t>(length / 3) + 64);
        stream_.next_out = chunk_;
        stream_.avail_out = kChunk;
        Append(kHeader, sizeof kHeader);
        const unsigned char* input = static_cast<const unsigned char*>(data);
        int64_t left = length;
        // zlib takes less than 4 GiB per call: longer input goes in steps.
        while (left > 0 || stream_.avail_in > 0) {
            if (stream_.avail_in == 0) {
                const uInt step = left > 0x40000000 ? 0x40000000u : static_cast<uInt>(left);
                stream_.next_in = const_cast<unsigned char*>(input);
                stream_.avail_in = step;
                crc_ = crc32(crc_, input, step);
                input += step;
                left -= step;
            }
            if (stream_.avail_out == 0) {
                Append(chunk_, kChunk);
                stream_.next_out = chunk_;
                stream_.avail_out = kChunk;
            }
            lastResult_ = deflate(&stream_, Z_NO_FLUSH);
            if (lastResult_ != Z_OK) break;
        }
        // Empty input skips the loop with lastResult_ still Z_OK; Finish then writes an empty
        // deflate stream.
        if (lastResult_ != Z_OK || Finish() != 0) {
            Reset();
            return false;
        }
        AppendUInt32(static_cast<uint32_t>(crc_));
        AppendUInt32(static_cast<uint32_t>(static_cast<uint64_t>(length) & 0xFFFFFFFFu));
    } catch (const std::bad_alloc&) {
        Reset();
        return false;
    }
    EndStream();
    ok_ = true;
    return true;
}

int GzipBuffer::Finish() {
    stream_.avail_in = 0;
    bool done = false;
    int r = Z_OK;
    // Each pass first empties the chunk, then lets deflate refill it, so the last output needs one
    // more pass after done is set. With 5000 bytes still to come, deflate gives 4096, then 904
    // with Z_STREAM_END, and the third pass appends those 904 and leaves.
    for (;;) {
        const size_t pending = kChunk - stream_.avail_out;
        if (pending > 0) {
            Append(chunk_, pending);
            stream_.next_out = chunk_;
            stream_.avail_out = kChunk;
        }
        if (done) break;
        r = deflate(&stream_, Z_FINISH);
        if (pending == 0 && r == Z_BUF_ERROR) r = Z_OK;
        done = stream_.avail_out != 0 || r == Z_STREAM_END;
        if (r != Z_OK && r != Z_STREAM_END) break;
    }
    lastResult_ = r;
    return r == Z_STREAM_END ? 0 : r;
}

// Reset also clears ok_, so Ok() must be asked before the member is taken.
std::string GzipBuffer::Take() {
    std::string member = std::move(out_);
    Reset();
    return member;
}

}  // namespace tellar
