// One listener of an HTTP server, plain or TLS, on its own thread and loop.
// It owns the HTTP server component listening on its port, the TLS context
// (TLS listener only) and a pool of worker loops: each accepted connection is
// handed to a worker, which creates, serves and destroys it there. The
// listener answers the messages of the container and of its server object
// (tick, kick one client, disconnect all), reports its connection count and
// traffic totals through its server's host, and on stop drains its workers
// (a bounded wait) before it frees everything.
#pragma once

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/web/server/HttpServerClientClass.h"
#include "platform/EventLoop.h"
#include "platform/net/AsyncSocket.h"

namespace tellar {

class httpServer;
class httpServerPermissions;
class THttpMTServer;
class THttpMTConnection;
class TWSocketMTClient;
class TListedClient;
class httpThreadManager;
class TICSCGI;
class TDXISAPI;
class extensionModuleHost;
class TlsContext;
class TWebConnection;
struct fileManagerContext;

class httpServerThread {
public:
    using Domain = std::shared_ptr<httpDomainPermissions>;

    // How long a stop waits for the workers to finish their aborted
    // connections before it ends them.
    static constexpr std::chrono::milliseconds kDrainWait{5000};
    static constexpr int kListenBacklog = 200;
    static constexpr int32_t kMaxClientsCap = 10000;

    // Starts the thread at once; it applies the owner's settings and listens.
    httpServerThread(bool tls, httpServer& owner);
    // A listener that neither listens nor answers: every message goes to the
    // handler on its thread (for tests of the senders).
    httpServerThread(bool tls, httpServer& owner, MessageTarget::Handler handler);
    ~httpServerThread();  // Stop
    httpServerThread(const httpServerThread&) = delete;
    httpServerThread& operator=(const httpServerThread&) = delete;

    // Whether the listener is the TLS one.
    bool IsTls() const { return tls_; }
    // True from the start until the thread has ended, also when it ended
    // because it could not listen.
    bool IsRunning() const;
    // True once the listening socket is up (until the stop).
    bool IsListening() const { return listening_.load(); }
    uint16_t ListeningPort() const { return listeningPort_.load(); }
    // The live connections now (asked on the listener's thread); 0 when it
    // has ended.
    int ClientCount();
    // The connection limit in force (after the cap).
    int32_t MaxClients() const { return maxClients_.load(); }
    // One attempt: false when the thread has ended.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, std::shared_ptr<void> payload = nullptr);
    // Stops listening, aborts every connection, waits for the workers (at most
    // kDrainWait), frees everything and ends the thread.
    void Stop();
    EventLoop& Loop() { return *loop_; }

    // Traffic of this listener's connections (any thread).
    void AddDownloadBytes(uint64_t count);
    void AddUploadBytes(uint64_t count);

    // ---- what the connections of this listener reach of their server
    // (worker threads)
    // The first domain whose name matches the host (port dropped); null when
    // none does.
    Domain FindDomainByHost(const std::string& host);
    // The domain of that name; null when none.
    Domain GetDomain(const std::string& name);
    // Both in the thread's copy of the list (none: null), valid until the
    // next look at the list on the calling thread: a connection that keeps
    // its domain from request to request copies no pointer.
    const Domain* FindDomainByHostHere(const std::string& host);
    const Domain* GetDomainHere(const std::string& name);
    // The server's address, country and host-name rules.
    admissionRules& Rules();
    // The admission test of one request (country, host name, rules) with its
    // log lines; false when the client is refused (it has been answered and
    // is being closed).
    bool CheckClientAccess(httpServerClientClass& connection);
    // How long a reverse lookup of a peer may take.
    std::chrono::milliseconds ReverseDnsTimeout() const { return std::chrono::milliseconds(10000); }
    // The shared content cache.
    serverCache* Cache();
    // The name of the server the listener belongs to.
    std::string ServerName() const { return serverName_; }
    // Takes a connection's row of the online-clients list.
    void UpdateClientStatus(std::unique_ptr<actionsData> row);
    // The server's script settings and the listener's CGI runner (null
    // while the listener is not running: no script then runs).
    httpServerPermissions* ScriptSettings();
    TICSCGI* CGIRunner();
    // Whether a file at that physical path would run as a script (uploads
    // and renames may not create one).
    bool WouldRunAsScript(const std::string& physicalPath);
    // Whether the path is a CGI or module folder or holds one, or (inside)
    // lies in one: the file manager creates, moves and renames nothing there.
    bool TouchesScriptFolder(const std::string& physicalPath, bool inside);
    // The listener's extension-module host; null where there is none.
    TDXISAPI* ExtensionHost();

    // The value of a server variable of the connection's current request
    // (the scripts' provider, on the connection's worker); the empty text
    // for a name it does not know. While the listener stops, results stay
    // as they were.
    void GetServerVariable(TWebConnection& connection, const std::string& variable, std::string& results);

    // Listener thread.
    void ReportClientCount();
    void ReportTraffic();
    // Sets the component's document folder to the domain's home folder.
    void ApplyDomainDocDir(const std::string& domainName);

    // ---- the document handlers (worker threads): what the listener's
    // connections hand their GET, HEAD and POST requests to once they have
    // picked the domain, read the credentials and mapped the path. flags
    // tells the connection what to send, hgWillSendMySelf when the handler
    // answered itself.
    void OnGetDocumentHandler(httpServerClientClass& client, THttpGetFlag& flags);
    // A HEAD takes the way a GET takes, to the same status and header (its
    // answers then leave the body out).
    void OnHeadDocumentHandler(httpServerClientClass& client, THttpGetFlag& flags);
    // The POST event: accepts the body (hgAcceptData) for a script or an
    // upload into a folder, or answers (hgWillSendMySelf) or refuses
    // (hg401, hg403, hg404) (PostHandling.cpp).
    void OnPostDocumentHandler(httpServerClientClass& connection, THttpGetFlag& flags);
    // The 302 answer to a URL path (a path without scheme or host).
    void RedirectToFolder(const std::string& urlPath, httpServerClientClass& client, THttpGetFlag& flags);
    // Opens the shared cache's entry for the connection's CacheKey (a file,
    // or a folder's listing of this server, domain, user and query) and sets
    // its CacheState; aliasFolders (may be null) are the physical folders a
    // listing depends on; validation is LookupPath's answer.
    void GetCachedDocument(httpServerClientClass& client, const std::vector<std::string>* aliasFolders,
                           bool skipScriptTest, int validation, bool isFile, bool isFolder);
    // The listing page of the connection's folder (Document, with its
    // trailing "/") with the message (HTML) on top; flags becomes
    // hgSendStream. bypassCache: built anew and not stored (answers that
    // carry a message) (FolderListings.cpp).
    void SendDirectoryListing(httpServerClientClass& connection, THttpGetFlag& flags, bool bypassCache,
                              const std::optional<perDirectoryPermissions>& rights, const std::string& messageHtml);
    // A folder request whose query is a file manager command: runs it and
    // answers the folder's listing with its result (flags hgSendStream), or
    // refuses a request that another site sent (flags hg403).
    void AnswerFileManagerCommand(httpServerClientClass& connection, THttpGetFlag& flags);

    // The web file manager's commands (FileManagerCommands.cpp): name and
    // new name as decoded from the query, the rights on the target; each
    // answers its result text.
    using TargetRights = std::optional<perDirectoryPermissions>;
    static std::string DeleteFileCommand(const std::string& name, const fileManagerContext& context,
                                         const TargetRights& rights);
    static std::string RenameObjectCommand(const std::string& name, const std::string& newName,
                                           const TargetRights& rights, const fileManagerContext& context);
    static std::string MakeFolderCommand(const std::string& name, const fileManagerContext& context,
                                         const TargetRights& rights);
    static std::string RemoveFolderCommand(const std::string& name, const fileManagerContext& context,
                                           const TargetRights& rights);

private:
    // ---- the steps of GET and HEAD (DocumentHandlers.cpp)
    // What a request's path names, as the cache or the disk tells.
    struct documentTarget {
        bool isFolder = false;
        bool isFile = false;  // also a script found up the path (path info)
        int64_t size = 0;
        int validation = 0;  // the cache's LookupPath answer (kStateUnknown: not looked up)
    };
    void AnswerDocumentRequest(httpServerClientClass& client, THttpGetFlag& flags, bool head);
    // Each answers true (or false when refused) with flags set when it
    // decided the request.
    bool AnswerListingIcon(httpServerClientClass& client, THttpGetFlag& flags);
    bool AdmitDocumentRequest(httpServerClientClass& client, const Domain& domain, THttpGetFlag& flags);
    documentTarget LocateDocument(httpServerClientClass& client);
    void AnswerFolder(httpServerClientClass& client, const httpDomainPermissions& domain,
                      const perDirectoryPermissions& rights, bool head, THttpGetFlag& flags);
    bool ServeDefaultPage(httpServerClientClass& client, const httpDomainPermissions& domain, THttpGetFlag& flags);
    void AnswerFile(httpServerClientClass& client, const httpDomainPermissions& domain, std::string_view folder,
                    const perDirectoryPermissions& rights, const documentTarget& target, THttpGetFlag& flags);
    bool WithinRatio(httpServerClientClass& client, const httpDomainPermissions& domain, std::string_view folder,
                     int64_t size);
    void Execute();
    void CreateServerComponent();
    bool StartListening();
    void ApplyServerSettings();
    void ApplyAllDomainDocDirs();
    void HandOffClient(SocketHandle& handle);
    void HandleThreadMessage(Message& message);
    void OnTick(uintptr_t flag);
    void RefreshClientStatus();
    void CheckIdleConnections();
    // Posts the task for every listed connection (newest first, or in list
    // order), as one task per loop; it runs for each connection that is
    // still listed, or for the one that took its place (TListedRef).
    void PostToEveryConnection(bool newestFirst, void (*task)(TListedClient&));
    // After a connection has gone, and when the next idle loop is due: ends
    // the loops that have served nothing for their window.
    void EndIdleLoops();
    void BalanceLoopsLater();
    void BeginStop();
    void FinishStopWhenDrained();
    void FreeServerComponents();
    // The CGI runner, attached to the server's script settings while the
    // listener runs.
    void CreateScriptHosts();
    void ReleaseScriptHosts();
    // The extension host, attached to the script settings while the
    // listener runs (before they are loaded, so they register its modules).
    void CreateExtensionHost();
    void ReleaseExtensionHost();
    void Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload);
    void LogLine(const std::string& line);
    // Workers: a connection has gone.
    void OnClientDisconnect(THttpMTConnection& client);

    // What the listener starts with, copied from its server on the thread
    // that creates it: the administration side may change the server's
    // fields while the listener starts.
    struct ListenerSettings {
        std::string address;
        int32_t port = 0;
        int32_t connections = 0;
        std::string acceptedHosts;
        std::string certFile;
        std::string privateKey;
        std::string passPhrase;
    };
    static ListenerSettings SettingsOf(const httpServer& owner, bool tls);

    const bool tls_;
    httpServer& owner_;
    const ListenerSettings settings_;
    const std::string serverName_;
    httpServerPermissions& config_;
    // Counted by every loop's requests, each count one atomic step; on a
    // line of their own, away from the fields the loops only read.
    alignas(64) std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};
    std::atomic<bool> listening_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> terminating_{false};
    std::unique_ptr<TICSCGI> cgi_;
    std::unique_ptr<TDXISAPI> isapi_;
    std::unique_ptr<extensionModuleHost> isapiLink_;
    std::atomic<uint16_t> listeningPort_{0};
    std::atomic<int32_t> maxClients_{0};
    bool stopping_ = false;
    std::chrono::steady_clock::time_point drainDeadline_{};
    // Listener thread only.
    std::unique_ptr<THttpMTServer> component_;
    std::shared_ptr<TlsContext> tlsContext_;
    std::unique_ptr<httpThreadManager> pool_;
    std::unique_ptr<asio::steady_timer> drainTimer_;
    std::unique_ptr<asio::steady_timer> idleLoopTimer_;
    bool idleLoopTimerArmed_ = false;
    // Weighs the loops while there are two or more (httpThreadManager::Balance).
    std::unique_ptr<asio::steady_timer> balanceTimer_;
    bool balanceTimerArmed_ = false;
    std::unique_ptr<EventLoop> loop_;
    // Where the thread's messages arrive (the workers' reports too).
    std::unique_ptr<MessageTarget> target_;
    bool testOnly_ = false;
};

}  // namespace tellar
