#include "platform/net/AsyncSocket.h"

#include "platform/NoPipeSignal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net/IdleSocketWatch.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// What the armed receive takes with the readiness itself: room for a usual
// short request, so it needs no further read.
constexpr size_t kArmedReceive = 256;
constexpr size_t kWriteChunk = 256 * 1024;
// A file is offered to the system all at once (up to this much a call): the
// system takes what the socket has room for, so a smaller share per call
// would only add calls, never shorten the time the file holds the loop.
constexpr int64_t kFileCall = int64_t{1} << 30;
// Plain text is turned into TLS records only while fewer encoded bytes than
// this wait for the system, so a large Send is not encoded all at once.
constexpr size_t kTlsOutputHigh = 256 * 1024;

int ErrorOf(const std::error_code& ec) {
    if (!ec) return 0;
    int mapped = SocketErrorFromErrno(ec.value());
    return mapped ? mapped : SocketError::kInvalidArgument;
}

std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// Room of an emptied queue: up to kKeptRoom it goes to the thread's store of
// small rooms, from which the next queue of any socket of the loop that takes
// bytes draws, so a request/reply connection allocates nothing per request
// and one that goes quiet holds none (nor leaves a hole among the live
// connections' memory when it gives room back later). Room above that up to
// kReturnedRoom goes back to the system at once; larger room (a bulk
// transfer's chunks) stays for the next chunk until the connection goes idle
// or closes.
constexpr size_t kKeptRoom = 1024;
constexpr size_t kReturnedRoom = 32 * 1024;

class RoomStore {
public:
    static constexpr size_t kKept = 32;
    // Gives the room of an emptied text to the store (or back to the system).
    static void GiveBack(std::string& text) {
        auto& kept = Kept();
        text.clear();
        if (text.capacity() > kKeptRoom || text.capacity() <= std::string().capacity() || kept.size() >= kKept) {
            std::string().swap(text);
            return;
        }
        kept.push_back(std::move(text));
        text = std::string();
    }
    // An empty text with the room of an earlier one, when the store has one.
    static void Take(std::string& text) {
        auto& kept = Kept();
        if (kept.empty()) return;
        text.swap(kept.back());
        kept.pop_back();
    }

private:
    static std::vector<std::string>& Kept() {
        thread_local std::vector<std::string> kept;
        return kept;
    }
};

// Bytes waiting in order, taken from the front.
struct ByteQueue {
    std::string data;
    size_t head = 0;

    size_t size() const { return data.size() - head; }
    bool empty() const { return size() == 0; }
    const char* front() const { return data.data() + head; }
    void append(const char* bytes, size_t n) {
        if (head > 0 && head == data.size()) clear();
        if (data.empty() && data.capacity() <= std::string().capacity() && n <= kKeptRoom) RoomStore::Take(data);
        data.append(bytes, n);
    }
    void consume(size_t n) {
        head += std::min(n, size());
        if (head == data.size()) {
            if (data.capacity() <= kReturnedRoom)
                RoomStore::GiveBack(data);
            else
                data.clear();
            head = 0;
        } else if (head > 64 * 1024 && head * 2 > data.size()) {
            data.erase(0, head);
            head = 0;
        }
    }
    void clear() {
        data.clear();
        head = 0;
    }
    // An empty queue gives its room back.
    void release_if_empty() {
        if (!empty()) return;
        if (data.capacity() <= kReturnedRoom)
            RoomStore::GiveBack(data);
        else
            std::string().swap(data);
        head = 0;
    }
    std::string take_all() {
        std::string out = data.substr(head);
        clear();
        return out;
    }
};

}  // namespace

SocketHandle::~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

struct AsyncSocket::Impl {
    explicit Impl(asio::io_context& io) : io(io), socket(io) {}

    // The listening side and the timers are made on first use: most sockets
    // are accepted connections that never need them.
    asio::ip::tcp::acceptor& Acceptor() {
        if (!acceptor) acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
        return *acceptor;
    }
    asio::steady_timer& ConnectTimer() {
        if (!connectTimer) connectTimer = std::make_unique<asio::steady_timer>(io);
        return *connectTimer;
    }
    asio::steady_timer& RetryTimer() {
        if (!retryTimer) retryTimer = std::make_unique<asio::steady_timer>(io);
        return *retryTimer;
    }
    bool Listening() const { return acceptor && acceptor->is_open(); }

    asio::io_context& io;
    asio::ip::tcp::socket socket;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> connectTimer;
    std::unique_ptr<asio::steady_timer> retryTimer;

    ByteQueue in;        // plain input held for the handler
    ByteQueue out;       // bytes for the system (TLS records or plain bytes)
    ByteQueue tlsOut;    // plain text waiting to become TLS records

    // What only some sends need, made on first use (most connections never
    // send a file by the system or shut TLS down with bytes still coming).
    struct Rare {
        ByteQueue afterTls;  // plain text sent while TLS shuts down, sent plain after it
        // A file being sent with sendfile behind `out`, and bytes queued behind it.
        int fileFd = -1;
        // What keeps fileFd open when the socket does not own it.
        std::shared_ptr<const void> fileOwner;
        int64_t fileOffset = 0;
        int64_t fileLeft = 0;
        ByteQueue afterFile;
    };
    std::unique_ptr<Rare> rare;
    Rare& MakeRare() {
        if (!rare) rare = std::make_unique<Rare>();
        return *rare;
    }
    bool HasFile() const { return rare && rare->fileFd >= 0; }
    // The file's run is over: its descriptor closed, or given back to its owner.
    void EndFile() {
        if (rare->fileFd >= 0 && !rare->fileOwner) ::close(rare->fileFd);
        rare->fileFd = -1;
        rare->fileOwner.reset();
    }
    bool AfterTlsEmpty() const { return !rare || rare->afterTls.empty(); }
    // The bytes the rare part holds: the file's rest and what waits behind
    // the file or the TLS shutdown.
    size_t RareBytes() const {
        return rare ? rare->afterTls.size() + rare->afterFile.size() + static_cast<size_t>(rare->fileLeft) : 0;
    }

    void DropFile() {
        if (!rare) return;
        EndFile();
        rare->fileOffset = rare->fileLeft = 0;
        rare->afterFile.clear();
    }

    SSL* ssl = nullptr;
    BIO* rbio = nullptr;  // network -> OpenSSL
    BIO* wbio = nullptr;  // OpenSSL -> network
    std::shared_ptr<TlsContext> context;

    // The armed receive lands here (see ArmRead); made with the first
    // receive, given back when the connection waits idle.
    std::unique_ptr<char[]> landing;
};

AsyncSocket::AsyncSocket(EventLoop& loop)
    : loop_(loop), impl_(std::make_unique<Impl>(loop.Context())), life_(std::make_shared<Life>()) {}

AsyncSocket::~AsyncSocket() {
    life_.reset();
    CloseInternal(0, false, false);
}

// ---------------------------------------------------------------- helpers

void AsyncSocket::ResetFlags() {
    readArmed_ = writeArmed_ = acceptArmed_ = false;
    idleWait_ = receiveCancelled_ = false;
    readPaused_ = sendPaused_ = false;
    sentPending_ = false;
    readShut_ = sendShutRequested_ = sendShut_ = closeWhenSent_ = false;
    peerEnded_ = writeFailed_ = false;
    endError_ = 0;
    totalIn_ = totalTaken_ = lastOfferIn_ = 0;
    lastOfferTook_ = false;
    limitAnnounced_ = false;
    acceptedInEvent_ = 0;
    closeNotifySent_ = false;
    handshakeDonePending_ = false;
    handshakeResult_ = 0;
    tlsShutdownDonePending_ = false;
    allowPlainAfterTls_ = false;
    if (!impl_) return;  // parked: nothing is held
    impl_->in.clear();
    impl_->out.clear();
    impl_->tlsOut.clear();
    impl_->DropFile();
    impl_->rare.reset();
}

void AsyncSocket::CacheAddresses() {
    std::error_code ec;
    auto remote = impl_->socket.remote_endpoint(ec);
    if (!ec) {
        peerAddress_ = AddressText(remote.address());
        peerPort_ = remote.port();
    }
    auto local = impl_->socket.local_endpoint(ec);
    if (!ec) {
        localAddress_ = AddressText(local.address());
        localPort_ = local.port();
    }
}

int AsyncSocket::NativeHandle() const {
    if (!impl_) return parkedFd_;
    if (impl_->socket.is_open()) return impl_->socket.native_handle();
    if (impl_->Listening()) return impl_->acceptor->native_handle();
    return -1;
}

void AsyncSocket::SetNoDelay(bool on) {
    Unpark();
    std::error_code ec;
    if (impl_->socket.is_open()) impl_->socket.set_option(asio::ip::tcp::no_delay(on), ec);
}

void AsyncSocket::SetKeepAlive(bool on) {
    Unpark();
    std::error_code ec;
    if (impl_->socket.is_open()) impl_->socket.set_option(asio::socket_base::keep_alive(on), ec);
}

void AsyncSocket::SetLinger(bool on, int seconds) {
    Unpark();
    std::error_code ec;
    if (impl_->socket.is_open()) impl_->socket.set_option(asio::socket_base::linger(on, seconds), ec);
}

// ---------------------------------------------------------------- listening

bool AsyncSocket::Listen(const std::string& address, uint16_t port, int backlog) {
    CloseInternal(0, false, false);
    ResetFlags();
    std::error_code ec;
    asio::ip::address bindAddress = asio::ip::make_address(address.empty() ? "0.0.0.0" : address, ec);
    if (ec) {
        lastError_ = SocketError::kAddressNotAvailable;
        return false;
    }
    asio::ip::tcp::endpoint endpoint(bindAddress, port);
    auto& acceptor = impl_->Acceptor();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && bindAddress.is_v6() && bindAddress.is_unspecified()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(backlog, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
        lastError_ = ErrorOf(ec);
        std::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    auto local = acceptor.local_endpoint(ec);
    localAddress_ = AddressText(local.address());
    localPort_ = local.port();
    peerAddress_.clear();
    peerPort_ = 0;
    lastError_ = 0;
    state_ = SocketState::Listening;
    ++generation_;
    ArmAccept();
    return true;
}

void AsyncSocket::ArmAccept() {
    if (acceptArmed_ || state_ != SocketState::Listening) return;
    acceptArmed_ = true;
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    impl_->acceptor->async_wait(asio::socket_base::wait_read, [this, life, generation](const std::error_code& ec) {
        if (life.expired() || generation != generation_) return;
        acceptArmed_ = false;
        if (ec || state_ != SocketState::Listening) return;
        acceptedInEvent_ = 0;
        if (auto handler = OnSessionAvailable.Get()) {
            handler(0);
            if (life.expired() || generation != generation_) return;
        }
        if (acceptedInEvent_ == 0) {
            // Nobody took it: take it and drop it, so the wait does not spin.
            SocketHandle dropped = AcceptHandle();
            if (!dropped.Valid() && lastError_ != SocketError::kWouldBlock) {
                // Out of handles or similar: breathe before the next try.
                impl_->RetryTimer().expires_after(std::chrono::milliseconds(100));
                impl_->RetryTimer().async_wait([this, life, generation](const std::error_code& timerError) {
                    if (timerError || life.expired() || generation != generation_) return;
                    ArmAccept();
                });
                return;
            }
        }
        ArmAccept();
    });
}

SocketHandle AsyncSocket::AcceptHandle() {
    if (state_ != SocketState::Listening) {
        lastError_ = SocketError::kInvalidArgument;
        return SocketHandle();
    }
    for (;;) {
        int fd = ::accept4(impl_->acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ++acceptedInEvent_;
            lastError_ = 0;
            return SocketHandle(fd);
        }
        if (errno == EINTR) continue;
        // A connection that went away before accept is no error of ours.
        if (errno == ECONNABORTED) continue;
        lastError_ = SocketErrorFromErrno(errno);
        return SocketHandle();
    }
}

// ---------------------------------------------------------------- connecting

bool AsyncSocket::Adopt(SocketHandle handle) {
    CloseInternal(0, false, false);
    ResetFlags();
    if (!handle.Valid()) {
        lastError_ = SocketError::kBadHandle;
        return false;
    }
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(handle.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        lastError_ = SocketErrorFromErrno(errno);
        return false;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(handle.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        lastError_ = SocketErrorFromErrno(errno);
        return false;
    }
    v6_ = storage.ss_family == AF_INET6;
    std::error_code ec;
    impl_->socket.assign(v6_ ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), handle.Get(), ec);
    if (ec) {
        lastError_ = ErrorOf(ec);
        return false;
    }
    handle.Release();
    impl_->socket.non_blocking(true, ec);
    lastError_ = 0;
    state_ = SocketState::Connected;
    ++generation_;
    CacheAddresses();
    ScheduleProcess();
    return true;
}

SocketHandle AsyncSocket::Detach() {
    Unpark();
    if (state_ != SocketState::Connected || impl_->ssl || !AllSent() || !impl_->in.empty() || peerEnded_)
        return SocketHandle();
    StopIdleWatch();
    std::error_code ec;
    int fd = impl_->socket.release(ec);
    if (ec || fd < 0) return SocketHandle();
    state_ = SocketState::Closed;
    ++generation_;
    ResetFlags();
    return SocketHandle(fd);
}

bool AsyncSocket::Connect(const std::string& address, uint16_t port, const std::string& localAddress,
                          uint16_t localPort) {
    CloseInternal(0, false, false);
    ResetFlags();
    std::error_code ec;
    asio::ip::address target = asio::ip::make_address(address, ec);
    if (ec) {
        lastError_ = SocketError::kAddressNotAvailable;
        return false;
    }
    asio::ip::tcp::endpoint remote(target, port);
    auto& socket = impl_->socket;
    v6_ = target.is_v6();
    socket.open(remote.protocol(), ec);
    if (ec) {
        lastError_ = ErrorOf(ec);
        return false;
    }
    if (!localAddress.empty() || localPort != 0) {
        asio::ip::address bindAddress;
        if (localAddress.empty()) {
            bindAddress = target.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any());
        } else {
            bindAddress = asio::ip::make_address(localAddress, ec);
            if (ec) {
                lastError_ = SocketError::kAddressNotAvailable;
                socket.close(ec);
                return false;
            }
        }
        socket.set_option(asio::socket_base::reuse_address(true), ec);
        socket.bind(asio::ip::tcp::endpoint(bindAddress, localPort), ec);
        if (ec) {
            lastError_ = ErrorOf(ec);
            std::error_code ignored;
            socket.close(ignored);
            return false;
        }
    }
    socket.non_blocking(true, ec);
    state_ = SocketState::Connecting;
    ++generation_;
    lastError_ = 0;
    peerAddress_ = AddressText(target);
    peerPort_ = port;
    int result = ::connect(socket.native_handle(), remote.data(), static_cast<socklen_t>(remote.size()));
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    if (result != 0 && errno != EINPROGRESS && errno != EINTR) {
        int error = SocketErrorFromErrno(errno);
        loop_.Post([this, life, generation, error] {
            if (life.expired() || generation != generation_) return;
            ConnectDone(error);
        });
        return true;
    }
    socket.async_wait(asio::socket_base::wait_write, [this, life, generation](const std::error_code& waitError) {
        if (life.expired() || generation != generation_ || state_ != SocketState::Connecting) return;
        if (waitError) {
            ConnectDone(ErrorOf(waitError));
            return;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            soError = errno;
        ConnectDone(SocketErrorFromErrno(soError));
    });
    if (connectTimeout_.count() > 0) {
        impl_->ConnectTimer().expires_after(connectTimeout_);
        impl_->ConnectTimer().async_wait([this, life, generation](const std::error_code& timerError) {
            if (timerError || life.expired() || generation != generation_) return;
            if (state_ == SocketState::Connecting) ConnectDone(SocketError::kTimedOut);
        });
    }
    return true;
}

void AsyncSocket::ConnectDone(int error) {
    std::error_code ignored;
    if (impl_->connectTimer) impl_->connectTimer->cancel();
    if (error != 0) {
        lastError_ = error;
        // The socket is closed before the events, so that a handler may start
        // a new connection on it.
        CloseInternal(error, false, false);
        std::weak_ptr<Life> life = life_;
        uint64_t generation = generation_;
        if (auto handler = OnSessionConnected.Get()) {
            handler(error);
            if (life.expired() || generation != generation_) return;
        }
        if (auto handler = OnSessionClosed) handler(error);
        return;
    }
    state_ = SocketState::Connected;
    CacheAddresses();
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    if (auto handler = OnSessionConnected.Get()) {
        handler(0);
        if (life.expired() || generation != generation_) return;
    }
    Process();
}

// ---------------------------------------------------------------- the engine

void AsyncSocket::ScheduleProcess() {
    if (processing_ || processPosted_) return;
    if (state_ != SocketState::Connected) return;
    processPosted_ = true;
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    if (!loop_.Post([this, life, generation] {
            if (life.expired()) return;
            processPosted_ = false;
            if (generation != generation_) return;
            Process();
        }))
        processPosted_ = false;
}

void AsyncSocket::Process() {
    if (processing_) return;
    Unpark();
    std::weak_ptr<Life> life = life_;
    processing_ = true;
    // Bounded only as a guard: every round either fires an event or stops.
    for (int round = 0; round < 100000; ++round) {
        if (state_ == SocketState::Connected) DoIo();
        bool fired = FireNext();
        if (life.expired()) return;
        if (!fired) break;
    }
    processing_ = false;
    if (state_ == SocketState::Connected) {
        ArmRead();
        ArmWrite();
        ParkIfIdle();
    }
}

void AsyncSocket::DoIo() {
    // Encode and write until the system stops taking bytes or nothing is left:
    // plain text waiting for records has no readiness wait of its own.
    for (int round = 0; round < 1000; ++round) {
        if (impl_->ssl) PumpTls();
        if (state_ != SocketState::Connected) return;
        if ((!impl_->out.empty() || impl_->HasFile()) && !writeArmed_ && !writeFailed_) WriteToSystem();
        bool moreToEncode = impl_->ssl && tlsState_ == TlsState::Established && !impl_->tlsOut.empty();
        if (!moreToEncode || !impl_->out.empty() || writeFailed_ || writeArmed_) break;
    }
    if (sendShutRequested_ && !sendShut_ && !writeFailed_ && AllSent() && !impl_->ssl) {
        ::shutdown(impl_->socket.native_handle(), SHUT_WR);
        sendShut_ = true;
    } else if (sendShutRequested_ && !sendShut_ && impl_->ssl && closeNotifySent_ && impl_->out.empty() &&
               (!impl_->wbio || BIO_ctrl_pending(impl_->wbio) == 0)) {
        ::shutdown(impl_->socket.native_handle(), SHUT_WR);
        sendShut_ = true;
    }
}

bool AsyncSocket::FireNext() {
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    auto same = [&] { return !life.expired() && generation == generation_; };

    if (handshakeDonePending_) {
        handshakeDonePending_ = false;
        int result = handshakeResult_;
        if (auto handler = OnTlsHandshakeDone.Get()) {
            handler(result);
            if (!same()) return true;
        }
        if (result != 0 && state_ == SocketState::Connected) CloseInternal(result, true, false);
        return true;
    }
    if (tlsShutdownDonePending_) {
        tlsShutdownDonePending_ = false;
        if (auto handler = OnTlsShutdownDone.Get()) handler(0);
        return true;
    }
    if (state_ != SocketState::Connected) return false;

    if (!readPaused_ && !SendBacklogged() && ShouldOffer()) {
        if (lineMode_) {
            size_t length = 0, endLength = 0;
            if (!FindLine(length, endLength) && !limitAnnounced_ && impl_->in.size() >= EffectiveMaxLine()) {
                limitAnnounced_ = true;
                if (auto handler = OnLineLimitExceeded.Get()) {
                    handler(impl_->in.size());
                    if (!same() || state_ != SocketState::Connected) return true;
                }
            }
        }
        if (auto handler = OnDataAvailable) {
            uint64_t takenBefore = totalTaken_;
            lastOfferIn_ = totalIn_;
            handler(0);
            if (!same()) return true;
            lastOfferTook_ = totalTaken_ != takenBefore;
            return true;
        }
    }
    if (sentPending_ && !sendPaused_ && AllSent()) {
        sentPending_ = false;
        if (auto handler = OnDataSent) handler(0);
        return true;
    }
    if (closeWhenSent_ && (AllSent() || writeFailed_)) {
        CloseInternal(writeFailed_ ? endError_ : 0, true, false);
        return true;
    }
    // Held bytes that nobody is there to take do not keep an ended
    // connection open.
    if (peerEnded_ && !readPaused_ && !(OnDataAvailable && ShouldOffer())) {
        bool flushed = AllSent() || writeFailed_ || endError_ != 0;
        if (flushed) {
            CloseInternal(endError_, true, false);
            return true;
        }
    }
    return false;
}

size_t AsyncSocket::EffectiveMaxLine() const {
    size_t limit = std::max<size_t>(receiveLimit_, 1);
    return maxLine_ ? std::min(maxLine_, limit) : limit;
}

bool AsyncSocket::FindLine(size_t& length, size_t& endLength) const {
    const ByteQueue& in = impl_->in;
    std::string_view held(in.front(), in.size());
    size_t position = held.find(lineEnd_);
    size_t limit = EffectiveMaxLine();
    if (position != std::string_view::npos && position <= limit) {
        length = position;
        endLength = lineEnd_.size();
        return true;
    }
    return false;
}

bool AsyncSocket::ShouldOffer() const {
    if (impl_->in.empty()) return false;
    if (totalIn_ == lastOfferIn_ && !lastOfferTook_) return false;
    if (!lineMode_) return true;
    size_t length = 0, endLength = 0;
    if (FindLine(length, endLength)) return true;
    if (impl_->in.size() >= EffectiveMaxLine()) return true;
    return peerEnded_;
}

void AsyncSocket::NoteConsumed(size_t n) {
    if (n == 0) return;
    totalTaken_ += n;
    limitAnnounced_ = false;
    // Taken outside an event: reading may resume (the buffer has room) and
    // more TLS records may wait inside OpenSSL.
    ScheduleProcess();
}

void AsyncSocket::ArmRead() {
    if (readArmed_ || state_ != SocketState::Connected || readPaused_ || readShut_ || peerEnded_) return;
    if (impl_->in.size() >= receiveLimit_ || SendBacklogged()) return;
    readArmed_ = true;
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    if (idleWait_) {
        // Waiting idle: in the loop's idle watch, which holds neither landing
        // room nor a wait of this socket's own (it costs two system calls per
        // idle spell); a bare readiness wait when the watch cannot take it.
        if (Loop().IdleSockets().Add(impl_->socket.native_handle(), this)) {
            idleWatched_ = true;
            return;
        }
        impl_->socket.async_wait(asio::socket_base::wait_read, [this, life, generation](const std::error_code& ec) {
            if (life.expired() || generation != generation_) return;
            readArmed_ = false;
            if (ec == asio::error::operation_aborted && receiveCancelled_) {
                receiveCancelled_ = false;
                ArmRead();
                ParkIfIdle();
                return;
            }
            if (ec || state_ != SocketState::Connected) return;
            if (!readPaused_ && !readShut_ && !SendBacklogged()) ReadFromSystem();
            Process();
        });
        return;
    }
    // A receive, not a bare readiness wait: a wait re-registers the handle
    // with the system each time it is armed, a receive keeps the handle's
    // registration and takes the first bytes with the readiness. Plain bytes
    // stay within the receive limit.
    if (!impl_->landing) impl_->landing = std::make_unique<char[]>(kArmedReceive);
    const size_t room = impl_->ssl ? kArmedReceive : std::min(kArmedReceive, receiveLimit_ - impl_->in.size());
    impl_->socket.async_receive(
        asio::buffer(impl_->landing.get(), room), [this, life, generation, room](const std::error_code& ec, size_t n) {
            if (life.expired() || generation != generation_) return;
            readArmed_ = false;
            if (ec == asio::error::operation_aborted) {
                // ReleaseIdleRoom took the receive back: the landing room
                // goes and a readiness wait takes its place.
                if (receiveCancelled_) {
                    receiveCancelled_ = false;
                    if (idleWait_) impl_->landing.reset();
                    ArmRead();
                    ParkIfIdle();
                }
                return;
            }
            receiveCancelled_ = false;
            if (state_ != SocketState::Connected) return;
            int error = 0;
            if (ec && ec != asio::error::eof) error = ec.value() ? ec.value() : ECONNRESET;
            // Bytes already taken from the system are kept even when reading
            // was paused meanwhile; more is read only when it may be.
            bool more = TakeReceived(impl_->landing.get(), ec ? 0 : n, room, error);
            if (more && !readPaused_ && !readShut_ && !SendBacklogged()) ReadFromSystem();
            Process();
        });
}

void AsyncSocket::StopIdleWatch() {
    if (!idleWatched_) return;
    idleWatched_ = false;
    readArmed_ = false;
    Loop().IdleSockets().Remove(NativeHandle(), this);
}

void AsyncSocket::ParkIfIdle() {
    if (!impl_ || !idleWatched_ || state_ != SocketState::Connected) return;
    if (processing_ || processPosted_ || writeArmed_ || receiveCancelled_ || acceptArmed_) return;
    const Impl& impl = *impl_;
    // Only a plain connection that holds, queues and waits for nothing but
    // the idle watch: nothing of the Impl is needed until input comes.
    if (impl.ssl || impl.acceptor || impl.connectTimer || impl.retryTimer || impl.rare || impl.landing) return;
    if (!impl.in.empty() || !impl.out.empty() || !impl.tlsOut.empty()) return;
    std::error_code ec;
    const int fd = impl_->socket.release(ec);
    if (ec || fd < 0) return;
    parkedFd_ = fd;
    impl_.reset();
    if (OnParked) OnParked();
}

SocketHandle AsyncSocket::ParkedHandle(IdleWaiter* next) {
    if (impl_ || !idleWatched_ || state_ != SocketState::Connected || parkedFd_ < 0) return SocketHandle();
    if (!Loop().IdleSockets().Hand(parkedFd_, this, next)) return SocketHandle();
    const int fd = parkedFd_;
    parkedFd_ = -1;
    idleWatched_ = false;
    state_ = SocketState::Closed;
    ++generation_;
    ResetFlags();
    return SocketHandle(fd);
}

void AsyncSocket::Unpark() {
    if (impl_) return;
    impl_ = std::make_unique<Impl>(loop_.Context());
    const int fd = parkedFd_;
    parkedFd_ = -1;
    if (fd < 0) return;  // its descriptor went on (ParkedHandle): a closed socket
    std::error_code ec;
    impl_->socket.assign(v6_ ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
    if (!ec) {
        std::error_code ignored;
        impl_->socket.non_blocking(true, ignored);
        return;
    }
    // The loop would not take the descriptor back: the connection ends as
    // a failed one (its end is announced on the next turn).
    if (idleWatched_) {
        idleWatched_ = false;
        readArmed_ = false;
        Loop().IdleSockets().Remove(fd, this);
    }
    ::close(fd);
    peerEnded_ = true;
    writeFailed_ = true;
    endError_ = ErrorOf(ec);
    ScheduleProcess();
}

void AsyncSocket::IdleReady() {
    StopIdleWatch();
    Unpark();
    if (state_ != SocketState::Connected) return;
    if (!readPaused_ && !readShut_ && !SendBacklogged()) ReadFromSystem();
    Process();
}

void AsyncSocket::ArmWrite() {
    if (writeArmed_ || state_ != SocketState::Connected || writeFailed_) return;
    if (impl_->out.empty() && !impl_->HasFile()) return;
    writeArmed_ = true;
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    impl_->socket.async_wait(asio::socket_base::wait_write, [this, life, generation](const std::error_code& ec) {
        if (life.expired() || generation != generation_) return;
        writeArmed_ = false;
        if (ec || state_ != SocketState::Connected) return;
        WriteToSystem();
        Process();
    });
}

void AsyncSocket::ReadFromSystem() {
    if (state_ != SocketState::Connected || peerEnded_ || readShut_) return;
    char buffer[kReadChunk];
    int fd = impl_->socket.native_handle();
    for (int rounds = 0; rounds < 4; ++rounds) {
        if (impl_->in.size() >= receiveLimit_) break;
        if (impl_->ssl && BIO_ctrl_pending(impl_->rbio) >= receiveLimit_) break;
        // Plain bytes go straight to the input buffer: never past the limit.
        size_t room = impl_->ssl ? sizeof buffer : std::min(sizeof buffer, receiveLimit_ - impl_->in.size());
        ssize_t n = ::recv(fd, buffer, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (!TakeReceived(buffer, n > 0 ? static_cast<size_t>(n) : 0, room, n < 0 ? errno : 0)) break;
    }
}

bool AsyncSocket::TakeReceived(const char* buffer, size_t n, size_t room, int error) {
    if (state_ != SocketState::Connected || peerEnded_ || readShut_) return false;
    if (n > 0) {
        idleWait_ = false;  // busy again: the next wait is a receive
        if (impl_->ssl && PeerWentPlain(buffer[0])) {
            // Our close_notify went out after CCC and the peer answers in
            // plain text without one of its own: plain from here on.
            TlsToPlain();
        }
        if (impl_->ssl) {
            BIO_write(impl_->rbio, buffer, static_cast<int>(n));
        } else {
            impl_->in.append(buffer, n);
            totalIn_ += static_cast<uint64_t>(n);
        }
        return n == room;
    }
    if (error == 0) {
        peerEnded_ = true;
        if (impl_->ssl) {
            PumpTls();  // records that came just before the end
            if (impl_->ssl && tlsState_ == TlsState::Handshaking)
                TlsFailure("the connection was closed during the TLS handshake");
        }
        return false;
    }
    peerEnded_ = true;
    endError_ = SocketErrorFromErrno(error);
    writeFailed_ = true;
    return false;
}

void AsyncSocket::WriteToSystem() {
    if (state_ != SocketState::Connected || writeFailed_) return;
    int fd = impl_->socket.native_handle();
    ByteQueue& out = impl_->out;
    for (;;) {
        while (!out.empty()) {
            // Bytes in front of a file (an answer's header) leave with its
            // first block.
            const int more = impl_->HasFile() ? MSG_MORE : 0;
            ssize_t n = ::send(fd, out.front(), std::min(out.size(), kWriteChunk), MSG_NOSIGNAL | more);
            if (n > 0) {
                out.consume(static_cast<size_t>(n));
                if (out.empty() && impl_->ssl) DrainTlsOutput();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            WriteFailed(n < 0 ? errno : EPIPE);
            return;
        }
        if (!impl_->HasFile()) return;
        Impl::Rare& file = *impl_->rare;
        while (file.fileLeft > 0) {
            off_t offset = static_cast<off_t>(file.fileOffset);
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(file.fileLeft, kFileCall));
            // sendfile takes no MSG_NOSIGNAL: a peer that has reset must not
            // end the program with SIGPIPE.
            ssize_t n = CallWithoutPipeSignal([&] { return ::sendfile(fd, file.fileFd, &offset, chunk); });
            if (n > 0) {
                file.fileOffset += n;
                file.fileLeft -= n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // n == 0: the file is shorter than promised; the answer cannot be
            // completed.
            WriteFailed(n < 0 ? errno : ECONNABORTED);
            return;
        }
        impl_->EndFile();
        if (file.afterFile.empty()) return;
        std::string rest = file.afterFile.take_all();
        out.append(rest.data(), rest.size());
    }
}

void AsyncSocket::WriteFailed(int error) {
    // After an orderly end by the peer, failing to deliver our own TLS
    // close_notify loses nothing of the user's: the end stays orderly.
    bool onlyProtocolBytesLost = peerEnded_ && endError_ == 0 && !sentPending_;
    writeFailed_ = true;
    peerEnded_ = true;
    if (!onlyProtocolBytesLost) endError_ = SocketErrorFromErrno(error);
    // What was queued did not all go out: no data-sent event, the end of
    // the connection tells the error.
    sentPending_ = false;
    impl_->out.clear();
    impl_->tlsOut.clear();
    impl_->DropFile();
}

void AsyncSocket::RefillNow() {
    if (state_ != SocketState::Connected || readPaused_ || readShut_) return;
    if (impl_->ssl) PumpTls();
    if (impl_->in.empty() && !peerEnded_ && !SendBacklogged()) {
        ReadFromSystem();
        if (impl_->ssl) PumpTls();
    }
    // Whatever the reads found (an end, a finished handshake) is announced
    // on the next turn.
    if (peerEnded_ || handshakeDonePending_ || tlsShutdownDonePending_ || !impl_->out.empty()) ScheduleProcess();
}

void AsyncSocket::ReleaseIdleRoom() {
    if (!impl_) return;  // parked: nothing is held
    // The armed receive and its landing room give way to the loop's idle
    // watch (taking the receive back cancels every wait of the socket, so
    // not while a write waits; the receive's handler parks the socket).
    if (state_ == SocketState::Connected && !idleWait_) {
        idleWait_ = true;
        if (readArmed_ && !idleWatched_ && !writeArmed_ && !receiveCancelled_) {
            std::error_code ignored;
            impl_->socket.cancel(ignored);
            receiveCancelled_ = !ignored;
        } else if (!readArmed_) {
            impl_->landing.reset();
        }
    }
    impl_->in.release_if_empty();
    impl_->out.release_if_empty();
    impl_->tlsOut.release_if_empty();
    if (impl_->rare && !impl_->HasFile() && impl_->RareBytes() == 0) impl_->rare.reset();
    // OpenSSL's memory channels keep the room of the largest record that
    // passed them; fresh ones hold none.
    if (impl_->ssl && tlsState_ == TlsState::Established && BIO_ctrl_pending(impl_->rbio) == 0 &&
        BIO_ctrl_pending(impl_->wbio) == 0) {
        BIO* rbio = BIO_new(BIO_s_mem());
        BIO* wbio = BIO_new(BIO_s_mem());
        if (rbio && wbio) {
            BIO_set_mem_eof_return(rbio, -1);
            BIO_set_mem_eof_return(wbio, -1);
            SSL_set0_rbio(impl_->ssl, rbio);
            SSL_set0_wbio(impl_->ssl, wbio);
            impl_->rbio = rbio;
            impl_->wbio = wbio;
        } else {
            if (rbio) BIO_free(rbio);
            if (wbio) BIO_free(wbio);
        }
    }
}

// ---------------------------------------------------------------- receiving

size_t AsyncSocket::Available() const { return impl_ ? impl_->in.size() : 0; }

std::string_view AsyncSocket::Held() const {
    if (!impl_) return {};
    return std::string_view(impl_->in.front(), impl_->in.size());
}

void AsyncSocket::Consume(size_t n) {
    if (!impl_) return;  // parked: nothing is held
    n = std::min(n, impl_->in.size());
    if (n == 0) return;
    impl_->in.consume(n);
    NoteConsumed(n);
}

size_t AsyncSocket::Receive(void* buffer, size_t size) {
    if (size == 0) return 0;
    Unpark();
    if (impl_->in.empty()) RefillNow();
    size_t n = std::min(size, impl_->in.size());
    if (n == 0) return 0;
    std::memcpy(buffer, impl_->in.front(), n);
    impl_->in.consume(n);
    NoteConsumed(n);
    return n;
}

std::string AsyncSocket::ReceiveStr() {
    Unpark();
    if (impl_->in.empty()) RefillNow();
    std::string all = impl_->in.take_all();
    NoteConsumed(all.size());
    return all;
}

bool AsyncSocket::ReceiveLine(std::string& line) {
    Unpark();
    size_t length = 0, endLength = 0;
    if (!FindLine(length, endLength)) {
        RefillNow();
        if (!FindLine(length, endLength)) {
            size_t held = impl_->in.size();
            if (held == 0) return false;
            if (held >= EffectiveMaxLine()) {
                length = EffectiveMaxLine();
            } else if (peerEnded_) {
                length = held;
            } else {
                return false;
            }
            endLength = 0;
        }
    }
    line.assign(impl_->in.front(), length);
    impl_->in.consume(length + endLength);
    NoteConsumed(length + endLength);
    return true;
}

void AsyncSocket::SetLineMode(bool on, std::string lineEnd, size_t maxLineLength) {
    lineMode_ = on;
    if (!lineEnd.empty()) lineEnd_ = std::move(lineEnd);
    maxLine_ = maxLineLength;
    lastOfferTook_ = true;  // held bytes are judged again under the new rule
    limitAnnounced_ = false;
    ScheduleProcess();
}

void AsyncSocket::SetReceiveLimit(size_t bytes) {
    receiveLimit_ = std::max<size_t>(bytes, 1);
    ScheduleProcess();
}

size_t AsyncSocket::DiscardInput() {
    if (!impl_) return 0;  // parked: nothing is held
    const size_t n = impl_->in.size();
    impl_->in.clear();
    NoteConsumed(n);
    return n;
}

void AsyncSocket::PauseReading() { readPaused_ = true; }

void AsyncSocket::ResumeReading() {
    readPaused_ = false;
    lastOfferTook_ = true;
    ScheduleProcess();
}

void AsyncSocket::Pause() {
    readPaused_ = true;
    sendPaused_ = true;
}

void AsyncSocket::Resume() {
    sendPaused_ = false;
    ResumeReading();
}

// ---------------------------------------------------------------- sending

bool AsyncSocket::Send(const void* data, size_t size) {
    Unpark();
    if (state_ != SocketState::Connected || sendShutRequested_ || writeFailed_) {
        lastError_ = SocketError::kNotConnected;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    if (size == 0) return true;
    switch (tlsState_) {
    case TlsState::None:
        if (impl_->HasFile())
            impl_->rare->afterFile.append(bytes, size);
        else
            impl_->out.append(bytes, size);
        break;
    case TlsState::ShuttingDown: impl_->MakeRare().afterTls.append(bytes, size); break;
    default: impl_->tlsOut.append(bytes, size); break;
    }
    sentPending_ = true;
    if (!processing_) {
        if (impl_->ssl) PumpTls();
        if (!writeArmed_) WriteToSystem();
        ArmWrite();
    }
    ScheduleProcess();
    return true;
}

void AsyncSocket::WriteQueued() {
    sentPending_ = true;
    if (!processing_) {
        if (!writeArmed_) WriteToSystem();
        ArmWrite();
    }
    ScheduleProcess();
}

bool AsyncSocket::SendSwap(std::string& data) {
    Unpark();
    if (tlsState_ != TlsState::None || impl_->HasFile() || !impl_->out.empty() || state_ != SocketState::Connected ||
        sendShutRequested_ || writeFailed_) {
        const bool queued = Send(data.data(), data.size());
        data.clear();
        return queued;
    }
    if (data.empty()) return true;
    impl_->out.clear();
    std::swap(impl_->out.data, data);
    data.clear();
    WriteQueued();
    return true;
}

bool AsyncSocket::SendPair(std::string_view head, std::string_view body) {
    Unpark();
    if (tlsState_ != TlsState::None || impl_->HasFile() || !impl_->out.empty() || writeArmed_ ||
        state_ != SocketState::Connected || sendShutRequested_ || writeFailed_)
        return Send(head) && Send(body);
    size_t taken = 0;
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        const ssize_t n = ::sendmsg(impl_->socket.native_handle(), &message, MSG_NOSIGNAL);
        if (n >= 0) taken = static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // A failure other than a full buffer shows at the next write of
        // what is queued, which ends the connection as any failed write.
        break;
    }
    if (taken < head.size()) {
        impl_->out.append(head.data() + taken, head.size() - taken);
        taken = 0;
    } else {
        taken -= head.size();
    }
    if (taken < body.size()) impl_->out.append(body.data() + taken, body.size() - taken);
    if (impl_->out.empty()) {
        sentPending_ = true;
        ScheduleProcess();
    } else {
        WriteQueued();
    }
    return true;
}

bool AsyncSocket::SendPlain(std::string_view data) {
    Unpark();
    if (state_ != SocketState::Connected || sendShutRequested_ || writeFailed_) {
        lastError_ = SocketError::kNotConnected;
        return false;
    }
    if (data.empty()) return true;
    if (impl_->ssl) PumpTls();  // earlier TLS output goes first
    impl_->out.append(data.data(), data.size());
    WriteQueued();
    return true;
}

bool AsyncSocket::SendFile(int fd, int64_t offset, int64_t length) { return SendFile(fd, offset, length, nullptr); }

bool AsyncSocket::SendFile(int fd, int64_t offset, int64_t length, std::shared_ptr<const void> owner) {
    Unpark();
    if (state_ != SocketState::Connected || sendShutRequested_ || writeFailed_) {
        lastError_ = SocketError::kNotConnected;
        return false;
    }
    if (impl_->ssl || tlsState_ != TlsState::None || impl_->HasFile() || fd < 0 || offset < 0 || length < 0) {
        lastError_ = SocketError::kInvalidArgument;
        return false;
    }
    if (length == 0) {
        if (!owner) ::close(fd);
        return true;
    }
    Impl::Rare& file = impl_->MakeRare();
    file.fileFd = fd;
    file.fileOwner = std::move(owner);
    file.fileOffset = offset;
    file.fileLeft = length;
    WriteQueued();
    return true;
}

long AsyncSocket::SendBlocking(const void* data, size_t size, std::chrono::milliseconds timeout) {
    Unpark();
    const bool hadSentPending = sentPending_;
    if (!Send(data, size)) return -1;
    sentPending_ = hadSentPending;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = impl_->socket.native_handle();
    for (;;) {
        if (state_ != SocketState::Connected) return -1;
        if (impl_->ssl) PumpTls();
        WriteToSystem();
        if (writeFailed_) {
            ScheduleProcess();
            return -1;
        }
        if (AllSent()) return static_cast<long>(size);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return -1;
    }
}

bool AsyncSocket::AllSent() const {
    if (!impl_) return true;  // parked: nothing is queued
    if (!impl_->out.empty() || !impl_->tlsOut.empty()) return false;
    if (impl_->HasFile() || impl_->RareBytes() > 0) return false;
    if (impl_->wbio && BIO_ctrl_pending(impl_->wbio) > 0) return false;
    return true;
}

void AsyncSocket::SetSendBacklogLimit(size_t bytes) {
    sendBacklogLimit_ = bytes;
    ScheduleProcess();
}

bool AsyncSocket::SendBacklogged() const { return sendBacklogLimit_ > 0 && BufferedBytes() > sendBacklogLimit_; }

size_t AsyncSocket::BufferedBytes() const {
    if (!impl_) return 0;
    size_t n = impl_->out.size() + impl_->tlsOut.size() + impl_->RareBytes();
    if (impl_->wbio) n += BIO_ctrl_pending(impl_->wbio);
    return n;
}

// ---------------------------------------------------------------- ending

void AsyncSocket::Shutdown(ShutdownHow how) {
    if (state_ != SocketState::Connected) return;
    Unpark();
    if (how == ShutdownHow::Receive || how == ShutdownHow::Both) {
        if (!readShut_) {
            readShut_ = true;
            ::shutdown(impl_->socket.native_handle(), SHUT_RD);
        }
    }
    if (how == ShutdownHow::Send || how == ShutdownHow::Both) {
        sendShutRequested_ = true;
        if (!processing_) DoIo();
        ScheduleProcess();
    }
}

void AsyncSocket::Close() { CloseInternal(0, true, false); }

void AsyncSocket::Abort() { CloseInternal(0, true, true); }

void AsyncSocket::CloseDelayed() {
    std::weak_ptr<Life> life = life_;
    uint64_t generation = generation_;
    loop_.Post([this, life, generation] {
        if (life.expired() || generation != generation_) return;
        Close();
    });
}

void AsyncSocket::CloseWhenSent() {
    if (state_ != SocketState::Connected || AllSent()) {
        Close();
        return;
    }
    closeWhenSent_ = true;
    ScheduleProcess();
}

void AsyncSocket::CloseInternal(int error, bool raiseEvent, bool reset) {
    if (state_ == SocketState::Closed) return;
    StopIdleWatch();
    Unpark();
    SocketState was = state_;
    std::error_code ignored;
    if (impl_->connectTimer) impl_->connectTimer->cancel();
    if (impl_->retryTimer) impl_->retryTimer->cancel();
    if (impl_->Listening()) impl_->acceptor->close(ignored);
    if (impl_->socket.is_open()) {
        int fd = impl_->socket.native_handle();
        if (reset) {
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else if (was == SocketState::Connected) {
            // Last bytes (a TLS alert, a final reply) get one chance to go out.
            if (impl_->ssl) DrainTlsOutput();
            if (!impl_->out.empty() && !writeFailed_)
                (void)::send(fd, impl_->out.front(), impl_->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Unread input makes the system reset the connection, which can
            // destroy our last reply at the peer: read it away first.
            char sink[16 * 1024];
            for (int i = 0; i < 64; ++i)
                if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
        }
        impl_->socket.close(ignored);
    }
    FreeTls();
    state_ = SocketState::Closed;
    ++generation_;
    bool wasPaused = readPaused_;
    (void)wasPaused;
    ResetFlags();
    processing_ = false;
    processPosted_ = false;
    if (error != 0) lastError_ = error;
    if (raiseEvent && (was == SocketState::Connected || was == SocketState::Connecting)) {
        if (auto handler = OnSessionClosed) handler(error);
    }
}

// ---------------------------------------------------------------- TLS

bool AsyncSocket::StartTlsServer(std::shared_ptr<TlsContext> context, bool issueSessionTickets) {
    return StartTls(std::move(context), true, "", issueSessionTickets);
}

bool AsyncSocket::StartTlsClient(std::shared_ptr<TlsContext> context, const std::string& serverName) {
    return StartTls(std::move(context), false, serverName, true);
}

bool AsyncSocket::StartTls(std::shared_ptr<TlsContext> context, bool server, const std::string& serverName,
                           bool tickets) {
    Unpark();
    if (state_ != SocketState::Connected) {
        tlsError_ = "the socket is not connected";
        lastError_ = SocketError::kNotConnected;
        return false;
    }
    if (impl_->ssl || tlsState_ != TlsState::None) {
        tlsError_ = "TLS is already on";
        return false;
    }
    if (!context || !context->Native() || context->IsServer() != server) {
        tlsError_ = server ? "no TLS server context" : "no TLS client context";
        return false;
    }
    ERR_clear_error();
    SSL* ssl = SSL_new(context->Native());
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    if (!ssl || !rbio || !wbio) {
        tlsError_ = "cannot create a TLS session: " + TlsContext::TakeOpenSslError();
        if (ssl) SSL_free(ssl);
        if (rbio) BIO_free(rbio);
        if (wbio) BIO_free(wbio);
        return false;
    }
    BIO_set_mem_eof_return(rbio, -1);
    BIO_set_mem_eof_return(wbio, -1);
    SSL_set_bio(ssl, rbio, wbio);
    if (server) {
        SSL_set_accept_state(ssl);
        if (!tickets) SSL_set_num_tickets(ssl, 0);
    } else {
        SSL_set_connect_state(ssl);
        if (!serverName.empty()) SSL_set_tlsext_host_name(ssl, serverName.c_str());
    }
    impl_->ssl = ssl;
    impl_->rbio = rbio;
    impl_->wbio = wbio;
    impl_->context = std::move(context);
    tlsServer_ = server;
    tlsState_ = TlsState::Handshaking;
    closeNotifySent_ = false;
    tlsError_.clear();
    // Bytes received but not taken belong to the handshake now.
    if (!impl_->in.empty()) {
        std::string held = impl_->in.take_all();
        BIO_write(rbio, held.data(), static_cast<int>(held.size()));
        lastOfferIn_ = totalIn_;
        lastOfferTook_ = false;
    }
    if (!processing_) {
        PumpTls();
        if (!writeArmed_) WriteToSystem();
    }
    ScheduleProcess();
    return true;
}

void AsyncSocket::StopTls() {
    if (!impl_ || !impl_->ssl || tlsState_ == TlsState::ShuttingDown) return;
    if (tlsState_ == TlsState::Handshaking) {
        // Nothing secret went yet: drop TLS at once.
        TlsToPlain();
        return;
    }
    tlsState_ = TlsState::ShuttingDown;
    if (!processing_) {
        PumpTls();
        if (!writeArmed_) WriteToSystem();
    }
    ScheduleProcess();
}

void AsyncSocket::DrainTlsOutput() {
    if (!impl_->wbio) return;
    char buffer[16 * 1024];
    // Encoded bytes are only moved while the system queue is short, so memory
    // stays bounded; AllSent counts what is still inside OpenSSL.
    while (impl_->out.size() < kTlsOutputHigh) {
        int n = BIO_read(impl_->wbio, buffer, sizeof buffer);
        if (n <= 0) break;
        impl_->out.append(buffer, static_cast<size_t>(n));
    }
}

void AsyncSocket::PumpTls() {
    SSL* ssl = impl_->ssl;
    if (!ssl) return;
    if (tlsState_ == TlsState::Handshaking) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl);
        if (result == 1) {
            tlsState_ = TlsState::Established;
            handshakeDonePending_ = true;
            handshakeResult_ = 0;
        } else {
            int error = SSL_get_error(ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                std::string why = TlsContext::TakeOpenSslError();
                TlsFailure(why.empty() ? "TLS handshake failed" : why);
                return;
            }
        }
    }
    if (tlsState_ == TlsState::Established || tlsState_ == TlsState::ShuttingDown) {
        char buffer[16 * 1024];
        while (impl_->ssl && impl_->in.size() < receiveLimit_) {
            ERR_clear_error();
            size_t room = std::min(sizeof buffer, receiveLimit_ - impl_->in.size());
            int n = SSL_read(ssl, buffer, static_cast<int>(room));
            if (n > 0) {
                impl_->in.append(buffer, static_cast<size_t>(n));
                totalIn_ += static_cast<uint64_t>(n);
                continue;
            }
            int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
            if (error == SSL_ERROR_ZERO_RETURN) {
                PeerCloseNotify();
                return;
            }
            std::string why = TlsContext::TakeOpenSslError();
            TlsFailure(why.empty() ? "TLS record error" : why);
            return;
        }
        // Plain text waiting for records.
        while (impl_->ssl && !impl_->tlsOut.empty() && impl_->out.size() < kTlsOutputHigh) {
            ERR_clear_error();
            size_t chunk = std::min<size_t>(impl_->tlsOut.size(), 16 * 1024);
            int n = SSL_write(ssl, impl_->tlsOut.front(), static_cast<int>(chunk));
            if (n > 0) {
                impl_->tlsOut.consume(static_cast<size_t>(n));
                DrainTlsOutput();
                continue;
            }
            int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
            std::string why = TlsContext::TakeOpenSslError();
            TlsFailure(why.empty() ? "TLS write error" : why);
            return;
        }
        bool wantCloseNotify = tlsState_ == TlsState::ShuttingDown ||
                               (sendShutRequested_ && tlsState_ == TlsState::Established);
        if (impl_->ssl && wantCloseNotify && !closeNotifySent_ && impl_->tlsOut.empty()) {
            ERR_clear_error();
            SSL_shutdown(ssl);
            closeNotifySent_ = true;
        }
    }
    DrainTlsOutput();
}

void AsyncSocket::PeerCloseNotify() {
    // Text of ours still waiting goes out under TLS before our close_notify.
    while (!impl_->tlsOut.empty()) {
        int n = SSL_write(impl_->ssl, impl_->tlsOut.front(),
                          static_cast<int>(std::min<size_t>(impl_->tlsOut.size(), 16 * 1024)));
        if (n <= 0) break;
        impl_->tlsOut.consume(static_cast<size_t>(n));
        DrainTlsOutput();
    }
    if (!closeNotifySent_) {
        ERR_clear_error();
        SSL_shutdown(impl_->ssl);
        closeNotifySent_ = true;
    }
    if (tlsState_ == TlsState::ShuttingDown || allowPlainAfterTls_) {
        TlsToPlain();
        return;
    }
    // An ordinary end of a TLS stream.
    impl_->tlsOut.clear();
    peerEnded_ = true;
    DrainTlsOutput();
}

bool AsyncSocket::PeerWentPlain(char firstByte) const {
    // Every TLS record starts with its content type (20 to 24); an FTP
    // command starts with a letter. Only at a record boundary, with nothing
    // of a record held by OpenSSL.
    if (tlsState_ != TlsState::ShuttingDown || !allowPlainAfterTls_ || !closeNotifySent_) return false;
    if (BIO_ctrl_pending(impl_->rbio) > 0 || SSL_has_pending(impl_->ssl)) return false;
    const auto type = static_cast<unsigned char>(firstByte);
    return type < 20 || type > 24;
}

void AsyncSocket::TlsToPlain() {
    // Everything OpenSSL produced goes out first, then plain bytes; bytes the
    // peer sent behind its close_notify are plain input.
    while (impl_->wbio && BIO_ctrl_pending(impl_->wbio) > 0) {
        char buffer[16 * 1024];
        int n = BIO_read(impl_->wbio, buffer, sizeof buffer);
        if (n <= 0) break;
        impl_->out.append(buffer, static_cast<size_t>(n));
    }
    std::string rest;
    while (impl_->rbio && BIO_ctrl_pending(impl_->rbio) > 0) {
        char buffer[16 * 1024];
        int n = BIO_read(impl_->rbio, buffer, sizeof buffer);
        if (n <= 0) break;
        rest.append(buffer, static_cast<size_t>(n));
    }
    bool wasHandshaking = tlsState_ == TlsState::Handshaking;
    FreeTls();
    if (!impl_->tlsOut.empty()) {
        std::string pending = impl_->tlsOut.take_all();
        impl_->out.append(pending.data(), pending.size());
    }
    if (!impl_->AfterTlsEmpty()) {
        std::string pending = impl_->rare->afterTls.take_all();
        impl_->out.append(pending.data(), pending.size());
    }
    if (!rest.empty()) {
        impl_->in.append(rest.data(), rest.size());
        totalIn_ += rest.size();
    }
    if (!wasHandshaking) tlsShutdownDonePending_ = true;
    ScheduleProcess();
}

void AsyncSocket::TlsFailure(const std::string& why) {
    tlsError_ = why;
    bool handshaking = tlsState_ == TlsState::Handshaking;
    // The alert OpenSSL wrote still goes out (CloseInternal tries once).
    DrainTlsOutput();
    impl_->tlsOut.clear();
    if (impl_->rare) impl_->rare->afterTls.clear();
    if (impl_->ssl) {
        // Keep the encoded alert but stop using the session.
        std::string alert;
        char buffer[4096];
        int n;
        while ((n = BIO_read(impl_->wbio, buffer, sizeof buffer)) > 0) alert.append(buffer, static_cast<size_t>(n));
        impl_->out.append(alert.data(), alert.size());
        FreeTls();
        tlsState_ = TlsState::None;
    }
    if (handshaking) {
        handshakeDonePending_ = true;
        handshakeResult_ = SocketError::kConnectionAborted;
    } else {
        peerEnded_ = true;
        endError_ = SocketError::kConnectionAborted;
    }
    // Any input from now on is meaningless.
    readShut_ = true;
    ScheduleProcess();
}

void AsyncSocket::FreeTls() {
    if (impl_->ssl) SSL_free(impl_->ssl);  // frees both memory BIOs
    impl_->ssl = nullptr;
    impl_->rbio = nullptr;
    impl_->wbio = nullptr;
    impl_->context.reset();
    tlsState_ = TlsState::None;
}

std::string AsyncSocket::TlsVersion() const {
    if (!impl_ || !impl_->ssl || tlsState_ == TlsState::Handshaking) return "";
    return SSL_get_version(impl_->ssl);
}

int AsyncSocket::TlsVersionNumber() const {
    if (!impl_ || !impl_->ssl || tlsState_ == TlsState::Handshaking) return 0;
    return SSL_version(impl_->ssl);
}

std::string AsyncSocket::TlsCipher() const {
    if (!impl_ || !impl_->ssl || tlsState_ == TlsState::Handshaking) return "";
    const char* name = SSL_get_cipher_name(impl_->ssl);
    return name ? name : "";
}

std::string AsyncSocket::TlsPeerSubject() const {
    if (!impl_ || !impl_->ssl) return "";
    X509* peer = SSL_get1_peer_certificate(impl_->ssl);
    if (!peer) return "";
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(peer), buffer, sizeof buffer);
    X509_free(peer);
    return buffer;
}

}  // namespace tellar
