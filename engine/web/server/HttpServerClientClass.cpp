/*
 * Serves the HTTP requests of one client connection, from the parsed header to the log entry.
 * ProcessRequest picks the domain and the user and may wait for a reverse name lookup;
 * ContinueRequest then checks access, and Dispatch maps the URL, raises the connection counters
 * and calls the handler for the method. The handler's flag selects a document, a stream, a listing
 * or an error answer, and FinishRequest logs the request and lowers the counters once. The object
 * outlives its requests, so CatchUpRequest clears the old state first. Code that may find the
 * object gone checks a weak reference from Alive.
 */
#include "engine/web/server/HttpServerClientClass.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/LogHelpers.h"
#include "common/TextHelpers.h"
#include "engine/shared/ActionsData.h"
#include "engine/shared/AdmissionRules.h"
#include "engine/shared/Throttle.h"
#include "engine/shared/LogFiles.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/http/W3CLogLine.h"
#include "engine/web/server/FileManagerCommands.h"
#include "engine/web/server/HttpThreadManager.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"
#include "platform/net/ReverseDns.h"

namespace tellar {

namespace {

// The site view of a domain's resolved folders, made once per loop and
// shared by its connections of that domain (rather than one copy per
// connection). Only weak references are kept: the view goes with the last
// connection holding it, and with it the domain it refers to.
std::shared_ptr<const webPathSite> SharedSiteOf(
    const std::shared_ptr<httpDomainPermissions>& domain,
    const std::shared_ptr<const httpDomainPermissions::ResolvedFolders>& folders) {
    struct Kept {
        const httpDomainPermissions* domain;
        std::weak_ptr<const httpDomainPermissions::ResolvedFolders> folders;
        std::weak_ptr<const webPathSite> site;
    };
    // Per thread, so neither the search nor the insertion needs a lock.
    thread_local std::vector<Kept> kept;
    for (const Kept& k : kept) {
        auto site = k.site.lock();  // alive, it holds its domain: the address is that domain's
        // All three must hold: the view is alive, it is of this domain, and it was made from the
        // very same folders object. After a folder change the domain hands out another object, the
        // comparison fails and a new view is made.
        if (site && k.domain == domain.get() && k.folders.lock() == folders) return site;
    }
    // Entries whose last connection has gone are dropped only when a new view is made, which keeps
    // the list from growing with each folder change.
    std::erase_if(kept, [](const Kept& k) { return k.site.expired(); });
    auto site = std::make_shared<const webPathSite>(WebPathSiteOf(domain, *folders));
    kept.push_back({domain.get(), folders, site});
    return site;
}

// Built-in pages are at least 1025 characters long (blanks in front).
std::string Padded(std::string page) {
    // A page of 300 characters gets 725 blanks in front, and one of 1024 gets a single blank; both
    // end up 1025 long. A page of 1025 or more is left as it is.
    if (page.size() <= 1024) page.insert(0, 1025 - page.size(), ' ');
    return page;
}

const char* kLink = "<A HREF=\"https://tellar.example/\">tellar.example</A>";

// The path comes from the client, so it passes through TextToHtmlText before it goes into the
// markup. Page404 does the same.
std::string Page403(const std::string& path) {
    return Padded((std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>403 Forbidden</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>403 "
                              "Forbidden</H1>The requested URL \"") +
                  TextToHtmlText(path) +
                  "\" is not a valid URL (at least with these credentials).<P><BR><HR><I><B>Morvane Tellar HTTP "
                  "Server</B><BR>" +
                  kLink + "</I><HR></FONT></BODY></HTML>\r\n");
}

std::string Page404(const std::string& path) {
    return Padded((std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>404 Not Found</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>404 "
                              "Not Found</H1>The requested URL \"") +
                  TextToHtmlText(path) +
                  "\" was not found on this server.<P><BR><HR><I><B>Morvane Tellar HTTP Server</B><BR>" + kLink +
                  "</I><HR></FONT></BODY></HTML>\r\n");
}

// Without a path in its text the page is the same for every request, so it is built once and
// returned by reference. The initialisation of a local static is guarded by the language when
// several threads arrive together.
const std::string& Page401() {
    static const std::string page =
        (std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                "<TITLE>401 Authorization Required</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>"
                    "Authorization Required</H1><BR>This server could not verify that you are authorized to access "
                    "the document requested. Either you supplied the wrong credentials (e.g. bad password), or your "
                    "browser doesn't understand how to supply the credentials required.<P><BR><HR><I><B>Morvane "
                    "Tellar HTTP Server</B><BR>") +
        kLink + "</I><HR></FONT></BODY></HTML>";
    return page;
}

const std::string& Page500() {
    static const std::string page = Padded(
        (std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                "<TITLE>500 Internal Server Error</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>500 "
                    "Internal Server Error</H1>The request caused an internal error on the server. Administrators of "
                    "this server should check for CGI/ISAPI configuration.<BR><HR><I><B>Morvane Tellar HTTP "
                    "Server</B><BR>") +
        kLink + "</I></FONT></BODY></HTML>\r\n");
    return page;
}

const std::string& Page501() {
    static const std::string page = Padded(
        (std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                "<TITLE>501 Not Implemented</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>501 Not "
                    "Implemented</H1>The request does not conform to HTTP 1.1 protocol standart.<BR><HR><I><B>Morvane "
                    "Tellar HTTP Server Server</B><BR>") +
        kLink + "</I><HR></FONT></BODY></HTML>\r\n");
    return page;
}

// Replaces the blanks inside a log value, so that it cannot be taken for several values of a line:
// "My Browser 5" becomes "My+Browser+5".
std::string Plus(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '+');
    return text;
}

// The host part of a Host value: userinfo and port dropped (a bracketed IPv6
// literal keeps its colons).
std::string HostOnly(std::string host) {
    // The last "@" counts, so everything before it goes even when the userinfo itself contains
    // one. "example:8080" gives "example"; a bracketed literal is cut after its "]", and one
    // without a closing bracket is returned whole.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    return host;
}

}  // namespace

// ---------------------------------------------------------------- construction

httpServerClientClass::httpServerClientClass(TCustomWSocketMTServer& owner, EventLoop& loop,
                                             httpServerThread& host)
    : TWebConnection(owner, loop), host_(host) {
    // Until the first request names a host the connection belongs to "Default", so ConnectionCheck
    // and the status row already have a domain to ask.
    domain_ = host_.GetDomain("Default");
    serverPort_ = owner.LocalPort();
    RequestStart = NowLocal();
    // Once its socket has parked, the worker may keep what stands for it in
    // its place (on a later turn: not from inside the socket's work).
    Socket().OnParked = [this] {
        std::weak_ptr<int> life = Alive();
        // The posted call runs after this one has returned, and the connection may be destroyed in
        // between; the weak reference tells, and this is not touched once it has expired.
        Loop().Post([this, life] {
            if (life.expired()) return;
            if (auto* worker = dynamic_cast<THTTPThread*>(Worker)) worker->Sleep(*this);
        });
    };
}

// The lookup and the script run are cancelled because both may still want to report to this
// object. The error code is filled in only when none is set, so a cause that is already known is
// kept.
httpServerClientClass::~httpServerClientClass() {
    if (lookup_) lookup_->Cancel();
    // An entry still held is let go (as a failed transfer), never left busy.
    if (webReq_ && webReq_->CacheEntry) {
        if (TransferError == 0) TransferError = 0xFFFF;
        EndCacheUse();
    }
    if (scriptRun_) scriptRun_->Cancel();
}

THttpMTServer::ConnectionFactory httpServerClientClass::Factory(httpServerThread& host) {
    // The lambda keeps a reference to the host, so the host must outlive the factory and the
    // connections made by it.
    return [&host](TCustomWSocketMTServer& owner, EventLoop& loop) -> std::unique_ptr<THttpMTConnection> {
        return std::make_unique<httpServerClientClass>(owner, loop, host);
    };
}

// ---------------------------------------------------------------- small operations

void httpServerClientClass::ConnectionCheck(bool idle) {
    if (Closed() || !Socket().Connected()) return;
    // Must come before the timeout is asked for: if a new request has begun, UserName still names
    // the user of the previous one.
    CatchUpRequest();
    if (!idle) {
        Socket().Close();
        return;
    }
    if (!domain_) return;
    // A running module may stay silent for long without the connection being idle, so the timeout
    // does not apply meanwhile.
    if (moduleRunning_) return;
    const int32_t timeout = domain_->GetIdleTimeout(UserName);
    if (timeout <= 0) return;
    const auto idleFor =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - GetLastActivity()).count();
    // Idle time is cut to whole seconds and must exceed the limit: with a timeout of 60 the
    // connection stays at 60 and closes at 61. Zero or a negative timeout means no limit.
    if (idleFor > timeout) Socket().Close();
}

void httpServerClientClass::ConnectionAbort() {
    if (!Closed()) Socket().Abort();
}

std::string httpServerClientClass::GetMimeType(const std::string& path) const { return MimeTypeOf(path); }

std::string httpServerClientClass::GetCompressionLevel(const std::string& path) const {
    return CompressionLevelOf(path);
}

const std::string& httpServerClientClass::MimeTypeOf(std::string_view path) const {
    // Static because a reference to it is returned. It serves when there is no domain or the path
    // has no extension; otherwise the domain's own table decides.
    static const std::string fallback(kDefaultContentType);
    const std::string_view extension = DocumentExtension(path);
    if (!domain_ || extension.empty()) return fallback;
    return domain_->Parameters().MIMETypeOf(extension);
}

const std::string& httpServerClientClass::CompressionLevelOf(std::string_view path) const {
    static const std::string none("0");
    return domain_ ? domain_->Parameters().CompressionLevelOf(DocumentExtension(path)) : none;
}

TDateTime httpServerClientClass::GetFileDate(const std::string& path) {
    TDateTime date = 0;
    int64_t size = 0;
    GetFileDateAndSize(path, date, size);
    return date;
}

// A path that is empty or cannot be examined gives date 0 and size 0. The size alone does not tell
// a missing file from an empty one, so callers have to look at the date as well.
void httpServerClientClass::GetFileDateAndSize(const std::string& path, TDateTime& date, int64_t& size) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        date = 0;
        size = 0;
        return;
    }
    date = UnixToDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    size = static_cast<int64_t>(st.st_size);
}

// For "x>pics:2/a.jpg" the label is "pics" and the number 2. If that folder is "/data/p", the path
// becomes "/data/p/a.jpg"; whatever stood before the marker is dropped. The result may hold a
// marker again and is then resolved in the next round, and the limit of 64 rounds ends aliases
// that lead back to themselves.
void httpServerClientClass::ResolveVirtualFolders(std::string& path) const {
    // Markers are ">" + name [":" + number] + "/"; each is replaced by the
    // alias's folder. An alias without a folder stops the resolution.
    for (int guard = 0; guard < 64; ++guard) {
        const size_t p = path.find('>');
        if (p == std::string::npos || !domain_) return;
        std::string tail = path.substr(p);
        const bool endsWithSlash = !tail.empty() && tail.back() == '/';
        // A slash is added for the search, so that a marker at the very end, as in ">pics", has
        // one too. It is taken off the result again, and a path that came without a closing slash
        // leaves without one.
        if (!endsWithSlash) tail += '/';
        const size_t slash = tail.find('/');
        std::string label = tail.substr(1, slash - 1);
        int number = 1;
        const size_t colon = label.find(':');
        if (colon != std::string::npos) {
            // Only one digit is read: ":3" gives 3, ":12" gives 1, and a missing or non-digit
            // character also gives 1.
            const char d = colon + 1 < label.size() ? label[colon + 1] : 'x';
            number = d >= '0' && d <= '9' ? d - '0' : 1;
            label.resize(colon);
        }
        const std::string rest = tail.substr(slash + 1);
        const std::string folder = domain_->AliasToPhysicalPath(label, number);
        std::string joined = folder.empty() || folder.back() == '/' ? folder + rest : folder + "/" + rest;
        if (!endsWithSlash && !joined.empty() && joined.back() == '/') joined.pop_back();
        path = joined;
        if (folder.empty()) return;
    }
}

// The callback may run before this method returns, when the name or an earlier failure is already
// known, or later from the loop. A stored "Error #" text is reported as an empty name.
// PeerHostName is not set here; storing the result is up to the caller.
void httpServerClientClass::ReverseDnsLookupPeer(std::function<void(const std::string&)> done) {
    if (!PeerHostName.empty() && PeerHostName != "-") {
        done(PeerHostName.rfind("Error #", 0) == 0 ? std::string() : PeerHostName);
        return;
    }
    if (lookupFailed_) {
        done("");
        return;
    }
    // At most one lookup is on its way for a connection; a newer call replaces it, and lookup_
    // then refers to the newer one.
    if (lookup_) lookup_->Cancel();
    std::weak_ptr<int> life = Alive();
    // The name counts only when it resolves back to the peer's address.
    const std::string address = UnmappedAddress(GetPeerAddr());
    lookup_ = ReverseDnsLookup::StartConfirming(
        Loop(), address, host_.ReverseDnsTimeout(),
        [this, life, address, done = std::move(done)](int error, const std::string& name,
                                                      const std::vector<std::string>& forward) {
            if (life.expired()) return;
            if (error != 0) {
                // Remembered for the connection, so a later call answers at once with an empty
                // name and does not ask the name server again.
                lookupFailed_ = true;
                done("Error #" + std::to_string(error));
                return;
            }
            done(ConfirmedHostName(address, name, forward));
        });
}

// Gives " (host) : 5000", with the peer's address when no name is known. A port reported as
// "error" is left blank.
std::string httpServerClientClass::GetPeerDescription() const {
    const std::string who = !PeerHostName.empty() && PeerHostName != "-" ? PeerHostName : GetPeerAddr();
    const std::string port = GetPeerPort() == "error" ? "" : GetPeerPort();
    return " (" + who + ") : " + port;
}

void httpServerClientClass::CloseDelayed() { Socket().CloseWhenSent(); }

// ---------------------------------------------------------------- reading

void httpServerClientClass::ResetRequest() {
    UserName = httpDomainPermissions::kGuest;
    WebReq().UserPassword.clear();
    DomainName = "Default";
    WebReq().RequestedHost.clear();
    WebReq().LocalAddress.clear();
    StatusText.clear();
    WebReq().LogStatus.clear();
    RequestKind = -1;
    CredentialsRefused = false;
    GzipLevel = -1;
    DownloadLimit = UploadLimit = 0;
    SentBytes = ReceivedBodyBytes = 0;
    TransferError = 0;
    WebReq().Mapping = webPathMapping{};
    ScriptKind = 0;
    WebReq().ExtraResponseHeader.clear();
    WebReq().IfModifiedSince.clear();
    WebReq().IfUnmodifiedSince.clear();
    WebReq().IfRange.clear();
    WebReq().CacheKey.clear();
    CachedEntryDate = 0;
    ScriptKindChecked = false;
    BytesToSend = 0;
    FreeCompressedData();
    ResetDocumentBody();
    ResetScriptState();
    answerStarted_ = false;
    countersRaised_ = false;
    requestFinished_ = false;
}

// Several entry points call this, since a check, a status report or a close may arrive after a new
// request has begun but before ProcessRequest runs. The request number makes repeated calls
// harmless: the reset happens once per request. The start time is that of the request line, not of
// the call.
void httpServerClientClass::CatchUpRequest() {
    if (begunRequest_ == RequestNumber()) return;
    begunRequest_ = RequestNumber();
    ResetRequest();
    RequestStart = RequestLineTime;
}

void httpServerClientClass::ChooseDomain() {
    WebReq().RequestedHost = HostOnly(Req().RequestHost);
    DomainName = WebReq().RequestedHost.empty() ? std::string("Default") : WebReq().RequestedHost;
    // The pointer is copied only when the domain is another than the last
    // request's (every loop's requests would share its count otherwise).
    const httpServerThread::Domain* found = DomainName == "Default" ? nullptr : host_.FindDomainByHostHere(DomainName);
    // A host that no domain answers to is served by "Default". For one that is found, DomainName
    // takes the domain's own name, which can differ from the host the client typed.
    if (!found) {
        DomainName = "Default";
        found = host_.GetDomainHere("Default");
    } else {
        DomainName = (*found)->DomainName();
    }
    if (!found)
        domain_.reset();
    else if (domain_ != *found)
        domain_ = *found;
}

// Needs the domain from ChooseDomain, because the accounts are looked up there. Without an
// Authorization header nothing changes and the user stays the guest set by ResetRequest.
void httpServerClientClass::ReadCredentials() {
    if (Req().RequestAuth.empty() || !domain_) return;
    // A Digest response counts only for the realm this request is asked for.
    Req().AuthRealm = ChallengeRealm();
    // The lambda holds its own reference, so the domain stays alive while the accounts are
    // searched. An unknown user makes the check fail just as a wrong password does.
    auto domain = domain_;
    const bool ok = CheckAuthorization(true, true, [domain](const std::string& user, std::string& password) {
        auto account = domain->FindUser(user);
        if (!account) return false;
        password = account->GetPassword();
        return true;
    });
    if (ok && !Req().AuthUserName.empty()) {
        UserName = Req().AuthUserName;
        WebReq().UserPassword = Req().AuthPassword;
    } else {
        // Only a verified account is a user.
        UserName = httpDomainPermissions::kGuest;
        WebReq().UserPassword.clear();
        CredentialsRefused = true;
    }
}

// ---------------------------------------------------------------- dispatch

void httpServerClientClass::ProcessRequest() {
    CatchUpRequest();
    ChooseDomain();
    // KeepAlive stays as the request line and Connection header set it:
    // HTTP/1.1 persists unless the client says "close", HTTP/1.0 only with "keep-alive".
    GzipLevel = UpperAscii(Req().RequestAcceptEncoding).find("GZIP") != std::string::npos ? 0 : -1;
    ReadConditionalHeaders();
    ReadCredentials();
    if (domain_) {
        DownloadLimit = domain_->GetMaxDownloadRate(UserName, true);
        UploadLimit = domain_->GetMaxUploadRate(UserName, true);
    }
    // The host-name rules need the peer's name: it is looked up without
    // blocking this loop, and the request goes on when it is known.
    if (host_.Rules().GetReverseDNSCheckEnabled() && (PeerHostName.empty() || PeerHostName == "-")) {
        std::weak_ptr<int> life = Alive();
        ReverseDnsLookupPeer([this, life](const std::string& name) {
            if (life.expired()) return;
            // An empty name is stored as an error text, never as empty. The test above then finds
            // a value, and later requests on this connection go on without another lookup.
            PeerHostName = name.empty() ? "Error #11001" : name;
            ContinueRequest();
        });
        return;
    }
    ContinueRequest();
}

void httpServerClientClass::ContinueRequest() {
    // While the lookup ran, the client may have gone or the connection may have begun to shut
    // down.
    if (Closed() || Draining()) return;
    std::weak_ptr<int> life = Alive();
    if (!host_.CheckClientAccess(*this)) return;
    // The access check works on this connection and may have ended it even where it returns true.
    if (life.expired()) return;
    Dispatch();
}

const httpDomainPermissions::ResolvedFolders* httpServerClientClass::SiteFolders() {
    if (!domain_) return nullptr;
    // Read before the folders. If they change between the two calls, the older count is kept
    // beside newer folders and the next call only fetches them once more; the other way round, a
    // change could go unnoticed.
    const uint64_t changes = domain_->FolderChangeCount();
    if (!siteFolders_ || siteDomain_ != domain_ || siteChanges_ != changes) {
        siteFolders_ = domain_->GetResolvedFolders();
        site_ = SharedSiteOf(domain_, siteFolders_);
        siteDomain_ = domain_;
        siteChanges_ = changes;
    }
    return siteFolders_.get();
}

// Clearing a string usually leaves its buffer in place, so a state that goes back to the store can
// serve another request without allocating again. The cache entry and the posted data are let go,
// because they would keep their objects alive.
void httpServerClientClass::webRequestState::Clear() {
    for (std::string* text : {&UserPassword, &RequestedHost, &LocalAddress, &LogStatus, &Mapping.Physical, &Mapping.UrlPath,
                              &Mapping.AliasName, &IfModifiedSince, &IfUnmodifiedSince, &IfRange, &CacheKey,
                              &CompressedData, &CgiInterpreterPath, &IsapiDllPath, &ScriptBody, &ScriptName,
                              &ScriptPathInfo, &ExtraResponseHeader, &scriptStatus, &scriptOutput, &countedUser})
        text->clear();
    Mapping.Status = 0;
    CacheEntry.reset();
    Posted.reset();
}

httpServerClientClass::webRequestState& httpServerClientClass::TakeWebRequestState() {
    webReq_ = TRequestStateStore<webRequestState>::Take();
    if (!webReq_) webReq_ = std::make_unique<webRequestState>();
    return *webReq_;
}

// Returns false when the state is still needed, and the caller then has to leave it where it is.
// FinishRequest sets the flag and lowers the counters tested here, so a request that has not gone
// through it is never released.
bool httpServerClientClass::ReleaseRequestState() {
    // Never while a request's run, body, counts or cache entry is still
    // held: those keep reaching into the request's state.
    if (!requestFinished_ || moduleRunning_ || scriptRun_ || countersRaised_ || CacheState != 0) return false;
    if (webReq_ && (webReq_->CacheEntry || webReq_->Posted)) return false;
    // As the web connection's own state (THttpRequestState).
    TRequestStateStore<webRequestState>::GiveBack(std::move(webReq_));
    return true;
}

// Only cached references go. The next call of SiteFolders finds siteFolders_ null and fetches them
// again, and domain_ itself stays set.
void httpServerClientClass::ReleaseRequestRoom() {
    site_.reset();
    siteFolders_.reset();
    siteDomain_.reset();
}

bool httpServerClientClass::LeadsInsideSite(const std::string& path) {
    // SiteFolders comes first because it fills site_, and without a domain the test stops there
    // and answers false. The path is brought to its canonical form before it is compared with the
    // folders.
    return SiteFolders() && InsideSiteFolders(*site_, CanonicalWebPath(path));
}

webPathMapping httpServerClientClass::MapSitePath(const std::string& url) {
    webPathMapping mapping;
    MapSitePath(url, mapping);
    return mapping;
}

void httpServerClientClass::MapSitePath(const std::string& url, webPathMapping& mapping) {
    if (!SiteFolders()) {
        // The caller's mapping may hold the texts of an earlier request, so it is emptied before
        // the status is set.
        mapping = webPathMapping{};
        mapping.Status = 404;
        return;
    }
    MapWebPath(url, *site_, mapping);
}

void httpServerClientClass::Dispatch() {
    // Replaces the time of the request line. The duration in the log therefore leaves out the name
    // lookup and the access check, while a request that ends before this point is measured from
    // its request line.
    RequestStart = NowLocal();
    WebReq().LocalAddress = Socket().LocalAddress();
    // Built in the texts' own room: no allocation for a request like the last.
    StatusText.assign(Method).append(" ").append(Req().Path);
    // Status 0 means that the URL leads to a physical path. For another status the document is
    // left empty, and except for 400 the handler is still called and decides on the answer.
    MapSitePath(Req().Path, WebReq().Mapping);
    if (WebReq().Mapping.Status == 0)
        Req().Document.assign(WebReq().Mapping.Physical);
    else
        Req().Document.clear();
    EngineDocument = false;
    if (domain_) {
        // The user is copied so that FinishRequest lowers the counters of the same account that is
        // raised here, even if UserName has changed by then. countersRaised_ marks that there is
        // something to lower.
        WebReq().countedUser = UserName;
        domain_->IncAccountConnections(WebReq().countedUser);
        domain_->IncIPConnections(WebReq().countedUser, GetPeerAddr());
        countersRaised_ = true;
    }
    if (WebReq().Mapping.Status == 400 && (Method == "GET" || Method == "HEAD" || Method == "POST")) {
        RequestKind = Method == "GET" ? 0 : Method == "HEAD" ? 1 : 2;
        Answer400();
        return;
    }
    // The comparison is exact, as HTTP methods are case-sensitive: "get" ends in a 501.
    // RequestKind is set before the handler runs, because the answer methods and the log read it.
    if (Method == "GET") {
        RequestKind = 0;
        ProcessGet();
    } else if (Method == "HEAD") {
        RequestKind = 1;
        ProcessHead();
    } else if (Method == "POST") {
        RequestKind = 2;
        ProcessPost();
    } else {
        RequestKind = -1;
        Answer501();
    }
}

// Turns the handler's verdict into an answer. Each branch leads to one, and the last makes sure
// that a flag with no answer of its own does not leave the client waiting.
void httpServerClientClass::ActOnGetFlag(THttpGetFlag flags, bool head) {
    switch (flags) {
    case hgSendDoc: SendDocument(head ? THttpSendType::httpSendHead : THttpSendType::httpSendDoc); break;
    case hgSendStream: SendStream(); break;
    case hgWillSendMySelf:
        // A handler that says it answered but did not: the request still
        // gets an answer.
        if (!answerStarted_ && !requestFinished_ && !Closed()) Answer500();
        break;
    case hg404: Answer404(); break;
    case hg403: Answer403(); break;
    case hg401: Answer401(); break;
    case hgSendDirList: SendDirList(head ? THttpSendType::httpSendHead : THttpSendType::httpSendDoc); break;
    case hgAcceptData:
    default:
        // No answer in the handler's result.
        Answer500();
        break;
    }
}

// A handler that leaves the flag alone gets the document sent. It may also close or destroy the
// connection, so the flag is acted on only after both have been checked; ProcessHead works the
// same way.
void httpServerClientClass::ProcessGet() {
    THttpGetFlag flags = hgSendDoc;
    std::weak_ptr<int> life = Alive();
    host_.OnGetDocumentHandler(*this, flags);
    if (life.expired() || Closed()) return;
    ActOnGetFlag(flags, false);
}

void httpServerClientClass::ProcessHead() {
    THttpGetFlag flags = hgSendDoc;
    std::weak_ptr<int> life = Alive();
    host_.OnHeadDocumentHandler(*this, flags);
    if (life.expired() || Closed()) return;
    ActOnGetFlag(flags, true);
}

// A POST that the handler does not take up is answered as not found.
THttpGetFlag httpServerClientClass::DefaultPostFlag() const { return hg404; }

void httpServerClientClass::TriggerPostDocument(THttpGetFlag& flags) { host_.OnPostDocumentHandler(*this, flags); }

void httpServerClientClass::PostAccepted() {
    THttpMTConnection::PostAccepted();
    // Tells PostAnsweredWithout that an answer is on its way, so it does not add a 500 to it.
    answerStarted_ = true;  // the body reader answers
}

void httpServerClientClass::PostAnsweredWithout(THttpGetFlag flags) {
    // A handler that says it answered but did not, or a result that carries
    // no answer: the request still gets one.
    if (flags != hgWillSendMySelf || (!answerStarted_ && !requestFinished_)) Answer500();
}

// ---------------------------------------------------------------- answers

std::string httpServerClientClass::ConnectionLine() const {
    std::string line;
    AppendConnectionLine(line);
    return line;
}

// Reads KeepAlive at the moment of the call, so a method that wants the connection closed has to
// clear it before the header is built.
void httpServerClientClass::AppendConnectionLine(std::string& out) const {
    out += KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    AppendServerLine(out);
}

std::string httpServerClientClass::ServerLine() const {
    std::string line;
    AppendServerLine(line);
    return line;
}

void httpServerClientClass::AppendServerLine(std::string& out) {
    out += "Server: ";
    out += kServerName;
    out += "\r\n";
}

std::string httpServerClientClass::ContentTypeOf(const std::string& document) const { return GetMimeType(document); }

void httpServerClientClass::SendStream() {
    answerStarted_ = true;
    // Only an empty status becomes 200. ErrorAnswer sets its own before it comes through here, and
    // that one is kept for the log.
    if (WebReq().LogStatus.empty()) WebReq().LogStatus = "200";
    // A HEAD gets the header a GET gets, which says the body's length, and
    // no body.
    if (RequestKind == 1 || Method == "HEAD") Req().DocStream.reset();
    TWebConnection::SendStream();
}

void httpServerClientClass::SendDirList(THttpSendType sendType) {
    answerStarted_ = true;
    if (WebReq().LogStatus.empty()) WebReq().LogStatus = "200";
    TWebConnection::SendDirList(sendType);
}

// Common end of the error answers. The body is the domain's own file when it can be read,
// otherwise the built-in page. KeepAlive is cleared first because the Connection line depends on
// it, and each entry in extraHeaders must bring its own line end.
void httpServerClientClass::ErrorAnswer(int status, const std::string& statusLine, const std::string& file,
                                        const std::string& page, const std::string& extraHeaders, bool close) {
    if (close) KeepAlive = false;
    WebReq().LogStatus = std::to_string(status);
    answerStarted_ = true;
    // A page that is a script runs (not for HEAD, and never for 500).
    if (status != 500 && RequestKind != 1 && Method != "HEAD" && !file.empty() && IsRegularFile(file) &&
        RunErrorPageScript(file, status, statusLine, extraHeaders))
        return;
    std::string body;
    std::string type = kHtmlContentType;
    bool own = false;
    if (!file.empty() && IsRegularFile(file) && ReadWholeFile(file, body) == 0) {
        own = true;
        type = GetMimeType(file);
    }
    // After a failed read the body may hold part of the file; it is replaced as a whole, and the
    // type stays HTML. An own file that is empty but readable is sent as an empty body.
    if (!own) body = page;
    std::string header = Req().Version + " " + statusLine + "\r\n" + extraHeaders +
                         "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: " + type + "\r\n" +
                         ConnectionLine() + DateLine() + "\r\n";
    SendHeader(header);
    Req().DocStream = std::make_unique<MemoryStream>(body);
    SendStream();
}

// ReadCredentials and Challenge both take the realm from here, so a Digest response is checked
// against the same realm the client was given. A request without a Host header uses the local
// address.
std::string httpServerClientClass::ChallengeRealm() {
    return Req().RequestHost.empty() ? Socket().LocalAddress() : HostOnly(Req().RequestHost);
}

std::string httpServerClientClass::Challenge() {
    Req().AuthRealm = ChallengeRealm();
    const std::string basic = "WWW-Authenticate: " + BasicChallenge(Req().AuthRealm) + "\r\n";
    // HTTP/1.0 clients are offered Basic only. The others get Digest first and Basic after it, as
    // two header lines.
    if (Req().Version == "HTTP/1.0") return basic;
    TDigestChallenge challenge;
    challenge.Realm = Req().AuthRealm;
    challenge.Method = TAuthDigestMethod::daBoth;
    challenge.Nonce = NonceKeeper().MakeNonce(Req().AuthRealm);
    challenge.Opaque = DigestNonceKeeper::MakeOpaque();
    // Passes on that the credentials failed only because the nonce was too old, so the client can
    // repeat the request with the new nonce without asking the user again.
    challenge.Stale = AuthDigestStale;
    challenge.Algorithm = "MD5";
    challenge.Domain = std::string(host_.IsTls() ? "https://" : "http://") + Req().AuthRealm + ":" + ServerPortText();
    return "WWW-Authenticate: " + DigestChallenge(challenge) + "\r\n" + basic;
}

// The connection stays open, as it does for 403 and 404, so the client can repeat the request with
// credentials on the same connection.
void httpServerClientClass::Answer401() {
    const std::string file = domain_ ? domain_->Parameters().GetError401Answer() : "";
    ErrorAnswer(401, "401 Authorization Required", file, Page401(), Challenge(), false);
}

void httpServerClientClass::Answer403() {
    const std::string file = domain_ ? domain_->Parameters().GetError403Answer() : "";
    ErrorAnswer(403, "403 Forbidden", file, Page403(Req().Path), "", false);
}

void httpServerClientClass::Answer404() {
    const std::string file = domain_ ? domain_->Parameters().GetError404Answer() : "";
    ErrorAnswer(404, "404 Not Found", file, Page404(Req().Path), "", false);
}

void httpServerClientClass::Answer500() {
    // Nobody is left to read an answer. The status is noted and the request finished here, because
    // no sending will end it.
    if (!Socket().Connected()) {
        WebReq().LogStatus = "500";
        FinishRequest();
        return;
    }
    const std::string file = domain_ ? domain_->Parameters().GetError500Answer() : "";
    ErrorAnswer(500, "500 Internal Error", file, Page500(), "", true);
}

// No file of the domain is used, since the page is built here. The connection closes after it, as
// it also does after 500 and 501.
void httpServerClientClass::Answer400() {
    const std::string page = std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                             "<TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>400 Bad Request</H1>The "
                             "requested URL \"" +
                             TextToHtmlText(Req().Path) + "\" is not a valid path.<P></BODY></HTML>\r\n";
    ErrorAnswer(400, "400 Bad Request", "", page, "", true);
}

void httpServerClientClass::Answer501() {
    const std::string file = domain_ ? domain_->Parameters().GetError501Answer() : "";
    ErrorAnswer(501, "501 Not Implemented", file, Page501(), "", true);
}

// ---------------------------------------------------------------- end of a request

void httpServerClientClass::TriggerHttpRequestDone() {
    FinishRequest();
    TWebConnection::TriggerHttpRequestDone();
}

void httpServerClientClass::TriggerSessionClosed(int error) {
    // If a new request had begun, its state is set up first; otherwise the close would be taken
    // for one after the previous, finished request, and the new one would get no log line.
    CatchUpRequest();
    if (domain_ && domain_->GetHTTPLogMode() == 1)
        domain_->WriteLogLine(std::string("! ") + (host_.IsTls() ? "HTTPS" : "HTTP") + " " + GetPeerDescription() +
                                  " disconnected",
                              DomainName);
    // A request still open when the session ends counts as failed even when the close brought no
    // error: 0 becomes 0xFFFF, and with no status set yet the log shows "000".
    if (!requestFinished_) {
        TransferError = static_cast<uint16_t>(error != 0 ? error : 0xFFFF);
        // A file the system was sending that is now shorter than promised.
        struct stat st {};
        const int64_t systemSendEnd = Reply().SystemSendEnd();
        if (systemSendEnd > 0 && ::stat(Req().Document.c_str(), &st) == 0 && st.st_size < systemSendEnd)
            DocumentShrank(systemSendEnd, static_cast<int64_t>(st.st_size));
    }
    FinishRequest();
    TWebConnection::TriggerSessionClosed(error);
}

// May be reached from the normal end, from a failed answer and from the close of the session. The
// flag is set before the work, so the bytes are added, the line logged and the counters lowered
// only once per request.
void httpServerClientClass::FinishRequest() {
    if (requestFinished_) return;
    requestFinished_ = true;
    MarkActivity();
    SentBytes += DocBytesSent;
    // Counts what has arrived, not what was announced: with a length of 1000 and 400 still to
    // come, 600 bytes are logged.
    if (RequestContentLength > 0)
        ReceivedBodyBytes = static_cast<uint64_t>(std::max<int64_t>(RequestContentLength - BodyRemaining(), 0));
    if (WebReq().LogStatus.empty()) WebReq().LogStatus = TransferError ? "000" : "200";
    EndCacheUse();
    // Comes after the byte counts and the status are final, since it writes both and then moves
    // the bytes into the totals.
    WriteW3CLogLine();
    ResetDocumentBody();
    FreeCompressedData();
    if (domain_ && countersRaised_) {
        domain_->DecAccountConnections(WebReq().countedUser);
        domain_->DecIPConnections(WebReq().countedUser, GetPeerAddr());
    }
    // Cleared even without a domain, because ReleaseRequestState keeps the request's state as long
    // as this is set.
    countersRaised_ = false;
}

void httpServerClientClass::ReportStatus() {
    if (auto row = StatusRow()) host_.UpdateClientStatus(std::move(row));
}

// Gives no row when there is no domain or the peer's address is unknown. The progress reads as
// done/total, with "?" for a total that is not known.
std::unique_ptr<actionsData> httpServerClientClass::StatusRow() {
    CatchUpRequest();
    if (!domain_ || GetPeerAddr().empty()) return nullptr;
    std::string progress;
    // After the end of a GET, SentBytes has been moved to the totals and is 0, so the document's
    // bytes count once here. During a system send, 1000 bytes passed on with 300 still in the
    // socket show as 700. The deduction is capped at DocBytesSent, which keeps the unsigned value
    // from wrapping.
    uint64_t done = SentBytes + DocBytesSent;
    // A file the system sends counts once it has left the socket.
    if (!requestFinished_ && Reply().SystemSendEnd() > 0)
        done -= std::min<uint64_t>(Socket().BufferedBytes(), DocBytesSent);
    if (SameText(Method, "POST")) {
        const uint64_t expected = static_cast<uint64_t>(std::max<int64_t>(RequestContentLength, 0));
        const uint64_t received = expected - static_cast<uint64_t>(std::max<int64_t>(BodyRemaining(), 0));
        progress = FormatByteSize(false, std::max(received, ReceivedBodyBytes)) + "/" +
                   (expected == 0 ? std::string("?") : FormatByteSize(false, expected));
    } else {
        progress = FormatByteSize(false, done) + "/" +
                   (SameText(Method, "GET") && BytesToSend != 0 ? FormatByteSize(false, BytesToSend) : std::string("?"));
    }
    return StatusRowOf(*domain_, UserName, GetPeerAddr(), GetPeerPort(), Country, StatusText, std::move(progress),
                       host_.IsTls(), this);
}

// Works from its arguments alone, so a row can be made without a live connection object. An empty
// user is shown as not logged in, and no group is looked up for it.
std::unique_ptr<actionsData> httpServerClientClass::StatusRowOf(const httpDomainPermissions& domain,
                                                                const std::string& user, const std::string& address,
                                                                const std::string& port, const std::string& country,
                                                                const std::string& folder, std::string progress,
                                                                bool tls, const void* connection) {
    auto row = std::make_unique<actionsData>();
    const bool anonymous = user.empty();
    row->User = anonymous ? "<NOT LOGGED IN>" : user;
    row->Group = anonymous ? "<NOT LOGGED IN>" : domain.GetUserGroup(user);
    row->PeerAddress = address;
    row->PeerPort = port;
    row->Country = country.empty() ? "-" : country;
    row->Folder = folder;
    row->Connection = connection;
    row->Tls = tls;
    row->Progress = std::move(progress);
    return row;
}

std::optional<dormantWebConnection::Carried> httpServerClientClass::CarriedWhileIdle() {
    if (Closed() || Draining() || !Server() || !Socket().Parked() || Socket().Tls() != TlsState::None)
        return std::nullopt;
    if (!IdleBetweenRequests() || webReq_ || !requestFinished_ || moduleRunning_ || scriptRun_ || countersRaised_ ||
        CacheState != 0 || Throttle)
        return std::nullopt;
    // A lookup on its way answers into this object.
    if (lookup_ && !lookupFailed_ && (PeerHostName.empty() || PeerHostName == "-")) return std::nullopt;
    // Built now for its progress text, because that depends on the socket and the reply, which are
    // not carried along.
    const std::unique_ptr<actionsData> row = StatusRow();
    using Carried = dormantWebConnection::Carried;
    Carried carried;
    // The texts are stored by position. This order has to match the constants that ResumeFrom
    // reads them with, so a new text must be added in both places.
    for (const std::string* text : {&UserName, &DomainName, &PeerHostName, &Country, &StatusText, &Method})
        carried.Add(*text);
    carried.Add(row ? row->Progress : std::string());
    const IdleState idle = IdleStateNow();
    carried.requests = idle.requests;
    carried.lastActivity = idle.lastActivity;
    carried.headerDeadline = idle.headerDeadline;
    carried.sentBytes = SentBytes;
    carried.receivedBodyBytes = ReceivedBodyBytes;
    carried.docBytesSent = DocBytesSent;
    carried.bytesToSend = BytesToSend;
    carried.requestContentLength = RequestContentLength;
    carried.domain = domain_;
    carried.requestKind = RequestKind;
    carried.lookupFailed = lookupFailed_;
    return carried;
}

// Counterpart of CarriedWhileIdle: the fields are filled in before the socket is taken over, so
// that whatever Resume sets off finds them complete. The idle state, with its request number and
// deadlines, is put back last.
void httpServerClientClass::ResumeFrom(dormantWebConnection& dormant, SocketHandle handle) {
    using Carried = dormantWebConnection::Carried;
    const Carried& carried = dormant.State();
    UserName = carried.Get(Carried::kUser);
    DomainName = carried.Get(Carried::kDomain);
    PeerHostName = carried.Get(Carried::kPeerHost);
    Country = carried.Get(Carried::kCountry);
    StatusText = carried.Get(Carried::kStatus);
    Method = carried.Get(Carried::kMethod);
    SentBytes = carried.sentBytes;
    ReceivedBodyBytes = carried.receivedBodyBytes;
    DocBytesSent = carried.docBytesSent;
    BytesToSend = carried.bytesToSend;
    RequestContentLength = carried.requestContentLength;
    RequestKind = carried.requestKind;
    domain_ = carried.domain;
    lookupFailed_ = carried.lookupFailed;
    // The last request is the one it caught up with: nothing of it is reset.
    begunRequest_ = carried.requests;
    Resume(dormant, std::move(handle));
    if (HttpServer) HttpServer->ConnectionResumed(*this);
    ResumeIdle(IdleState{carried.requests, carried.lastActivity, carried.headerDeadline});
}

// Does more than its name says: the traffic totals at the end are raised in every log mode, and
// only the line itself depends on mode 2. Without a domain neither happens.
void httpServerClientClass::WriteW3CLogLine() {
    if (!domain_) return;
    if (domain_->GetHTTPLogMode() == 2) {
        // The lock is released by hand, so the catch below swallows whatever is thrown; otherwise
        // an exception would skip the unlock and leave the log settings locked. A line that fails
        // is lost, and the request goes on.
        domain_->LockLogSettings();
        try {
            const auto fields = domain_->LogFieldFlags();
            const TDateTime now = NowLocal();
            // A TDateTime counts days, so the difference is multiplied by the milliseconds of a
            // day: 0.00001 gives 864. If the clock was set back meanwhile the result is negative
            // and is logged as 0.
            const int64_t taken = static_cast<int64_t>((now - RequestStart) * 86400000.0);
            const std::string method = RequestKind == 0   ? "GET "
                                       : RequestKind == 1 ? "HEAD "
                                       : RequestKind == 2 ? "POST "
                                                          : "- ";
            // Values and switches are matched by position, so this order must be that of the
            // domain's field flags. The local address is "-" for a request that ended before
            // Dispatch stored one.
            const std::array<std::string, kW3CLineFields> values = {
                FormatDateTime("yyyy-mm-dd", now),
                FormatDateTime("hh:nn:ss", now),
                GetPeerAddr(),
                GetPeerPort(),
                Plus(UserName),
                DomainName,
                "-",
                WebReq().LocalAddress.empty() ? "-" : Socket().LocalAddress(),
                ServerPortText(),
                method,
                Req().Path,
                Req().Params,
                WebReq().LogStatus,
                "- ",
                std::to_string(SentBytes),
                std::to_string(ReceivedBodyBytes),
                std::to_string(std::max<int64_t>(taken, 0)),
                Req().Version,
                WebReq().RequestedHost,
                Plus(Req().RequestUserAgent),
                Plus(Req().RequestCookies),
                Req().RequestReferer};
            std::array<bool, kW3CLineFields> on{};
            // Stops at the shorter of the two lists; positions without a flag stay off.
            for (int i = 0; i < kW3CLineFields && i < kW3CFieldCount; ++i) on[static_cast<size_t>(i)] = fields[static_cast<size_t>(i)];
            const std::string line = BuildW3CLogLine(on, values);
            domain_->WriteW3CLogLine(line);
        } catch (...) {
        }
        domain_->UnlockLogSettings();
    }
    // Only a GET adds to the download totals, and only a POST to the upload totals. The counter is
    // set to zero once its bytes have been handed over, so they cannot be added a second time.
    if (RequestKind == 0 && SentBytes > 0) {
        host_.AddDownloadBytes(SentBytes);
        domain_->AddDownloadBytes(UserName, static_cast<int64_t>(SentBytes));
        SentBytes = 0;
    }
    if (RequestKind == 2 && ReceivedBodyBytes > 0) {
        host_.AddUploadBytes(ReceivedBodyBytes);
        domain_->AddUploadBytes(UserName, static_cast<int64_t>(ReceivedBodyBytes));
        ReceivedBodyBytes = 0;
    }
}

}  // namespace tellar
