#include "engine/shared/FileCache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tellar {

namespace {

constexpr int64_t kListingRoom = 8192;

// The stream is a vector; its length must stay addressable.
bool FitsInMemory(int64_t size) {
    return size >= 0 && static_cast<uint64_t>(size) <= std::numeric_limits<size_t>::max() / 2;
}

template <typename T>
void DecrementToZero(std::atomic<T>& count) {
    T current = count.load();
    while (current > 0 && !count.compare_exchange_weak(current, current - 1)) {
    }
}

}  // namespace

// --- fileCacheRanges ---------------------------------------------------------

fileCacheRanges::fileCacheRanges(int64_t expectedSize) : expectedSize_(expectedSize) {}

int64_t fileCacheRanges::GetExpectedSize() const {
    std::lock_guard<std::mutex> guard(expectedSizeLock_);
    return expectedSize_;
}

void fileCacheRanges::SetExpectedSize(int64_t size) {
    std::lock_guard<std::mutex> guard(expectedSizeLock_);
    expectedSize_ = size;
    changes_.fetch_add(1, std::memory_order_release);
}

void fileCacheRanges::AddRange(int64_t end, int64_t start) {
    std::lock_guard<std::mutex> guard(rangeListLock_);
    rangeList_.push_back(Range{start, end});
    changes_.fetch_add(1, std::memory_order_release);
}

int64_t fileCacheRanges::FindRangeEnd(int64_t position) const {
    std::lock_guard<std::mutex> guard(rangeListLock_);
    for (const Range& range : rangeList_) {
        if (range.start <= position && position < range.end) return range.end;
    }
    return 0;
}

size_t fileCacheRanges::RangeCount() const {
    std::lock_guard<std::mutex> guard(rangeListLock_);
    return rangeList_.size();
}

bool fileCacheRanges::IsComplete() const {
    // Walking the chain range by range costs a scan of the list per step; a
    // sweep over the ranges sorted by start gives the same answer (the chain
    // from 0 reaches the expected size exactly when the ranges leave no gap
    // before it) in one pass, which matters for entries filled by many
    // partial requests.
    // The count is read before the ranges: a change made meanwhile moved it,
    // so the answer kept below is not taken for the changed entry.
    const uint64_t now = changes_.load(std::memory_order_acquire);
    const uint64_t known = knownComplete_.load(std::memory_order_acquire);
    if (known != kUnknown && known >> 1 == now) return (known & 1) != 0;
    const int64_t expected = GetExpectedSize();
    std::vector<Range> sorted;
    {
        std::lock_guard<std::mutex> guard(rangeListLock_);
        sorted = rangeList_;
    }
    std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    int64_t reached = 0;
    bool holdsStart = false;
    for (const Range& range : sorted) {
        if (range.start > reached) break;  // a gap before this range
        if (range.end > reached) {
            reached = range.end;
            holdsStart = true;
        }
    }
    const bool complete = holdsStart && reached >= expected;
    knownComplete_.store(now << 1 | (complete ? 1 : 0), std::memory_order_release);
    return complete;
}

// --- fileCache ---------------------------------------------------------------

fileCache::fileCache(std::string key, int64_t size, bool isFolder, int64_t fileTime, uint64_t nowMs)
    : key_(std::move(key)),
      isFolder_(isFolder),
      fileTime_(fileTime),
      lastValidation_(nowMs),
      lastUse_(nowMs),
      size_(size),
      ranges_(size) {
    const int64_t length = size == 0 ? kListingRoom : size;
    if (!FitsInMemory(length)) throw std::bad_alloc();
    std::lock_guard<std::shared_mutex> guard(streamLock_);
    if (!isFolder && length >= kMemoryFileFrom) memory_ = MemoryFile::Create(static_cast<size_t>(length));
    if (memory_)
        memoryLength_ = static_cast<size_t>(length);
    else
        stream_.resize(static_cast<size_t>(length));
    streamSize_.store(length, std::memory_order_release);
}

void fileCache::BeginWrite() { writers_.fetch_add(1); }

void fileCache::BeginRead(uint64_t nowMs) {
    hits_.fetch_add(1);
    lastUse_.store(nowMs);
    readers_.fetch_add(1);
    if (!sealed_.load(std::memory_order_relaxed) && writers_.load() == 0 && IsComplete())
        sealed_.store(true, std::memory_order_release);
}

void fileCache::EndRead() { DecrementToZero(readers_); }

void fileCache::EndWrite() { DecrementToZero(writers_); }

int64_t fileCache::UpdateSize() {
    int64_t length;
    {
        std::lock_guard<std::shared_mutex> guard(streamLock_);
        length = static_cast<int64_t>(Length());
    }
    size_.store(length);
    ranges_.SetExpectedSize(length);
    return length;
}

void fileCache::AddRange(int64_t end, int64_t start) { ranges_.AddRange(end, start); }

bool fileCache::IsComplete() const { return isFolder_ || ranges_.IsComplete(); }

void fileCache::TouchValidation(uint64_t nowMs) { lastValidation_.store(nowMs); }

size_t fileCache::ReadAt(int64_t position, char* buffer, size_t count) const {
    if (position < 0 || count == 0) return 0;
    std::shared_lock<std::shared_mutex> guard(streamLock_, std::defer_lock);
    if (!sealed_.load(std::memory_order_acquire)) guard.lock();
    const std::string_view bytes = BytesAt(position, count);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return bytes.size();
}

size_t fileCache::AppendTo(int64_t position, std::string& out, size_t count) const {
    if (position < 0 || count == 0) return 0;
    std::shared_lock<std::shared_mutex> guard(streamLock_, std::defer_lock);
    if (!sealed_.load(std::memory_order_acquire)) guard.lock();
    const std::string_view bytes = BytesAt(position, count);
    out.append(bytes.data(), bytes.size());
    return bytes.size();
}

bool fileCache::WriteAt(int64_t position, const char* data, size_t count) {
    if (position < 0) return false;
    if (count == 0) return true;
    if (static_cast<uint64_t>(position) > std::numeric_limits<int64_t>::max() - count) return false;
    const int64_t end = position + static_cast<int64_t>(count);
    if (!FitsInMemory(end)) return false;
    std::lock_guard<std::shared_mutex> guard(streamLock_);
    // Readers lend a sealed entry's bytes without the lock: it stays as it is.
    if (sealed_.load(std::memory_order_acquire)) return false;
    if (static_cast<uint64_t>(end) > Length()) {
        if (!Resize(static_cast<size_t>(end))) return false;
        streamSize_.store(end, std::memory_order_release);
    }
    std::memcpy(Bytes() + position, data, count);
    return true;
}

int64_t fileCache::StreamSize() const { return streamSize_.load(std::memory_order_acquire); }

bool fileCache::SetStreamSize(int64_t size) {
    if (!FitsInMemory(size)) return false;
    std::lock_guard<std::shared_mutex> guard(streamLock_);
    if (sealed_.load(std::memory_order_acquire)) return false;
    if (!Resize(static_cast<size_t>(size))) return false;
    streamSize_.store(size, std::memory_order_release);
    return true;
}

bool fileCache::Resize(size_t length) {
    if (!memory_) {
        try {
            stream_.resize(length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    if (length <= memory_->Size()) {
        if (length > memoryLength_) std::memset(memory_->Data() + memoryLength_, 0, length - memoryLength_);
        memoryLength_ = length;
        return true;
    }
    // Past the memory file (the file grew while it was read): the bytes
    // move to ordinary memory. Nothing sends from the file, since only a
    // sealed entry is sent from it and a sealed entry never grows.
    try {
        std::vector<char> moved(length);
        std::memcpy(moved.data(), memory_->Data(), memoryLength_);
        stream_.swap(moved);
    } catch (const std::bad_alloc&) {
        return false;
    }
    memory_.reset();
    memoryLength_ = 0;
    return true;
}

SystemTime fileCache::GetFileTime() const {
    int64_t seconds = fileTime_ / 1000000000;
    int64_t nanoseconds = fileTime_ % 1000000000;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        --seconds;
    }
    return DateTimeToSystemTime(UnixToDateTime(seconds, nanoseconds));
}

}  // namespace tellar
