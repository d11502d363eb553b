/*
 * Opens a transfer's file and turns the error number from Open into an exception carrying only the
 * reason.
 */
#include "engine/ftp/protocol/FtpDataStream.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tellar {

FtpFileStream::FtpFileStream(const std::string& path, Mode mode, bool withoutLinks) {
    // C file calls would end the path at the NUL.
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Invalid file name");
    const int error = Open(path, mode, withoutLinks);
    if (error == 0) return;
    std::runtime_error failure(error == EINVAL ? "Not a regular file" : std::strerror(error));
    errno = error;  // set last: building the message may touch errno
    throw failure;
}

}  // namespace tellar
