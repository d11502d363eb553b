// Reverse name lookup (address -> host name) without blocking the asking loop.
// The system lookup (getnameinfo) runs on a small shared pool of helper
// threads; the answer is posted back to the loop that asked. A lookup that takes
// longer than its time-out is answered there with 10060 and its late result is
// dropped. Dropping the lookup object (or Cancel) guarantees that the callback
// never runs afterwards, so a session that goes away mid-lookup is safe.
// The queue of lookups waiting for a helper is bounded: when it is full a new
// lookup is answered at once (on a later turn of its loop) with 11002, and a
// lookup that was cancelled or dropped before a helper took it never runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace tellar {

class ReverseDnsLookup {
public:
    // error: 0 with the host name; else a Winsock number (11001 host not
    // found, 11002 try again, 11003 no recovery, 11004 no data, 10060 timed
    // out, 10022 the address is not a numeric IPv4/IPv6 address) and an empty
    // name.
    using Callback = std::function<void(int error, const std::string& hostName)>;

    // Starts a lookup of a numeric address; the callback runs on loop's thread
    // exactly once unless the lookup is cancelled or dropped first, or the
    // loop has ended. Call on loop's thread, and drop the lookup before the
    // loop is destroyed. timeout 0 means 30 seconds.
    static std::unique_ptr<ReverseDnsLookup> Start(EventLoop& loop, const std::string& address,
                                                   std::chrono::milliseconds timeout, Callback done);
    // The same, and after a name was found the helper also resolves that
    // name forward: the callback gets the addresses it resolves to (empty
    // when none), so that the caller can trust the name only when one of
    // them is the address asked about. The whole lookup shares the time-out.
    using ConfirmingCallback =
        std::function<void(int error, const std::string& hostName, const std::vector<std::string>& forward)>;
    static std::unique_ptr<ReverseDnsLookup> StartConfirming(EventLoop& loop, const std::string& address,
                                                             std::chrono::milliseconds timeout,
                                                             ConfirmingCallback done);

    ~ReverseDnsLookup();  // cancels
    ReverseDnsLookup(const ReverseDnsLookup&) = delete;
    ReverseDnsLookup& operator=(const ReverseDnsLookup&) = delete;

    // The callback will not run any more. Call on the loop's thread.
    void Cancel();
    bool Finished() const;

    // The blocking lookup itself (used by the helper threads): error as above.
    static int LookUpNow(const std::string& address, std::string& hostName);
    // The numeric addresses a host name resolves to (blocking; for the
    // forward check of a reverse answer): error as above.
    static int LookUpAddressesNow(const std::string& hostName, std::vector<std::string>& addresses);

    // Lookups that may wait for a helper thread at once.
    static constexpr size_t kQueueLimit = 128;
    // What the helpers call in place of LookUpNow (tests stand in for a slow
    // or failing name server); empty restores LookUpNow.
    using Resolver = std::function<int(const std::string& address, std::string& hostName)>;
    static void SetResolver(Resolver resolver);
    // The same for the forward step (in place of LookUpAddressesNow).
    using ForwardResolver = std::function<int(const std::string& hostName, std::vector<std::string>& addresses)>;
    static void SetForwardResolver(ForwardResolver resolver);

    struct State;

private:
    explicit ReverseDnsLookup(std::shared_ptr<State> state);
    static std::unique_ptr<ReverseDnsLookup> Begin(EventLoop& loop, const std::string& address,
                                                   std::chrono::milliseconds timeout, bool forward,
                                                   ConfirmingCallback done);
    std::shared_ptr<State> state_;
    std::unique_ptr<asio::steady_timer> timer_;
};

}  // namespace tellar
