// The MD5 digest of a file's content.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace tellar {

// The digest in upper-case hexadecimal, read in blocks of 1 MiB; nullopt when
// the file cannot be read, or when stop became true before the end (the
// digest would be of part of the file).
std::optional<std::string> FileMd5Digest(const std::string& path, const std::atomic<bool>* stop = nullptr);

}  // namespace tellar
