#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tellar {

namespace {

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position : size;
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
    if (data_.size() < at + static_cast<size_t>(count)) data_.resize(at + static_cast<size_t>(count));
    std::memcpy(data_.data() + at, data, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ = SeekTarget(position_, Size(), offset, origin);
    return position_;
}

int FileReadStream::Open(const std::string& path) {
    position_ = 0;
    return file_.Open(path, PositionedFile::OpenMode::Read);
}

int64_t FileReadStream::Read(char* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t got = 0;
    int error = file_.ReadAt(buffer, static_cast<size_t>(count), position_, got);
    if (error) throw std::runtime_error(std::strerror(error));
    position_ += got;
    return got;
}

int64_t FileReadStream::Seek(int64_t offset, SeekOrigin origin) {
    position_ = SeekTarget(position_, Size(), offset, origin);
    return position_;
}

}  // namespace tellar
