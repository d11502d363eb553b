// Open file handles for the two kinds of long-lived file access the FTP
// runtime needs besides whole-file reads and writes: log files that grow by
// appending, and files read block by block (digests).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace tellar {

// Opens a log file for writing at its end, creating it (and its folder)
// when missing. Others may read it while it is open; only one writer holds
// it at a time (an exclusive advisory lock; a file held by another writer is
// refused with EWOULDBLOCK). 0 with fd and created set, or an errno value.
int OpenAppendFile(const std::string& path, int& fd, bool& created, mode_t mode = 0640);
// Closes a handle from OpenAppendFile (negative handles are ignored).
void CloseFileHandle(int fd);

// A file opened for reading only, closed when the object goes.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // 0 or an errno value. A folder or a file that is not a regular file
    // (a pipe, a device) is refused with EISDIR or EINVAL, so a read never
    // blocks waiting for a writer.
    int Open(const std::string& path);
    // Bytes read (0 at the end), or -1 with Error() set.
    long Read(char* buffer, size_t size);
    int Error() const { return error_; }
    void Close();

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace tellar
