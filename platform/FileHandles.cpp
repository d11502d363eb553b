/*
 * Wraps POSIX descriptors so that callers get a regular file or an errno value. Each open checks
 * the type with fstat on the descriptor it has just opened, not on the path, so the file checked
 * is the file used. The three classes begin an Open by closing what they held, so one object can
 * serve several files in turn, and they close their handle in the destructor. They do no locking
 * of their own.
 */
#include "platform/FileHandles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"

namespace tellar {

int OpenAppendFile(const std::string& path, int& fd, bool& created, mode_t mode) {
    fd = -1;
    created = false;
    if (path.empty()) return ENOENT;
    const size_t slash = path.find_last_of('/');
    // The result is ignored because a folder that could not be made shows up as the error of the
    // open below. A slash at position 0 is the root, which needs no making.
    if (slash != std::string::npos && slash > 0) (void)MakeFolders(path.substr(0, slash));
    int handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    // Creating with O_EXCL in a separate step makes created exact: it turns true just when this
    // call made the file. One open with plain O_CREAT could not tell a new file from an old one.
    if (handle < 0 && errno == ENOENT) {
        handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (handle >= 0) created = true;
        // Made by someone else in between: open what is there.
        else if (errno == EEXIST)
            handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    }
    if (handle < 0) return errno;
    struct stat st {};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        return EINVAL;
    }
    // LOCK_NB returns at once instead of waiting for the other writer. The lock belongs to the
    // open file and ends with its last descriptor, so fd must stay open for as long as the caller
    // writes.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        int error = errno;
        ::close(handle);
        return error;
    }
    fd = handle;
    return 0;
}

void CloseFileHandle(int fd) {
    if (fd >= 0) ::close(fd);
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

int ReadOnlyFile::Open(const std::string& path) {
    Close();
    // O_NONBLOCK keeps the open itself from waiting on a pipe without writer.
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0) return error_ = errno;
    struct stat st {};
    // If fstat itself fails, st is still all zero, so folder is false and the result is EINVAL.
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(handle);
        return error_ = folder ? EISDIR : EINVAL;
    }
    int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0) (void)::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = handle;
    error_ = 0;
    return 0;
}

long ReadOnlyFile::Read(char* buffer, size_t size) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        error_ = errno;
        return -1;
    }
}

// error_ keeps its value, so Error() can still be asked afterwards.
void ReadOnlyFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

PositionedFile::~PositionedFile() { Close(); }

void PositionedFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int PositionedFile::Open(const std::string& path, OpenMode mode, bool withoutLinks) {
    Close();
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        // O_TRUNC empties the file during the open itself, so the old content is gone even if a
        // later step fails.
        case OpenMode::CreateOrTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::WriteExisting: flags |= O_WRONLY; break;
        case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    // O_NONBLOCK: opening a FIFO (or a device) must never wait for a peer;
    // whatever is not a regular file is refused right after the open.
    if (withoutLinks) {
        const int error = OpenWithoutLinks(path, flags | O_NONBLOCK, 0644, fd_);
        // A FIFO opened for writing with O_NONBLOCK fails with ENXIO when it has no reader; EINVAL
        // matches the answer for other files that are not regular.
        if (error != 0) return error == ENXIO ? EINVAL : error;
    } else {
        fd_ = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
        if (fd_ < 0) return errno == ENXIO ? EINVAL : errno;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        Close();
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    const int status = ::fcntl(fd_, F_GETFL);
    if (status >= 0) (void)::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK);
    return 0;
}

int PositionedFile::ReadAt(char* buffer, size_t size, int64_t offset, int64_t& got) {
    got = 0;
    for (;;) {
        // pread takes the offset from the call and leaves the handle's own position alone, which a
        // handle from DuplicateHandle shares.
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        got = n;
        return 0;
    }
}

int PositionedFile::WriteAt(const char* data, size_t size, int64_t offset, int64_t& written) {
    written = 0;
    for (;;) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        written = n;
        return 0;
    }
}

int64_t PositionedFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int PositionedFile::DuplicateHandle() const {
    if (fd_ < 0) return -1;
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

SendableFile::~SendableFile() { Close(); }

int SendableFile::Open(const std::string& path, bool withoutLinks) {
    Close();
    int fd = -1;
    if (withoutLinks) {
        const int error = OpenWithoutLinks(path, O_RDONLY | O_NONBLOCK, 0, fd);
        if (error != 0) return error;
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return errno;
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(facts.st_mode)) {
        ::close(fd);
        return S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
    }
    // Stored after the checks have passed, so a failed Open leaves the object closed with size 0.
    fd_ = fd;
    size_ = static_cast<int64_t>(facts.st_size);
    modified_ = static_cast<int64_t>(facts.st_mtim.tv_sec);
    return 0;
}

long SendableFile::ReadAt(char* buffer, size_t size, int64_t offset) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// size_ and modified_ stay readable after the handle is given away. The caller must close what it
// gets; a second call returns -1.
int SendableFile::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void SendableFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    modified_ = 0;
}

}  // namespace tellar
