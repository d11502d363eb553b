#include "platform/net/IdleSocketWatch.h"

#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>

#include "platform/EventLoop.h"

namespace tellar {

struct IdleSocketWatch::Waiter {
    explicit Waiter(asio::io_context& io) : descriptor(io) {}
    asio::posix::stream_descriptor descriptor;
};

IdleSocketWatch::IdleSocketWatch(EventLoop& loop)
    : loop_(loop), closeAfter_(loop, [](void* self) {
          auto& watch = *static_cast<IdleSocketWatch*>(self);
          if (watch.count_ == 0) watch.Close();
      }, this) {}

IdleSocketWatch::~IdleSocketWatch() { Close(); }

bool IdleSocketWatch::Open() {
    if (waiter_) return true;
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return false;
    auto waiter = std::make_unique<Waiter>(loop_.Context());
    std::error_code ec;
    waiter->descriptor.assign(set, ec);
    if (ec) {
        ::close(set);
        return false;
    }
    waiter_ = std::move(waiter);
    set_ = set;
    return true;
}

void IdleSocketWatch::Close() {
    // The descriptor object owns the set's handle and closes it; the wait
    // armed on it ends as stale.
    ++waiterGeneration_;
    armed_ = false;
    waiter_.reset();
    set_ = -1;
}

bool IdleSocketWatch::Add(int fd, IdleWaiter* waiter) {
    closeAfter_.Cancel();
    if (!Open()) return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = waiter;
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    ++count_;
    Arm();
    return true;
}

void IdleSocketWatch::Remove(int fd, IdleWaiter* waiter) {
    epoll_event unused{};
    ::epoll_ctl(set_, EPOLL_CTL_DEL, fd, &unused);
    if (count_ > 0) --count_;
    Strike(waiter, nullptr);
    // With no socket left the set goes soon: a loop whose sockets are all
    // busy or gone holds no descriptor for it.
    if (count_ == 0) closeAfter_.Set(LoopDeadline::Clock::now() + std::chrono::seconds(1));
}

bool IdleSocketWatch::Hand(int fd, IdleWaiter* from, IdleWaiter* to) {
    if (set_ < 0) return false;
    // Still disarmed when its report is in the batch being handed out: the
    // report goes to the new waiter instead.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = to;
    if (::epoll_ctl(set_, EPOLL_CTL_MOD, fd, &event) != 0) return false;
    Strike(from, to);
    return true;
}

void IdleSocketWatch::Strike(IdleWaiter* from, IdleWaiter* to) {
    for (int i = batchPos_ + 1; i < batchSize_; ++i)
        if (batch_[i].data.ptr == from) batch_[i].data.ptr = to;
}

void IdleSocketWatch::Arm() {
    if (armed_ || count_ == 0 || !waiter_) return;
    armed_ = true;
    const uint64_t generation = waiterGeneration_;
    waiter_->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, generation](const std::error_code& ec) {
        if (generation != waiterGeneration_) return;
        armed_ = false;
        if (ec) return;
        Drain();
    });
}

void IdleSocketWatch::Drain() {
    if (!waiter_) return;
    int n;
    do {
        n = ::epoll_wait(set_, batch_, kBatch, 0);
    } while (n < 0 && errno == EINTR);
    batchSize_ = n > 0 ? n : 0;
    for (batchPos_ = 0; batchPos_ < batchSize_; ++batchPos_) {
        auto* waiter = static_cast<IdleWaiter*>(batch_[batchPos_].data.ptr);
        if (waiter) waiter->IdleReady();
    }
    batchSize_ = batchPos_ = 0;
    // A full batch may have left more behind: the set is still readable and
    // the next wait finds it at once.
    Arm();
}

}  // namespace tellar
