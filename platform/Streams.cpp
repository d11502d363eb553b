/*
 * Implements streams over memory and over files, each keeping its own position. Both Seek methods
 * share SeekTarget, which allows a position beyond the end; reading there from memory gives 0
 * bytes. FileStream passes its position to PositionedFile with each call and advances it by the
 * bytes actually moved, turning error numbers into exceptions.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tellar {

namespace {

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position : size;
    // Adding first would overflow, which is undefined for signed integers, so the sum is tested
    // beforehand and held at INT64_MAX. A negative result becomes 0: position 3 with offset -10
    // from Current ends at 0.
    if (offset > 0 && base > INT64_MAX - offset) return INT64_MAX;
    return std::max<int64_t>(0, base + offset);
}

}  // namespace

int64_t Stream::Write(const char*, int64_t) { throw std::runtime_error("Stream is readonly"); }

int64_t MemoryStream::Read(char* buffer, int64_t count) {
    int64_t size = Size();
    if (count <= 0 || position_ >= size) return 0;
    int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t MemoryStream::Write(const char* data, int64_t count) {
    if (count <= 0) return 0;
    size_t at = static_cast<size_t>(position_);
    // After a seek past the end, resize fills the gap with NUL bytes: 3 bytes held, position 5 and
    // 2 bytes written give 7 bytes, of which the fourth and fifth are NUL.
    if (data_.size() < at + static_cast<size_t>(count)) data_.resize(at + static_cast<size_t>(count));
    std::memcpy(data_.data() + at, data, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ = SeekTarget(position_, Size(), offset, origin);
    return position_;
}

namespace {

PositionedFile::OpenMode OpenModeOf(FileStream::Mode mode) {
    switch (mode) {
        case FileStream::Mode::Read: return PositionedFile::OpenMode::Read;
        case FileStream::Mode::Create: return PositionedFile::OpenMode::CreateOrTruncate;
        case FileStream::Mode::WriteExisting: return PositionedFile::OpenMode::WriteExisting;
        case FileStream::Mode::CreateNew: return PositionedFile::OpenMode::CreateNew;
    }
    return PositionedFile::OpenMode::Read;
}

[[noreturn]] void RaiseFileError(int error) {
    std::runtime_error failure(std::strerror(error));
    errno = error;  // set last: building the message may touch errno
    throw failure;
}

}  // namespace

int FileStream::Open(const std::string& path, Mode mode, bool withoutLinks) {
    position_ = 0;
    // A C string ends at its first NUL, so the system would open a shorter path than the one the
    // caller passed.
    if (path.find('\0') != std::string::npos) return EINVAL;
    return file_.Open(path, OpenModeOf(mode), withoutLinks);
}

int64_t FileStream::Read(char* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t got = 0;
    int error = file_.ReadAt(buffer, static_cast<size_t>(count), position_, got);
    if (error) RaiseFileError(error);
    position_ += got;
    return got;
}

int64_t FileStream::Write(const char* data, int64_t count) {
    int64_t total = 0;
    // One WriteAt may take fewer bytes than asked, so the rest is offered again from the new
    // position. When a later round fails, the bytes already written stay in the file and position_
    // stands after them.
    while (count > 0) {
        int64_t written = 0;
        int error = file_.WriteAt(data, static_cast<size_t>(count), position_, written);
        if (error) RaiseFileError(error);
        // Without progress and without an error the loop would never end.
        if (written <= 0) throw std::runtime_error("Write failed");
        position_ += written;
        data += written;
        count -= written;
        total += written;
    }
    return total;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ = SeekTarget(position_, Size(), offset, origin);
    return position_;
}

}  // namespace tellar
