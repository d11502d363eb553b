// Byte streams with a position: what FTP transfers read and write and what
// HTTP answers send their bodies from (files, texts built in memory, byte
// ranges of either).
#pragma once

#include "platform/FileHandles.h"

#include <cstdint>
#include <string>

namespace tellar {

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    virtual ~Stream() = default;
    // Up to count bytes at the position, which moves past them; 0 at the
    // end or for a count of 0 or less. Raises std::runtime_error when the
    // bytes cannot be read.
    virtual int64_t Read(char* buffer, int64_t count) = 0;
    // Writes count bytes at the position. Streams that cannot be written
    // raise std::runtime_error("Stream is readonly").
    virtual int64_t Write(const char* data, int64_t count);
    // Moves the position (never below 0) and answers it.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin = SeekOrigin::Begin) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;
};

// A stream over bytes it holds.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string data) : data_(std::move(data)) {}

    int64_t Read(char* buffer, int64_t count) override;
    int64_t Write(const char* data, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin = SeekOrigin::Begin) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    // The bytes themselves, to fill or empty in place.
    std::string& Data() { return data_; }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    int64_t position_ = 0;
};

// A file read or written at the stream's position. Others may go on
// reading and writing it meanwhile.
class FileStream : public Stream {
public:
    enum class Mode {
        Read,           // existing file, read only
        Create,         // created or emptied, written
        WriteExisting,  // existing file, written in place
        CreateNew,      // must not exist yet (O_EXCL)
    };

    FileStream() = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // 0 or an errno value: a folder is refused with EISDIR, anything else
    // that is not a regular file with EINVAL, a path holding NUL with
    // EINVAL.
    // withoutLinks: a checked canonical path (PositionedFile::Open).
    int Open(const std::string& path, Mode mode, bool withoutLinks = false);
    // Failures raise std::runtime_error with the system's text and leave
    // errno set to the failure.
    int64_t Read(char* buffer, int64_t count) override;
    // Writes all count bytes (a stream opened for reading only fails).
    int64_t Write(const char* data, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin = SeekOrigin::Begin) override;
    int64_t Position() const override { return position_; }
    // The file's size now.
    int64_t Size() const override { return file_.Size(); }
    // A second handle of the file for AsyncSocket::SendFile (which closes
    // it); -1 when none.
    int DuplicateHandle() const { return file_.DuplicateHandle(); }

private:
    PositionedFile file_;
    int64_t position_ = 0;
};

}  // namespace tellar
