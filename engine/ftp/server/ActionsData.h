// The online-users view and the screen log of a server: one row per
// connection (who, from where, doing what, how far) rebuilt on every
// housekeeping tick, and the latest log lines kept in memory with their
// stamps. Each list has its own lock; the server thread writes, the
// administration side reads.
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

// The rows of the connected sessions, identified by address and port.
class OnlineUsersTable {
public:
    // Replaces the row with the record's address and port, or appends it.
    void Update(std::unique_ptr<actionsData> record);
    void Clear();
    // Comma text of all rows (each row one quoted item).
    std::string Text() const;
    size_t Count() const;

private:
    mutable std::mutex lock_;
    StringList rows_;
};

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
