// One gzip member (RFC 1952) built in memory from a run of bytes: the answer
// body of a gzip-encoded web answer, whose length is known before its header
// is sent. The member is deflated at zlib's default level; its header has no
// name, comment, extra field or time, and its trailer holds the crc32 and the
// low 32 bits of the input length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

namespace tellar {

class GzipBuffer {
public:
    static constexpr size_t kChunk = 4096;

    // An empty buffer, then Compress(data, length).
    GzipBuffer(const void* data, int64_t length);
    ~GzipBuffer();
    GzipBuffer(const GzipBuffer&) = delete;
    GzipBuffer& operator=(const GzipBuffer&) = delete;

    // The member of the bytes; a length of -1 means the bytes end at the
    // first NUL. Answers false, with an empty buffer, for null data and when
    // zlib failed: there is then no member to send.
    bool Compress(const void* data, int64_t length);
    // Flushes the deflate stream into the output: 0, or zlib's error code.
    int Finish();
    // The 4 bytes of value, least significant first.
    void AppendUInt32(uint32_t value);

    const char* Data() const { return out_.data(); }
    size_t Length() const { return out_.size(); }
    bool Ok() const { return ok_; }
    // Moves the member out (the buffer is empty afterwards).
    std::string Take();

private:
    void Append(const void* bytes, size_t n) { out_.append(static_cast<const char*>(bytes), n); }
    void EndStream();
    void Reset();

    std::string out_;
    z_stream stream_{};
    bool streamReady_ = false;
    int lastResult_ = 0;
    unsigned char* chunk_ = nullptr;
    uLong crc_ = 0;
    bool ok_ = false;
};

}  // namespace tellar
