// One file being uploaded into a served folder: the bytes go to a hidden
// temporary file beside the target, which replaces the target in one step
// only when the upload is complete; an upload that fails or is given up
// leaves the folder as it was (an existing file untouched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tellar {

class uploadFile {
public:
    uploadFile() = default;
    ~uploadFile();  // Discard
    uploadFile(const uploadFile&) = delete;
    uploadFile& operator=(const uploadFile&) = delete;

    // Creates the temporary file in the target's folder. mayReplace: the
    // uploader may replace a file of that name; without it the commit never
    // replaces one, also one that appeared since. 0 or an errno value.
    int Open(const std::string& target, bool mayReplace);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends the bytes; false (and the file is no longer usable) on a
    // write error.
    bool Write(const char* data, size_t size);
    // Puts the complete file in the target's place. replacedSize: the size
    // of the file it replaced (0 when there was none). 0 or an errno value
    // (EEXIST: something is there and may not be replaced); on failure the
    // temporary file is gone and the target unchanged.
    int Commit(uint64_t& replacedSize);
    // Removes the temporary file (nothing when committed or never opened).
    void Discard();

    const std::string& Target() const { return target_; }
    uint64_t Written() const { return written_; }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    uint64_t written_ = 0;
    bool failed_ = false;
    bool mayReplace_ = false;
};

}  // namespace tellar
