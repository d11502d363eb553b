/*
 * Settles on one program folder for the process and hands out copies of it. InitProgramFolder
 * picks the candidate and stores it through SetProgramFolder; ProgramFolder falls back to the
 * executable's folder when nothing was stored before. The folder is shared between threads, so it
 * is read and written under folderLock.
 */
#include "platform/ProgramFolder.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace tellar {

namespace {

std::mutex folderLock;
std::string folder;

std::string WithSlash(std::string f) {
    if (f.empty() || f.back() != '/') f += '/';
    return f;
}

std::string Absolute(const std::string& f) {
    if (!f.empty() && f.front() == '/') return f;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return f;
    std::string base = cwd;
    if (f.empty() || f == ".") return base;
    return WithSlash(base) + f;
}

}  // namespace

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the length has to come from its result.
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableFolder() {
    std::string exe = ExecutablePath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

void InitProgramFolder(const std::string& homeArgument) {
    std::string chosen = homeArgument;
    if (chosen.empty()) {
        const char* env = std::getenv("TELLAR_HOME");
        if (env && *env) chosen = env;
    }
    if (chosen.empty()) chosen = ExecutableFolder();
    // SetProgramFolder takes folderLock itself, and the mutex is not recursive: do not hold it
    // here.
    SetProgramFolder(Absolute(chosen));
}

void SetProgramFolder(const std::string& f) {
    std::lock_guard<std::mutex> guard(folderLock);
    folder = WithSlash(f);
}

std::string ProgramFolder() {
    std::lock_guard<std::mutex> guard(folderLock);
    if (folder.empty()) folder = ExecutableFolder();
    return folder;
}

}  // namespace tellar
