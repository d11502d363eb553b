/*
 * Counts connections per address in atomics held by a map. Finding an entry and changing its count
 * needs the shared lock; adding or dropping entries needs the exclusive one, because Apply works
 * on a reference into the map.
 */
#include "engine/shared/AddressCounts.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tellar {

// A failed exchange reloads current, so the sum is made again from the value another thread left.
int32_t AddressConnectionCounts::Apply(Entry& entry, int32_t delta) {
    int32_t current = entry.count.load(std::memory_order_relaxed);
    int32_t next;
    do {
        // Summed in 64 bits so that the limits see the true value: 2147483647 + 1 stays
        // 2147483647, and 1 - 3 becomes 0.
        int64_t sum = static_cast<int64_t>(current) + delta;
        if (sum > INT32_MAX) sum = INT32_MAX;
        next = sum < 0 ? 0 : static_cast<int32_t>(sum);
    } while (!entry.count.compare_exchange_weak(current, next, std::memory_order_relaxed));
    if (current == 0 && next > 0) entry.line.store(lines_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return next;
}

AddressConnectionCounts::Entry& AddressConnectionCounts::AddLocked(const std::string& address) {
    // Callers have found the address missing. Sweeping here keeps the map from growing with
    // addresses that are gone, at the cost of one pass per new address.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second->count.load(std::memory_order_relaxed) == 0 ? entries_.erase(it) : std::next(it);
    auto& slot = entries_[address];
    slot = std::make_unique<Entry>();
    return *slot;
}

int32_t AddressConnectionCounts::Get(const std::string& address) const {
    std::shared_lock hold(lock_);
    auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second->count.load(std::memory_order_relaxed);
}

void AddressConnectionCounts::Set(const std::string& address, int32_t count) {
    std::unique_lock hold(lock_);
    auto it = entries_.find(address);
    if (count <= 0) {
        if (it != entries_.end()) it->second->count.store(0, std::memory_order_relaxed);
        return;
    }
    Entry& entry = it != entries_.end() ? *it->second : AddLocked(address);
    // A line that is there keeps its place.
    if (entry.count.exchange(count, std::memory_order_relaxed) == 0)
        entry.line.store(lines_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int32_t AddressConnectionCounts::Change(const std::string& address, int32_t delta) {
    {
        std::shared_lock hold(lock_);
        auto it = entries_.find(address);
        if (it != entries_.end()) return Apply(*it->second, delta);
        // Lowering an unknown address must not create an entry.
        if (delta <= 0) return 0;
    }
    std::unique_lock hold(lock_);
    // Searched again because another thread may have added the address between the two locks;
    // AddLocked would replace that entry and lose its count.
    auto it = entries_.find(address);
    return Apply(it != entries_.end() ? *it->second : AddLocked(address), delta);
}

StringList AddressConnectionCounts::Lines() const {
    std::vector<std::pair<uint64_t, std::string>> rows;
    {
        std::shared_lock hold(lock_);
        for (const auto& [address, entry] : entries_) {
            const int32_t count = entry->count.load(std::memory_order_relaxed);
            if (count > 0) rows.emplace_back(entry->line.load(std::memory_order_relaxed), address + "*" + std::to_string(count));
        }
    }
    // The pairs sort by line number first, which gives the order of first connections.
    std::sort(rows.begin(), rows.end());
    StringList lines;
    for (auto& row : rows) lines.Add(std::move(row.second));
    return lines;
}

}  // namespace tellar
