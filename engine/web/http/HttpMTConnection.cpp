/*
 * Runs one HTTP server connection: it cuts the socket's input into request lines, headers and
 * bodies, chooses the document and the answer, sends it, and then reads the next request or
 * closes. State tells ParseInput what the next bytes are, while answering_ and donePending_ hold
 * back the next request until EndRequest has dealt with the last. The texts of a request live in a
 * state object borrowed from a store and returned between requests. Event handlers may destroy the
 * connection, so code that goes on after one first tests a weak pointer to life_. One timer limits
 * the wait for a header and frees idle memory.
 */
#include "engine/web/http/HttpMTConnection.h"

#include <algorithm>
#include <cstring>

#include "engine/web/http/HttpDates.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/http/HttpMTServer.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The result is a view into the caller's text and lives no longer than that text. A CR is removed
// at the end only.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value holds the token (any letter case).
bool HasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        // Whole items are compared, so "close" is not found in "closed". Without a comma the
        // length is npos and substr takes the rest.
        if (SameText(TrimView(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A non-negative decimal number that fits 63 bits.
bool ParseLength(std::string_view text, int64_t& value) {
    text = TrimView(text);
    // Eighteen digits stay below 2^63 (about 9.2 * 10^18), so the sum below cannot overflow.
    // Leading zeros count towards the eighteen. On failure value is left as the caller set it.
    if (text.empty() || text.size() > 18) return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = n;
    return true;
}

}  // namespace

const DigestNonceKeeper& THttpMTConnection::NonceKeeper() const {
    // One fallback is shared by the connections that were given no keeper. The nonce Answer401
    // hands out must be known to the keeper CheckAuthorization asks later, perhaps on another
    // connection, so a keeper for each connection would not do.
    static const DigestNonceKeeper fallback;
    return Nonces ? *Nonces : fallback;
}

THttpMTConnection::THttpMTConnection(TCustomWSocketMTServer& owner, EventLoop& loop)
    : TWSocketMTClient(owner, loop),
      headerWait_(loop, [](void* self) { static_cast<THttpMTConnection*>(self)->HeaderTimerFired(); }, this) {
    // The wait starts with the connection itself, so a client that connects and sends nothing is
    // timed out as well.
    SetWaitingForRequest(true);
}

// The strings stay in lines_ so that the next request reuses their memory; only when their
// capacities add up to more than kKeptRoom is it all freed. Valid lines are those below count_,
// not those below lines_.size().
void THeaderLines::Clear() {
    count_ = 0;
    size_t room = 0;
    for (const std::string& line : lines_) room += line.capacity();
    if (room > kKeptRoom) {
        lines_.clear();
        lines_.shrink_to_fit();
    }
}

// Prepares the state for its next use, which may be by a different connection: user name, password
// and cookies of this client must not be left in it. Park is undone by the Rebind in
// TakeRequestState.
void THttpRequestState::Clear() {
    for (std::string* text : {&Version, &RequestTarget, &Path, &Params, &Document, &RequestContentType, &RequestAccept,
                              &RequestReferer, &RequestAcceptLanguage, &RequestAcceptEncoding, &RequestUserAgent,
                              &RequestAuth, &RequestCookies, &RequestHost, &RequestHostName, &RequestHostPort,
                              &RequestConnection, &RequestTransferEncoding, &AuthRealm, &AuthUserName, &AuthPassword,
                              &AuthDigestUri, &DocContentType, &pendingHeader})
        text->clear();
    RequestHeader.Clear();
    RangeList.Clear();
    AuthDigest.reset();
    DocStream.reset();
    reply.Park();
}

THttpRequestState& THttpMTConnection::TakeRequestState() {
    req_ = TRequestStateStore<THttpRequestState>::Take();
    // A state from the store has a reply that served another connection; it has to be bound to
    // this one before anything is sent through it. With the store empty a new state is made.
    if (req_)
        req_->reply.Rebind(*this);
    else
        req_ = std::make_unique<THttpRequestState>(*this);
    return *req_;
}

// Returns the request state to the store, but only when nobody can still need it: no body
// outstanding, no answer or announcement pending, no posted turn, no unread input. False means
// that the state stays here. After true req_ is empty, so code that may run between requests tests
// it first, as ConnectionDataSent does.
bool THttpMTConnection::GiveRequestStateBack() {
    if (State != THttpConnectionState::hcRequest || answering_ || donePending_ || parsePosted_ ||
        Socket().Available() > 0)
        return false;
    if (req_ && req_->reply.Sending()) return false;
    if (!ReleaseRequestState()) return false;
    TRequestStateStore<THttpRequestState>::GiveBack(std::move(req_));
    return true;
}

THttpMTConnection::~THttpMTConnection() = default;

std::string THttpMTConnection::DateLine() {
    std::string line;
    AppendDateLine(line);
    return line;
}

void THttpMTConnection::AppendDateLine(std::string& out) {
    // One text per thread and second.
    thread_local int64_t second = -1;
    // Both variables belong to the thread, so no lock is needed. Many answers within one second
    // share one formatted text; -1 makes the first call build it.
    thread_local std::string line;
    const TDateTime now = NowUtc();
    const int64_t unix = DateTimeToUnix(now);
    if (unix != second) {
        second = unix;
        line = "Date: " + RFC1123_Date(UnixToDateTime(unix)) + " GMT\r\n";
    }
    out += line;
}

// ---------------------------------------------------------------- reading

void THttpMTConnection::Admitted(int error) {
    if (HttpServer) HttpServer->ConnectionAdmitted(*this, error);
}

void THttpMTConnection::Ended(int error) {
    if (HttpServer) HttpServer->ConnectionEnded(*this, error);
}

void THttpMTConnection::ConnectionDataAvailable() {
    MarkActivity();
    ParseInput();
}

void THttpMTConnection::ParseInput() {
    // A handler called from this loop may destroy the connection, and the socket reference with
    // it. The weak pointer is therefore tested before the socket in the loop condition, and before
    // members are touched after a handler.
    std::weak_ptr<int> life = life_;
    AsyncSocket& socket = Socket();
    while (!life.expired() && socket.Connected() && !Draining()) {
        if (State == THttpConnectionState::hcPostedData) {
            if (AcceptPostedData && ((events_ && events_->OnPostedData) || HttpServer)) {
                const size_t before = socket.Available();
                // Part of the body is still to come and nothing is held: the next data event calls
                // this method again.
                if (before == 0 && bodyRemaining_ > 0) return;
                TriggerPostedData(0);
                if (life.expired()) return;
                // The handler took nothing and did not finish the body. Going round again would
                // spin on the same bytes, so the loop stops until more data arrives.
                if (State == THttpConnectionState::hcPostedData && socket.Available() == before) return;
                continue;
            }
            // Nobody wants this body, but its bytes must still be removed, or they would be read
            // as the next request line. If part of it has not arrived, State stays hcPostedData
            // and the rest is dropped later.
            DiscardBody();
            if (State == THttpConnectionState::hcPostedData) return;
            continue;
        }
        // The request that ended is announced (OnHttpRequestDone) on a later
        // turn, before the next one starts: bytes that arrive in between
        // (their read event may come ahead of that turn) wait for it.
        if (answering_ || donePending_) return;
        // A client that sends requests without reading the answers: the
        // next request waits until the peer has taken enough of them
        // (ConnectionDataSent goes on), and the socket reads nothing more
        // once its input buffer is full.
        if (State == THttpConnectionState::hcRequest && socket.BufferedBytes() > kSendBacklogLimit) return;
        std::string_view held = socket.Held();
        if (held.empty()) return;
        const bool requestLine = State == THttpConnectionState::hcRequest;
        // A header line may use what is left of kMaxHeaderBytes for the whole header. The min
        // keeps the unsigned subtraction from wrapping to a huge limit.
        const size_t limit = requestLine ? kMaxRequestLine : kMaxHeaderBytes - std::min<size_t>(headerBytes_, kMaxHeaderBytes);
        const size_t end = held.find('\n');
        // The LF counts towards the limit: with a limit of 100, an LF at offset 99 is accepted and
        // one at 100 is refused. Without an LF the loop waits while fewer than 100 bytes are held,
        // and refuses from 100 on.
        if (end == std::string_view::npos || end >= limit) {
            if (held.size() >= limit || end != std::string_view::npos) {
                if (requestLine)
                    AnswerFatal(414, "URI Too Long");
                else
                    AnswerFatal(431, "Request Header Fields Too Large");
            }
            return;
        }
        // The line is a view into the socket's buffer. It is consumed only after ParseRequest or
        // HeaderLine has copied what it needs. A line ending in LF alone is accepted too.
        std::string_view line = held.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (requestLine) {
            // Must come before ParseRequest, which writes into the fields cleared here.
            StartRequest();
            ParseRequest(line);
            socket.Consume(end + 1);
            State = THttpConnectionState::hcHeader;
            continue;
        }
        headerBytes_ += static_cast<uint32_t>(end + 1);
        if (line.empty()) {
            // Consumed before HeadersDone, unlike the other lines: a handler called from there may
            // read the body, which has to start at the first held byte, and the socket may be gone
            // when it returns.
            socket.Consume(end + 1);
            HeadersDone();
            continue;
        }
        // The number of lines is limited apart from their bytes, since each line also costs a
        // string in RequestHeader.
        if (++headerLines_ > kMaxHeaderLines) {
            AnswerFatal(431, "Request Header Fields Too Large");
            return;
        }
        HeaderLine(line);
        socket.Consume(end + 1);
    }
}

// Requests on a kept connection share this object, so what one client request left behind is
// cleared here before the next is parsed. The new requestNumber_ differs from releasedAt_, which
// tells ArmHeaderTimer that there is memory to give back again.
void THttpMTConnection::StartRequest() {
    ++requestNumber_;
    RequestLineTime = NowLocal();
    Method.clear();
    Req().Version.clear();
    Req().RequestTarget.clear();
    Req().Path.clear();
    Req().Params.clear();
    Req().Document.clear();
    Req().RequestContentType.clear();
    Req().RequestAccept.clear();
    Req().RequestReferer.clear();
    Req().RequestAcceptLanguage.clear();
    Req().RequestAcceptEncoding.clear();
    Req().RequestUserAgent.clear();
    Req().RequestAuth.clear();
    Req().RequestCookies.clear();
    Req().RequestHost.clear();
    Req().RequestHostName.clear();
    Req().RequestHostPort.clear();
    Req().RequestConnection.clear();
    Req().RequestTransferEncoding.clear();
    RequestContentLength = 0;
    Req().RequestHeader.Clear();
    Req().RangeList.Clear();
    KeepAlive = false;
    ExpectsContinue = continueSent_ = false;
    AcceptPostedData = false;
    Req().AuthUserName.clear();
    Req().AuthPassword.clear();
    Req().AuthDigestUri.clear();
    AuthDigestStale = false;
    Req().DocStream.reset();
    DocSize = DocBytesSent = 0;
    Req().pendingHeader.clear();
    headerBytes_ = headerLines_ = 0;
    badLength_ = haveLength_ = badHeader_ = false;
    hostLines_ = 0;
    absoluteTarget_ = false;
    bodyRemaining_ = 0;
    if (THttpMTServer* server = HttpServer) {
        // The server's settings are copied for each request, so a handler that changes them on the
        // connection affects this request only.
        AuthType = server->AuthType;
        Req().AuthRealm = server->AuthRealm;
        AuthDigestMethod = server->AuthDigestMethod;
    }
}

// Splits the line into three runs parted by one or more blanks. Method and version are put in
// upper case, the target keeps its case: "get /A.htm http/1.1" gives "GET", "/A.htm" and
// "HTTP/1.1". Text after the third run is ignored.
void THttpMTConnection::ParseRequest(std::string_view line) {
    auto skipBlanks = [&line] {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    };
    auto nextRun = [&line] {
        size_t blank = line.find(' ');
        std::string_view run = line.substr(0, blank);
        // remove_prefix must not be given more than the view holds, so npos is turned into the
        // remaining length.
        line.remove_prefix(blank == std::string_view::npos ? line.size() : blank);
        return run;
    };
    Method = UpperAscii(nextRun());
    skipBlanks();
    Req().RequestTarget = std::string(nextRun());
    skipBlanks();
    Req().Version = UpperAscii(TrimView(nextRun()));
    // A line without a version is handled as HTTP/1.0, so it needs no Host header and the
    // connection closes after the answer unless a header asks otherwise.
    if (Req().Version.empty()) Req().Version = "HTTP/1.0";
    // Answers repeat the version: only the two known ones are kept (a later
    // 1.x is answered as 1.1); anything else is refused, never echoed.
    if (Req().Version != "HTTP/1.0" && Req().Version != "HTTP/1.1") {
        // "HTTP/1.7" has eight characters and a digit at index 7, so it counts as a later 1.x.
        // "HTTP/2.0" does not and marks the request bad; HeadersDone refuses it once the headers
        // are read.
        const bool later = Req().Version.size() == 8 && Req().Version.starts_with("HTTP/1.") &&
                           Req().Version[7] >= '0' && Req().Version[7] <= '9';
        if (!later) badHeader_ = true;
        Req().Version = later ? "HTTP/1.1" : "HTTP/1.0";
    }
    // An absolute-form target names the host itself: it stands for the Host
    // header, and the path and query follow its authority.
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (!StartsNoCase(Req().RequestTarget, scheme)) continue;
        std::string_view rest = std::string_view(Req().RequestTarget).substr(scheme.size());
        const size_t end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        // A user name and password before the last "@" are not part of the host.
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        SetRequestHost(authority);
        absoluteTarget_ = true;
        // rest and authority point into RequestTarget, so the new target is built as a copy and
        // moved in last.
        std::string target = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
        if (target.empty() || target[0] != '/') target.insert(0, "/");
        Req().RequestTarget = std::move(target);
        break;
    }
    // Only the first "?" splits: "/a?b?c" gives the path "/a" and the parameters "b?c". Path stays
    // percent-encoded until ProcessRequest decodes it, and RequestTarget stays whole for the
    // digest check.
    const size_t query = Req().RequestTarget.find('?');
    if (query != std::string::npos) {
        Req().Path = Req().RequestTarget.substr(0, query);
        Req().Params = Req().RequestTarget.substr(query + 1);
    } else {
        Req().Path = Req().RequestTarget;
        Req().Params.clear();
    }
    // The default of the version; a Connection header read later may change it.
    KeepAlive = Req().Version == "HTTP/1.1";
}

void THttpMTConnection::HeaderLine(std::string_view line) {
    // Kept as received, even when the line is refused below.
    Req().RequestHeader.Add(line);
    const size_t colon = line.find(':');
    // A line without a name and a colon, a name followed by blanks, or a
    // folded continuation line is refused: a proxy in front might read the
    // line differently, and the body would be split where it does not.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t' ||
        line[colon - 1] == ' ' || line[colon - 1] == '\t') {
        badHeader_ = true;
        return;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // The colon is part of each compared name, so a longer name with the same start does not
    // match.
    if (StartsNoCase(line, "content-type:")) {
        Req().RequestContentType = value;
    } else if (StartsNoCase(line, "content-length:")) {
        int64_t length = 0;
        // The same length may be repeated, a different one may not: 10 and 10 pass, 10 and 12 set
        // badLength_. So does a value ParseLength refuses, with length left at 0. HeadersDone
        // turns the flag into a 400.
        if (!ParseLength(value, length) || (haveLength_ && length != RequestContentLength)) badLength_ = true;
        haveLength_ = true;
        RequestContentLength = length;
    } else if (StartsNoCase(line, "accept:")) {
        Req().RequestAccept = value;
    } else if (StartsNoCase(line, "referer:")) {
        Req().RequestReferer = value;
    } else if (StartsNoCase(line, "accept-language:")) {
        Req().RequestAcceptLanguage = value;
    } else if (StartsNoCase(line, "accept-encoding:")) {
        Req().RequestAcceptEncoding = value;
    } else if (StartsNoCase(line, "user-agent:")) {
        Req().RequestUserAgent = value;
    } else if (StartsNoCase(line, "authorization:")) {
        Req().RequestAuth = TrimView(value);
    } else if (StartsNoCase(line, "cookie:")) {
        Req().RequestCookies = value;
    } else if (StartsNoCase(line, "host:")) {
        // Counted even when an absolute target has already named the host, because HeadersDone
        // checks the number of lines; only the value is then ignored.
        ++hostLines_;
        if (!absoluteTarget_) SetRequestHost(TrimView(value));
    } else if (StartsNoCase(line, "connection:")) {
        Req().RequestConnection = value;
        // Relies on the version already being parsed: 1.0 closes unless "keep-alive" is present,
        // 1.1 stays open unless "close" is.
        if (Req().Version == "HTTP/1.0") {
            KeepAlive = HasToken(value, "keep-alive");
        } else if (Req().Version == "HTTP/1.1") {
            KeepAlive = !HasToken(value, "close");
        }
    } else if (StartsNoCase(line, "range:")) {
        Req().RangeList.InitFromString(TrimView(value));
    } else if (StartsNoCase(line, "expect:")) {
        if (HasToken(value, "100-continue")) ExpectsContinue = true;
    } else if (StartsNoCase(line, "transfer-encoding:")) {
        Req().RequestTransferEncoding = TrimView(value);
    }
}

// Splits host and port at the first colon after any bracket: "[::1]:8080" searches from index 4
// and gives "[::1]" and "8080". Without a port, or with a bracket that is never closed, the whole
// text is the name and ServerPort the port. The port is kept as text and is not checked to be a
// number.
void THttpMTConnection::SetRequestHost(std::string_view host) {
    Req().RequestHost = host;
    // A bracketed IPv6 literal keeps its colons.
    const size_t from = !Req().RequestHost.empty() && Req().RequestHost[0] == '[' ? Req().RequestHost.find(']') : 0;
    const size_t colonAt = from == std::string::npos ? std::string::npos : Req().RequestHost.find(':', from);
    if (colonAt == std::string::npos) {
        Req().RequestHostName = Req().RequestHost;
        Req().RequestHostPort = ServerPort;
    } else {
        Req().RequestHostName = Req().RequestHost.substr(0, colonAt);
        Req().RequestHostPort = Req().RequestHost.substr(colonAt + 1, 100);
    }
}

void THttpMTConnection::HeadersDone() {
    // The header is complete, so its time limit ends here. From now on answering_ keeps ParseInput
    // from starting another request until EndRequest clears it.
    SetWaitingForRequest(false);
    answering_ = true;
    // Bodies are measured by Content-Length alone. The end of one with a transfer encoding could
    // not be found, and its bytes would be read as requests, so the request is refused and the
    // connection closed.
    if (!Req().RequestTransferEncoding.empty()) {
        AnswerFatal(501, "Not Implemented");
        return;
    }
    // HTTP/1.1 names its host exactly once (an absolute target still
    // carries the header); more than one is refused in any version.
    const bool badHost = hostLines_ > 1 || (hostLines_ == 0 && Req().Version == "HTTP/1.1");
    if (badLength_ || badHeader_ || badHost) {
        AnswerFatal(400, "Bad Request");
        return;
    }
    if (closeAfterAnswer_) KeepAlive = false;
    // Set before ProcessRequest, because handlers may call Receive at once and EndRequest looks at
    // State. A body is expected whatever the method, so one sent with a GET is also removed from
    // the input.
    bodyRemaining_ = RequestContentLength;
    State = bodyRemaining_ > 0 ? THttpConnectionState::hcPostedData : THttpConnectionState::hcRequest;
    ProcessRequest();
}

// Copies held body bytes to the owner and returns how many; 0 means that nothing is held now or
// that the body is complete. It never waits.
size_t THttpMTConnection::Receive(void* buffer, size_t size) {
    if (State != THttpConnectionState::hcPostedData || bodyRemaining_ <= 0) return 0;
    std::string_view held = Socket().Held();
    // The remaining length is one of the limits so that a following request is not taken as body:
    // with 10 bytes remaining and 25 held, 10 are copied and 15 stay for ParseInput.
    const size_t n = std::min({size, held.size(), static_cast<size_t>(bodyRemaining_)});
    if (n == 0) return 0;
    std::memcpy(buffer, held.data(), n);
    Socket().Consume(n);
    bodyRemaining_ -= static_cast<int64_t>(n);
    // The body is complete, but the next request still waits while answering_ is set.
    if (bodyRemaining_ == 0) State = THttpConnectionState::hcRequest;
    return n;
}

void THttpMTConnection::DiscardBody() {
    // The max keeps a negative remainder from becoming a huge unsigned count.
    const size_t n = std::min(Socket().Available(), static_cast<size_t>(std::max<int64_t>(bodyRemaining_, 0)));
    Socket().Consume(n);
    bodyRemaining_ -= static_cast<int64_t>(n);
    if (bodyRemaining_ <= 0) {
        bodyRemaining_ = 0;
        State = THttpConnectionState::hcRequest;
        // Body and answer may finish in either order. When the answer is still under way,
        // EndRequest starts the wait for the next request instead.
        if (!answering_) SetWaitingForRequest(true);
    }
}

// Sends "100 Continue" at most once per request, and only to an HTTP/1.1 client that asked for it
// and still has body to send. It is called when a post is accepted, so a refused client is not
// invited to send.
void THttpMTConnection::ContinueBody() {
    if (!ExpectsContinue || continueSent_ || Req().Version != "HTTP/1.1" || bodyRemaining_ <= 0) return;
    continueSent_ = true;
    Socket().Send("HTTP/1.1 100 Continue\r\n\r\n");
}

void THttpMTConnection::PostedDataReceived() {
    // Body bytes the owner left unread are dropped, never read as a request.
    AcceptPostedData = false;
    if (bodyRemaining_ <= 0) State = THttpConnectionState::hcRequest;
    if (!answering_ && State == THttpConnectionState::hcRequest) SetWaitingForRequest(true);
    if (parsePosted_) return;
    parsePosted_ = true;
    std::weak_ptr<int> life = life_;
    // Parsing goes on in a turn of its own, since the caller may be a posted-data handler running
    // inside ParseInput. parsePosted_ keeps a second turn from being posted meanwhile.
    Loop().Post([this, life] {
        if (life.expired()) return;
        parsePosted_ = false;
        // The answer may have ended the request before this turn: with
        // nothing behind it the state goes back now, not at the idle release.
        GiveRequestStateBack();
        ParseInput();
    });
}

// ---------------------------------------------------------------- dispatch

void THttpMTConnection::ProcessRequest() {
    std::weak_ptr<int> life = life_;
    // Raised before DocDir and DefaultDoc are read, so a handler can still change them for this
    // request.
    TriggerBeforeProcessRequest();
    if (life.expired() || Draining()) return;
    static const std::string kNoFolder;
    const std::string& root = DocDir ? *DocDir : kNoFolder;
    // Decoded once, and before AbsolutisePath, so that "%2e%2e" is resolved just like "..".
    std::string decoded = UrlDecode(Req().Path);
    // UrlDecode yields a NUL for "%00" and also for "%zz". A file name handed to the system would
    // end there, and the file opened would differ from the one checked.
    if (decoded.find('\0') != std::string::npos) {
        AnswerFatal(400, "Bad Request");
        return;
    }
    // The root is taken as it stands, without a trailing slash. For other paths the ".." segments
    // are resolved over root and path together: with the root "/srv/www", "/../x" becomes "/srv/x"
    // and is caught by the test below.
    if (Req().Path == "/")
        Req().Document = root;
    else if (!Req().Path.empty() && Req().Path[0] == '/')
        Req().Document = AbsolutisePath(root + decoded);
    else
        Req().Document = AbsolutisePath(root + "/" + decoded);

    // Compares by text, with the separator included: "/srv/www2/a" is longer than the root
    // "/srv/www" and starts with it, but not with "/srv/www/", so it is outside. This only sets
    // the flag; the default answer for the request turns it into a 403.
    if (Req().Document.size() < root.size())
        OutsideRoot = true;
    else if (Req().Document.size() > root.size())
        OutsideRoot = Req().Document.compare(0, root.size() + 1, root + "/") != 0;
    else
        OutsideRoot = Req().Document != root;

    // A folder is replaced by its default document when that file exists. Otherwise Document goes
    // on naming the folder, which DefaultGetFlag may then have listed.
    if (!Req().Document.empty() && Req().Document.back() == '/') {
        if (IsRegularFile(Req().Document + DefaultDoc)) Req().Document += DefaultDoc;
    } else if (IsDirectory(Req().Document) && IsRegularFile(Req().Document + "/" + DefaultDoc)) {
        Req().Document += "/" + DefaultDoc;
    }
    // Has to come before the dispatch, since the default answers depend on Authenticated.
    AuthCheckAuthenticated();
    if (life.expired()) return;

    if (Method == "GET")
        ProcessGet();
    else if (Method == "POST")
        ProcessPost();
    else if (Method == "HEAD")
        ProcessHead();
    else
        Answer501();
}

namespace {
THttpGetFlag DefaultGetFlag(const THttpMTConnection& c) {
    // Tested first, so a client without valid credentials gets the same 401 inside and outside the
    // root.
    if (!c.Authenticated) return hg401;
    if (c.OutsideRoot && !(c.Options & hoAllowOutsideRoot)) return hg403;
    if ((c.Options & hoAllowDirList) && IsDirectory(c.Req().Document)) return hgSendDirList;
    return hgSendDoc;
}
}  // namespace

void THttpMTConnection::ProcessGet() { ProcessDocumentRequest(THttpSendType::httpSendDoc); }

void THttpMTConnection::ProcessHead() { ProcessDocumentRequest(THttpSendType::httpSendHead); }

void THttpMTConnection::ProcessDocumentRequest(THttpSendType sendType) {
    // The flag is a proposal: the handler receives it by reference and may replace it, and what it
    // leaves there is carried out below.
    THttpGetFlag flags = DefaultGetFlag(*this);
    std::weak_ptr<int> life = life_;
    if (sendType == THttpSendType::httpSendDoc)
        TriggerGetDocument(flags);
    else
        TriggerHeadDocument(flags);
    if (life.expired() || Draining()) return;
    switch (flags) {
    case hgSendDoc: SendDocument(sendType); break;
    case hgSendStream: SendStream(); break;
    // The handler has answered, or will do so later; the request stays open until that answer
    // reaches EndRequest.
    case hgWillSendMySelf: break;
    case hg404: Answer404(); break;
    case hg403: Answer403(); break;
    case hg401: Answer401(); break;
    case hgAcceptData: EndRequest(false); break;
    case hgSendDirList: SendDirList(sendType); break;
    }
}

void THttpMTConnection::ProcessPost() {
    THttpGetFlag flags = DefaultPostFlag();
    AcceptPostedData = false;
    std::weak_ptr<int> life = life_;
    TriggerPostDocument(flags);
    if (life.expired() || Draining() || Closed()) return;
    // A client waiting for "100 Continue" sends no body after a refusal:
    // the connection cannot go on after the answer.
    if (flags != hgAcceptData && ExpectsContinue) KeepAlive = false;
    switch (flags) {
    case hg404: Answer404(); break;
    case hg403: Answer403(); break;
    case hg401: Answer401(); break;
    case hgAcceptData: PostAccepted(); break;
    default: PostAnsweredWithout(flags); break;
    }
}

// A post has no built-in treatment, so even a permitted one is a 404 unless a handler changes the
// flag.
THttpGetFlag THttpMTConnection::DefaultPostFlag() const {
    if (!Authenticated) return hg401;
    return !OutsideRoot || (Options & hoAllowOutsideRoot) ? hg404 : hg403;
}

void THttpMTConnection::PostAccepted() {
    // ParseInput, which led here, goes on with its loop and offers the body bytes already held to
    // the owner.
    AcceptPostedData = true;
    ContinueBody();
    // State is already hcRequest without a body, so ParseInput would never raise the event. It is
    // posted so that the OnPostDocument handler has returned first, and dropped if the owner
    // finished in the meantime.
    if (bodyRemaining_ == 0) {
        // No body to wait for: the owner hears of it at once.
        std::weak_ptr<int> life = life_;
        Loop().Post([this, life] {
            if (!life.expired() && AcceptPostedData) TriggerPostedData(0);
        });
    }
}

void THttpMTConnection::PostAnsweredWithout(THttpGetFlag flags) {
    if (flags != hgWillSendMySelf) EndRequest(false);
}

// ---------------------------------------------------------------- events

// The connection's own event when it has one, else its component's.
template <typename Handler, typename... Args>
void THttpMTConnection::Raise(Handler Events::*own, void (THttpMTServer::*component)(THttpMTConnection&, Args...),
                              std::type_identity_t<Args>... args) {
    // The choice is made for each event separately, so a connection may handle one itself and
    // leave the others to its component. Args follow from the component's method alone, which
    // keeps flags and entry references: what the handler writes reaches the caller. With neither
    // receiver the caller's value stands.
    if (events_ && events_.get()->*own)
        (events_.get()->*own)(*this, args...);
    else if (HttpServer)
        (HttpServer->*component)(*this, args...);
}

void THttpMTConnection::TriggerGetDocument(THttpGetFlag& flags) {
    Raise(&Events::OnGetDocument, &THttpMTServer::TriggerGetDocument, flags);
}
void THttpMTConnection::TriggerHeadDocument(THttpGetFlag& flags) {
    Raise(&Events::OnHeadDocument, &THttpMTServer::TriggerHeadDocument, flags);
}
void THttpMTConnection::TriggerPostDocument(THttpGetFlag& flags) {
    Raise(&Events::OnPostDocument, &THttpMTServer::TriggerPostDocument, flags);
}
void THttpMTConnection::TriggerHttpRequestDone() {
    Raise(&Events::OnHttpRequestDone, &THttpMTServer::TriggerHttpRequestDone);
}
void THttpMTConnection::TriggerBeforeProcessRequest() {
    Raise(&Events::OnBeforeProcessRequest, &THttpMTServer::TriggerBeforeProcessRequest);
}
void THttpMTConnection::TriggerFilterDirEntry(THttpDirEntry& entry) {
    Raise(&Events::OnFilterDirEntry, &THttpMTServer::TriggerFilterDirEntry, entry);
}
void THttpMTConnection::TriggerPostedData(int error) {
    Raise(&Events::OnPostedData, &THttpMTServer::TriggerPostedData, error);
}

// ---------------------------------------------------------------- answers

std::string THttpMTConnection::ConnectionLine() const {
    // EndRequest reads the same flag to decide whether to close, so KeepAlive must have its final
    // value before the header is built.
    return KeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
}

std::string THttpMTConnection::ContentTypeOf(const std::string& document) const {
    // Without the tiff row, tif and tiff files are sent as kDefaultContentType.
    return DocumentToContentType(document, false);
}

void THttpMTConnection::SendBuiltIn(const std::string& statusText, std::string_view type, const std::string& body,
                                    const std::string& extraHeaders) {
    // pendingHeader serves as the buffer, so header and body leave in one Send. extraHeaders must
    // be complete lines, each with its CR LF, since the next header line is appended directly
    // behind it.
    std::string& out = Req().pendingHeader;
    out.reserve(out.size() + 256 + body.size());
    out += Req().Version;
    out += ' ';
    out += statusText;
    out += "\r\nContent-Type: ";
    out += type;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\n";
    out += extraHeaders;
    out += ConnectionLine();
    out += DateLine();
    out += "\r\n";
    out += body;
    Socket().Send(out);
    // Emptied before EndRequest, which may give the state away; text left here would also go out
    // again with a later answer.
    out.clear();
    EndRequest(false);
}

// The path comes from the client, so it is escaped before it is put in the page and cannot add
// markup of its own.
void THttpMTConnection::Answer404() {
    SendBuiltIn("404 Not Found", kHtmlContentType,
                std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                    "<TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The requested URL " +
                    TextToHtmlText(Req().Path) + " was not found on this server.<P></BODY></HTML>\r\n");
}

void THttpMTConnection::Answer403() {
    SendBuiltIn("403 Forbidden", kHtmlContentType,
                std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                    "<TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden</H1>The requested URL " +
                    TextToHtmlText(Req().Path) + " is Forbidden on this server.<P></BODY></HTML>\r\n");
}

void THttpMTConnection::Answer501() {
    // What follows an unknown method (a body of unknown form) cannot be read
    // as a request.
    KeepAlive = false;
    SendBuiltIn("501 Unimplemented", "text/plain", "501 Unimplemented");
}

void THttpMTConnection::Answer401() {
    TDigestChallenge challenge;
    challenge.Realm = Req().AuthRealm;
    challenge.Method = AuthDigestMethod;
    // Set by CheckAuthorization when the nonce was too old. By the digest standard it tells the
    // client to repeat the request with the new nonce, without asking the user for the password
    // again.
    challenge.Stale = AuthDigestStale;
    if (AuthType == TAuthenticationType::atDigest) {
        challenge.Nonce = NonceKeeper().MakeNonce(Req().AuthRealm);
        challenge.Opaque = DigestNonceKeeper::MakeOpaque();
    }
    // Built before the header, which needs its length.
    const std::string body = Answer401Body(Req().Path);
    Req().pendingHeader += Answer401Header(Req().Version, AuthType, challenge, body.size());
    Req().pendingHeader += ConnectionLine();
    Req().pendingHeader += DateLine();
    Req().pendingHeader += "\r\n";
    Req().pendingHeader += body;
    Socket().Send(Req().pendingHeader);
    Req().pendingHeader.clear();
    EndRequest(false);
}

// Answers a request after which the input can no longer be relied on, and ends the connection. It
// may be called before a version is known, so it writes HTTP/1.1 itself. The reason goes into the
// page unescaped: pass fixed texts, never client input.
void THttpMTConnection::AnswerFatal(int status, std::string_view reason) {
    KeepAlive = false;
    answering_ = true;
    const std::string code = std::to_string(status) + " " + std::string(reason);
    const std::string body = std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>" + code + "</TITLE></HEAD><BODY><H1>" + code +
                             "</H1></BODY></HTML>\r\n";
    std::string out = "HTTP/1.1 " + code + "\r\nContent-Type: " + kHtmlContentType + "\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n" + ServerLine() + DateLine() +
                      "\r\n" + body;
    // A header already prepared for another answer must not follow this one.
    Req().pendingHeader.clear();
    Socket().Send(out);
    ShutdownAndDrain();
}

void THttpMTConnection::AnswerStream(THttpGetFlag& flags, const std::string& status, const std::string& contType,
                                     const std::string& header) {
    // Tells ProcessDocumentRequest or ProcessPost, once the calling handler returns, that the
    // answer is already on its way. DocStream must be set before the call; without one an empty
    // body is sent. An empty status or content type stands for "200 OK" and "text/html".
    flags = hgWillSendMySelf;
    std::string h = Req().Version + " " + (status.empty() ? std::string("200 OK") : status) + "\r\n";
    h += "Content-Type: " + (contType.empty() ? std::string("text/html") : contType) + "\r\n";
    h += ConnectionLine();
    h += "Content-Length: " + std::to_string(Req().DocStream ? Req().DocStream->Size() : 0) + "\r\n";
    h += header;
    h += DateLine();
    h += "\r\n";
    SendHeader(h);
    SendStream();
}

void THttpMTConnection::AnswerString(THttpGetFlag& flags, const std::string& status, const std::string& contType,
                                     const std::string& header, const std::string& body) {
    Req().DocStream = std::make_unique<MemoryStream>(body);
    AnswerStream(flags, status, contType, header);
}

void THttpMTConnection::SendStream() {
    if (!Req().DocStream) Req().DocStream = std::make_unique<MemoryStream>();
    // The announced length is the size of the whole stream, so sending starts at its beginning
    // wherever the handler left the position.
    Req().DocStream->Seek(0, SeekOrigin::Begin);
    DocSize = static_cast<uint64_t>(std::max<int64_t>(Req().DocStream->Size(), 0));
    DocBytesSent = 0;
    // There is no body to send whose completion would end the request, so FinishBody sends the
    // waiting header and ends it.
    if (DocSize == 0) {
        Req().DocStream.reset();
        FinishBody();
        return;
    }
    // The reply owns the stream from here on, and DocStream is empty.
    Req().reply.SendStreamBody(std::move(Req().DocStream));
}

void THttpMTConnection::SendDocument(THttpSendType sendType) {
    // A file that cannot be opened for whatever reason gives a 404. Size and time below are taken
    // from the opened file, so they fit the bytes sent even if the name is given to another file
    // meanwhile.
    if (Req().reply.File().Open(Req().Document) != 0) {
        Answer404();
        return;
    }
    Req().DocContentType = ContentTypeOf(Req().Document);
    TDocumentAnswer answer;
    answer.contentType = Req().DocContentType;
    answer.total = Req().reply.File().Size();
    answer.modifiedSeconds = Req().reply.File().ModifiedUnix();
    answer.ranges = &Req().RangeList;
    answer.multipartRanges = true;
    answer.path = Req().Document;
    answer.acceptRanges = true;
    answer.head = sendType == THttpSendType::httpSendHead;
    Req().reply.AnswerDocument(answer);
}

void THttpMTConnection::SendDirList(THttpSendType sendType) {
    std::weak_ptr<int> life = life_;
    const std::string page = BuildDirList(Req().Document, Req().Path, [this, life](THttpDirEntry& entry) {
        // An earlier entry's handler may have destroyed the connection while the list is still
        // being built.
        if (!life.expired()) TriggerFilterDirEntry(entry);
    });
    if (life.expired()) return;
    std::string h = DirListHeader(Req().Version, page.size());
    h += ConnectionLine();
    h += DateLine();
    h += "\r\n";
    SendHeader(h);
    // HEAD gets the same header, with the length of the full page, and no body.
    Req().reply.SendMemoryBody(sendType == THttpSendType::httpSendDoc ? page : std::string());
}

void THttpMTConnection::BodyShrank(int64_t, int64_t) { Socket().Close(); }

void THttpMTConnection::FinishBody() {
    if (!Req().pendingHeader.empty()) {
        Socket().Send(Req().pendingHeader);
        Req().pendingHeader.clear();
        // The header left without a body. ConnectionDataSent ends the request once the socket
        // reports it sent.
        waitDrain_ = true;
        return;
    }
    // Nothing went out: the request ends on the next turn.
    std::weak_ptr<int> life = life_;
    Loop().Post([this, life] {
        if (!life.expired()) EndRequest(true);
    });
}

void THttpMTConnection::ConnectionDataSent() {
    MarkActivity();
    // A body is still being sent, and each report of sent data asks the reply for its next part.
    // This comes before the waitDrain_ test, as the request cannot end with part of its body
    // missing.
    if (req_ && req_->reply.Sending()) {
        req_->reply.Continue();
        return;
    }
    if (waitDrain_) {
        waitDrain_ = false;
        EndRequest(true, true);
        return;
    }
    // The answers held back the requests behind them; they have left.
    if (!answering_ && !parsePosted_ && !donePending_ && State == THttpConnectionState::hcRequest &&
        Socket().Available() > 0)
        ParseInput();
}

// Every finished answer on a connection that may go on comes through here. raiseDone says whether
// OnHttpRequestDone is due; atTop says that the caller lets the next step run at once instead of
// on a posted turn.
void THttpMTConnection::EndRequest(bool raiseDone, bool atTop) {
    answering_ = false;
    waitDrain_ = false;
    Req().reply.Reset();
    Req().DocStream.reset();
    std::weak_ptr<int> life = life_;
    // No further request is read, so any held input is left to the drain.
    if (!KeepAlive) {
        if (raiseDone) TriggerHttpRequestDone();
        if (!life.expired()) ShutdownAndDrain();
        return;
    }
    // With body bytes still outstanding the wait starts in DiscardBody or PostedDataReceived
    // instead.
    if (State == THttpConnectionState::hcRequest) SetWaitingForRequest(true);
    if (atTop && Socket().Available() == 0) {
        AfterEndRequest(raiseDone);
        return;
    }
    // The next request held in the buffer is read on the next turn, after
    // the owner heard that this one is done (other connections of the loop
    // get their turns between the requests of one client).
    parsePosted_ = true;
    if (raiseDone) donePending_ = true;
    Loop().Post([this, life, raiseDone] {
        if (life.expired()) return;
        // Cleared before AfterEndRequest, because GiveRequestStateBack refuses while either flag
        // is set and ParseInput reads no request while donePending_ is.
        parsePosted_ = false;
        if (raiseDone) donePending_ = false;
        AfterEndRequest(raiseDone);
    });
}

void THttpMTConnection::AfterEndRequest(bool raiseDone) {
    std::weak_ptr<int> life = life_;
    if (raiseDone) {
        // Raised while the request state is still here, so the handler can read the request's
        // fields; it goes back to the store only afterwards.
        TriggerHttpRequestDone();
        if (life.expired()) return;
    }
    // Nothing behind it: the state waits for the next request of any
    // connection of the loop.
    GiveRequestStateBack();
    ParseInput();
}

// ---------------------------------------------------------------- time-out

void THttpMTConnection::SetWaitingForRequest(bool waiting) {
    waitingForRequest_ = waiting;
    SetWaitingForHead(waiting);
    if (!waiting) return;
    // One deadline covers the request line and all its headers. ParseInput does not move it as
    // bytes arrive, so a client that sends them very slowly still runs into it.
    headerDeadline_ = std::chrono::steady_clock::now() + HeaderTimeout;
    ArmHeaderTimer();
}

void THttpMTConnection::ArmHeaderTimer() {
    // The deadline, or earlier when a request came since the room was last
    // given back (so that an idle connection gives it back soon).
    auto due = headerDeadline_;
    const auto release = Socket().Tls() == TlsState::None ? kIdleRelease : kIdleReleaseTls;
    if (requestNumber_ != releasedAt_)
        due = std::min(due, std::max(headerDeadline_ - HeaderTimeout + release, releaseRetry_));
    headerWait_.Set(due);
}

void THttpMTConnection::HeaderTimerFired() {
    if (!waitingForRequest_ || Draining() || !Socket().Connected()) return;
    const auto now = std::chrono::steady_clock::now();
    // An early firing, meant only to free memory. Once that succeeds releasedAt_ equals
    // requestNumber_, and the timer is armed for the deadline itself.
    if (now < headerDeadline_) {
        // Not between requests yet (a header still coming in, say): the
        // next try a moment later.
        if (!ReleaseIdleRoom()) releaseRetry_ = now + kIdleReleaseRetry;
        ArmHeaderTimer();
        return;
    }
    // A client that began a request is told why it failed. A silent one gets no answer, since it
    // has asked for nothing.
    if (State == THttpConnectionState::hcHeader || Socket().Available() > 0)
        AnswerFatal(408, "Request Timeout");
    else
        Socket().Close();
}

bool THttpMTConnection::IdleBetweenRequests() const {
    // True only when the connection holds nothing beyond what ResumeIdle can restore: no request
    // state, no events of its own, no turn or answer pending, and its room already released.
    return !req_ && !events_ && State == THttpConnectionState::hcRequest && waitingForRequest_ && !answering_ &&
           !donePending_ && !parsePosted_ && !waitDrain_ && releasedAt_ == requestNumber_;
}

void THttpMTConnection::ResumeIdle(const IdleState& state) {
    // Equal numbers mean that the room has been given back, so the timer waits for the deadline
    // only. SetWaitingForRequest is not used here because it would start a new deadline and
    // lengthen the client's wait.
    requestNumber_ = releasedAt_ = state.requests;
    lastActivity_ = state.lastActivity;
    waitingForRequest_ = true;
    SetWaitingForHead(true);
    headerDeadline_ = state.headerDeadline;
    ArmHeaderTimer();
}

bool THttpMTConnection::ReleaseIdleRoom() {
    // Only between requests (GiveRequestStateBack tells): nothing held, no
    // answer under way, the last one announced.
    if (!GiveRequestStateBack()) return false;
    // Stops ArmHeaderTimer from asking for another release until StartRequest counts a new
    // request.
    releasedAt_ = requestNumber_;
    ReleaseRequestRoom();
    Socket().ReleaseIdleRoom();
    return true;
}

// ---------------------------------------------------------------- credentials

bool THttpMTConnection::CheckAuthorization(
    bool allowBasic, bool allowDigest,
    const std::function<bool(const std::string& user, std::string& password)>& getPassword) {
    // Cleared first, so each early return below leaves the request unauthenticated. A scheme that
    // is not allowed is treated like missing credentials.
    Authenticated = false;
    AuthDigestStale = false;
    if (allowDigest && StartsNoCase(Req().RequestAuth, "digest ")) {
        TDigestParams params;
        if (!AuthDigestGetParams(Req().RequestAuth, AuthDigestMethod, params)) return false;
        Req().AuthDigest = std::make_unique<TDigestParams>(params);
        // Filled in before the password is checked, so the name alone proves nothing;
        // Authenticated does. AuthPassword is set only after success.
        Req().AuthUserName = params.UserName;
        Req().AuthDigestUri = params.Uri;
        std::string password;
        if (!getPassword(params.UserName, password)) return false;
        const TDigestVerdict verdict =
            AuthDigestVerify(params, NonceKeeper(), Method, Req().RequestTarget, Req().AuthRealm, password);
        // Kept for Answer401, which passes it on in the new challenge.
        AuthDigestStale = verdict.Stale;
        Authenticated = verdict.Authenticated;
        if (Authenticated) Req().AuthPassword = password;
        return Authenticated;
    }
    if (allowBasic && StartsNoCase(Req().RequestAuth, "basic ")) {
        std::string user, given;
        if (!AuthBasicGetParams(Req().RequestAuth, user, given)) return false;
        Req().AuthUserName = user;
        std::string stored;
        // False from getPassword refuses the user before any comparison is made.
        if (!getPassword(user, stored)) return false;
        Authenticated = AuthBasicCheckPassword(given, stored);
        if (Authenticated) Req().AuthPassword = given;
        return Authenticated;
    }
    return false;
}

}  // namespace tellar
