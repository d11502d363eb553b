// A value that requests read all the time and the administration side
// changes now and then, read without a shared lock: the owner keeps the
// value as an immutable object and counts each change; every thread keeps
// its own reference to the object it read last, with the count it read, and
// takes the owner's lock only when the count moved. So a change is seen by
// the next read on every thread, and a read costs one load of the count.
//
// The thread keeps a few owners at once (a listener with several domains),
// the one used longest ago giving way. What Read answers stays valid until
// the next Read of an owner of the same kind on the calling thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tellar {

template <class T>
class threadSnapshot {
public:
    // make builds the value from the owner's fields (taking the owner's
    // lock as it needs); it runs under the snapshot's own lock.
    template <class Make>
    const T& Read(Make make) const {
        const uint64_t now = changes_.load(std::memory_order_acquire);
        Slot* oldest = nullptr;
        for (Slot& slot : slots_) {
            if (slot.owner == id_) {
                if (slot.changes != now) Refresh(slot, now, make);
                slot.used = ++clock_;
                return *slot.value;
            }
            if (!oldest || slot.used < oldest->used) oldest = &slot;
        }
        oldest->owner = id_;
        Refresh(*oldest, now, make);
        oldest->used = ++clock_;
        return *oldest->value;
    }

    // The owner's fields changed (called after the change, outside the
    // owner's lock): every thread makes the value again on its next read.
    void Changed() {
        std::lock_guard<std::mutex> hold(lock_);
        value_.reset();
        changes_.fetch_add(1, std::memory_order_release);
    }

private:
    struct Slot {
        uint64_t owner = 0, changes = 0, used = 0;
        std::shared_ptr<const T> value;
    };
    static constexpr size_t kSlots = 8;

    template <class Make>
    void Refresh(Slot& slot, uint64_t now, Make& make) const {
        std::lock_guard<std::mutex> hold(lock_);
        if (!value_) value_ = std::make_shared<const T>(make());
        // The count read before the value: a change made meanwhile is seen
        // by the next read.
        slot.value = value_;
        slot.changes = now;
    }

    static uint64_t NextId() {
        static std::atomic<uint64_t> next{0};
        return next.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    const uint64_t id_ = NextId();
    mutable std::mutex lock_;
    mutable std::shared_ptr<const T> value_;
    std::atomic<uint64_t> changes_{0};
    static thread_local std::array<Slot, kSlots> slots_;
    static thread_local uint64_t clock_;
};

template <class T>
thread_local std::array<typename threadSnapshot<T>::Slot, threadSnapshot<T>::kSlots> threadSnapshot<T>::slots_;
template <class T>
thread_local uint64_t threadSnapshot<T>::clock_ = 0;

}  // namespace tellar
