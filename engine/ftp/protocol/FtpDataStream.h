// The source or target of one FTP transfer: a file on disk or a listing held
// in memory, both streams of the platform layer. Failures raise
// std::runtime_error with a readable message.
#pragma once

#include "platform/Streams.h"

#include <string>

namespace tellar {

using FtpDataStream = Stream;
using FtpMemoryStream = MemoryStream;

class FtpFileStream : public FileStream {
public:
    using Mode = FileStream::Mode;
    // Raises std::runtime_error "<reason>" when the file cannot be opened,
    // with errno set to the failure (callers tell an existing target,
    // EEXIST, from other failures); the message never holds the path.
    // withoutLinks: the path is the checked form of a transfer's file
    // (CheckedPathOf), opened by a walk that follows no link.
    FtpFileStream(const std::string& path, Mode mode, bool withoutLinks = false);
};

}  // namespace tellar
