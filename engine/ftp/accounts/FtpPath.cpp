/*
 * Translates folder rights between key names, flags and the one-line text form. Every ftpPath
 * method takes the entry's own mutex, so a line is written from, or read into, flags and path that
 * belong together.
 */
#include "engine/ftp/accounts/FtpPath.h"

namespace tellar {

std::optional<FtpFlag> FlagOfRightKey(std::string_view key) {
    if (key == "get") return FtpFlag::Get;
    if (key == "put") return FtpFlag::Put;
    if (key == "list") return FtpFlag::List;
    if (key == "CWD") return FtpFlag::CWD;
    if (key == "mkDir") return FtpFlag::MkDir;
    if (key == "dele") return FtpFlag::Dele;
    if (key == "rmd") return FtpFlag::Rmd;
    return std::nullopt;
}

std::string ftpPath::ToLine() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string line;
    // Eight flag characters and the closing "*" make up the 9.
    line.reserve(9 + path_.size());
    for (size_t k = 0; k < flags_.size(); ++k) line += flags_[k] ? kFtpFlagLetters[k] : '-';
    line += path_;
    line += '*';
    return line;
}

void ftpPath::FromLine(std::string_view line) {
    if (line.size() < 9) return;
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t k = 0; k < flags_.size(); ++k) flags_[k] = line[k] == kFtpFlagLetters[k];
    std::string_view rest = line.substr(8);
    size_t star = rest.find('*');
    path_ = std::string(star == std::string_view::npos ? rest : rest.substr(0, star));
}

std::string ftpPath::GetPath() const {
    std::lock_guard<std::mutex> hold(lock_);
    return path_;
}

void ftpPath::SetPath(std::string path) {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = std::move(path);
}

// Answers the path from under the same lock, so the caller sees the very value this call left
// behind.
std::string ftpPath::EnsureTrailingSeparatorInPath() {
    std::lock_guard<std::mutex> hold(lock_);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    return path_;
}

bool ftpPath::GetFlag(FtpFlag flag) const {
    std::lock_guard<std::mutex> hold(lock_);
    // The enum values 0 to 7 serve directly as array positions and must stay in step with the
    // letters.
    return flags_[static_cast<size_t>(flag)];
}

void ftpPath::SetFlag(FtpFlag flag, bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    flags_[static_cast<size_t>(flag)] = on;
}

bool ftpPath::AnyFlag() const {
    std::lock_guard<std::mutex> hold(lock_);
    for (bool f : flags_)
        if (f) return true;
    return false;
}

}  // namespace tellar
