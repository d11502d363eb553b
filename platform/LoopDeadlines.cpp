/*
 * Runs callbacks at their set times from a binary min-heap of pointers, with a single asio timer
 * behind it. Set places a deadline in the heap and Arm moves the timer only if it would fire too
 * late; when it fires, Fire runs what is due and arms again. Each deadline stores its own heap
 * position, so it can be moved or removed without a search.
 */
#include "platform/LoopDeadlines.h"

#include <asio/steady_timer.hpp>

#include "platform/EventLoop.h"

namespace tellar {

void LoopDeadline::Set(Clock::time_point when) {
    when_ = when;
    loop_.Deadlines().Place(*this);
}

// The test is needed because Remove uses index_ as a heap position, which kNone is not.
void LoopDeadline::Cancel() {
    if (Armed()) loop_.Deadlines().Remove(*this);
}

struct LoopDeadlines::Timer {
    explicit Timer(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
};

LoopDeadlines::LoopDeadlines(EventLoop& loop) : timer_(std::make_unique<Timer>(loop.Context())) {}

// Unsetting each deadline keeps its later Cancel from reaching into this destroyed heap.
LoopDeadlines::~LoopDeadlines() {
    for (LoopDeadline* deadline : heap_) deadline->index_ = LoopDeadline::kNone;
    heap_.clear();
}

void LoopDeadlines::Swap(size_t a, size_t b) {
    std::swap(heap_[a], heap_[b]);
    heap_[a]->index_ = a;
    heap_[b]->index_ = b;
}

void LoopDeadlines::SiftUp(size_t index) {
    while (index > 0) {
        const size_t parent = (index - 1) / 2;
        if (!(heap_[index]->when_ < heap_[parent]->when_)) break;
        Swap(index, parent);
        index = parent;
    }
}

void LoopDeadlines::SiftDown(size_t index) {
    for (;;) {
        size_t least = index;
        const size_t left = 2 * index + 1, right = left + 1;
        if (left < heap_.size() && heap_[left]->when_ < heap_[least]->when_) least = left;
        if (right < heap_.size() && heap_[right]->when_ < heap_[least]->when_) least = right;
        if (least == index) break;
        Swap(index, least);
        index = least;
    }
}

// Serves new and moved deadlines alike: the time may have gone either way, and at most one of the
// two sifts moves it.
void LoopDeadlines::Place(LoopDeadline& deadline) {
    if (deadline.index_ == LoopDeadline::kNone) {
        deadline.index_ = heap_.size();
        heap_.push_back(&deadline);
    }
    SiftUp(deadline.index_);
    SiftDown(deadline.index_);
    Arm();
}

void LoopDeadlines::Remove(LoopDeadline& deadline) {
    const size_t index = deadline.index_;
    deadline.index_ = LoopDeadline::kNone;
    const size_t last = heap_.size() - 1;
    if (index != last) {
        heap_[index] = heap_[last];
        heap_[index]->index_ = index;
    }
    heap_.pop_back();
    // The last element may come from another branch, so it can need to rise: in 1, 10, 2, 11, 12,
    // 3, 4, removing 11 puts 4 under 10.
    if (index < heap_.size()) {
        SiftUp(index);
        SiftDown(index);
    }
    // A shrinking heap gives its room back once it is mostly empty.
    if (heap_.capacity() > 64 && heap_.size() < heap_.capacity() / 4) heap_.shrink_to_fit();
}

void LoopDeadlines::Arm() {
    if (heap_.empty()) return;
    const auto earliest = heap_.front()->when_;
    if (armed_ && armedFor_ <= earliest) return;
    armed_ = true;
    armedFor_ = earliest;
    timer_->timer.expires_at(earliest);
    timer_->timer.async_wait([this](const std::error_code& ec) {
        if (ec) return;  // moved earlier: a newer wait took over
        armed_ = false;
        Fire();
    });
}

void LoopDeadlines::Fire() {
    // The time is read once, so a callback that sets a deadline after it does not prolong this
    // loop.
    const auto now = LoopDeadline::Clock::now();
    while (!heap_.empty() && heap_.front()->when_ <= now) {
        LoopDeadline* due = heap_.front();
        Remove(*due);
        due->due_(due->context_);
    }
    Arm();
}

}  // namespace tellar
