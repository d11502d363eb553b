// The source or target of one FTP transfer: a file on disk or a listing held
// in memory. Failures raise std::runtime_error with a readable message.
#pragma once

#include "platform/FileHandles.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tellar {

class FtpDataStream {
public:
    virtual ~FtpDataStream() = default;
    // Up to count bytes; 0 at the end.
    virtual int64_t Read(char* buffer, int64_t count) = 0;
    virtual void Write(const char* data, int64_t count) = 0;
    virtual void Seek(int64_t position) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;
};

class FtpMemoryStream : public FtpDataStream {
public:
    int64_t Read(char* buffer, int64_t count) override;
    void Write(const char* data, int64_t count) override;
    void Seek(int64_t position) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    std::string& Data() { return data_; }

private:
    std::string data_;
    int64_t position_ = 0;
};

class FtpFileStream : public FtpDataStream {
public:
    enum class Mode {
        Read,           // existing file, read only
        Create,         // created or emptied, written
        WriteExisting,  // existing file, written in place
        CreateNew,      // must not exist yet (O_EXCL)
    };
    // Raises std::runtime_error "<reason>" when the file cannot be opened;
    // the message never holds the path.
    FtpFileStream(const std::string& path, Mode mode);
    ~FtpFileStream() override;
    FtpFileStream(const FtpFileStream&) = delete;
    FtpFileStream& operator=(const FtpFileStream&) = delete;

    int64_t Read(char* buffer, int64_t count) override;
    void Write(const char* data, int64_t count) override;
    void Seek(int64_t position) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override;

private:
    PositionedFile file_;
    int64_t position_ = 0;
};

}  // namespace tellar
