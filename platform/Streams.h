// Byte streams with a position: the base the HTTP answers send their bodies
// from (files, texts built in memory, byte ranges of either).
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
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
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
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    int64_t position_ = 0;
};

// A file opened for reading; others may read and write it meanwhile.
class FileReadStream : public Stream {
public:
    FileReadStream() = default;
    FileReadStream(const FileReadStream&) = delete;
    FileReadStream& operator=(const FileReadStream&) = delete;

    // 0 or an errno value (a folder is refused with EISDIR).
    int Open(const std::string& path);
    int64_t Read(char* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Position() const override { return position_; }
    // The file's size now.
    int64_t Size() const override { return file_.Size(); }

private:
    PositionedFile file_;
    int64_t position_ = 0;
};

}  // namespace tellar
