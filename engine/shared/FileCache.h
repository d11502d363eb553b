// One entry of the content cache: the bytes of a file or a folder listing in
// memory, filled by the transfers that send it, with the facts that tell
// whether it is complete, still current and in use.
//
// Entries are created and unlinked only by serverCache. A transfer holds its
// entry through a shared pointer, so an entry that the cache unlinks (found
// changed, invalidated, evicted) stays valid for the transfers still reading
// or filling it and is freed when the last of them lets go.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/MemoryFile.h"

namespace tellar {

// The byte ranges of an entry that transfers have filled. Ranges are kept in
// the order they were added and may overlap; the entry is complete when they
// cover every byte from 0 up to the expected size without a gap.
class fileCacheRanges {
public:
    explicit fileCacheRanges(int64_t expectedSize);
    fileCacheRanges(const fileCacheRanges&) = delete;
    fileCacheRanges& operator=(const fileCacheRanges&) = delete;

    int64_t GetExpectedSize() const;
    void SetExpectedSize(int64_t size);
    // Appends the range [start, end): no merging, no check.
    void AddRange(int64_t end, int64_t start);
    // The end of the first range, in the order added, with
    // start <= position < end; 0 when there is none.
    int64_t FindRangeEnd(int64_t position) const;
    // The ranges chain from offset 0 to the expected size. A range that
    // starts after a gap counts only once the gap is filled; with no range
    // holding offset 0 the answer is false, even for an expected size of 0.
    bool IsComplete() const;
    size_t RangeCount() const;

private:
    struct Range {
        int64_t start;
        int64_t end;
    };

    mutable std::mutex rangeListLock_;
    std::vector<Range> rangeList_;
    mutable std::mutex expectedSizeLock_;
    int64_t expectedSize_;
    // Counted up at every change of the ranges or the expected size; the
    // last answer of IsComplete is kept with the count it was found at
    // (count << 1 | answer), so the transfers of an unchanged entry, on any
    // loop, take no lock to ask again.
    std::atomic<uint64_t> changes_{0};
    mutable std::atomic<uint64_t> knownComplete_{kUnknown};
    static constexpr uint64_t kUnknown = ~uint64_t{0};
};

class fileCache {
public:
    // A file's entry of at least this size keeps its bytes in a memory file
    // (when one can be had), from which a web answer's body of at least this
    // length is sent by the system (see SealedMemoryFile).
    static constexpr int64_t kMemoryFileFrom = 16 * 1024;

    // The memory of the whole entry is taken here: the stream gets the
    // length size, or 8192 bytes when size is 0 (the room a listing is
    // built in); a file's entry of kMemoryFileFrom or more takes it as a
    // memory file, or ordinary memory when none can be had. isFolder and
    // fileTime are the facts of the key's path part
    // (a listing's folder) as the cache found them on disk: fileTime is the
    // last-write time in nanoseconds since 1970 UTC. nowMs is the cache's
    // clock, used as the first validation and the first use.
    fileCache(std::string key, int64_t size, bool isFolder, int64_t fileTime, uint64_t nowMs);
    fileCache(const fileCache&) = delete;
    fileCache& operator=(const fileCache&) = delete;

    // Reader and writer counts. The End calls never go below 0.
    void BeginWrite();
    // One more hit, last use = now. The cache calls it under its lock for
    // an entry complete with nobody filling it: such an entry is never
    // written again (a transfer begins filling only an entry that is not
    // complete, and only a filling transfer changes the expected size), so
    // from then on its bytes are read without the stream lock, and WriteAt
    // and SetStreamSize refuse to change them.
    void BeginRead(uint64_t nowMs);
    void EndRead();
    void EndWrite();
    bool IsReading() const { return readers_.load() > 0; }
    bool IsWriting() const { return writers_.load() > 0; }
    bool InUse() const { return IsReading() || IsWriting(); }
    int32_t ReaderCount() const { return readers_.load(); }
    int32_t WriterCount() const { return writers_.load(); }

    // Size = the stream's current length, which also becomes the expected
    // size of the ranges; answers the new size.
    int64_t UpdateSize();
    void AddRange(int64_t end, int64_t start);
    // A folder's entry (every listing) is complete from its creation; a
    // file's entry once its ranges chain to the expected size.
    bool IsComplete() const;
    void TouchValidation(uint64_t nowMs);

    // The stream. Each call is one step under the stream lock, so the
    // transfers that share the entry never see each other's positions.
    // ReadAt copies up to count bytes from position and answers how many it
    // copied (0 at or past the end, or for a negative position).
    size_t ReadAt(int64_t position, char* buffer, size_t count) const;
    // The same, appending the bytes to out.
    size_t AppendTo(int64_t position, std::string& out, size_t count) const;
    // Lends use the bytes from position on (at most count; fewer at the end
    // of the stream, none past it) under the stream's shared lock, so they
    // can be sent without a copy: the view is valid only during the call.
    // Answers what use answers.
    // A sealed entry (see BeginRead) lends them without the lock, which the
    // loops sending the same entry would otherwise all take.
    template <class Use>
    bool LendBytes(int64_t position, size_t count, Use&& use) const {
        if (sealed_.load(std::memory_order_acquire)) return use(BytesAt(position, count));
        std::shared_lock<std::shared_mutex> guard(streamLock_);
        return use(BytesAt(position, count));
    }
    // WriteAt stores the bytes at position, growing the stream when they
    // reach past its end; a negative position writes nothing and answers
    // false, as does a stream that cannot grow.
    bool WriteAt(int64_t position, const char* data, size_t count);
    int64_t StreamSize() const;
    // Sets the stream's length (a listing's writer sets it to the length of
    // the listing it built); false when the memory cannot be had.
    bool SetStreamSize(int64_t size);

    // The memory file that holds the bytes of a sealed entry (see
    // BeginRead), offset for offset, for the system to send from; nullptr
    // for an entry not sealed or whose bytes are in ordinary memory. Only
    // the first StreamSize() bytes are the entry's. Whoever sends from it
    // holds it: its descriptor lives as long as the pointer.
    std::shared_ptr<const MemoryFile> SealedMemoryFile() const {
        return sealed_.load(std::memory_order_acquire) ? memory_ : nullptr;
    }

    const std::string& GetKey() const { return key_; }
    bool IsFolder() const { return isFolder_; }
    int64_t GetFileStamp() const { return fileTime_; }
    SystemTime GetFileTime() const;  // UTC
    uint64_t GetLastValidation() const { return lastValidation_.load(); }
    int64_t GetSize() const { return size_.load(); }
    uint64_t GetLastUse() const { return lastUse_.load(); }
    int64_t GetHits() const { return hits_.load(); }

private:
    const std::string key_;
    const bool isFolder_;
    const int64_t fileTime_;
    std::atomic<uint64_t> lastValidation_;
    std::atomic<uint64_t> lastUse_;
    std::atomic<int32_t> hits_{0};
    std::atomic<int64_t> size_;
    std::atomic<int32_t> readers_{0};
    std::atomic<int32_t> writers_{0};
    fileCacheRanges ranges_;
    // Readers of the bytes share it; a write or a resize holds it alone.
    mutable std::shared_mutex streamLock_;
    // The bytes: in the memory file when there is one (its first
    // memoryLength_ bytes), else in stream_. The memory file is given up for
    // ordinary memory only when the stream grows past it, which a sealed
    // entry never does.
    std::vector<char> stream_;
    std::shared_ptr<MemoryFile> memory_;
    size_t memoryLength_ = 0;
    // The stream's length, set under the stream lock, read without it.
    std::atomic<int64_t> streamSize_{0};
    // Never written again (see BeginRead).
    std::atomic<bool> sealed_{false};
    // Under the stream lock, or sealed.
    const char* Bytes() const { return memory_ ? memory_->Data() : stream_.data(); }
    char* Bytes() { return memory_ ? memory_->Data() : stream_.data(); }
    size_t Length() const { return memory_ ? memoryLength_ : stream_.size(); }
    std::string_view BytesAt(int64_t position, size_t count) const {
        const size_t length = Length();
        const size_t from = position < 0 ? length : static_cast<size_t>(position);
        const size_t n = from >= length ? 0 : std::min(count, length - from);
        return std::string_view(Bytes() + (n ? from : 0), n);
    }
    // Under the stream lock held alone: the stream's new length, new bytes
    // zero; false (nothing changed) when the memory cannot be had.
    bool Resize(size_t length);
};

}  // namespace tellar
