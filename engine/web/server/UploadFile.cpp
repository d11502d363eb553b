/*
 * Collects an upload in a temporary file and renames it to the target once its data is flushed.
 * The order is Open, any number of Write calls, then Commit or Discard; fd_ and temporary_ tell
 * what is still to be cleaned up, and the destructor discards an uncommitted upload.
 */
#include "engine/web/server/UploadFile.h"

#include <unistd.h>

#include <cerrno>

#include "common/TextHelpers.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileHandles.h"
#include "platform/FileSystem.h"

namespace tellar {

uploadFile::~uploadFile() { Discard(); }

int uploadFile::Open(const std::string& target, bool mayReplace) {
    // Reusing the object drops its earlier unfinished upload.
    Discard();
    target_ = target;
    mayReplace_ = mayReplace;
    written_ = 0;
    failed_ = false;
    // A name that starts with "." is hidden: listings do not show it.
    temporary_ = FolderOfPath(target) + ".upload.part";
    int fd = -1;
    // The target's folder is a checked canonical path: the temporary file,
    // the rename and the removal reach it by walks that follow no link.
    const int err = CreateUniqueFile(temporary_, 0644, fd, true);
    if (err != 0) {
        // With no name kept, a later Discard removes nothing.
        temporary_.clear();
        return err;
    }
    fd_ = fd;
    return 0;
}

bool uploadFile::Write(const char* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    while (size > 0) {
        // write may take fewer bytes than asked; the loop sends the rest.
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

int uploadFile::Commit(uint64_t& replacedSize) {
    replacedSize = 0;
    if (fd_ < 0 || failed_) {
        Discard();
        return EIO;
    }
    // Flushed before the rename, so the target's name never leads to data not yet written out.
    int err = ::fsync(fd_) == 0 ? 0 : errno;
    CloseFileHandle(fd_);
    fd_ = -1;
    if (err == 0) {
        FileFacts facts;
        // Read before the rename, after which the name means the new file.
        if (ReadFileFacts(target_, facts) == 0 && !facts.isFolder) replacedSize = facts.size;
        err = RenameWithoutLinks(temporary_, target_, mayReplace_);
    }
    if (err != 0) {
        replacedSize = 0;
        RemoveFileWithoutLinks(temporary_);
    }
    temporary_.clear();
    return err;
}

void uploadFile::Discard() {
    if (fd_ >= 0) {
        CloseFileHandle(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        RemoveFileWithoutLinks(temporary_);
        temporary_.clear();
    }
}

}  // namespace tellar
