// Open file handles for the two kinds of long-lived file access the FTP
// runtime needs besides whole-file reads and writes: log files that grow by
// appending, and files read block by block (digests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tellar {

// Opens a log file for writing at its end, creating it (and its folder)
// when missing. Others may read it while it is open; only one writer holds
// it at a time (an exclusive advisory lock; a file held by another writer is
// refused with EWOULDBLOCK). A symbolic link in the file's own place is
// refused (ELOOP), as is anything but a regular file (EINVAL), so a log path
// cannot be turned into a write to another file. 0 with fd and created set,
// or an errno value.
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

// A file read and written at explicit offsets (the source or target of a
// transfer), closed when the object goes.
class PositionedFile {
public:
    enum class OpenMode {
        Read,              // existing file, read only
        CreateOrTruncate,  // created or emptied, written
        WriteExisting,     // existing file, written in place
        CreateNew,         // must not exist yet
    };

    PositionedFile() = default;
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // 0 or an errno value; a folder is refused with EISDIR, anything else
    // that is not a regular file (a FIFO, a device, a socket) with EINVAL,
    // and the open never waits. New files get mode 0644 (less the umask).
    // withoutLinks: a checked canonical path, opened by a walk that follows
    // no link (OpenWithoutLinks, platform/FileSystem.h; a link: ELOOP).
    int Open(const std::string& path, OpenMode mode, bool withoutLinks = false);
    // Reads up to size bytes at offset into buffer; got is 0 at the end.
    // 0 or an errno value (interrupted reads are retried).
    int ReadAt(char* buffer, size_t size, int64_t offset, int64_t& got);
    // Writes up to size bytes at offset; written may be short (0 when the
    // system wrote nothing). 0 or an errno value (interrupts are retried).
    int WriteAt(const char* data, size_t size, int64_t offset, int64_t& written);
    // The file's size now; 0 when unknown.
    int64_t Size() const;
    // A second handle of the open file (close-on-exec) for a socket that
    // sends it with sendfile and closes it when done; -1 when none is open
    // or the system refuses.
    int DuplicateHandle() const;
    void Close();

private:
    int fd_ = -1;
};

// A regular file opened for reading to be sent as an answer body: its size
// and modification time are read from the open handle, so they belong to the
// bytes that will be sent. The handle can be given away (to a socket that
// sends it with sendfile); otherwise it is closed when the object goes.
class SendableFile {
public:
    SendableFile() = default;
    ~SendableFile();
    SendableFile(const SendableFile&) = delete;
    SendableFile& operator=(const SendableFile&) = delete;

    // 0 or an errno value; anything but a regular file is refused (EISDIR
    // for a folder, EINVAL for a pipe or device). withoutLinks: the path is
    // a checked canonical path, opened by a walk that follows no link
    // (OpenWithoutLinks, platform/FileSystem.h; a link on the way: ELOOP).
    int Open(const std::string& path, bool withoutLinks = false);
    bool IsOpen() const { return fd_ >= 0; }
    int64_t Size() const { return size_; }
    // Seconds since 1970 (UTC) of the last write.
    int64_t ModifiedUnix() const { return modified_; }
    // Up to size bytes at offset; 0 at the end, -1 on an error.
    long ReadAt(char* buffer, size_t size, int64_t offset);
    // Hands the handle over; the object no longer closes it.
    int Release();
    void Close();

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t modified_ = 0;
};

}  // namespace tellar
