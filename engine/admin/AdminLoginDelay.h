// The pause before the answer to a failed administrator login, per peer
// address: 1 s after the first failure, doubling with each further one up to
// 30 s. A successful login, or 15 minutes without a failure, forgets the
// peer. The request frame only computes the pause; the listener waits it out
// on a timer, so the service thread never sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace tellar {

class AdminLoginDelay {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{30000};
    static constexpr std::chrono::minutes kForget{15};
    static constexpr size_t kMaxPeers = 4096;

    // Records a failure of the peer at the given time and answers its pause.
    std::chrono::milliseconds Failure(const std::string& peer, Clock::time_point now = Clock::now());
    void Success(const std::string& peer);
    size_t PeerCount() const { return peers_.size(); }

private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point last;
    };
    void Prune(Clock::time_point now);

    std::map<std::string, Record> peers_;
};

}  // namespace tellar
