// The live connection counts of one account per client address, as lines of
// address + "*" + count (one line per address with a count of at least 1, in
// the order the addresses got their first connection).
// Shared by the FTP and the web accounts. Every request raises and lowers its
// address's count, mostly for an address that has a count already: that
// takes only a shared lock and one atomic change of the count; a new address
// takes the lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/StringList.h"

namespace tellar {

class AddressConnectionCounts {
public:
    // The address's count; 0 without a line.
    int32_t Get(const std::string& address) const;
    // A count of 0 or less removes the address's line.
    void Set(const std::string& address, int32_t count);
    // Raises or lowers the address's count by delta (never below 0, never
    // above INT32_MAX; the line goes at 0); answers the new count.
    int32_t Change(const std::string& address, int32_t delta);
    StringList Lines() const;

private:
    struct Entry {
        std::atomic<int32_t> count{0};
        // Orders the lines: numbered when the count rose from 0.
        std::atomic<uint64_t> line{0};
    };
    int32_t Apply(Entry& entry, int32_t delta);
    // Under the lock alone: a new entry for the address, after the entries
    // whose count fell to 0 were dropped.
    Entry& AddLocked(const std::string& address);

    mutable std::shared_mutex lock_;
    // Entries stay at a count of 0 until a new address is added, so an
    // address that comes and goes keeps its entry.
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    std::atomic<uint64_t> lines_{0};
};

}  // namespace tellar
