// The pause before the answer to a refused administrator login. Failures
// are counted per peer address and per administrator name: the pause is 1 s
// after the first failure and doubles with each further one up to 30 s, the
// longer of the address's and the name's. Until a peer's refusal has gone
// out (its window), a further attempt from it is refused without its
// password being looked at, and counts as a failure of that address. A
// valid login of a name forgets the failures of that name, at its address
// and everywhere; failures of other names from that address stay. A record
// without a failure for 15 minutes is forgotten. The request frame only
// computes the pause; the listener waits it out on a timer, so the service
// thread never sleeps.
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
    // Records kept at most, of addresses and of names each.
    static constexpr size_t kMaxPeers = 4096;

    // Whether the peer's last refusal has not gone out yet at now.
    bool InWindow(const std::string& peer, Clock::time_point now = Clock::now()) const;
    // Records a refused attempt of the name from the peer and answers its
    // pause; checked: the password was tested (a guess, which counts for the
    // name too). The peer's window lasts until the pause is over.
    std::chrono::milliseconds Failure(const std::string& peer, const std::string& name, bool checked,
                                      Clock::time_point now = Clock::now());
    // A valid login of the name from the peer.
    void Success(const std::string& peer, const std::string& name);
    size_t PeerCount() const { return peers_.size(); }
    size_t NameCount() const { return names_.size(); }

private:
    struct Peer {
        std::map<std::string, unsigned> failures;  // per name (lower case)
        unsigned total = 0;
        Clock::time_point last;
        Clock::time_point windowEnd;
    };
    struct Name {
        unsigned failures = 0;
        Clock::time_point last;
    };
    template <typename Table>
    static typename Table::mapped_type& Take(Table& table, const std::string& key, Clock::time_point now);

    std::map<std::string, Peer> peers_;
    std::map<std::string, Name> names_;
};

}  // namespace tellar
