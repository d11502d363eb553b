// One TCP socket with events, living on one event loop: the socket class that
// the FTP, HTTP and administration servers build on. It listens, accepts,
// connects, receives into its own buffer (optionally cutting lines), queues
// sends, and can switch TLS on and off on a live connection.
//
// Threading: a socket belongs to the loop it was created with. Every member is
// called on that loop's thread only, and every event runs there. To move an
// accepted connection to another thread, take its handle (AcceptHandle or
// Detach), pass the handle to the other loop (it closes itself when dropped)
// and Adopt it into a socket created on that loop.
//
// Events are plain std::function members; assign, replace or clear them at any
// time (also inside an event). Events never run inside a call of ours except
// where said (Close/Abort raise OnSessionClosed synchronously, as the FTP
// engine's abort replies need). A handler may destroy the socket; the socket
// notices and touches nothing afterwards.
//
// Listen, Connect and Adopt on a socket that is still open close it first,
// without events.
//
// Errors are Winsock numbers (platform/SocketErrors.h), 0 meaning none.
//
// Receiving: bytes are read from the system into an input buffer (at most
// ReceiveLimit bytes; reading stops while it is full). OnDataAvailable runs
// while there is something for the handler:
//  - raw mode: whenever new bytes arrived; again while the handler keeps
//    taking bytes and some remain. A handler that takes nothing is called
//    again only when more bytes arrive (or on ResumeReading).
//  - line mode: once per complete line (line end seen) while the handler takes
//    them with ReceiveLine. A line that reaches the maximum length without a
//    line end raises OnLineLimitExceeded; unless that handler closes the socket,
//    the bytes held are then handed on as one line (without line end).
// When the peer ends the connection, the bytes still held are offered first
// (in line mode a last partial line counts as a line), queued output is
// flushed, then the socket closes and OnSessionClosed(0) runs.
//
// Sending: Send queues the bytes and writes what the system takes at once.
// OnDataSent runs (never inside Send) each time the queue has become empty
// after a Send. AllSent tells whether nothing is left to write.
//
// Back-pressure (for request/reply connections; off by default, since a bulk
// transfer in both directions at once must keep reading while it sends):
// with a send backlog limit set, while more than that is queued the socket
// reads nothing from the system and raises no OnDataAvailable; both resume
// once the peer has taken enough. A peer that sends requests without reading
// the replies so holds at most the limit plus the replies to one read, never
// an unbounded queue.
//
// TLS: StartTlsServer/StartTlsClient wrap the live connection in TLS from the
// next byte on (bytes already received but not yet taken are treated as TLS
// input). Send and Receive then carry plain text through TLS; SendPlain writes
// below TLS (the clear-text "234" reply just before an AUTH handshake).
// StopTls sends close_notify behind everything queued so far, waits for the
// peer's close_notify and returns the connection to plain text (CCC); bytes the
// peer sends after its close_notify are plain input, and text we Send after
// StopTls goes out plain once TLS is off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/EventLoop.h"
#include "platform/net/IdleWaiter.h"

namespace tellar {

class TlsContext;

// An open connected (or listening) socket handle that no socket object owns:
// closes itself when dropped. Move-only; may travel between threads.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle();
    SocketHandle(SocketHandle&& other) noexcept : fd_(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// An event few sockets set: holds nothing until a handler is assigned, so a
// socket carries a pointer for it rather than a whole std::function. Set,
// clear, test and call it like the std::function it stands for.
template <typename Signature>
class RareEvent {
public:
    using Function = std::function<Signature>;

    RareEvent() = default;
    RareEvent(const RareEvent& other) : function_(other.function_ ? std::make_unique<Function>(*other.function_) : nullptr) {}
    RareEvent& operator=(const RareEvent& other) {
        if (this != &other) *this = other.Get();
        return *this;
    }
    RareEvent& operator=(std::nullptr_t) {
        function_.reset();
        return *this;
    }
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, RareEvent> && !std::is_same_v<std::decay_t<F>, std::nullptr_t>)
    RareEvent& operator=(F&& handler) {
        Function function(std::forward<F>(handler));
        if (!function)
            function_.reset();
        else if (function_)
            *function_ = std::move(function);
        else
            function_ = std::make_unique<Function>(std::move(function));
        return *this;
    }
    explicit operator bool() const { return function_ && *function_; }
    template <typename... Args>
    auto operator()(Args&&... args) const {
        return (*function_)(std::forward<Args>(args)...);
    }
    // A copy of the handler (empty when none is set): what a caller runs
    // when the handler may replace itself meanwhile.
    Function Get() const { return function_ ? *function_ : Function(); }

private:
    std::unique_ptr<Function> function_;
};

enum class SocketState { Closed, Listening, Connecting, Connected };
enum class ShutdownHow { Receive = 0, Send = 1, Both = 2 };  // SD_RECEIVE, SD_SEND, SD_BOTH
enum class TlsState { None, Handshaking, Established, ShuttingDown };

class AsyncSocket final : private IdleWaiter {
public:
    using ErrorEvent = std::function<void(int error)>;

    explicit AsyncSocket(EventLoop& loop);
    // Closes at once without raising any event.
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    EventLoop& Loop() { return loop_; }

    // ---- events --------------------------------------------------------
    // Connect finished: 0, or the error (then OnSessionClosed follows with it).
    RareEvent<void(int error)> OnSessionConnected;
    // Input is there (see the header comment). The error is always 0.
    ErrorEvent OnDataAvailable;
    // The send queue became empty after a Send. The error is always 0 (a
    // failed write ends the connection: OnSessionClosed with the error).
    ErrorEvent OnDataSent;
    // The connection ended: 0 for an orderly end (peer closed, or Close),
    // else the error. Raised once per connection; never by the destructor.
    ErrorEvent OnSessionClosed;
    // Listening: a connection is waiting; take it with AcceptHandle (more
    // than one may be taken). A waiting connection that the handler does not
    // take is accepted and closed. The error is always 0; a failed accept
    // shows as an invalid handle with LastError (e.g. 10024 too many open
    // files), and the listener then waits 100 ms before it offers again.
    RareEvent<void(int error)> OnSessionAvailable;
    // Line mode: a line reached the maximum length without a line end; the
    // argument is the number of bytes held.
    RareEvent<void(size_t held)> OnLineLimitExceeded;
    // TLS handshake finished: 0, or 10053 with TlsLastError() telling why.
    // After a failure the socket closes (OnSessionClosed(10053)) unless the
    // handler has closed it already.
    RareEvent<void(int error)> OnTlsHandshakeDone;
    // StopTls finished (0): the connection is plain again. Also raised when
    // the peer's close_notify returned an AllowPlainAfterTls connection to
    // plain text on its own.
    RareEvent<void(int error)> OnTlsShutdownDone;
    // The socket has parked (it waits idle with only its descriptor, see
    // ParkedHandle). Raised from inside the socket's own work: the handler
    // must not destroy the socket there (post to the loop instead).
    RareEvent<void()> OnParked;

    // ---- listening -------------------------------------------------------
    // Binds and listens. address: numeric IPv4 or IPv6 ("0.0.0.0", "::" takes
    // both families, "127.0.0.1"); empty means "0.0.0.0". port 0: the system
    // chooses (read it back with LocalPort). SO_REUSEADDR is set. False with
    // LastError on failure (10048 address in use, 10049 not available, ...).
    bool Listen(const std::string& address, uint16_t port, int backlog = 128);
    // Listening: takes the next waiting connection; invalid when none is
    // waiting or accept failed (LastError then tells).
    SocketHandle AcceptHandle();

    // ---- connecting ------------------------------------------------------
    // Starts a connection to a numeric address. When localAddress or localPort
    // is given the socket first binds there (SO_REUSEADDR). False with
    // LastError when it cannot even start (bad address, bind failure such as
    // 10013 for a privileged port, 10048); otherwise OnSessionConnected follows.
    bool Connect(const std::string& address, uint16_t port, const std::string& localAddress = "",
                 uint16_t localPort = 0);
    // A connect that has not finished after this time fails with 10060.
    // Zero (the default) leaves it to the system.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }

    // Takes over a connected handle (from AcceptHandle or Detach, possibly of
    // another loop). The socket must be closed. Raises no event; reading starts
    // with the next loop turn. False (handle closed) when it is not a usable
    // connected socket.
    bool Adopt(SocketHandle handle);
    // Gives up the connection without closing it and without events, so that
    // another loop can Adopt it. Only for a connected plain socket with nothing
    // queued or buffered; otherwise answers an invalid handle and changes nothing.
    SocketHandle Detach();
    // Gives up a parked socket's descriptor, still in the loop's idle watch,
    // to next: the watch reports its input to next from now on (next takes
    // it out of the watch before it closes it or hands it to a socket). The
    // socket is closed then, without events. Answers an invalid handle and
    // changes nothing when the socket is not parked in the watch or the
    // watch cannot hand it over.
    SocketHandle ParkedHandle(IdleWaiter* next);

    // ---- receiving -------------------------------------------------------
    // Copies up to size held bytes out and answers how many. When nothing is
    // held, first reads what the system has now (never waits). 0: nothing
    // there now, or the input has ended.
    size_t Receive(void* buffer, size_t size);
    // Everything held (after the same read attempt as Receive).
    std::string ReceiveStr();
    // Line mode: the next complete line without its line end; false when none.
    // In raw mode the same cut is made with the line end set by SetLineMode.
    bool ReceiveLine(std::string& line);
    size_t Available() const;
    // The held bytes themselves, without copying them out: valid until the
    // next call on this socket. Take them with Consume. Unlike Receive this
    // never reads from the system; the bytes are those announced by the
    // last OnDataAvailable.
    std::string_view Held() const;
    // Drops the first n held bytes (at most all of them) as taken.
    void Consume(size_t n);

    // Switches line mode; held bytes stay held. maxLineLength 0: no limit but
    // ReceiveLimit. lineEnd must not be empty (default CR LF).
    void SetLineMode(bool on, std::string lineEnd = "\r\n", size_t maxLineLength = 0);
    bool LineMode() const { return lineMode_; }
    // Largest input buffer (default 256 KiB, at least 1).
    void SetReceiveLimit(size_t bytes);

    // Gives the room of every empty buffer back (input, send queues, TLS
    // channels): for a connection that waits idle. Held and queued bytes stay;
    // the room is taken again when bytes arrive or are sent. Costs a fresh
    // allocation later, so callers use it when a connection goes idle rather
    // than after every request. A plain connection that then holds, queues
    // and waits for nothing keeps only its descriptor until input comes or a
    // member needs more (the loop's registration of it and the socket's
    // inner state are made again then).
    void ReleaseIdleRoom();

    // Drops the input held but not yet taken (nothing is read from the
    // system); answers how many bytes went. Used before a TLS handshake, so
    // that nothing received in plain text is read as if it came through TLS.
    size_t DiscardInput();
    // Stop / restart reading from the system and raising OnDataAvailable.
    // ResumeReading also announces bytes already held.
    void PauseReading();
    void ResumeReading();
    // Pause also holds back OnDataSent (queued bytes still go out); Resume
    // raises the held-back OnDataSent. Used to pace transfers.
    void Pause();
    void Resume();
    bool ReadingPaused() const { return readPaused_; }
    bool Paused() const { return sendPaused_; }

    // ---- sending ---------------------------------------------------------
    // Queues the bytes. False (nothing queued, LastError 10057) when not
    // connected or the sending side was shut down.
    bool Send(const void* data, size_t size);
    bool Send(std::string_view data) { return Send(data.data(), data.size()); }
    // Send without a copy: on a plain socket whose queue is empty the bytes
    // of data become the queue (data gets the queue's emptied room back, so
    // a sender that fills data again reuses it); otherwise as Send. data is
    // empty afterwards either way.
    bool SendSwap(std::string& data);
    // Sends head and then body without copying them where it can: on a plain
    // socket with nothing queued the system is offered both in one write, and
    // only what it does not take at once is queued (copied). Otherwise as two
    // Sends. The views need to live only for the call.
    bool SendPair(std::string_view head, std::string_view body);
    // Queues length bytes of an open file from offset, sent straight from the
    // file by the system (sendfile) behind everything queued so far; the
    // socket owns fd from here on and closes it when done or closed. Only on a
    // plain socket (no TLS) with no other file queued: false otherwise (fd
    // still the caller's). Bytes sent while the file goes out follow it.
    // A file that ends early ends the connection (OnSessionClosed 10053).
    bool SendFile(int fd, int64_t offset, int64_t length);
    // The same for a descriptor that owner keeps open (a memory file): the
    // socket holds owner until the run has gone or is dropped and never
    // closes fd; on false nothing is held.
    bool SendFile(int fd, int64_t offset, int64_t length, std::shared_ptr<const void> owner);
    // Sends the bytes now, waiting (on this thread, without running the loop)
    // until the system has taken them and everything queued before them, or
    // the time is up. Through TLS when TLS is on. Answers size when all went
    // out, else -1 (not connected, the connection failed, or time-out). No
    // OnDataSent follows for these bytes.
    long SendBlocking(const void* data, size_t size, std::chrono::milliseconds timeout);
    // Sends below TLS even while TLS is on (in order with earlier output).
    bool SendPlain(std::string_view data);
    // Nothing left to write (no queued plain text, TLS records or raw bytes).
    bool AllSent() const;
    // See "Back-pressure" above; 0 switches it off.
    void SetSendBacklogLimit(size_t bytes);
    size_t SendBacklogLimit() const { return sendBacklogLimit_; }
    // More than the send backlog limit is queued: input waits.
    bool SendBacklogged() const;
    // Bytes still queued (plain text and encoded bytes together).
    size_t BufferedBytes() const;

    // ---- ending ----------------------------------------------------------
    // Receive: stop reading at once (held bytes stay readable). Send: after
    // everything queued has gone out (with TLS after a close_notify), end the
    // sending side. Both: both.
    void Shutdown(ShutdownHow how);
    // Closes at once; queued output not yet written is dropped. When the
    // socket was connected or connecting raises OnSessionClosed(0) before
    // returning. Listening sockets just stop. Safe to call when closed.
    void Close();
    // Like Close, but resets the connection (RST) instead of ending it orderly.
    void Abort();
    // Closes on a later turn of the loop (after the current event returns).
    void CloseDelayed();
    // Closes (as Close) once everything queued has gone out; at once when
    // nothing is queued.
    void CloseWhenSent();

    // ---- state and addresses -------------------------------------------
    SocketState State() const { return state_; }
    bool Connected() const { return state_ == SocketState::Connected; }
    int LastError() const { return lastError_; }
    // Addresses are numeric text ("127.0.0.1", "::1"; an IPv4-mapped IPv6
    // address is shown as IPv4). Peer values are kept after the close.
    std::string PeerAddress() const { return peerAddress_; }
    uint16_t PeerPort() const { return peerPort_; }
    std::string LocalAddress() const { return localAddress_; }
    uint16_t LocalPort() const { return localPort_; }
    int NativeHandle() const;
    // Waiting idle with only its descriptor kept (see ReleaseIdleRoom).
    bool Parked() const { return !impl_; }

    void SetNoDelay(bool on);
    void SetKeepAlive(bool on);
    // SO_LINGER: on with a time in seconds, or off.
    void SetLinger(bool on, int seconds);

    // ---- TLS -------------------------------------------------------------
    // Starts TLS as the server of the handshake on a connected socket. False
    // (nothing changed, TlsLastError tells) when TLS is already on or the
    // session cannot be set up. OnTlsHandshakeDone follows.
    // issueSessionTickets false: no TLS 1.3 session tickets are sent after the
    // handshake. Use it for upload data connections: a client that never
    // reads them closes with unread bytes, its system then resets the
    // connection, and a reset drops upload bytes the server has not read yet.
    bool StartTlsServer(std::shared_ptr<TlsContext> context, bool issueSessionTickets = true);
    // The same as the client side; serverName goes into SNI when not empty.
    bool StartTlsClient(std::shared_ptr<TlsContext> context, const std::string& serverName = "");
    // Two-way TLS shutdown, then plain text (see the header comment). Nothing
    // when TLS is off or already shutting down.
    void StopTls();
    // Whether a close_notify from the peer (before our StopTls) returns the
    // connection to plain text (true) or ends the input (false, the default).
    // The FTP control connection sets it when it accepts CCC.
    void AllowPlainAfterTls(bool allow) { allowPlainAfterTls_ = allow; }

    TlsState Tls() const { return tlsState_; }
    bool TlsEstablished() const { return tlsState_ == TlsState::Established; }
    // Negotiated protocol as OpenSSL names it ("TLSv1.2", "TLSv1.3"); "" when
    // no handshake has finished.
    std::string TlsVersion() const;
    // The protocol version number on the wire: 0x0303 for TLS 1.2, 0x0304 for
    // TLS 1.3 (major in the high byte, so 3.x means "3.0 or later"); 0 when none.
    int TlsVersionNumber() const;
    std::string TlsCipher() const;
    // The peer certificate's subject ("" when none was given).
    std::string TlsPeerSubject() const;
    // Why the last TLS step failed (OpenSSL's text).
    std::string TlsLastError() const { return tlsError_; }

private:
    friend class IdleSocketWatch;
    struct Impl;
    struct Life {};

    // The loop's idle watch found input (or an end) for this socket.
    void IdleReady() override;
    // Leaves the loop's idle watch, when in it.
    void StopIdleWatch();
    // A plain connection in the idle watch that holds, queues and waits for
    // nothing else is parked: the loop's own registration of the descriptor
    // and the Impl are given back, and only the descriptor is kept. Unpark
    // makes both again; every member that needs them unparks first, and
    // the idle watch's report of input does.
    void ParkIfIdle();
    void Unpark();

    void ResetFlags();
    void Process();
    void ScheduleProcess();
    bool FireNext();
    void DoIo();
    bool ShouldOffer() const;
    bool FindLine(size_t& length, size_t& endLength) const;
    size_t EffectiveMaxLine() const;
    void ArmRead();
    void ArmWrite();
    void ArmAccept();
    void ReadFromSystem();
    // Takes n bytes received into a buffer that had room for `room` (n == 0:
    // the peer ended, or `error` failed the read); true when more may wait.
    bool TakeReceived(const char* buffer, size_t n, size_t room, int error);
    void WriteToSystem();
    // Bytes were queued: write what the system takes now and wait for the rest.
    void WriteQueued();
    void WriteFailed(int error);
    void RefillNow();
    void ConnectDone(int error);
    void CloseInternal(int error, bool raiseEvent, bool reset);
    void CacheAddresses();
    void NoteConsumed(size_t n);
    bool StartTls(std::shared_ptr<TlsContext> context, bool server, const std::string& serverName, bool tickets);
    void PumpTls();
    void DrainTlsOutput();
    void PeerCloseNotify();
    void TlsToPlain();
    // After our close_notify of a CCC: whether bytes starting with this one
    // are plain text rather than a TLS record.
    bool PeerWentPlain(char firstByte) const;
    void TlsFailure(const std::string& why);
    void FreeTls();

    EventLoop& loop_;
    std::unique_ptr<Impl> impl_;  // null while parked
    int parkedFd_ = -1;           // the descriptor while parked
    bool v6_ = false;             // the connection's address family
    std::shared_ptr<Life> life_;

    SocketState state_ = SocketState::Closed;
    int lastError_ = 0;
    uint64_t generation_ = 0;  // changes with every close: stale waits do nothing
    std::string peerAddress_;
    std::string localAddress_;
    uint16_t peerPort_ = 0;
    uint16_t localPort_ = 0;
    bool lineMode_ = false;
    std::chrono::milliseconds connectTimeout_{0};

    std::string lineEnd_ = "\r\n";
    size_t maxLine_ = 0;
    size_t receiveLimit_ = 256 * 1024;
    size_t sendBacklogLimit_ = 0;

    // per connection (ResetFlags)
    bool readArmed_ = false;
    // Waiting idle (ReleaseIdleRoom until bytes come): reading waits for
    // readiness instead of keeping a receive armed.
    bool idleWait_ = false;
    // ReleaseIdleRoom took the armed receive back; its handler arms the wait.
    bool receiveCancelled_ = false;
    // The wait is the loop's idle watch (readArmed_ stays set meanwhile).
    bool idleWatched_ = false;
    bool writeArmed_ = false;
    bool acceptArmed_ = false;
    bool processing_ = false;
    bool processPosted_ = false;
    bool readPaused_ = false;
    bool sendPaused_ = false;
    bool sentPending_ = false;
    bool readShut_ = false;
    bool sendShutRequested_ = false;
    bool sendShut_ = false;
    bool closeWhenSent_ = false;
    bool peerEnded_ = false;
    bool writeFailed_ = false;
    bool lastOfferTook_ = false;
    bool limitAnnounced_ = false;
    int endError_ = 0;
    uint64_t totalIn_ = 0;
    uint64_t totalTaken_ = 0;
    uint64_t lastOfferIn_ = 0;
    size_t acceptedInEvent_ = 0;

    TlsState tlsState_ = TlsState::None;
    bool tlsServer_ = false;
    bool closeNotifySent_ = false;
    bool handshakeDonePending_ = false;
    int handshakeResult_ = 0;
    bool tlsShutdownDonePending_ = false;
    bool allowPlainAfterTls_ = false;
    std::string tlsError_;
};

}  // namespace tellar
