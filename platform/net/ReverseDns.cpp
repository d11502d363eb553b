/*
 * Each lookup shares one State between the asking loop and a pool helper. Begin arms a timer on
 * the loop and queues a job; the helper runs the blocking resolver and posts the result back,
 * where State::Finish lets the first of answer, time-out or queue refusal win. The lookup object
 * is the lasting owner of the State, while the timer, job and posts hold weak pointers, so
 * dropping the object turns all of them into no-ops. Only the over flag and the loop pointer are
 * shared between threads, the first as an atomic, the second under the State's lock.
 */
#include "platform/net/ReverseDns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/net/SocketErrors.h"

namespace tellar {

namespace {

// A few helper threads shared by every lookup. A slow name server blocks one
// helper; the asker has long been answered by its time-out then.
class LookupPool {
public:
    static LookupPool& Instance() {
        // The helpers are detached and keep using the mutex and queue, so a pool destroyed at exit
        // would be pulled away under them.
        static LookupPool* pool = new LookupPool();  // lives to the end of the process
        return *pool;
    }

    // wanted is also called with the pool's lock held, so it must be quick and must not call Run;
    // run is called without the lock.
    struct Job {
        std::function<bool()> wanted;  // false once nobody waits for it
        std::function<void()> run;
    };

    // False (nothing queued) when the queue is full of jobs still wanted.
    bool Run(Job job) {
        std::lock_guard<std::mutex> guard(lock_);
        // Dead jobs are swept out only when the queue is full. With 128 queued and 5 of them
        // cancelled, 123 stay and the new job becomes the 124th.
        if (jobs_.size() >= ReverseDnsLookup::kQueueLimit) {
            std::erase_if(jobs_, [](const Job& queued) { return !queued.wanted(); });
            if (jobs_.size() >= ReverseDnsLookup::kQueueLimit) return false;
        }
        jobs_.push_back(std::move(job));
        // A thread is added only when none is idle, up to four, and helpers never exit, so
        // threads_ only grows.
        if (idle_ == 0 && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { Work(); }).detach();
        } else {
            // With every helper busy this wakes nobody, but nothing is lost: Work tests the queue
            // before it sleeps.
            ready_.notify_one();
        }
        return true;
    }

private:
    static constexpr int kMaxThreads = 4;

    // Holds the lock except while a job runs. A new helper counts itself idle too, then finds the
    // job that caused its start and goes on without sleeping.
    void Work() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ++idle_;
            ready_.wait(guard, [this] { return !jobs_.empty(); });
            --idle_;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // Released for the blocking lookup, so that Run and the other helpers can go on
            // meanwhile.
            guard.unlock();
            // An exception leaving a thread's function would end the process. A job that throws
            // before it posts is answered by its timer.
            try {
                if (job.wanted()) job.run();
            } catch (...) {
            }
            // Destroys the captured data before the lock is taken again.
            job = Job{};
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

// Guards both replacement functions below, which are set on one thread and read on the helpers.
std::mutex resolverLock;
ReverseDnsLookup::Resolver resolver;
ReverseDnsLookup::ForwardResolver forwardResolver;

// Copies the function under the lock and calls it outside, so a slow resolver holds up nobody and
// stays alive if it is replaced during the call.
int ResolveForward(const std::string& hostName, std::vector<std::string>& addresses) {
    ReverseDnsLookup::ForwardResolver chosen;
    {
        std::lock_guard<std::mutex> guard(resolverLock);
        chosen = forwardResolver;
    }
    return chosen ? chosen(hostName, addresses) : ReverseDnsLookup::LookUpAddressesNow(hostName, addresses);
}

int Resolve(const std::string& address, std::string& hostName) {
    ReverseDnsLookup::Resolver chosen;
    {
        std::lock_guard<std::mutex> guard(resolverLock);
        chosen = resolver;
    }
    return chosen ? chosen(address, hostName) : ReverseDnsLookup::LookUpNow(address, hostName);
}

}  // namespace

// The choice is made when a helper runs the job, so this also affects lookups already queued.
void ReverseDnsLookup::SetResolver(Resolver replacement) {
    std::lock_guard<std::mutex> guard(resolverLock);
    resolver = std::move(replacement);
}

void ReverseDnsLookup::SetForwardResolver(ForwardResolver replacement) {
    std::lock_guard<std::mutex> guard(resolverLock);
    forwardResolver = std::move(replacement);
}

struct ReverseDnsLookup::State {
    // Set once nobody waits for the answer any more (answered, timed out,
    // cancelled or dropped): a helper that has not begun skips the lookup.
    std::atomic<bool> over{false};
    // Guards loop: the helper posts under it, the owner clears it under it,
    // so no post can reach a loop after its lookup was dropped.
    std::mutex lock;
    EventLoop* loop = nullptr;
    // The rest is touched on the loop's thread only.
    ConfirmingCallback done;
    bool finished = false;
    // Borrowed from the lookup's timer_; the destructor clears it before that member goes.
    asio::steady_timer* timer = nullptr;

    // Runs on the loop's thread. The finished flag settles races, such as a time-out handler
    // already due when the answer arrives.
    void Finish(int error, const std::string& name, const std::vector<std::string>& forward = {}) {
        if (finished) return;
        finished = true;
        over = true;
        if (timer) timer->cancel();
        // The callback may drop the lookup, whose Cancel clears done; moved to a local, the
        // running function is not destroyed under itself.
        ConfirmingCallback callback = std::move(done);
        done = nullptr;
        if (callback) callback(error, name, forward);
    }
};

ReverseDnsLookup::ReverseDnsLookup(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Taking the lock waits for a helper that is in the middle of posting; a later one finds loop null
// and gives up.
ReverseDnsLookup::~ReverseDnsLookup() {
    Cancel();
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->loop = nullptr;
    state_->timer = nullptr;
}

void ReverseDnsLookup::Cancel() {
    state_->over = true;
    state_->finished = true;
    // Frees the callback's captures here on the loop's thread, even if a helper briefly holds the
    // State and releases it last.
    state_->done = nullptr;
    if (timer_) timer_->cancel();
}

// True after Cancel as well as after an answer.
bool ReverseDnsLookup::Finished() const { return state_->finished; }

int ReverseDnsLookup::LookUpNow(const std::string& address, std::string& hostName) {
    hostName.clear();
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return SocketError::kInvalidArgument;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
    // if it were a host name.
    int result = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
    if (result != 0) return SocketErrorFromGai(result);
    hostName = host;
    return 0;
}

int ReverseDnsLookup::LookUpAddressesNow(const std::string& hostName, std::vector<std::string>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps an address from being listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (result != 0) return SocketErrorFromGai(result);
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        // Only formats the address, without a name query; an entry that cannot be formatted is
        // left out.
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.push_back(text);
    }
    ::freeaddrinfo(found);
    return 0;
}

std::unique_ptr<ReverseDnsLookup> ReverseDnsLookup::Start(EventLoop& loop, const std::string& address,
                                                         std::chrono::milliseconds timeout, Callback done) {
    // The wrapper is never empty itself, so it must test the caller's callback before calling it.
    return Begin(loop, address, timeout, false,
                 [done = std::move(done)](int error, const std::string& name, const std::vector<std::string>&) {
                     if (done) done(error, name);
                 });
}

std::unique_ptr<ReverseDnsLookup> ReverseDnsLookup::StartConfirming(EventLoop& loop, const std::string& address,
                                                                   std::chrono::milliseconds timeout,
                                                                   ConfirmingCallback done) {
    return Begin(loop, address, timeout, true, std::move(done));
}

std::unique_ptr<ReverseDnsLookup> ReverseDnsLookup::Begin(EventLoop& loop, const std::string& address,
                                                         std::chrono::milliseconds timeout, bool forward,
                                                         ConfirmingCallback done) {
    auto state = std::make_shared<State>();
    state->loop = &loop;
    state->done = std::move(done);
    std::unique_ptr<ReverseDnsLookup> lookup(new ReverseDnsLookup(state));
    lookup->timer_ = std::make_unique<asio::steady_timer>(loop.Context());
    state->timer = lookup->timer_.get();

    // A negative time-out gets the default as well.
    if (timeout.count() <= 0) timeout = std::chrono::seconds(30);
    std::weak_ptr<State> weak = state;
    lookup->timer_->expires_after(timeout);
    lookup->timer_->async_wait([weak](const std::error_code& ec) {
        // Set when the timer was cancelled, so an answered or dropped lookup does not also time
        // out.
        if (ec) return;
        if (auto s = weak.lock()) s->Finish(SocketError::kTimedOut, "");
    });

    auto wanted = [weak] {
        auto waiting = weak.lock();
        return waiting && !waiting->over;
    };
    // The address is captured by value because the caller's string may be gone when a helper gets
    // here.
    const bool queued = LookupPool::Instance().Run({wanted, [weak, address, forward] {
        std::string name;
        int error = Resolve(address, name);
        std::vector<std::string> addresses;
        if (forward && error == 0) {
            auto waiting = weak.lock();
            // The forward result code is dropped on purpose: the reverse name stands with error 0,
            // and the list is simply empty when LookUpAddressesNow fails.
            if (waiting && !waiting->over) ResolveForward(name, addresses);
        }
        // Declared before the guard so that it is released after it; otherwise the mutex could be
        // destroyed while still locked.
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->loop) return;
        // The loop may have been quit; Post then refuses and nothing runs.
        s->loop->Post([weak, error, name, addresses] {
            if (auto alive = weak.lock()) alive->Finish(error, name, addresses);
        });
    }});
    // Posted rather than called, as the caller does not hold the returned lookup yet.
    if (!queued) {
        // Too many lookups wait already: this one fails at once.
        loop.Post([weak] {
            if (auto s = weak.lock()) s->Finish(SocketError::kTryAgain, "");
        });
    }
    return lookup;
}

}  // namespace tellar
