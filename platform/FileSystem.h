// File access used across the system. Every call answers an errno value (0 on
// success) instead of throwing.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tellar {

// Reads the whole file into out.
int ReadWholeFile(const std::string& path, std::string& out);
// Replaces the file with data: a temporary file beside it, written, fsynced
// and renamed over the target, then the folder fsynced. The old file stays
// intact on any failure.
int WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);
// How many files WriteFileAtomic has replaced in this process (each one
// rename, one fsync of the file and one of its folder).
uint64_t AtomicFileWrites();

// What a file held when this process last read or wrote it, so that a copy
// with the same bytes need not be written again.
struct KnownFileState {
    bool known = false;
    std::string bytes;
    uint64_t inode = 0, size = 0;
    int64_t modifiedNs = 0;
};
// Notes that the file now holds bytes (just read or written); a file that
// cannot be looked at leaves the state unknown.
void RememberFileState(const std::string& path, const std::string& bytes, KnownFileState& state);
// Whether the file still holds bytes as last read or written here: the same
// bytes, and the same file (inode, size and modification time unchanged).
bool FileStillHolds(const std::string& path, const std::string& bytes, const KnownFileState& state);
// WriteFileAtomic unless the file still holds the bytes; the state follows.
int WriteFileIfChanged(const std::string& path, const std::string& data, mode_t mode, KnownFileState& state);

// Writes all of data to an open file descriptor, retrying short writes.
int WriteToHandle(int fd, const std::string& data);

// One file of a group written together.
struct FileToWrite {
    std::string path;
    std::string data;
    mode_t mode = 0644;
};
// Writes every file to a temporary file beside it (fsynced) and renames them
// over their targets only when all were written, so a failure leaves every
// target as it was. On failure failedPath names the file that failed.
int WriteFilesTogether(const std::vector<FileToWrite>& files, std::string& failedPath);

// The path a file operation really reaches: for a symbolic link its
// canonical target ("" when the link leads nowhere), else the path as given.
// Rights of file commands are checked on the folder of this path, so a link
// cannot lead out of the granted folders.
std::string LinkTargetOrSelf(const std::string& path);

// The canonical form of an existing path: absolute, every symbolic link,
// "." and ".." resolved, no trailing "/" (except for "/" itself). "" when the
// path cannot be resolved (missing, unreadable, too long).
std::string CanonicalPath(const std::string& path);

// The entry a path names, told apart from every other by device and inode.
struct EntryIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool isLink = false;  // the entry itself is a symbolic link (only when not followed)
    bool isFolder = false;
};
bool SameEntry(const EntryIdentity& a, const EntryIdentity& b);
// The entry at path, its final symbolic link followed (stat) or not (lstat);
// a trailing "/" is ignored (it would follow the link). 0 and the identity;
// ENOENT when nothing is there, also when a component before the last is no
// folder; else an errno value.
int ReadEntryIdentity(const std::string& path, bool followLink, EntryIdentity& out);

// Walks the absolute path in one step without following any symbolic link
// (its last component included; a trailing "/" is ignored). 0 when every
// component is there and none is a link; ENOENT when a component is missing
// or is no folder, with no link before it; ELOOP when a link is on the way;
// else an errno value (where openat2 is missing, the walk goes one
// component at a time).
int WalkWithoutLinks(const std::string& path);

// ---- acting on a checked path
// A path that was checked (made canonical, its rights judged) is opened,
// created, renamed or removed by a walk that follows no symbolic link, never
// resolved by name a second time: a link put on its way since the check
// fails the walk with ELOOP instead of leading elsewhere. The paths are
// absolute and canonical (no link, ".", ".."); a trailing "/" is ignored.
// Each answers 0 or an errno value.

// The form of a path that is checked and then walked so: its folder's
// canonical form joined with its last component, which stays the entry
// itself (what a removal or a rename acts on); followLast: the canonical
// form of the whole path when it leads to an existing entry (what an open
// reads or writes). A trailing "/" stays; the path as given when its folder
// cannot be resolved.
std::string CheckedPathOf(const std::string& path, bool followLast);

// Opens the entry at the path (flags and mode as for open; close-on-exec,
// and the last component is never followed either).
int OpenWithoutLinks(const std::string& path, int flags, mode_t mode, int& fd);
// Removes a file or a link (never what a link leads to).
int RemoveFileWithoutLinks(const std::string& path);
// Makes one folder (its parent must exist).
int MakeFolderWithoutLinks(const std::string& path, mode_t mode = 0755);
// Removes an empty folder.
int RemoveFolderWithoutLinks(const std::string& path);
// Renames or moves an entry; replace: an existing target file is replaced
// in the same step, else the test and the move are one step (EEXIST when
// anything is there, a dangling link too), so nothing that appeared
// meanwhile is replaced.
int RenameWithoutLinks(const std::string& from, const std::string& to, bool replace);

// Removes a file (unlink). 0 or an errno value.
int RemoveFile(const std::string& path);

// Makes one folder (its parent must exist). 0 or an errno value.
int MakeFolder(const std::string& path, mode_t mode = 0755);

// Removes an empty folder. 0 or an errno value.
int RemoveFolder(const std::string& path);

// Renames or moves an entry, replacing an existing target file in one
// step. 0 or an errno value.
int RenameEntry(const std::string& from, const std::string& to);

// Whether the path leads to an existing entry (links followed, so a
// dangling link does not count).
bool PathExists(const std::string& path);

// Whether the path names a regular file (links followed).
bool IsRegularFile(const std::string& path);
// A regular file (a link counts where it leads) the engine may execute.
bool IsExecutableFile(const std::string& path);
// Whether the path leads (links followed) to an existing entry that is
// neither a regular file nor a folder: a FIFO, a device or a socket.
bool IsSpecialFile(const std::string& path);

}  // namespace tellar
