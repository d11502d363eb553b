// The connection class of the web servers: one object per accepted HTTP or
// HTTPS connection, created, served and destroyed on the worker loop that
// serves it. On top of the web connection's reading of request lines and
// headers it picks the virtual domain by Host for every request, reads Basic
// and Digest credentials against that domain's accounts, runs the admission
// test, maps the path through the one canonical mapper, counts the request
// against the account's and the address's limits, raises the GET, HEAD and
// POST events, sends the error answers (the domain's own files or the
// built-in pages) and ends every request exactly once with its log line.
//
// Only a verified account is a user: a name with a wrong password runs the
// request as "Guest". Userinfo in the Host header is ignored. A handler
// result that carries no answer ends the request with 500.
//
// Everything of one connection runs on its loop; the domain, the rules and
// the listener are shared objects with their own locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "engine/web/http/HttpMTConnection.h"
#include "engine/web/http/HttpMTServer.h"
#include "engine/web/http/WebConnection.h"
#include "engine/web/server/DormantConnection.h"
#include "engine/web/server/WebPathMapper.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "engine/web/site/HttpPerUserPermissions.h"
#include "platform/DateTime.h"

namespace tellar {

class actionsData;
class admissionRules;
class ChildProcessRun;
class fileCache;
class httpDomainPermissions;
class httpServerPermissions;
class TICSCGI;
class TDXISAPI;
class TSMThrottle;
class httpServerThread;
class ReverseDnsLookup;
class serverCache;
struct postedBody;

class httpServerClientClass : public TWebConnection {
public:
    static constexpr const char* kServerName = "Morvane Tellar Web/FTP Server";

    httpServerClientClass(TCustomWSocketMTServer& owner, EventLoop& loop, httpServerThread& host);
    ~httpServerClientClass() override;

    // The factory a listener's component builds its connections with.
    static THttpMTServer::ConnectionFactory Factory(httpServerThread& host);

    // The listener that accepted the connection: its GET, HEAD and POST
    // handlers answer the requests, and its server gives domains, rules,
    // cache and script hosts.
    httpServerThread& Host() { return host_; }

    // ---- per request
    std::string UserName = "Guest";  // a verified account, else "Guest"
    std::string DomainName = "Default";
    std::string PeerHostName;   // host name, an "Error" text, or "-" (not looked up)
    std::string Country;        // "-" when not looked up
    std::string StatusText;  // method + " " + Path
    int RequestKind = -1;    // 0 GET, 1 HEAD, 2 POST, -1 other
    // Credentials were sent but did not verify (the request runs as Guest).
    bool CredentialsRefused = false;
    uint16_t TransferError = 0;
    int GzipLevel = -1;  // -1: the client takes no gzip
    int64_t DownloadLimit = 0, UploadLimit = 0;
    TDateTime RequestStart = 0;
    // A URL path (still URL-encoded) of the request's domain through the
    // canonical mapper; 404 without a domain.
    webPathMapping MapSitePath(const std::string& url);
    void MapSitePath(const std::string& url, webPathMapping& into);
    // The request domain's folders, resolved: kept from request to request
    // and taken from the domain again only when the domain or its folders
    // changed. None without a domain.
    const httpDomainPermissions::ResolvedFolders* SiteFolders();
    // Whether path, made canonical, lies inside one of the request domain's
    // folders, as the mapper judges a request's path; false without a domain.
    bool LeadsInsideSite(const std::string& path);

    // ---- the document answer (its texts and the cache entry in WebReq())
    // CacheState 0 no entry, 1 this request fills it, -1 it is read;
    // CachedEntryDate the entry's file time (UTC).
    int CacheState = 0;
    TDateTime CachedEntryDate = 0;
    bool ScriptKindChecked = false;  // ScriptKind holds what the document is
    // Document is one of the engine's own files (a listing icon), not a
    // checked path of the domain; those are opened by a walk that follows
    // no link, so the file sent is the one the path's check saw.
    bool EngineDocument = false;
    uint64_t BytesToSend = 0;  // body bytes of the answer
    std::unique_ptr<TSMThrottle> Throttle;

    // ---- scripts (per request)
    // What the document is: 0 a static file, 1 a generated listing, 2 a CGI
    // program in a CGI folder, 3 a file run by its extension's CGI
    // interpreter, 4 an extension module in a module folder, 5 a file run by
    // the module mapped to its extension.
    int ScriptKind = 0;
    // What a RunScript answers.
    enum RunScriptResult { rsFailed = 0, rsAnswered = 1, rsRedirectOrStatus = 2, rsOutput = 3 };

    // What the connection holds only while a request is answered: taken
    // with the request's first need of it, kept across back-to-back
    // requests, given back with the web connection's request state while
    // the connection waits idle.
    struct webRequestState {
        std::string UserPassword;   // the verified account's password
        std::string RequestedHost;  // the Host name as sent (userinfo and port dropped)
        std::string LocalAddress;
        std::string LogStatus;      // "200", "404" ...
        // The request's path through the canonical mapper (valid after the
        // mapping step).
        webPathMapping Mapping;
        std::string IfModifiedSince, IfUnmodifiedSince, IfRange;
        // The request's entry of the shared cache (CacheState says how it is
        // used); CacheKey is the key text the document handlers chose.
        std::shared_ptr<fileCache> CacheEntry;
        std::string CacheKey;
        std::string CompressedData;  // the gzip member of a compressed answer
        std::string CgiInterpreterPath, IsapiDllPath;
        std::string ScriptBody;  // the request body a script gets as its input
        // The script's URL path and what follows it (both decoded); empty
        // ScriptName: the whole request path.
        std::string ScriptName, ScriptPathInfo;
        // The header lines of a script's answer.
        std::string ExtraResponseHeader;
        // The accepted body of the current POST being read (ClientUploads.cpp).
        std::shared_ptr<postedBody> Posted;
        std::string scriptStatus;  // the status line's code and reason a script asked for
        std::string scriptOutput;  // the body of a script's answer
        std::string countedUser;   // the name the request's counters were raised for
        // Every field emptied, their room kept.
        void Clear();
    };
    webRequestState& WebReq() { return webReq_ ? *webReq_ : TakeWebRequestState(); }
    const webRequestState& WebReq() const { return const_cast<httpServerClientClass*>(this)->WebReq(); }

    std::shared_ptr<httpDomainPermissions> Domain() const { return domain_; }
    // The listening port, as text.
    std::string ServerPortText() const { return std::to_string(serverPort_); }

    // ---- the connection's own operations
    // The check message: with idle, closes the connection when its user's
    // idle time-out has passed (0: no limit); without, closes it at once.
    void ConnectionCheck(bool idle);
    void IdleCheck() override { ConnectionCheck(true); }
    // The abort message.
    void ConnectionAbort();
    // The content type and the compression level by the file's extension,
    // from the domain's tables.
    std::string GetMimeType(const std::string& path) const;
    std::string GetCompressionLevel(const std::string& path) const;
    // The same without a copy, from the domain's tables as the thread holds
    // them: valid until the next lookup of a domain's tables on the thread.
    const std::string& MimeTypeOf(std::string_view path) const;
    const std::string& CompressionLevelOf(std::string_view path) const;
    // Last write time in UTC (0 when there is no such file) and size.
    static TDateTime GetFileDate(const std::string& path);
    static void GetFileDateAndSize(const std::string& path, TDateTime& date, int64_t& size);
    // Replaces the virtual-folder markers of a mapped path in place.
    void ResolveVirtualFolders(std::string& path) const;
    // The peer's host name without blocking the loop: done runs on this
    // loop with the name or an "Error #" text, once, unless the connection
    // goes away first. A name known already is given at once ("" after an
    // earlier error of this connection).
    void ReverseDnsLookupPeer(std::function<void(const std::string&)> done);
    // " (" + host name or address + ") : " + port.
    std::string GetPeerDescription() const;

    // ---- request engine
    void ProcessRequest() override;
    void ProcessGet() override;
    void ProcessHead() override;
    void Answer401() override;
    void Answer403() override;
    void Answer404() override;
    void Answer501() override;
    virtual void Answer500();
    // A path that cannot be mapped (malformed, or above "/"); closes.
    void Answer400();
    void SendStream() override;
    // The answer of a file (from the shared cache or the disk): conditional
    // answers, one byte range, gzip by the domain's table, pacing by the
    // download limit.
    void SendDocument(THttpSendType sendType) override;
    // Puts a response header in front of the answer's body; a script's own
    // header lines (ScriptKind 2 and 3) are merged with it.
    void SendResponseHeader(const std::string& header);
    // "Server: " + kServerName + CR LF: the line every answer of the web
    // servers carries.
    std::string ServerLine() const override;
    static void AppendServerLine(std::string& out);
    // The header lines of an answer whose encoding the domain's compression
    // table lets depend on the client's Accept-Encoding (negotiated): its
    // "Vary: Accept-Encoding", and "Content-Encoding: gzip" when compressed.
    static std::string EncodingLines(bool negotiated, bool gzip);
    // The gzip member of count bytes of data from offset into CompressedData;
    // answers its length, 0 when zlib failed (nothing to send encoded). While
    // this request fills a cache entry, the whole data goes into the entry.
    size_t CompressStreamRange(const std::string& data, int64_t offset, int64_t count);
    void FreeCompressedData();
    // The connection's row of the online-clients list, to the host.
    void ReportStatus() override;
    // That row; null when there is none to show (no domain, no peer yet).
    std::unique_ptr<actionsData> StatusRow();
    // A row of that list: the user (none shows as "<NOT LOGGED IN>") with
    // its group in the domain, the peer, the country ("-" when not known),
    // the request (method and path) and its progress.
    static std::unique_ptr<actionsData> StatusRowOf(const httpDomainPermissions& domain, const std::string& user,
                                                    const std::string& address, const std::string& port,
                                                    const std::string& country, const std::string& folder,
                                                    std::string progress, bool tls, const void* connection);
    // What stands for the connection while it waits idle takes this: null
    // when it cannot wait that way now (not a plain kept-alive connection
    // between requests whose socket has parked, or something of a request
    // still held: a run, a body, a count, a lookup on its way).
    std::optional<dormantWebConnection::Carried> CarriedWhileIdle();
    // Made anew in the place of the dormant one: takes its place, what it
    // carried and its descriptor, and waits for the next request; raises no
    // event.
    void ResumeFrom(dormantWebConnection& dormant, SocketHandle handle);
    void SendDirList(THttpSendType sendType) override;
    // Ends the current request once: log line, counters, traffic totals.
    void FinishRequest();
    // The W3C line of the request into its domain's log (when the domain
    // logs in W3C form) and the byte totals.
    void WriteW3CLogLine();
    // Closes once the queued output is sent (refused clients).
    void CloseDelayed();

    // Sets ScriptKind (and the interpreter or module) from the document's
    // folder and extension; true for kinds 2 to 5.
    bool DetectScriptKind();
    // For a document that does not exist: the first existing file up the
    // path that is a script becomes the document, and the rest of the path
    // its path info. False (nothing changed) when there is none.
    bool FindScriptWithPathInfo();
    // Runs the document by ScriptKind; done gets the RunScriptResult on
    // this loop, unless the connection has gone. On rsRedirectOrStatus and
    // rsOutput the output waits in ExtraResponseHeader and DocStream.
    void RunScript(std::function<void(int)> done);
    // The answer of a script document: runs it (a HEAD runs nothing) and
    // sends its output, a redirect, or the failure page.
    void SendScriptAnswer(bool head);
    // The status line and base lines an extension module's answer gets for
    // a status code ("Connection: Close", "Server:"); keep-alive ends.
    std::string BuildIsapiHeader(int status);
    // What the script hosts ask of this connection (ScriptRuns.cpp): the
    // server variables of the current request, the header of an extension
    // module's answer, a URL path of the request's domain mapped.
    std::string ServerVariable(const std::string& name) override;
    void ExtensionHeader(int status, std::string& header) override;
    bool MapUrlToPath(const std::string& url, std::string& path) override;
    // An error answer whose page file is a script: runs it and sends its
    // output under the error's status line (the 500 answer when it fails).
    // False, with nothing done, when the file is not a script.
    bool RunErrorPageScript(const std::string& file, int status, const std::string& statusLine,
                            const std::string& extraHeaders);

    // ---- request bodies (ClientUploads.cpp)
    // The body's expected length: the Content-Length.
    int64_t ComputeBodyLength() const;
    // One data-available turn of an accepted body: reads a chunk, paced by
    // the upload limit, and answers once the body is complete.
    void ReceivePostedData(int error);
    // The chunk just read; false once the body is no longer being read.
    bool StorePostedChunk(const char* data, size_t size);
    // 413 for a script body over the domain's limit; closes.
    void AnswerPayloadTooLarge();
    // The value of a request header ("" when not sent).
    std::string RequestHeaderValue(std::string_view name) const;

protected:
    friend class httpServerThread;
    // POST (one run with the web connection's): the listener's handler
    // decides; a result without an answer gets 500.
    THttpGetFlag DefaultPostFlag() const override;
    void TriggerPostDocument(THttpGetFlag& flags) override;
    // The body of an accepted POST: ReceivePostedData.
    void TriggerPostedData(int error) override { ReceivePostedData(error); }
    void PostAccepted() override;
    void PostAnsweredWithout(THttpGetFlag flags) override;
    void BodyShrank(int64_t expected, int64_t got) override;
    void TriggerSessionClosed(int error) override;
    void TriggerHttpRequestDone() override;
    std::string ConnectionLine() const override;
    void AppendConnectionLine(std::string& out) const override;
    std::string ContentTypeOf(const std::string& document) const override;
    // Idle between requests: the path mapping of the last request and the
    // site view (rebuilt by the next request) go.
    bool ReleaseRequestState() override;
    void ReleaseRequestRoom() override;

private:
    // The connection's per-request state follows the request the web
    // connection reads: a request line read since the last look starts a
    // new request (its state reset). Everything that reads that state looks
    // first.
    void CatchUpRequest();
    void ResetRequest();
    void ChooseDomain();
    void ReadCredentials();
    void ContinueRequest();
    void Dispatch();
    void ActOnGetFlag(THttpGetFlag flags, bool head);
    // An error answer: the domain's file when it exists, else the page.
    void ErrorAnswer(int status, const std::string& statusLine, const std::string& file, const std::string& page,
                     const std::string& extraHeaders, bool close);
    // The realm of the request's challenge: the host of its Host header, else
    // the local address.
    std::string ChallengeRealm();
    std::string Challenge();
    // ---- the body of a document answer
    void ReadConditionalHeaders();
    // The document became shorter than its answer promised.
    void DocumentShrank(int64_t expected, int64_t got);
    void EndCacheUse();
    void ResetDocumentBody();

    void ResetScriptState();
    void SendScriptOutput(int result);
    void AnswerScriptFailure();
    void LogScriptEvent(const std::string& text);
    // Runs the document's extension module on a thread of the listener's
    // module host; it answers the request itself, and FinishExtension ends
    // the request on this connection's loop when the module has returned.
    void RunExtension(std::string body, std::function<void(int)> done);
    void FinishExtension(bool ok, const std::string& result, const std::function<void(int)>& done);

    httpServerThread& host_;
    webRequestState& TakeWebRequestState();
    std::unique_ptr<webRequestState> webReq_;
    std::shared_ptr<ChildProcessRun> scriptRun_;
    bool scriptGaveType_ = false;
    int scriptFailure_ = 500;
    std::shared_ptr<httpDomainPermissions> domain_;
    // What SiteFolders keeps: the domain it was taken from, that domain's
    // change count before it was taken, the table and the mapper's site.
    std::shared_ptr<httpDomainPermissions> siteDomain_;
    uint64_t siteChanges_ = 0;
    std::shared_ptr<const httpDomainPermissions::ResolvedFolders> siteFolders_;
    std::shared_ptr<const webPathSite> site_;  // shared by the loop's connections of the domain
    uint16_t serverPort_ = 0;
    std::unique_ptr<ReverseDnsLookup> lookup_;
    uint64_t begunRequest_ = 0;  // the web connection's RequestNumber it has caught up with
    // An extension module answers the request now (on a thread of its host):
    // the connection is not idle however long that takes.
    bool moduleRunning_ = false;
    bool lookupFailed_ = false;
    bool requestFinished_ = true;
    bool countersRaised_ = false;
    bool answerStarted_ = false;

    // The run of the cache entry this request wrote from a page
    // (CompressStreamRange); a document's run the writer keeps.
    int64_t cacheWriteStart_ = -1, cacheWriteEnd_ = 0;
};

}  // namespace tellar
