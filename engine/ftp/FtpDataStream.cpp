/*
 * Two byte streams, one over a memory buffer and one over a file descriptor, each keep a position
 * that Seek sets and every transfer advances. Read answers 0 at the end of the data, and the file
 * stream reports failures by throwing std::runtime_error.
 */
#include "engine/ftp/FtpDataStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tellar {

int64_t FtpMemoryStream::Read(char* buffer, int64_t count) {
    const int64_t left = Size() - position_;
    // Seek may pass the end: with 10 bytes and position 12, left is -2, and the clamp turns that
    // into an empty read.
    const int64_t n = std::max<int64_t>(0, std::min(count, left));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

void FtpMemoryStream::Write(const char* data, int64_t count) {
    if (count <= 0) return;
    const size_t end = static_cast<size_t>(position_ + count);
    // The buffer only grows, so overwriting its middle keeps the tail.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, data, static_cast<size_t>(count));
    position_ += count;
}

void FtpMemoryStream::Seek(int64_t position) { position_ = std::max<int64_t>(0, position); }

FtpFileStream::FtpFileStream(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case Mode::WriteExisting: flags |= O_WRONLY; break;
        case Mode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    // c_str() would end at the embedded NUL and open a different name.
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Invalid file name");
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) throw std::runtime_error(std::strerror(errno));
    struct stat st {};
    // A directory can be opened read-only, so it is caught here. The descriptor is closed by hand
    // because a throwing constructor never reaches the destructor.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("Is a directory");
    }
}

FtpFileStream::~FtpFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FtpFileStream::Read(char* buffer, int64_t count) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(count), position_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::strerror(errno));
        position_ += n;
        return n;
    }
}

void FtpFileStream::Write(const char* data, int64_t count) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, data, static_cast<size_t>(count), position_);
        if (n < 0 && errno == EINTR) continue;
        // pwrite may take part of the data, hence the loop; a result of 0 must throw or the loop
        // would not end.
        if (n <= 0) throw std::runtime_error(n < 0 ? std::strerror(errno) : "Write failed");
        position_ += n;
        data += n;
        count -= n;
    }
}

void FtpFileStream::Seek(int64_t position) { position_ = std::max<int64_t>(0, position); }

int64_t FtpFileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace tellar
