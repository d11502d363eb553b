// The base class of every HTTP connection: reads requests from the
// connection's one input buffer (pipelined requests are answered in order),
// keeps the parsed request, maps its path to a file under the document root,
// asks its owner through the request events what to answer, and sends the
// built-in answers, a file, a range of it, a stream or a folder listing
// (every body through its one document writer, DocumentReply.h), keeping the
// connection open for the next request when keep-alive holds.
//
// Keep-alive: HTTP/1.1 connections persist unless the client sends
// "Connection: close"; HTTP/1.0 ones only with "Connection: keep-alive".
// A request body's length comes from Content-Length only (a non-negative
// decimal number; differing values give 400); a request with
// Transfer-Encoding gets 501, a malformed header line (no colon, blanks
// before it, a folded line), an HTTP/1.1 request without Host, a request with
// more than one, and a version other than HTTP/1.x 400; an absolute-form
// target's host stands for the Host header (RFC 9112 3.2). Limits: request line 8 KiB (414), header block
// 64 KiB or 100 lines (431); a request that has not finished its header block
// within HeaderTimeout gets 408, and an idle connection is closed after it.
// What only a request needs (its texts, header lines, answer stream and body
// writer: THttpRequestState, Req()) is held from its request line until it
// has been answered and announced with nothing behind it, then goes back to
// a small store of the loop's thread for the next request of any connection
// there. A keep-alive connection that has waited kIdleRelease for its next
// request with nothing held gives its buffers' room back too (taken again
// when the next request arrives), so idle connections cost little memory
// while busy ones allocate nothing per request.
// Every answer carries "Date:". While more than kSendBacklogLimit of the
// answers is unsent, the connection starts no further request (the socket
// stops reading once its input buffer is full); it goes on once the client
// has taken them, so a client that pipelines requests and never reads holds
// a bounded amount.
//
// Everything of one connection runs on the loop that serves it; nothing here
// takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/web/http/BuiltInListing.h"
#include "engine/web/http/DocumentReply.h"
#include "engine/web/http/HttpAuth.h"
#include "engine/web/http/HttpRanges.h"
#include "engine/web/http/WSocketMTServer.h"
#include "platform/DateTime.h"
#include "platform/FileHandles.h"
#include "platform/LoopDeadlines.h"
#include "platform/net/LoopPool.h"
#include "platform/Streams.h"

namespace tellar {

class THttpMTServer;

enum class THttpConnectionState { hcRequest, hcHeader, hcPostedData };

// What a document event tells the connection to do.
enum THttpGetFlag {
    hgSendDoc = 0,
    hgSendStream = 1,
    hgWillSendMySelf = 2,
    hg404 = 3,
    hg403 = 4,
    hg401 = 5,
    hgAcceptData = 6,
    hgSendDirList = 7,
};

enum class THttpSendType { httpSendHead, httpSendDoc };

enum THttpOption : unsigned { hoAllowDirList = 1, hoAllowOutsideRoot = 2 };
using THttpOptions = unsigned;

class THttpMTConnection;

// A few request states of one kind given back on this thread, cleared with
// their room kept, for the next request of any connection of its loop (more
// than kKept go).
template <typename State>
class TRequestStateStore {
public:
    static constexpr size_t kKept = 8;
    // A state given back earlier; null when none waits.
    static std::unique_ptr<State> Take() {
        auto& kept = Kept();
        if (kept.empty()) return nullptr;
        std::unique_ptr<State> state = std::move(kept.back());
        kept.pop_back();
        return state;
    }
    static void GiveBack(std::unique_ptr<State> state) {
        auto& kept = Kept();
        if (!state || kept.size() >= kKept) return;
        state->Clear();
        kept.push_back(std::move(state));
    }

private:
    static std::vector<std::unique_ptr<State>>& Kept() {
        thread_local std::vector<std::unique_ptr<State>> kept;
        return kept;
    }
};

// The header lines of a request, as sent. Emptied, the lines keep their room
// for the next request's (a busy connection allocates none for them), unless
// that room has grown past kKeptRoom (a request with a huge header).
class THeaderLines {
public:
    static constexpr size_t kKeptRoom = 8 * 1024;
    void Add(std::string_view line) {
        if (count_ < lines_.size())
            lines_[count_].assign(line);
        else
            lines_.emplace_back(line);
        ++count_;
    }
    void Clear();
    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.begin() + static_cast<std::ptrdiff_t>(count_); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    std::vector<std::string> lines_;
    size_t count_ = 0;
};

// What a connection holds only while a request is read or answered: taken
// when the first line of a request arrives and given back once the request
// has been answered and announced with nothing behind it (pipelined requests
// keep it), or when the connection has waited idle. States given back wait
// (cleared, their room kept) in a small store of the loop's thread for the
// next request of any connection there, so a busy connection allocates none
// per request and an idle one holds none.
struct THttpRequestState {
    explicit THttpRequestState(THttpMTConnection& connection) : reply(connection) {}
    // Every field emptied (their room kept), the writer stopped.
    void Clear();

    std::string Version;        // upper case; "HTTP/1.0" when the line had none
    std::string RequestTarget;  // path and query as sent (an absolute target without its scheme and host)
    std::string Path;           // without the query, still URL-encoded
    std::string Params;         // after the first "?"
    std::string Document;       // the file the path maps to
    std::string RequestContentType, RequestAccept, RequestReferer, RequestAcceptLanguage, RequestAcceptEncoding,
        RequestUserAgent, RequestAuth, RequestCookies, RequestHost, RequestHostName, RequestHostPort, RequestConnection,
        RequestTransferEncoding;
    THeaderLines RequestHeader;  // every header line as sent
    THttpRangeList RangeList;

    // ---- authentication (set per request)
    std::string AuthRealm;
    std::string AuthUserName, AuthPassword, AuthDigestUri;
    std::unique_ptr<TDigestParams> AuthDigest;  // the last Digest header's fields, when one was read

    // ---- the answer
    std::unique_ptr<Stream> DocStream;  // set before hgSendStream / AnswerStream
    std::string DocContentType;
    // The writer every answer body of the connection leaves through.
    TDocumentReply reply;
    // The text SendHeader queues (its room stays from answer to answer).
    std::string pendingHeader;
};

class THttpMTConnection : public TWSocketMTClient {
public:
    using GetEvent = std::function<void(THttpMTConnection& sender, THttpGetFlag& flags)>;
    using NotifyEvent = std::function<void(THttpMTConnection& sender)>;

    static constexpr size_t kMaxRequestLine = 8 * 1024;
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr size_t kMaxHeaderLines = 100;
    // Unsent answer bytes above which the connection reads no further
    // requests until the client has taken enough of them.
    static constexpr size_t kSendBacklogLimit = 256 * 1024;
    // How long a connection waits for its next request before it gives its
    // buffers' room back: far longer than the gap between back-to-back
    // requests, and short, because what many connections hold at once in
    // that time stays with the allocator after they went idle.
    static constexpr std::chrono::milliseconds kIdleRelease{50};
    // The same for a connection through TLS: its room is mostly the TLS
    // session's, which stays, and giving the rest back costs more.
    static constexpr std::chrono::milliseconds kIdleReleaseTls{250};
    // How soon it tries again while that wait is not yet between requests
    // (a header still coming in).
    static constexpr std::chrono::milliseconds kIdleReleaseRetry{250};

    THttpMTConnection(TCustomWSocketMTServer& owner, EventLoop& loop);
    ~THttpMTConnection() override;

    // ---- set up by the server component
    THttpMTServer* HttpServer = nullptr;  // the component the connection belongs to
    WorkerLoop* Worker = nullptr;         // the worker that serves it, when a pool does
    // Without a trailing "/"; the component's own text, not a copy.
    std::shared_ptr<const std::string> DocDir;
    std::string DefaultDoc = "index.html";
    THttpOptions Options = 0;
    std::string ServerPort = "80";  // the host port when Host names none
    std::chrono::milliseconds HeaderTimeout{30000};
    const DigestNonceKeeper* Nonces = nullptr;  // the server component's
    // Nonces, or (for a connection of no component) one keeper of the process.
    const DigestNonceKeeper& NonceKeeper() const;

    // The state of the request being read or answered, taken when first
    // asked for (a connection asks only while it has a request; asked for
    // between requests it is an empty one).
    THttpRequestState& Req() { return req_ ? *req_ : TakeRequestState(); }
    const THttpRequestState& Req() const { return const_cast<THttpMTConnection*>(this)->Req(); }

    // The connection's own events: each one set goes instead of the
    // component's (HttpServer's) event of that name; made when first asked
    // for, so a connection that sets none holds none.
    struct Events {
        GetEvent OnGetDocument, OnHeadDocument, OnPostDocument;
        std::function<void(THttpMTConnection& sender, int error)> OnPostedData;
        NotifyEvent OnHttpRequestDone, OnBeforeProcessRequest;
        std::function<void(THttpMTConnection& sender, THttpDirEntry& entry)> OnFilterDirEntry;
    };
    Events& Own() {
        if (!events_) events_ = std::make_unique<Events>();
        return *events_;
    }

    // ---- the request (its texts in Req())
    THttpConnectionState State = THttpConnectionState::hcRequest;
    std::string Method;  // upper case (kept while idle: the online-clients row shows it)
    int64_t RequestContentLength = 0;
    bool KeepAlive = false;
    bool ExpectsContinue = false;  // "Expect: 100-continue"
    bool OutsideRoot = false;
    bool Authenticated = false;
    bool AcceptPostedData = false;

    // ---- authentication (set per request)
    TAuthenticationType AuthType = TAuthenticationType::atNone;
    TAuthDigestMethod AuthDigestMethod = TAuthDigestMethod::daAuth;
    bool AuthDigestStale = false;  // the 401 says stale=true

    // ---- the answer (its stream and texts in Req())
    uint64_t DocSize = 0;
    uint64_t DocBytesSent = 0;

    // Counts the request lines read (the first request is number 1).
    uint64_t RequestNumber() const { return requestNumber_; }
    // The local time its request line was read.
    TDateTime RequestLineTime = 0;

    // The body bytes of the current request still to come.
    int64_t BodyRemaining() const { return bodyRemaining_; }
    // Takes up to size body bytes of the current request (never bytes of the
    // request behind it).
    size_t Receive(void* buffer, size_t size);

    // Starts the header-read time-out anew (after HeaderTimeout changed).
    void RestartHeaderTimeout() {
        if (State != THttpConnectionState::hcPostedData) SetWaitingForRequest(true);
    }

    // Checks the Authorization header against one account: Basic (split at
    // the first ":") or Digest (realm AuthRealm, nonce of Nonces made for
    // that realm with a count above its earlier ones, uri equal to the
    // request target, response by the password; an old, forgotten or
    // reused nonce with the right response sets AuthDigestStale).
    // getPassword(user, password) answers false for an unknown user. Sets
    // AuthUserName, AuthPassword and Authenticated; false when not
    // authenticated.
    bool CheckAuthorization(bool allowBasic, bool allowDigest,
                            const std::function<bool(const std::string& user, std::string& password)>& getPassword);

    virtual void AuthCheckAuthenticated() {}
    void ParseRequest(std::string_view line);
    virtual void ProcessRequest();
    virtual void ProcessGet();
    virtual void ProcessHead();
    // POST: the default flag, the owner's answer (TriggerPostDocument), then
    // the action: an error answer, the body accepted, or the owner's own
    // answer.
    void ProcessPost();
    virtual void Answer404();
    virtual void Answer403();
    virtual void Answer401();
    virtual void Answer501();
    // A built-in error answer that ends the connection (400, 408, 414, 431,
    // 501 for Transfer-Encoding).
    virtual void AnswerFatal(int status, std::string_view reason);
    virtual void TriggerGetDocument(THttpGetFlag& flags);
    virtual void TriggerHeadDocument(THttpGetFlag& flags);
    virtual void TriggerPostDocument(THttpGetFlag& flags);
    virtual void TriggerHttpRequestDone();
    virtual void TriggerBeforeProcessRequest();
    virtual void TriggerFilterDirEntry(THttpDirEntry& entry);
    virtual void TriggerPostedData(int error);
    virtual void SendDirList(THttpSendType sendType);
    virtual void SendStream();
    virtual void SendDocument(THttpSendType sendType);
    // When the connection last read input, sent an answer's bytes or was
    // marked busy otherwise (its idle time runs from there).
    void MarkActivity() { lastActivity_ = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point GetLastActivity() const { return lastActivity_; }

    // Between requests, waiting for the next one, with nothing held: no
    // request state, no own events, the last answer announced, the room
    // given back since the last request.
    bool IdleBetweenRequests() const;
    // What a connection made anew in the place of this one while it waited
    // idle takes over (ResumeIdle): the request count, when it was last
    // active, and when its wait for the next request times out.
    struct IdleState {
        uint64_t requests = 0;
        std::chrono::steady_clock::time_point lastActivity{}, headerDeadline{};
    };
    IdleState IdleStateNow() const { return IdleState{requestNumber_, lastActivity_, headerDeadline_}; }
    void ResumeIdle(const IdleState& state);

    // The writer every answer body of this connection leaves through.
    TDocumentReply& Reply() { return Req().reply; }
    // Text that goes out in front of the next bytes sent.
    void SendHeader(std::string_view text) { Req().pendingHeader.append(text); }
    // The text SendHeader queued, taken out (a sender of its own puts it in
    // front of its first bytes).
    std::string TakePendingHeader() {
        std::string header = std::move(Req().pendingHeader);
        Req().pendingHeader.clear();
        return header;
    }
    // The body of the request is taken: a client that waits for it
    // ("Expect: 100-continue", HTTP/1.1) is told "100 Continue" now (once).
    void ContinueBody();
    // The owner has read the whole body of an accepted POST.
    void PostedDataReceived();
    void AnswerStream(THttpGetFlag& flags, const std::string& status, const std::string& contType,
                      const std::string& header);
    void AnswerString(THttpGetFlag& flags, const std::string& status, const std::string& contType,
                      const std::string& header, const std::string& body);

    // "Date: ..." with CR LF, the current time in GMT.
    static std::string DateLine();
    static void AppendDateLine(std::string& out);
    // The text SendHeader queues: an answer's header may be built in it
    // directly, which spares the copies (its room stays from answer to answer).
    std::string& PendingHeader() { return Req().pendingHeader; }
    // ConnectionLine, added to out.
    virtual void AppendConnectionLine(std::string& out) const { out += ConnectionLine(); }
    // The next request read is answered with "Connection: close" and the
    // connection ends after it: its client opens a new one for what follows
    // (the loops gather or spread their connections so, httpThreadManager).
    void CloseAfterNextAnswer() { closeAfterAnswer_ = true; }

protected:
    // Its component (HttpServer) sets it up and raises its connect event.
    void Admitted(int error) override;
    // Its component raises its disconnect event.
    void Ended(int error) override;
    void ConnectionDataAvailable() override;
    void ConnectionDataSent() override;
    // POST's flag before the owner's answer: 401 unauthenticated, 403
    // outside the root when that is not allowed, else 404.
    virtual THttpGetFlag DefaultPostFlag() const;
    // hgAcceptData: the body is read through OnPostedData (at once when
    // there is none).
    virtual void PostAccepted();
    // A POST answer that is neither an error nor hgAcceptData: nothing for
    // hgWillSendMySelf (the owner answered), else the request ends.
    virtual void PostAnsweredWithout(THttpGetFlag flags);
    // The body's source gave less than its length promised (got of
    // expected, counted from the source's start): the answer cannot be
    // completed, so the connection ends.
    virtual void BodyShrank(int64_t expected, int64_t got);
    // The request is answered and announced with nothing behind it, or the
    // connection has waited idle: a derived class gives back its own
    // request state with the connection's. False, with nothing given back,
    // while something of its own (a run, a body, a count) still needs it.
    virtual bool ReleaseRequestState() { return true; }
    // The connection has waited idle for its next request and gives its
    // buffers' room back: a derived class lets go of what it keeps only
    // between requests (caches it rebuilds on the next one).
    virtual void ReleaseRequestRoom() {}
    // The connection header line (with CR LF) of an answer; may be empty.
    virtual std::string ConnectionLine() const;
    // The "Server:" line (with CR LF) of the answers this connection builds
    // itself, before a handler has taken the request; empty here.
    virtual std::string ServerLine() const { return ""; }
    // The content type of the document for a file answer.
    virtual std::string ContentTypeOf(const std::string& document) const;
    // A built-in answer: status line, type, length, date, connection line,
    // extra header lines, empty line and body, in one send. Ends the request.
    void SendBuiltIn(const std::string& statusText, std::string_view type, const std::string& body,
                     const std::string& extraHeaders = "");
    // The request is answered: close (no keep-alive) or go on with the next
    // request held in the buffer. raiseDone raises OnHttpRequestDone first
    // (on the next turn; no request starts before it). atTop: the caller is
    // the top of a socket event, nothing of the request is on the stack, so
    // with no next request held the end is announced at once.
    void EndRequest(bool raiseDone, bool atTop = false);

private:
    // What EndRequest leaves for later: the announcement, then the next request.
    void AfterEndRequest(bool raiseDone);
    friend class TDocumentReply;
    // The writer has queued the answer's last bytes: the request ends once
    // they have gone.
    void BodyQueued() { waitDrain_ = true; }
    void ParseInput();
    // GET and HEAD: the default flag, the owner's answer, then the action.
    void ProcessDocumentRequest(THttpSendType sendType);
    void StartRequest();
    void HeaderLine(std::string_view line);
    // RequestHost, RequestHostName and RequestHostPort from a host[:port].
    void SetRequestHost(std::string_view host);
    void HeadersDone();
    void DiscardBody();
    void FinishBody();
    void ArmHeaderTimer();
    void HeaderTimerFired();
    // Waiting for a request with nothing held: every buffer's room goes
    // back. False (nothing done) while a request or an answer is under way.
    bool ReleaseIdleRoom();
    void SetWaitingForRequest(bool waiting);

    THttpRequestState& TakeRequestState();
    // Raises the connection's own event own when set, else the component's.
    template <typename Handler, typename... Args>
    void Raise(Handler Events::*own, void (THttpMTServer::*component)(THttpMTConnection&, Args...),
               std::type_identity_t<Args>... args);
    // Between requests with nothing held: the request state (the derived
    // class's too) goes back to the loop's store. False, with nothing done,
    // while a request or an answer is under way.
    bool GiveRequestStateBack();

    std::unique_ptr<THttpRequestState> req_;
    std::unique_ptr<Events> events_;
    uint64_t requestNumber_ = 0;
    int64_t bodyRemaining_ = 0;
    uint32_t headerBytes_ = 0;
    uint32_t headerLines_ = 0;
    uint32_t hostLines_ = 0;
    bool answering_ = false;      // between the end of a header block and the end of its answer
    bool closeAfterAnswer_ = false;  // CloseAfterNextAnswer
    bool waitDrain_ = false;      // the request ends when the send queue is empty
    bool parsePosted_ = false;
    bool donePending_ = false;    // an ended request is not yet announced: the next one waits
    bool badLength_ = false;
    bool haveLength_ = false;
    bool badHeader_ = false;  // a malformed header line
    bool absoluteTarget_ = false;  // the host came with the request target
    bool continueSent_ = false;
    bool waitingForRequest_ = false;

    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();

    // The header-read time-out and the idle release, among the loop's
    // deadlines (one timer for all connections of the loop).
    LoopDeadline headerWait_;
    // The request count when the room was last given back: no release is
    // due until a request has come since.
    uint64_t releasedAt_ = 0;
    std::chrono::steady_clock::time_point releaseRetry_{};  // no release try before
    std::chrono::steady_clock::time_point headerDeadline_{};
};

}  // namespace tellar
