// Byte ranges: the Range header of a request read into a list, each range
// resolved against the size of what is sent, and the range stream that
// makes a 206 body of one range or a multipart/byteranges body of several.
// All positions are 64-bit. A list and a stream belong to one connection at
// a time.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tellar {

// The boundary between the parts of a multipart/byteranges body.
inline constexpr std::string_view kRangeBoundary = "[lka9uw3et5vxybtp87ghq23dpu7djv84nhls9p]";

// One range of a Range header: "first-last", "first-" (to the end) or "-n"
// (the last n bytes, a suffix range).
struct THttpRange {
    bool HasStart = false;  // false for a suffix range
    int64_t RangeFrom = 0;  // the first byte position, when HasStart
    bool HasEnd = false;
    int64_t RangeTo = 0;    // the last byte position; for a suffix range its length

    void SetRangeFrom(int64_t first) {
        HasStart = true;
        RangeFrom = first;
    }
    void SetRangeTo(int64_t last) {
        HasEnd = true;
        RangeTo = last;
    }
    void Assign(const THttpRange& other) { *this = other; }

    // The bytes [start, end) of a source of size bytes: an end past the
    // source is clamped to it, a suffix longer than the source is the whole
    // source ("bytes=0-0" is the first byte). False when the range is not
    // satisfiable: it starts at or past the end, ends before it starts, is
    // a suffix of 0 bytes, or the source is empty.
    bool Resolve(int64_t size, int64_t& start, int64_t& end) const;
    // The text after "bytes " of a Content-Range header for this range of a
    // source of size bytes: "0-99/1000", or "*/1000" when not satisfiable.
    std::string GetContentRangeString(int64_t size) const;
};

// The Content-Range text of an unsatisfiable answer: "*/" + size.
std::string UnsatisfiedContentRange(int64_t size);

class THttpRangeStream;

// The ranges of one Range header, in header order.
class THttpRangeList {
public:
    // Clears the list and reads a Range header value: the unit must be
    // "bytes=" (any letter case; any other unit leaves the list empty, so
    // the header is ignored). The rest is split at ","; each piece is
    // trimmed and split at its first "-", both sides trimmed; a piece
    // without "-", with a side that is not a whole number, or with both
    // sides empty is skipped. Numbers too large for 64 bits count as the
    // largest one.
    void InitFromString(std::string_view text);
    // The list holds at least one range.
    bool Valid() const { return !items_.empty(); }
    void Clear() { items_.clear(); }
    void Assign(const THttpRangeList& other) { items_ = other.items_; }
    void Add(const THttpRange& range) { items_.push_back(range); }
    size_t Count() const { return items_.size(); }
    const THttpRange& GetItems(size_t index) const { return items_.at(index); }
    void SetItems(size_t index, const THttpRange& range) { items_.at(index) = range; }

    // Every range resolved against size, in list order; false when the list
    // is empty, when any range is not satisfiable, or when several ranges
    // together ask for more bytes than the source holds (overlapping
    // ranges would multiply the answer).
    bool Resolve(int64_t size, std::vector<std::pair<int64_t, int64_t>>& runs) const;

    // A range stream over source (its size is the source's): on success the
    // stream owns the source (source is left empty); on failure (the ranges
    // cannot be satisfied, the answer is 416) nullptr, and source stays the
    // caller's.
    std::unique_ptr<THttpRangeStream> CreateRangeStream(std::unique_ptr<Stream>& source,
                                                        std::string_view contentType) const;

private:
    std::vector<THttpRange> items_;
};

// A read-only stream made of parts: runs of its source and, for several
// ranges, the multipart header texts between them.
class THttpRangeStream : public Stream {
public:
    THttpRangeStream() = default;
    THttpRangeStream(const THttpRangeStream&) = delete;
    THttpRangeStream& operator=(const THttpRangeStream&) = delete;

    // Builds the parts for the list over source. One range: one run of the
    // source. Several: before each run a header part ("--" boundary, the
    // Content-Type and the Content-Range of that run, each line ended by
    // CR LF, then an empty line; every part header but the first starts
    // with CR LF), and after the last run the closing part CR LF "--"
    // boundary "--" CR LF. False (nothing kept, source still the caller's)
    // when the list does not resolve against the source's size.
    bool InitRangeStream(std::unique_ptr<Stream>& source, const THttpRangeList& list, std::string_view contentType);

    // Reads across the parts; a source that delivers fewer bytes than its
    // size promised ends the read early.
    int64_t Read(char* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin = SeekOrigin::Begin) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override { return size_; }
    size_t PartStreamsCount() const { return parts_.size(); }

private:
    struct Part {
        bool fromSource = false;
        std::string text;    // the header text when not from the source
        int64_t first = 0;   // the first offset in the source or in text
        int64_t end = 0;     // exclusive
        int64_t offset = 0;  // where the part starts within this stream
        int64_t size = 0;
    };

    void AddPart(Part part);
    void ClearPartStreams();
    void CalculateOffsets();

    std::unique_ptr<Stream> source_;
    std::vector<Part> parts_;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

}  // namespace tellar
