/*
 * Reads, replaces, renames and removes files, mostly reporting 0 or an errno value. Replacing goes
 * through a temporary file beside the target and a rename, so readers see the old content or the
 * new, not a mixture. The functions that follow no links share one walk: WalkOpen opens a path
 * through openat2 or, failing that, component by component, and changes to an entry are then made
 * relative to the opened parent folder. CheckedPathOf resolves links beforehand and yields the
 * kind of path this walk accepts. Inside the walk errors travel as negative errno values and are
 * turned positive at its callers.
 */
#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define TELLAR_HAVE_OPENAT2 1
#endif

namespace tellar {

namespace {

// write may take fewer bytes than asked, so the loop moves on by what was taken. An error can
// therefore come after part of the data has been written.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Gives "/a" for "/a/b", "/" for "/b" and "." for a bare "b", so the result can be opened as a
// folder in each case.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// On a read error out keeps the bytes read so far, so callers must look at the result before using
// it. A folder opens without error and then fails at the read with EISDIR.
int ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

namespace {

// A plain counter that orders no other data, so relaxed access is enough.
std::atomic<uint64_t> atomicFileWrites{0};

bool StatOf(const std::string& path, uint64_t& inode, uint64_t& size, int64_t& modifiedNs) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    inode = static_cast<uint64_t>(st.st_ino);
    size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one number for a single comparison: 2 s and 5 ns
    // give 2000000005.
    modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

uint64_t AtomicFileWrites() { return atomicFileWrites.load(std::memory_order_relaxed); }

void RememberFileState(const std::string& path, const std::string& bytes, KnownFileState& state) {
    // A file whose size differs from the bytes cannot hold them, so the state then counts as
    // unknown and the next WriteFileIfChanged writes again.
    state.known = StatOf(path, state.inode, state.size, state.modifiedNs) && state.size == bytes.size();
    if (state.known)
        state.bytes = bytes;
    else
        state.bytes.clear();
}

// Decides without reading the file. The wanted bytes must equal the remembered ones, and inode,
// size and modification time must be as they were: a file renamed into place shows another inode,
// and a write in place normally shows another time. The comparison in memory comes first and saves
// the stat when the data is new.
bool FileStillHolds(const std::string& path, const std::string& bytes, const KnownFileState& state) {
    if (!state.known || state.bytes != bytes) return false;
    uint64_t inode = 0, size = 0;
    int64_t modifiedNs = 0;
    return StatOf(path, inode, size, modifiedNs) && inode == state.inode && size == state.size &&
           modifiedNs == state.modifiedNs;
}

// An unchanged file is left wholly alone, so a different mode has no effect until the data changes
// too.
int WriteFileIfChanged(const std::string& path, const std::string& data, mode_t mode, KnownFileState& state) {
    if (FileStillHolds(path, data, state)) return 0;
    const int err = WriteFileAtomic(path, data, mode);
    if (err != 0) {
        // The remembered state is dropped after a failure, so the next call tries the write again
        // even with the same data.
        state = KnownFileState{};
        return err;
    }
    RememberFileState(path, data, state);
    return 0;
}

int WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // mkostemp creates the file with mode 0600. fchmod sets the wanted mode exactly, without the
    // umask, and before the file appears under its final name.
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (!err) err = WriteAll(fd, data.data(), data.size());
    // The data must be on disk before the rename; otherwise a crash could leave the final name
    // pointing to a file that is empty or cut short.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // The rename replaces whatever entry has this name. A symbolic link at path is itself
    // replaced, and its target stays as it was.
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return err;
    }
    // Syncing the folder makes the rename itself last through a crash. Failures here are not
    // reported, since the new content is already in place.
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    atomicFileWrites.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int WriteToHandle(int fd, const std::string& data) {
    if (fd < 0) return EBADF;
    return WriteAll(fd, data.data(), data.size());
}

// Works in two phases: first each file is written and synced to its temporary, then all are
// renamed. Errors such as a full disk mostly strike in the first phase, where no target has been
// touched yet. temporaries[i] belongs to files[i].
int WriteFilesTogether(const std::vector<FileToWrite>& files, std::string& failedPath) {
    failedPath.clear();
    std::vector<std::string> temporaries;
    auto discard = [&temporaries] {
        for (const auto& t : temporaries) ::unlink(t.c_str());
    };
    for (const auto& file : files) {
        std::string tmp = file.path + ".tmpXXXXXX";
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            failedPath = file.path;
            discard();
            return err;
        }
        // Recorded before the writing starts, so that discard also removes the temporary whose
        // write fails.
        temporaries.push_back(tmp);
        int err = ::fchmod(fd, file.mode) == 0 ? 0 : errno;
        if (!err) err = WriteAll(fd, file.data.data(), file.data.size());
        if (!err && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && !err) err = errno;
        if (err) {
            failedPath = file.path;
            discard();
            return err;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
            int err = errno;
            failedPath = files[i].path;
            // Renames already done are not undone. If the second of three files fails, the first
            // has its new content, the other two keep their old content, and their temporaries are
            // removed.
            for (size_t j = i; j < temporaries.size(); ++j) ::unlink(temporaries[j].c_str());
            return err;
        }
    }
    for (const auto& file : files) {
        int dir = ::open(FolderOf(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return 0;
}

std::string LinkTargetOrSelf(const std::string& path) {
    // With a slash at the end lstat would follow the link and report its target, so the slashes go
    // first.
    std::string plain = path;
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    struct stat facts {};
    if (::lstat(plain.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) return path;
    char resolved[PATH_MAX];
    // An empty result means a link that leads nowhere or cannot be resolved. A path that is
    // missing or is no link has already been returned as given.
    if (!::realpath(plain.c_str(), resolved)) return std::string();
    return resolved;
}

std::string CanonicalPath(const std::string& path) {
    if (path.empty()) return std::string();
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::string();
    return resolved;
}

// Inode numbers are unique within one file system only, so the device has to match as well.
bool SameEntry(const EntryIdentity& a, const EntryIdentity& b) { return a.device == b.device && a.inode == b.inode; }

int ReadEntryIdentity(const std::string& path, bool followLink, EntryIdentity& out) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat facts {};
    if ((followLink ? ::stat(name.c_str(), &facts) : ::lstat(name.c_str(), &facts)) != 0)
        return errno == ENOTDIR ? ENOENT : errno;
    out.device = static_cast<uint64_t>(facts.st_dev);
    out.inode = static_cast<uint64_t>(facts.st_ino);
    // Can be true only when followLink is false, since stat reports the target and not the link.
    out.isLink = S_ISLNK(facts.st_mode);
    out.isFolder = S_ISDIR(facts.st_mode);
    return 0;
}

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The walk of the whole path one component at a time, each opened relative
// to the one before with O_NOFOLLOW (where openat2 is missing). An open
// descriptor or -errno.
int WalkByComponents(const std::string& path, int flags, mode_t mode) {
    // O_PATH is enough for a folder that serves as a starting point for openat, and it needs no
    // read permission on it.
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -errno;
    size_t from = 1;
    for (;;) {
        size_t slash = path.find('/', from);
        const bool last = slash == std::string::npos;
        if (last) slash = path.size();
        const std::string name = path.substr(from, slash - from);
        from = slash + 1;
        // Skips doubled slashes. For "/srv//a" the names are "srv", an empty one passed over here,
        // and "a", which is last and gets the caller's flags. An empty last name occurs for "/"
        // alone and opens the root as ".".
        if (name.empty() && !last) continue;
        const int next = name.empty() ? ::openat(folder, ".", flags | O_CLOEXEC, mode)
                         : last ? ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                                : ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is kept before fstatat and close can change it.
        int error = next < 0 ? errno : 0;
        struct stat facts {};
        // With O_DIRECTORY and O_NOFOLLOW a link on the way fails with ENOTDIR, just as a plain
        // file does. Looking at the entry tells them apart, so a link gives ELOOP as it does with
        // openat2.
        if (next < 0 && error == ENOTDIR && ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(facts.st_mode))
            error = ELOOP;
        // O_PATH with O_NOFOLLOW opens a link itself.
        if (next >= 0 && (flags & O_PATH) && ::fstat(next, &facts) == 0 && S_ISLNK(facts.st_mode)) {
            ::close(next);
            error = ELOOP;
        }
        ::close(folder);
        if (error != 0) return -error;
        if (last) return next;
        folder = next;
    }
}

// One walk of the absolute path without following any link. An open
// descriptor or -errno.
int WalkOpen(const std::string& path, int flags, mode_t mode) {
    // A path that ends in no slash (a file's, the usual case) is used as it is.
    const bool slashed = path.size() > 1 && path.back() == '/';
    const std::string trimmed = slashed ? WithoutTrailingSlashes(path) : std::string();
    const std::string& name = slashed ? trimmed : path;
    if (name.empty() || name.front() != '/') return -EINVAL;
#ifdef TELLAR_HAVE_OPENAT2
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a mode other than 0 when the flags create nothing, where open would ignore
    // it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // Forbids links in every component, whereas O_NOFOLLOW covers the last one only.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        // ENOSYS means the running kernel lacks the call although the headers had it, so the walk
        // by components takes over. Other errors are the answer for this path.
        if (errno != ENOSYS) return -errno;
        break;
    }
#endif
    return WalkByComponents(name, flags, mode);
}

// The folder of the path, opened by one walk without links, and the last
// component's name.
int OpenParent(const std::string& path, int& folder, std::string& name) {
    const std::string plain = WithoutTrailingSlashes(path);
    const size_t slash = plain.rfind('/');
    if (plain.empty() || plain.front() != '/' || slash == std::string::npos) return EINVAL;
    name = plain.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return EINVAL;
    folder = WalkOpen(slash == 0 ? std::string("/") : plain.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    return folder < 0 ? -folder : 0;
}

}  // namespace

// O_PATH finds the entry without opening its content, so it needs no read permission on the file
// and does not wait on a FIFO.
int WalkWithoutLinks(const std::string& path) {
    const int fd = WalkOpen(path, O_PATH, 0);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return fd == -ENOTDIR ? ENOENT : -fd;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int MakeFolder(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno; }

int RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int RenameEntry(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// renameat2 with RENAME_NOREPLACE; where the file system cannot rename so,
// a file is linked to its new name (which cannot replace) and its old name
// removed.
int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    // These two codes say that the kernel or file system does not support the flag. Others, such
    // as EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat facts {};
    if (::fstatat(fromFolder, from, &facts, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A folder cannot be given a second hard link, so the way round ends here.
    if (S_ISDIR(facts.st_mode)) return EINVAL;
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
    if (::unlinkat(fromFolder, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(toFolder, to, 0);
        return error;
    }
    return 0;
}

}  // namespace

// Resolves the links in the folder part and, with followLast, in the last component too. With
// "/link" pointing to "/data", "/link/new" becomes "/data/new" even if "new" does not exist yet.
// Slashes at the end are reduced to one and kept. A path that cannot be resolved comes back
// unchanged.
std::string CheckedPathOf(const std::string& path, bool followLast) {
    const std::string plain = WithoutTrailingSlashes(path);
    if (plain.empty() || plain.front() != '/' || plain == "/") return path;
    const std::string trailing = plain.size() < path.size() ? "/" : "";
    if (followLast) {
        const std::string whole = CanonicalPath(plain);
        // If the whole path does not resolve, as for a file still to be created, the code goes on
        // to resolve the folder alone.
        if (!whole.empty()) return whole == "/" ? whole : whole + trailing;
    }
    const size_t slash = plain.rfind('/');
    const std::string name = plain.substr(slash + 1);
    if (name == "." || name == "..") return path;
    const std::string folder = CanonicalPath(slash == 0 ? std::string("/") : plain.substr(0, slash));
    if (folder.empty()) return path;
    // The root is left out before joining, since "/" + "/" + name would begin with two slashes.
    return (folder == "/" ? std::string() : folder) + "/" + name + trailing;
}

int OpenWithoutLinks(const std::string& path, int flags, mode_t mode, int& fd) {
    fd = WalkOpen(path, flags, mode);
    if (fd >= 0) return 0;
    const int error = -fd;
    fd = -1;
    return error;
}

namespace {

// Runs act on the folder of the path (opened by one walk without links) and
// the last component's name; 0 or an errno value.
template <typename Act>
int InParent(const std::string& path, Act act) {
    // act must return 0 on success and otherwise set errno, as the system calls do. Acting
    // relative to the open folder means that a later change to the path's upper components cannot
    // redirect the action.
    int folder = -1;
    std::string name;
    int error = OpenParent(path, folder, name);
    if (error != 0) return error;
    error = act(folder, name.c_str()) == 0 ? 0 : errno;
    ::close(folder);
    return error;
}

}  // namespace

int RemoveFileWithoutLinks(const std::string& path) {
    return InParent(path, [](int folder, const char* name) { return ::unlinkat(folder, name, 0); });
}

int MakeFolderWithoutLinks(const std::string& path, mode_t mode) {
    return InParent(path, [mode](int folder, const char* name) { return ::mkdirat(folder, name, mode); });
}

int RemoveFolderWithoutLinks(const std::string& path) {
    return InParent(path, [](int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); });
}

// Both parent folders are held open until the rename is done. Without replace, an existing target
// gives EEXIST.
int RenameWithoutLinks(const std::string& from, const std::string& to, bool replace) {
    int fromFolder = -1, toFolder = -1;
    std::string fromName, toName;
    int error = OpenParent(from, fromFolder, fromName);
    if (error != 0) return error;
    error = OpenParent(to, toFolder, toName);
    if (error == 0) {
        if (replace)
            error = ::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0 ? 0 : errno;
        else
            error = RenameNoReplaceAt(fromFolder, fromName.c_str(), toFolder, toName.c_str());
        ::close(toFolder);
    }
    ::close(fromFolder);
    return error;
}

// access follows links, so a link whose target is missing counts as not existing.
bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The check for a regular file is needed because X_OK on a folder means that it may be searched.
bool IsExecutableFile(const std::string& path) { return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

bool IsSpecialFile(const std::string& path) {
    // stat on a FIFO's name with a slash at the end fails with ENOTDIR, which would make it look
    // like no special file.
    std::string plain = path;
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    struct stat st {};
    return ::stat(plain.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace tellar
