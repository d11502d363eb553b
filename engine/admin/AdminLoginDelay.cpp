#include "engine/admin/AdminLoginDelay.h"

namespace tellar {

void AdminLoginDelay::Prune(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (now - it->second.last >= kForget) it = peers_.erase(it);
        else ++it;
    }
    // Still full (many peers failing at once): drop the oldest record.
    while (peers_.size() >= kMaxPeers) {
        auto oldest = peers_.begin();
        for (auto it = peers_.begin(); it != peers_.end(); ++it)
            if (it->second.last < oldest->second.last) oldest = it;
        peers_.erase(oldest);
    }
}

std::chrono::milliseconds AdminLoginDelay::Failure(const std::string& peer, Clock::time_point now) {
    auto found = peers_.find(peer);
    if (found != peers_.end() && now - found->second.last >= kForget) {
        peers_.erase(found);
        found = peers_.end();
    }
    if (found == peers_.end()) {
        Prune(now);
        found = peers_.emplace(peer, Record{}).first;
    }
    Record& record = found->second;
    record.last = now;
    if (record.failures < 16) ++record.failures;
    std::chrono::milliseconds pause = kFirst * (1L << (record.failures - 1));
    return pause < kLongest ? pause : kLongest;
}

void AdminLoginDelay::Success(const std::string& peer) { peers_.erase(peer); }

}  // namespace tellar
