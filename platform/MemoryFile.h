// A file that lives only in memory (an anonymous memory file, memfd): bytes
// the process holds that the system can also send straight to a socket
// (AsyncSocket::SendFile) without copying them through our buffers. The
// content cache keeps the bytes of its larger file entries in one.
#pragma once

#include <cstddef>
#include <memory>

namespace tellar {

class MemoryFile {
public:
    // A file of size bytes, zero-filled and mapped for reading and writing.
    // nullptr when size is 0, when the budget of memory files is spent, or
    // when the system refuses (no memfd, no memory, no descriptor): the caller
    // keeps its bytes in ordinary memory instead.
    static std::shared_ptr<MemoryFile> Create(size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    char* Data() { return data_; }
    const char* Data() const { return data_; }
    size_t Size() const { return size_; }
    // The descriptor, valid while the object lives; for sendfile at an offset.
    int Handle() const { return fd_; }

    // Memory files alive in the process, and how many may be (each holds a
    // descriptor and a mapping). The budget is a sixteenth of the soft limit
    // of open descriptors at the first Create, at most 4096; SetBudget
    // replaces it (files alive beyond a lowered budget stay).
    static size_t Alive();
    static size_t Budget();
    static void SetBudget(size_t files);

private:
    MemoryFile(int fd, char* data, size_t size) : fd_(fd), data_(data), size_(size) {}
    int fd_;
    char* data_;
    size_t size_;
};

}  // namespace tellar
