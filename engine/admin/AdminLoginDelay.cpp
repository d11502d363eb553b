/*
 * Works out how long the answer to a refused login must wait, from failure counts kept in one
 * table by peer and one by name. Failure raises the counts through Take, turns them into a pause
 * with PauseAfter and extends the peer's window, which InWindow tests on the next attempt; Success
 * takes counts back. The tables carry no lock, so calls must not overlap.
 */
#include "engine/admin/AdminLoginDelay.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace tellar {

namespace {

std::chrono::milliseconds PauseAfter(unsigned failures) {
    if (failures == 0) return std::chrono::milliseconds(0);
    // The cap of 16 keeps the shift at 15 or less, so the product cannot overflow. One failure
    // gives 1 s, five give 16 s, and six would give 32 s and are cut to 30 s below.
    const unsigned doublings = std::min(failures, 16u) - 1;
    const std::chrono::milliseconds pause = AdminLoginDelay::kFirst * (1L << doublings);
    return std::min(pause, std::chrono::milliseconds(AdminLoginDelay::kLongest));
}

}  // namespace

// The record of the key, made afresh when it was forgotten; a full table
// first drops its records without a failure for kForget, then its oldest.
template <typename Table>
typename Table::mapped_type& AdminLoginDelay::Take(Table& table, const std::string& key, Clock::time_point now) {
    auto found = table.find(key);
    if (found != table.end() && now - found->second.last >= kForget) {
        table.erase(found);
        found = table.end();
    }
    if (found != table.end()) return found->second;
    if (table.size() >= kMaxPeers) {
        for (auto it = table.begin(); it != table.end();) {
            if (now - it->second.last >= kForget) it = table.erase(it);
            else ++it;
        }
        while (table.size() >= kMaxPeers) {
            auto oldest = table.begin();
            for (auto it = table.begin(); it != table.end(); ++it)
                if (it->second.last < oldest->second.last) oldest = it;
            table.erase(oldest);
        }
    }
    return table[key];
}

bool AdminLoginDelay::InWindow(const std::string& peer, Clock::time_point now) const {
    auto found = peers_.find(peer);
    return found != peers_.end() && now < found->second.windowEnd;
}

std::chrono::milliseconds AdminLoginDelay::Failure(const std::string& peer, const std::string& name, bool checked,
                                                   Clock::time_point now) {
    const std::string key = LowerAscii(name);
    Peer& record = Take(peers_, peer, now);
    record.last = now;
    // Both counts stop together at 64, so total stays the sum of the per-name counts and the map
    // never holds more than 64 names.
    if (record.total < 64) {
        ++record.total;
        ++record.failures[key];
    }
    std::chrono::milliseconds pause = PauseAfter(record.total);
    if (checked) {
        Name& named = Take(names_, key, now);
        named.last = now;
        if (named.failures < 64) ++named.failures;
        pause = std::max(pause, PauseAfter(named.failures));
    }
    // A shorter pause must not cut short a longer window that is still open.
    record.windowEnd = std::max(record.windowEnd, now + pause);
    return pause;
}

void AdminLoginDelay::Success(const std::string& peer, const std::string& name) {
    const std::string key = LowerAscii(name);
    // Comes before the peer lookup because the name's record must go even when this peer has none.
    names_.erase(key);
    auto found = peers_.find(peer);
    if (found == peers_.end()) return;
    Peer& record = found->second;
    auto failed = record.failures.find(key);
    if (failed != record.failures.end()) {
        record.total -= std::min(record.total, failed->second);
        record.failures.erase(failed);
    }
    if (record.total == 0) peers_.erase(found);
}

}  // namespace tellar
