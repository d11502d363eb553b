// File facts and the directory scanner: what the system asks of the file
// system beyond reading and writing whole files.
#pragma once

#include <string>

namespace tellar {

// Whether the path names an existing folder (symlinks followed).
bool IsExistingFolder(const std::string& path);
// Whether the path names an existing entry that is not a folder.
bool IsExistingFile(const std::string& path);
// The process's current folder with a trailing "/" ("/" when unknown).
std::string CurrentFolder();

}  // namespace tellar
