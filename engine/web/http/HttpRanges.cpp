/*
 * Turns Range header text into a readable body in three steps. InitFromString keeps the positions
 * as written, without knowing any size; Resolve turns them into half-open runs [start, end) once
 * the size is known; InitRangeStream lays those runs, with header texts between them if there are
 * several, end to end as parts. Read and Seek then work on one position across all parts. The
 * source changes hands only when every range has resolved, so a failed attempt leaves it with the
 * caller.
 */
#include "engine/web/http/HttpRanges.h"

#include "common/TextHelpers.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>

namespace tellar {

namespace {

// A whole non-negative number; saturates at the largest 64-bit value.
bool ReadPosition(std::string_view text, int64_t& value) {
    // Signs and blanks inside the number are refused as well. On false, value may hold the digits
    // read so far and must not be used.
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        // Tests before multiplying, so the sum cannot overflow: 922337203685477580 followed by 7
        // gives exactly INT64_MAX, followed by 8 it saturates. Once saturated, it stays there for
        // further digits.
        if (value > (INT64_MAX - digit) / 10) value = INT64_MAX;
        else value = value * 10 + digit;
    }
    return true;
}

}  // namespace

bool THttpRange::Resolve(int64_t size, int64_t& start, int64_t& end) const {
    if (size <= 0) return false;
    if (!HasStart) {
        if (!HasEnd || RangeTo <= 0) return false;
        // For a suffix, RangeTo is a length: "-200" of 1000 bytes gives [800, 1000), and "-5000"
        // starts at 0.
        start = RangeTo >= size ? 0 : size - RangeTo;
        end = size;
        return true;
    }
    if (RangeFrom < 0 || RangeFrom >= size) return false;
    if (HasEnd && RangeTo < RangeFrom) return false;
    start = RangeFrom;
    // RangeTo is inclusive, end is not: "0-99" gives [0, 100). Comparing with size - 1 first means
    // 1 is never added to a saturated INT64_MAX.
    end = HasEnd && RangeTo < size - 1 ? RangeTo + 1 : size;
    return true;
}

std::string THttpRange::GetContentRangeString(int64_t size) const {
    int64_t start = 0, end = 0;
    if (!Resolve(size, start, end)) return UnsatisfiedContentRange(size);
    // Goes back to an inclusive last byte, so "-200" of 1000 bytes reads "800-999/1000".
    return std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
}

std::string UnsatisfiedContentRange(int64_t size) { return "*/" + std::to_string(size); }

void THttpRangeList::InitFromString(std::string_view text) {
    items_.clear();
    std::string value = TrimBlanks(text);
    if (value.size() < 6 || !SameText(std::string_view(value).substr(0, 6), "bytes=")) return;
    // A view into value, which must live as long as the loop.
    std::string_view rest = std::string_view(value).substr(6);
    size_t start = 0;
    // With <=, the piece after a trailing comma is still visited, as an empty one that gets
    // skipped. The last piece sets start to rest.size() + 1, which ends the loop.
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string piece = TrimBlanks(rest.substr(start, comma - start));
        // Moves on before any check, so each continue below goes to the next piece instead of
        // repeating this one.
        start = comma + 1;
        size_t dash = piece.find('-');
        if (dash == std::string::npos) continue;
        std::string first = TrimBlanks(std::string_view(piece).substr(0, dash));
        std::string last = TrimBlanks(std::string_view(piece).substr(dash + 1));
        if (first.empty() && last.empty()) continue;
        THttpRange range;
        int64_t number = 0;
        if (!first.empty()) {
            // Drops only this piece: "bytes=0-9,x-5,20-29" still yields two ranges.
            if (!ReadPosition(first, number)) continue;
            range.SetRangeFrom(number);
        }
        if (!last.empty()) {
            if (!ReadPosition(last, number)) continue;
            range.SetRangeTo(number);
        }
        items_.push_back(range);
    }
}

// All or nothing: one unsatisfiable range empties runs and fails the whole list. On success
// runs[i] belongs to item i, which InitRangeStream relies on.
bool THttpRangeList::Resolve(int64_t size, std::vector<std::pair<int64_t, int64_t>>& runs) const {
    runs.clear();
    if (items_.empty()) return false;
    int64_t total = 0;
    for (const THttpRange& range : items_) {
        int64_t start = 0, end = 0;
        if (!range.Resolve(size, start, end)) {
            runs.clear();
            return false;
        }
        total += end - start;  // each run is at most size, so no overflow below
        // With 1000 bytes, "0-599,500-999" asks for 600 + 500 = 1100 and is refused, while
        // "0-99,50-149" overlaps but passes with 200.
        if (items_.size() > 1 && total > size) {
            runs.clear();
            return false;
        }
        runs.emplace_back(start, end);
    }
    return true;
}

std::unique_ptr<THttpRangeStream> THttpRangeList::CreateRangeStream(std::unique_ptr<Stream>& source,
                                                                    std::string_view contentType) const {
    auto stream = std::make_unique<THttpRangeStream>();
    if (!stream->InitRangeStream(source, *this, contentType)) return nullptr;
    return stream;
}

bool THttpRangeStream::InitRangeStream(std::unique_ptr<Stream>& source, const THttpRangeList& list,
                                       std::string_view contentType) {
    // Drops the previous state first, so the same stream can be set up again and is empty after a
    // failure.
    ClearPartStreams();
    source_.reset();
    position_ = 0;
    size_ = 0;
    if (!source) return false;
    int64_t sourceSize = source->Size();
    std::vector<std::pair<int64_t, int64_t>> runs;
    if (!list.Resolve(sourceSize, runs)) return false;
    bool multipart = runs.size() > 1;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (multipart) {
            Part header;
            // Ends the data of the run before it, since a boundary has to start on its own line.
            if (i > 0) header.text = "\r\n";
            header.text += "--";
            header.text += kRangeBoundary;
            header.text += "\r\nContent-Type: ";
            header.text += contentType;
            header.text += "\r\nContent-Range: bytes " + list.GetItems(i).GetContentRangeString(sourceSize) + "\r\n\r\n";
            // Set only once the text is complete; first stays 0, so the part covers the whole
            // text.
            header.end = static_cast<int64_t>(header.text.size());
            AddPart(std::move(header));
        }
        Part data;
        data.fromSource = true;
        data.first = runs[i].first;
        data.end = runs[i].second;
        AddPart(std::move(data));
    }
    if (multipart) {
        Part closing;
        closing.text = "\r\n--" + std::string(kRangeBoundary) + "--\r\n\r\n";
        closing.end = static_cast<int64_t>(closing.text.size());
        AddPart(std::move(closing));
    }
    CalculateOffsets();
    // The last step, after everything that can refuse the ranges.
    source_ = std::move(source);
    return true;
}

void THttpRangeStream::AddPart(Part part) { parts_.push_back(std::move(part)); }

void THttpRangeStream::ClearPartStreams() { parts_.clear(); }

// Parts of 120 and 200 bytes get offsets 0 and 120, and size_ becomes 320. Has to run after the
// last AddPart, as Read finds its part by these offsets.
void THttpRangeStream::CalculateOffsets() {
    size_ = 0;
    for (Part& part : parts_) {
        part.offset = size_;
        part.size = part.end - part.first;
        size_ += part.size;
    }
}

int64_t THttpRangeStream::Read(char* buffer, int64_t count) {
    if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
    int64_t copied = 0;
    for (const Part& part : parts_) {
        if (copied == count) break;
        // Skips parts that lie wholly before the position. With the parts above and position 150,
        // the first is passed over and within is 30 in the second.
        if (part.offset + part.size <= position_) continue;
        int64_t within = position_ - part.offset;
        int64_t wanted = std::min(count - copied, part.size - within);
        int64_t got = 0;
        if (part.fromSource) {
            // Positions the source for each run, as runs may be in any order and header texts lie
            // between them.
            source_->Seek(part.first + within, SeekOrigin::Begin);
            // A source may deliver less than asked, so it is read until the run is filled or it
            // gives nothing more.
            while (got < wanted) {
                int64_t n = source_->Read(buffer + copied + got, wanted - got);
                if (n <= 0) break;
                got += n;
            }
        } else {
            std::memcpy(buffer + copied, part.text.data() + part.first + within, static_cast<size_t>(wanted));
            got = wanted;
        }
        copied += got;
        position_ += got;
        // Going on would make within negative for the next part, because position_ is still inside
        // this one.
        if (got < wanted) break;  // the source ended before its size said
    }
    return copied;
}

int64_t THttpRangeStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : size_;
    // Stops at 0 but not at the end; a position past size_ is kept, and Read then returns 0.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

}  // namespace tellar
