// The live connection counts of one account per client address, as lines of
// address + "*" + count (one line per address with a count of at least 1).
// Shared by the FTP and the web accounts; every call is locked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/StringList.h"

namespace tellar {

class AddressConnectionCounts {
public:
    // The address's count; 0 without a line (or when the count does not read).
    int32_t Get(const std::string& address) const;
    // A count of 0 or less removes the address's line.
    void Set(const std::string& address, int32_t count);
    // Raises or lowers the address's count by delta (never below 0, the line
    // goes at 0); answers the new count.
    int32_t Change(const std::string& address, int32_t delta);
    StringList Lines() const;

private:
    long IndexOf(const std::string& address) const;

    mutable std::mutex lock_;
    StringList lines_;
};

}  // namespace tellar
