// The screen log of an FTP server: the latest log lines kept in memory with
// their stamps (the online-users rows are engine/shared/ActionsData.h's
// OnlineUsersTable). The server thread writes, the administration side reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/shared/ActionsData.h"
#include "platform/StringList.h"

namespace tellar {

// The text a command line is shown and logged with: the parameters of PASS
// and CHPWD become "********".
std::string MaskedCommandLine(const std::string& commandLine);

// Stamped lines "stamp*text", oldest first: at most 2000 before an append.
class ScreenLogBuffer {
public:
    static constexpr size_t kMaxLines = 2000;

    // Keeps nothing while screen logging is off.
    void Add(const std::string& text, bool enabled);
    // Comma text of the texts of the lines newer than the stamp; empty while
    // screen logging is off.
    std::string Since(int64_t stamp, bool enabled) const;
    void Clear();
    size_t Count() const;
    std::vector<std::string> Lines() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace tellar
