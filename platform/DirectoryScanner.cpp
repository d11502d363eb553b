/*
 * Reads the facts of files, creates files and folders, and walks one folder against a name mask.
 * FindFirst opens the folder and hands over to FindNext, which reads names, drops those MatchMask
 * refuses and keeps as the current entry the next one whose facts FactsAt can read. ReadFileFacts
 * goes through the same FactsAt, so a scanned entry and a single path are described alike. The
 * functions that read facts, set times or create things return 0 or an errno value, while the
 * scanner keeps a failed open in error_.
 */
#include "platform/DirectoryScanner.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace tellar {

namespace {

// Shifts only A to Z ('Q', 81, becomes 'q', 113), whatever the locale. Bytes of 128 and above pass
// unchanged, so accented letters in UTF-8 still differ by case.
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool SameByte(char a, char b, bool caseSensitive) {
    if (caseSensitive) return a == b;
    return Fold(static_cast<unsigned char>(a)) == Fold(static_cast<unsigned char>(b));
}

void FillFacts(const struct statx& sx, FileFacts& facts) {
    facts.isFolder = S_ISDIR(sx.stx_mode);
    // A folder reports size 0 here, whereas ReadTargetFacts passes on the size stat gives for it.
    facts.size = facts.isFolder ? 0 : sx.stx_size;
    facts.mode = sx.stx_mode;
    facts.modifiedSec = sx.stx_mtime.tv_sec;
    facts.modifiedNsec = static_cast<int32_t>(sx.stx_mtime.tv_nsec);
    facts.accessedSec = sx.stx_atime.tv_sec;
    facts.accessedNsec = static_cast<int32_t>(sx.stx_atime.tv_nsec);
    // A file system may leave the birth time out even though it was asked for; stx_mask tells
    // whether the field was really filled.
    if (sx.stx_mask & STATX_BTIME) {
        facts.createdSec = sx.stx_btime.tv_sec;
        facts.createdNsec = static_cast<int32_t>(sx.stx_btime.tv_nsec);
    } else {
        facts.createdSec = facts.modifiedSec;
        facts.createdNsec = facts.modifiedNsec;
    }
}

// The path is resolved against dirfd, so the scanner can pass bare names. The first statx looks at
// the entry itself, which is the only way to learn that it is a link; a second one then follows
// it.
int FactsAt(int dirfd, const char* path, FileFacts& facts) {
    facts = FileFacts{};
    struct statx sx {};
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
    if (::statx(dirfd, path, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return errno;
    bool link = S_ISLNK(sx.stx_mode);
    if (link) {
        struct statx target {};
        // When the target cannot be reached, sx keeps the link's own facts and the call still
        // succeeds. The mode then says link, so IsFileOrFolder answers false for it.
        if (::statx(dirfd, path, 0, mask, &target) == 0) sx = target;
    }
    FillFacts(sx, facts);
    facts.isSymlink = link;
    return 0;
}

}  // namespace

bool IsExistingFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return "/";
    std::string folder(buffer);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Matches without recursion by remembering only the latest star. On a mismatch that star takes one
// more byte and matching resumes behind it. With "a*c" and "abcbc", the first "c" matches at index
// 2 but text remains, so the star grows until the "c" at index 4 ends both.
bool GlobMatch(std::string_view pattern, std::string_view text, bool caseSensitive) {
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        // The star is tested before plain bytes, so a "*" occurring in the text cannot use up the
        // pattern's star as a literal.
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || SameByte(pattern[p], text[t], caseSensitive))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up; only trailing stars, which match nothing, may be left of the pattern.
    return p == pattern.size();
}

// Tries the plain glob first. "log.*" fails on "log" for want of a dot, so the mask is cut to
// "log" and tried again; a name that has a dot gets no second try.
bool MatchMask(std::string_view name, std::string_view mask, bool caseSensitive) {
    if (GlobMatch(mask, name, caseSensitive)) return true;
    // "name.*" also matches "name": a missing extension is an empty one.
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
        return GlobMatch(mask.substr(0, mask.size() - 2), name, caseSensitive);
    return false;
}

int ReadFileFacts(const std::string& path, FileFacts& facts) {
    if (path.empty()) return ENOENT;
    return FactsAt(AT_FDCWD, path.c_str(), facts);
}

// A negative accessSec is the sign for "leave alone", so an access time before 1970 cannot be set
// here. Flags 0 make utimensat follow a link and change its target.
int SetFileTimes(const std::string& path, int64_t modifiedSec, int32_t modifiedNsec, int64_t accessSec,
                 int32_t accessNsec) {
    timespec times[2];
    if (accessSec < 0) {
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
    } else {
        times[0].tv_sec = static_cast<time_t>(accessSec);
        times[0].tv_nsec = accessNsec;
    }
    times[1].tv_sec = static_cast<time_t>(modifiedSec);
    times[1].tv_nsec = modifiedNsec;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int ReadTargetFacts(const std::string& path, FileFacts& facts) {
    facts = FileFacts{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    facts.isFolder = S_ISDIR(st.st_mode);
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.mode = st.st_mode;
    facts.modifiedSec = st.st_mtim.tv_sec;
    facts.modifiedNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    // struct stat carries no birth time, so the modification time stands in for it.
    facts.createdSec = facts.modifiedSec;
    facts.createdNsec = facts.modifiedNsec;
    facts.accessedSec = st.st_atim.tv_sec;
    facts.accessedNsec = static_cast<int32_t>(st.st_atim.tv_nsec);
    return 0;
}

bool IsRegularFileMode(uint32_t mode) { return S_ISREG(mode); }

bool IsFolderMode(uint32_t mode) { return S_ISDIR(mode); }

bool IsFileOrFolder(const FileFacts& facts) { return S_ISDIR(facts.mode) || S_ISREG(facts.mode); }

// Opening for writing is itself the permission test, and it fails on a folder. Neither O_CREAT nor
// O_TRUNC is given, so a missing file stays missing and the content is kept.
int SetModifiedTimeOfWritableFile(const std::string& path, int64_t modifiedSec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
    times[1].tv_sec = static_cast<time_t>(modifiedSec);
    times[1].tv_nsec = 0;
    // errno is taken before close, which could overwrite it.
    const int result = ::futimens(fd, times) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Grows the path one component at a time and calls mkdir on each prefix. "/a//b/" makes "/a" and
// then "/a/b"; the empty parts from doubled or trailing slashes are skipped.
int MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return ENOENT;
    std::string built;
    size_t start = 0;
    if (path.front() == '/') {
        built = "/";
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!built.empty() && built.back() != '/') built += '/';
        built += part;
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) return errno;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the final check turns
    // that case into ENOTDIR.
    return IsExistingFolder(path) ? 0 : ENOTDIR;
}

int CreateExclusiveFile(const std::string& path, mode_t mode, int& fd, bool withoutLinks) {
    if (withoutLinks) return OpenWithoutLinks(path, O_WRONLY | O_CREAT | O_EXCL, mode, fd);
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot both create the same file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd >= 0 ? 0 : errno;
}

// Only EEXIST leads to another name; any other error ends the search at once. path changes only
// when a numbered name was created, and after _99999 the result is EEXIST.
int CreateUniqueFile(std::string& path, mode_t mode, int& fd, bool withoutLinks) {
    int err = CreateExclusiveFile(path, mode, fd, withoutLinks);
    if (err != EEXIST) return err;
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension: "v1.2/log"
    // becomes "v1.2/log_1" and ".profile" becomes ".profile_1". With "a.tar.gz" the last dot
    // counts, giving "a.tar_1.gz".
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    std::string stem = path.substr(0, dot);
    std::string extension = path.substr(dot);
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + extension;
        err = CreateExclusiveFile(candidate, mode, fd, withoutLinks);
        if (err == 0) {
            path = candidate;
            return 0;
        }
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

struct DirectoryScanner::Handle {
    DIR* dir = nullptr;
    ~Handle() {
        if (dir) ::closedir(dir);
    }
};

// Defined below Handle because the unique_ptr needs the complete type to delete it.
DirectoryScanner::DirectoryScanner() = default;
DirectoryScanner::~DirectoryScanner() = default;

bool DirectoryScanner::FindFirst(const std::string& folder, const std::string& mask, bool caseSensitive,
                                 bool withoutLinks) {
    Close();
    // Cleared for each search, so after a false result 0 means the folder opened but gave no
    // entry.
    error_ = 0;
    folder_ = folder.empty() ? std::string(".") : folder;
    mask_ = mask.empty() ? std::string("*") : mask;
    caseSensitive_ = caseSensitive;
    DIR* dir = nullptr;
    if (withoutLinks) {
        int fd = -1;
        error_ = OpenWithoutLinks(folder_, O_RDONLY | O_DIRECTORY, 0, fd);
        if (error_ != 0) return false;
        // On success the DIR owns fd and closedir closes it; only on failure must fd be closed
        // here.
        dir = ::fdopendir(fd);
        if (!dir) {
            error_ = errno;
            ::close(fd);
            return false;
        }
    } else {
        dir = ::opendir(folder_.c_str());
    }
    if (!dir) {
        error_ = errno;
        return false;
    }
    handle_ = std::make_unique<Handle>();
    handle_->dir = dir;
    return FindNext();
}

// Reaching the end closes the handle, so further calls return false until the next FindFirst.
// entry_ is replaced only on success and keeps the last find afterwards.
bool DirectoryScanner::FindNext() {
    if (!handle_) return false;
    for (;;) {
        errno = 0;
        dirent* found = ::readdir(handle_->dir);
        if (!found) {
            Close();
            return false;
        }
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchMask(name, mask_, caseSensitive_)) continue;
        ScanEntry entry;
        entry.name = name;
        if (FactsAt(::dirfd(handle_->dir), name.c_str(), entry.facts) != 0) continue;  // vanished meanwhile
        entry_ = std::move(entry);
        return true;
    }
}

void DirectoryScanner::Close() { handle_.reset(); }

}  // namespace tellar
