// One watch per loop over the sockets that wait idle for input: instead of
// a readiness wait armed on every idle socket (an operation object each),
// their descriptors sit in one system watch set of the loop, and the loop
// waits on that set alone. A socket enters when it has waited idle long
// enough to give its room back (AsyncSocket::ReleaseIdleRoom) and leaves
// when input, an end or an error comes, or when it closes; a busy socket
// never enters, so a request costs no extra system call. The set exists
// while some socket is in it and for a second after the last one left (so a
// lone connection that comes and goes idle does not make it anew each time).
//
// Used on the loop's thread, by AsyncSocket and by whatever keeps an idle
// connection's descriptor in place of its socket (an IdleWaiter).
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/LoopDeadlines.h"
#include "platform/net/IdleWaiter.h"

namespace tellar {

class EventLoop;


class IdleSocketWatch {
public:
    explicit IdleSocketWatch(EventLoop& loop);
    ~IdleSocketWatch();
    IdleSocketWatch(const IdleSocketWatch&) = delete;
    IdleSocketWatch& operator=(const IdleSocketWatch&) = delete;

    // Watches fd once for input or its end: the waiter's IdleReady runs on
    // the loop then. False when the system refuses; the waiter then waits by
    // other means.
    bool Add(int fd, IdleWaiter* waiter);
    // Takes fd out (it came due, or the waiter closes).
    void Remove(int fd, IdleWaiter* waiter);
    // Hands fd, still waiting, from one waiter to another; false (nothing
    // changed) when the system refuses.
    bool Hand(int fd, IdleWaiter* from, IdleWaiter* to);
    size_t Count() const { return count_; }

private:
    struct Waiter;
    // The set and the wait on it are made with the first socket and go
    // with the last.
    bool Open();
    void Close();
    void Arm();
    void Drain();
    // The reports still to be handed out in this batch for from go to to
    // (null: to nobody).
    void Strike(IdleWaiter* from, IdleWaiter* to);

    EventLoop& loop_;
    LoopDeadline closeAfter_;
    int set_ = -1;
    uint64_t waiterGeneration_ = 0;
    std::unique_ptr<Waiter> waiter_;
    bool armed_ = false;
    size_t count_ = 0;
    // The batch being handed out: a socket that leaves meanwhile is struck
    // from what remains of it.
    static constexpr int kBatch = 64;
    epoll_event batch_[kBatch];
    int batchSize_ = 0;
    int batchPos_ = 0;
};

}  // namespace tellar
