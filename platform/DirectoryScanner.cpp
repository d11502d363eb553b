#include "platform/DirectoryScanner.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace tellar {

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

}  // namespace tellar
