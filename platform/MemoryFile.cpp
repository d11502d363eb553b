/*
 * Creates memfd-backed shared mappings under a process-wide limit on how many exist. Create first
 * reserves a place in the atomic count, then makes the descriptor, takes its pages and maps them;
 * the destructor undoes this and gives the place back.
 */
#include "platform/MemoryFile.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tellar {

namespace {

constexpr size_t kMostFiles = 4096;
constexpr size_t kUnset = ~size_t{0};

std::atomic<size_t> alive{0};
std::atomic<size_t> budget{kUnset};

// A soft limit of 1024 gives 64 files; 1048576 would give 65536 and is capped at 4096, which is
// also the answer for no limit. If the limit cannot be read, the budget is 0 and Create returns
// nullptr.
size_t BudgetFromLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{kMostFiles * 16} : limit.rlim_cur;
    return static_cast<size_t>(std::min<rlim_t>(soft / 16, kMostFiles));
}

}  // namespace

size_t MemoryFile::Alive() { return alive.load(); }

size_t MemoryFile::Budget() {
    size_t files = budget.load();
    if (files == kUnset) {
        files = BudgetFromLimit();
        size_t expected = kUnset;
        // If another thread stored a budget first, the failed exchange loads that value into
        // expected, and it is used.
        if (!budget.compare_exchange_strong(expected, files)) files = expected;
    }
    return files;
}

// kUnset itself is stored one lower, or Budget would take it for not yet computed.
void MemoryFile::SetBudget(size_t files) { budget.store(files == kUnset ? kUnset - 1 : files); }

std::shared_ptr<MemoryFile> MemoryFile::Create(size_t size) {
    if (size == 0) return nullptr;
    const size_t most = Budget();
    size_t now = alive.load();
    // A failed exchange reloads now, so the limit is tested again and concurrent calls cannot pass
    // it together.
    do {
        if (now >= most) return nullptr;
    } while (!alive.compare_exchange_weak(now, now + 1));
    const int fd = ::memfd_create("tellar-cache", MFD_CLOEXEC);
    void* data = MAP_FAILED;
    // The pages are taken now (fallocate): a write through the mapping never
    // meets a system out of memory, which would end the process (SIGBUS),
    // and a file that cannot be had leaves the bytes to ordinary memory.
    if (fd >= 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
        // No object owns the descriptor yet, so it is closed here.
        if (fd >= 0) ::close(fd);
        alive.fetch_sub(1);
        return nullptr;
    }
    try {
        return std::shared_ptr<MemoryFile>(new MemoryFile(fd, static_cast<char*>(data), size));
    } catch (...) {
        ::munmap(data, size);
        ::close(fd);
        alive.fetch_sub(1);
        return nullptr;
    }
}

MemoryFile::~MemoryFile() {
    ::munmap(data_, size_);
    ::close(fd_);
    alive.fetch_sub(1);
}

}  // namespace tellar
