// File facts and the directory scanner: what the system asks of the file
// system beyond reading and writing whole files. Masks follow the Windows
// search rules: "*" any run, "?" one byte, and a mask ending in ".*" also
// matches names without an extension, so "*.*" matches everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tellar {

// Whether the path names an existing folder (symlinks followed).
bool IsExistingFolder(const std::string& path);
// Whether the path names an existing entry that is not a folder.
bool IsExistingFile(const std::string& path);
// The process's current folder with a trailing "/" ("/" when unknown).
std::string CurrentFolder();

// Glob matching ("*" any run, also empty; "?" one byte). Without case
// sensitivity ASCII letters compare folded.
bool GlobMatch(std::string_view pattern, std::string_view text, bool caseSensitive);
// GlobMatch with the ".*" rule above.
bool MatchMask(std::string_view name, std::string_view mask, bool caseSensitive);

// What statx tells of one entry. Times are seconds and nanoseconds since
// 1970-01-01 UTC; a file system that keeps no birth time gives the
// modification time as the creation time.
struct FileFacts {
    bool isFolder = false;
    bool isSymlink = false;  // the entry itself is a link (facts are the target's)
    uint64_t size = 0;
    uint32_t mode = 0;
    int64_t modifiedSec = 0;
    int32_t modifiedNsec = 0;
    int64_t createdSec = 0;
    int32_t createdNsec = 0;
    int64_t accessedSec = 0;
    int32_t accessedNsec = 0;
};

// 0 and the facts, or an errno value. Links are followed (a dangling link
// gives the facts of the link itself).
int ReadFileFacts(const std::string& path, FileFacts& facts);
// The facts of what the path leads to (links followed): a dangling link
// fails like a missing entry. 0 or an errno value.
int ReadTargetFacts(const std::string& path, FileFacts& facts);

// Sets the modification (and access) time; the access time is left alone
// when accessSec is negative.
int SetFileTimes(const std::string& path, int64_t modifiedSec, int32_t modifiedNsec, int64_t accessSec = -1,
                 int32_t accessNsec = 0);
// Whether a FileFacts mode is that of a regular file.
bool IsRegularFileMode(uint32_t mode);

// Whether a FileFacts mode is that of a folder.
bool IsFolderMode(uint32_t mode);

// Whether the facts are those of a regular file or a folder (a link's: of
// what it leads to). Devices, pipes, sockets and dangling links are not.
bool IsFileOrFolder(const FileFacts& facts);

// Sets the modification time (whole seconds) through a handle opened for
// writing, the access time unchanged: a folder or a file that may not be
// written is refused. 0 or an errno value.
int SetModifiedTimeOfWritableFile(const std::string& path, int64_t modifiedSec);

// mkdir -p: makes the folder and every missing parent. 0 when the folder
// exists afterwards.
int MakeFolders(const std::string& path, mode_t mode = 0755);
// Creates a new file that did not exist (O_CREAT | O_EXCL); fd is the open
// descriptor (write only) on success. withoutLinks: a checked canonical
// path, reached by a walk that follows no link (OpenWithoutLinks).
int CreateExclusiveFile(const std::string& path, mode_t mode, int& fd, bool withoutLinks = false);
// Creates the first free name of path, then stem + "_1" + extension, "_2" ...
// (the extension of the last component stays last); path becomes the name
// created.
int CreateUniqueFile(std::string& path, mode_t mode, int& fd, bool withoutLinks = false);

// One entry found by the scanner.
struct ScanEntry {
    std::string name;
    FileFacts facts;
};

// FindFirst/FindNext over one folder. "." and ".." are skipped. Masks match
// case-sensitively by default (the file system's rule).
class DirectoryScanner {
public:
    DirectoryScanner();
    ~DirectoryScanner();
    DirectoryScanner(const DirectoryScanner&) = delete;
    DirectoryScanner& operator=(const DirectoryScanner&) = delete;

    // Opens the folder and finds the first entry matching the mask. False
    // when the folder cannot be read (Error() tells why) or nothing matches.
    // withoutLinks: a checked canonical folder, opened by a walk that
    // follows no link (OpenWithoutLinks; a link on the way: ELOOP).
    bool FindFirst(const std::string& folder, const std::string& mask = "*", bool caseSensitive = true,
                   bool withoutLinks = false);
    bool FindNext();
    void Close();

    const ScanEntry& Entry() const { return entry_; }
    int Error() const { return error_; }  // errno of a folder that could not be opened, else 0

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string folder_;
    std::string mask_;
    bool caseSensitive_ = true;
    ScanEntry entry_;
    int error_ = 0;
};

}  // namespace tellar
