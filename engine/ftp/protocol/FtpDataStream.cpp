#include "engine/ftp/protocol/FtpDataStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tellar {

int64_t FtpMemoryStream::Read(char* buffer, int64_t count) {
    const int64_t left = Size() - position_;
    const int64_t n = std::max<int64_t>(0, std::min(count, left));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

void FtpMemoryStream::Write(const char* data, int64_t count) {
    if (count <= 0) return;
    const size_t end = static_cast<size_t>(position_ + count);
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, data, static_cast<size_t>(count));
    position_ += count;
}

void FtpMemoryStream::Seek(int64_t position) { position_ = std::max<int64_t>(0, position); }

namespace {

PositionedFile::OpenMode OpenModeOf(FtpFileStream::Mode mode) {
    switch (mode) {
        case FtpFileStream::Mode::Read: return PositionedFile::OpenMode::Read;
        case FtpFileStream::Mode::Create: return PositionedFile::OpenMode::CreateOrTruncate;
        case FtpFileStream::Mode::WriteExisting: return PositionedFile::OpenMode::WriteExisting;
        case FtpFileStream::Mode::CreateNew: return PositionedFile::OpenMode::CreateNew;
    }
    return PositionedFile::OpenMode::Read;
}

// Callers tell an existing target (EEXIST) from other failures by errno.
[[noreturn]] void RaiseFileError(int error) {
    std::runtime_error failure(std::strerror(error));
    errno = error;  // set last: building the message may touch errno
    throw failure;
}

}  // namespace

FtpFileStream::FtpFileStream(const std::string& path, Mode mode) {
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Invalid file name");
    const int error = file_.Open(path, OpenModeOf(mode));
    if (error == EINVAL) {
        std::runtime_error failure("Not a regular file");
        errno = error;
        throw failure;
    }
    if (error != 0) RaiseFileError(error);
}

FtpFileStream::~FtpFileStream() = default;

int64_t FtpFileStream::Read(char* buffer, int64_t count) {
    int64_t got = 0;
    const int error = file_.ReadAt(buffer, static_cast<size_t>(count), position_, got);
    if (error != 0) RaiseFileError(error);
    position_ += got;
    return got;
}

void FtpFileStream::Write(const char* data, int64_t count) {
    while (count > 0) {
        int64_t written = 0;
        const int error = file_.WriteAt(data, static_cast<size_t>(count), position_, written);
        if (error != 0) RaiseFileError(error);
        if (written <= 0) throw std::runtime_error("Write failed");
        position_ += written;
        data += written;
        count -= written;
    }
}

void FtpFileStream::Seek(int64_t position) { position_ = std::max<int64_t>(0, position); }

int64_t FtpFileStream::Size() const { return file_.Size(); }

}  // namespace tellar
