// One folder entry of an FTP account: a physical folder with eight rights
// letters, and its one-line text form (the folder rights line), e.g.
// "g-lc---i/srv/pub/*" for get, list, CWD and inherit on /srv/pub/.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tellar {

// The eight flags of a folder entry, in the order of their letters "gplcmdri".
enum class FtpFlag : int { Get = 0, Put, List, CWD, MkDir, Dele, Rmd, Inherit };

inline constexpr std::string_view kFtpFlagLetters = "gplcmdri";

// The flag a right key selects ("get", "put", "list", "CWD", "mkDir", "dele",
// "rmd", compared with case); none for any other key. Inherit is no right.
std::optional<FtpFlag> FlagOfRightKey(std::string_view key);

// Every right an account holds at one folder: bit (1 << flag) per FtpFlag.
using FtpRights = uint32_t;
inline constexpr FtpRights RightBit(FtpFlag flag) { return FtpRights{1} << static_cast<int>(flag); }
inline constexpr bool HasRightIn(FtpRights rights, FtpFlag flag) { return (rights & RightBit(flag)) != 0; }

class ftpPath {
public:
    ftpPath() = default;
    ftpPath(const ftpPath&) = delete;
    ftpPath& operator=(const ftpPath&) = delete;

    // Eight letters or "-", the path as stored, then "*".
    std::string ToLine() const;
    // A line shorter than 9 characters sets nothing. Flag k is on exactly when
    // character k is its lower-case letter; the path runs from character 9 up
    // to the first "*" (or the end).
    void FromLine(std::string_view line);

    std::string GetPath() const;
    void SetPath(std::string path);
    // Appends the trailing "/" when the path lacks one ("" becomes "/") and
    // answers the path.
    std::string EnsureTrailingSeparatorInPath();

    bool GetFlag(FtpFlag flag) const;
    void SetFlag(FtpFlag flag, bool on);
    bool AnyFlag() const;

private:
    mutable std::mutex lock_;
    std::string path_;
    std::array<bool, 8> flags_{};
};

}  // namespace tellar
