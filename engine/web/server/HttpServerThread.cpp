/*
 * Runs one HTTP or HTTPS listener on an event loop of its own, from checking the settings to an
 * orderly shutdown. Execute builds the component and the worker pool and starts listening; an
 * accepted socket then goes through HandOffClient to a worker, and a message handled by
 * HandleThreadMessage later gives that worker back to the pool. The component, pool and timers
 * belong to the listener's loop, so other threads reach them by posting, while the atomic counters
 * and flags can be read from outside. Stopping runs in stages on that loop: refuse new
 * connections, abort the live ones, poll until the workers are done or time is up, then free.
 */
#include "engine/web/server/HttpServerThread.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/Messages.h"
#include "engine/shared/ActionsData.h"
#include "engine/shared/AdmissionRules.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/ServerHost.h"
#include "engine/web/http/HttpMTServer.h"
#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/DXISAPI.h"
#include "engine/web/server/HttpThreadManager.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "engine/web/server/ListingIcons.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/DateTime.h"
#include "platform/SystemLog.h"
#include "platform/net/ReverseDns.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

// What a kick names: a connection by its peer address and port.
struct KickRequest {
    std::string address;
    // Compared as text with the peer's port, so "080" does not match "80".
    std::string port;
};

std::string NowText() { return FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()); }

}  // namespace

// The TLS choice affects only the port; the certificate fields are copied for a plain listener
// too, which does not read them.
httpServerThread::ListenerSettings httpServerThread::SettingsOf(const httpServer& owner, bool tls) {
    ListenerSettings settings;
    settings.address = owner.UserSetHTTPServerIP;
    settings.port = tls ? owner.SecureWebServerPort : owner.WebServerPort;
    settings.connections = owner.WebServerConnections65;
    settings.acceptedHosts = owner.AcceptedHosts;
    settings.certFile = owner.CertFile;
    settings.privateKey = owner.PrivateKey;
    settings.passPhrase = owner.PassPhrase;
    return settings;
}

httpServerThread::httpServerThread(bool tls, httpServer& owner)
    : tls_(tls), owner_(owner),
      settings_(SettingsOf(owner, tls)),
      serverName_(owner.Name), config_(owner.Permissions()) {
    // The order matters: the target is bound to the loop, and Execute hands the target to the
    // component, so both must exist before the loop starts and Execute is posted.
    loop_ = std::make_unique<EventLoop>();
    target_ = std::make_unique<MessageTarget>(*loop_, [this](Message& message) { HandleThreadMessage(message); });
    loop_->Start(tls_ ? "HTTPS listener" : "HTTP listener");
    // If the task cannot be posted, nothing will ever listen, so the listener counts as ended and
    // IsRunning answers false.
    if (!loop_->Post([this] { Execute(); })) ended_ = true;
}

httpServerThread::httpServerThread(bool tls, httpServer& owner, MessageTarget::Handler handler)
    : tls_(tls), owner_(owner),
      settings_(SettingsOf(owner, tls)),
      serverName_(owner.Name), config_(owner.Permissions()) {
    loop_ = std::make_unique<EventLoop>();
    target_ = std::make_unique<MessageTarget>(*loop_, std::move(handler));
    // Set before the loop starts. Execute is not posted here, so component_ and pool_ stay null,
    // and Stop and ClientCount take their short paths.
    testOnly_ = true;
    loop_->Start("HTTP test listener");
}

httpServerThread::~httpServerThread() { Stop(); }

bool httpServerThread::IsRunning() const { return loop_ && loop_->Accepting() && !ended_.load(); }

bool httpServerThread::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    return loop_ && target_ && target_->PostMessage(msg, wParam, lParam, std::move(payload));
}

// Blocks until the listener's thread has ended, so it must not be called on that thread.
void httpServerThread::Stop() {
    if (!loop_) return;
    if (testOnly_) {
        // The target is destroyed on its own loop, so a message cannot be in its handler at that
        // moment.
        loop_->RunAndWait([this] { target_.reset(); });
        loop_->QuitAndJoin();
        return;
    }
    // The loop ends itself once the connections are drained; a loop that has
    // ended already (it could not listen) is just joined.
    terminating_ = true;
    loop_->Post([this] { BeginStop(); });
    loop_->Join();
    target_.reset();  // its loop has ended: no message can reach it any more
}

int httpServerThread::ClientCount() {
    int count = 0;
    // Blocks the caller while the listener's loop reads component_; that wait is also what lets
    // the task write to the local count by reference. If the task does not run, the answer stays
    // 0.
    if (!testOnly_ && loop_) loop_->RunAndWait([&] { count = component_ ? component_->GetClientCount() : 0; });
    return count;
}

// --- start --------------------------------------------------------------------

void httpServerThread::Execute() {
    try {
        CreateServerComponent();
        pool_ = std::make_unique<httpThreadManager>();
        // Connections are taken once this returns: the script hosts are
        // ready by then.
        if (StartListening()) {
            // An exception thrown here lands in the catch below although the port is already open;
            // the cleanup then closes it, and FreeServerComponents clears listening_ again.
            CreateScriptHosts();
            return;
        }
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "HTTP server " + serverName_, std::string("listener failed: ") + e.what());
    }
    // Could not listen: the listener ends; its server sees it as stopped.
    pool_.reset();
    // Same order as in FinishStopWhenDrained: the pool with its connections first, then the script
    // hosts, then the component those connections were created for.
    ReleaseScriptHosts();
    FreeServerComponents();
    ended_ = true;
    loop_->Quit();
}

void httpServerThread::CreateServerComponent() {
    if (tls_) {
        auto tls = std::make_unique<TSSLHTTPServer>(*loop_, this);
        // A raw pointer, which holds because the component is freed on the loop and target_ is
        // reset only after the loop has been joined.
        tls->Listener = target_.get();
        component_ = std::move(tls);
    } else {
        auto plain = std::make_unique<THTTPServer>(*loop_, this);
        plain->Listener = target_.get();
        component_ = std::move(plain);
    }
    THttpMTServer& c = *component_;
    c.ListenBacklog = kListenBacklog;
    c.AuthDigestMethod = TAuthDigestMethod::daBoth;
    c.ConnectionClass = httpServerClientClass::Factory(*this);
    c.DefaultDoc = "";
    c.OnCreateClient = [this](THttpMTServer&, SocketHandle& handle) { HandOffClient(handle); };
    c.OnClientDisconnect = [this](THttpMTServer&, THttpMTConnection& client, int) { OnClientDisconnect(client); };
}

void httpServerThread::ApplyServerSettings() {
    THttpMTServer& c = *component_;
    c.SetAddr(settings_.address);
    c.SetPortValue(std::to_string(settings_.port));
    // Above the cap, compared as unsigned (so negative values too): the cap.
    uint32_t max = static_cast<uint32_t>(settings_.connections);
    // With the cap of 10000, a setting of 250 stays 250 and 20000 becomes 10000; -1 reads as
    // 4294967295 when unsigned and so becomes 10000 as well. A setting of 0 is passed on as 0.
    int32_t clients = max > static_cast<uint32_t>(kMaxClientsCap) ? kMaxClientsCap : static_cast<int32_t>(max);
    c.MaxClients = clients;
    // The atomic copy lets MaxClients answer on other threads without touching the component.
    maxClients_ = clients;
    c.Socket().MaxClients = clients;
    // The cast relies on CreateServerComponent having built the TLS component for the same tls_
    // value, which is const.
    if (tls_) static_cast<TSslHttpMTServer&>(c).SetAcceptableHostsList(settings_.acceptedHosts);
}

// Prepares everything the component needs before its Start. Each expected failure is logged and
// answered with false, which makes Execute free what was built and end the loop.
bool httpServerThread::StartListening() {
    ApplyServerSettings();
    const int32_t port = settings_.port;
    // Only for the log texts; the component has already been given the configured address as it
    // is, even when empty.
    const std::string address = settings_.address.empty() ? "0.0.0.0" : settings_.address;
    const std::string kind = tls_ ? " (HTTPS)" : " (HTTP)";
    const std::string where = address + " port " + std::to_string(port) + kind;
    // Port 0 is refused as well, so the system is not left to pick a free port; 65535 still passes
    // and 65536 does not.
    if (port < 1 || port > 65535) {
        SystemLog(LogLevel::Error, "HTTP server " + serverName_, "cannot listen on " + where + ": not a port number");
        LogLine(std::string("! ") + (tls_ ? "HTTPS" : "HTTP") + " server cannot start. Possible reason: the port " +
                std::to_string(port) + " is not between 1 and 65535!");
        return false;
    }
    EnsureListingIcons();
    ApplyAllDomainDocDirs();
    if (tls_) {
        TlsServerSettings settings;
        settings.certificateFile = settings_.certFile;
        settings.privateKeyFile = settings_.privateKey;
        settings.privateKeyPassword = settings_.passPhrase;
        settings.cipherList = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
        settings.sessionCacheSize = 20480;
        settings.sessionTimeout = std::chrono::seconds(300);
        settings.sessionIdContext = serverName_;
        std::string error;
        // An empty certificate path skips the attempt and leaves error empty, which is why the
        // branch below tells a missing setting (a warning) from a certificate that failed to load
        // (an error).
        tlsContext_ = settings_.certFile.empty() ? nullptr : TlsContext::CreateServer(settings, error);
        if (!tlsContext_) {
            if (settings_.certFile.empty())
                SystemLog(LogLevel::Warning, "HTTP server " + serverName_,
                          "cannot listen on " + where +
                              ": no certificate file set (\"CertFile\" in section \"EncryptionSettings\")");
            else
                SystemLog(LogLevel::Error, "HTTP server " + serverName_, "cannot listen on " + where + ": " + error);
            LogLine("! HTTPS server cannot start. Possible reason: SSL certificate invalid!");
            return false;
        }
        // Has to come before Start, so that the first accepted connection already finds the
        // context.
        static_cast<TSslHttpMTServer&>(*component_).SetSslContext(tlsContext_);
    }
    try {
        component_->Start();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "HTTP server " + serverName_, "cannot listen on " + where + ": " + e.what());
        LogLine("! HTTP server cannot start. Possible reason: the listening port is already used by some other "
                "program/server!");
        return false;
    }
    // Stored before listening_ is set, so a thread that sees IsListening answer true also reads
    // the actual port.
    listeningPort_ = component_->ListeningPort();
    listening_ = true;
    SystemLog(LogLevel::Info, "HTTP server " + serverName_,
              "listening on " + address + " port " + std::to_string(listeningPort_.load()) + kind);
    // The first totals go out at once, so the host need not wait for a tick to show this listener.
    ReportTraffic();
    ReportClientCount();
    LogLine("! HTTP server started (" + NowText() + ")");
    return true;
}

void httpServerThread::ApplyAllDomainDocDirs() {
    // The component has one document folder, which each call overwrites, so the last domain with a
    // home folder decides it.
    for (const std::string& name : config_.GetDomainNames()) ApplyDomainDocDir(name);
}

void httpServerThread::ApplyDomainDocDir(const std::string& domainName) {
    if (!component_) return;
    std::string home = config_.GetDomainHomeFolder(domainName);
    // A domain without a home folder leaves the component's current folder in place.
    if (!home.empty()) component_->SetDocDir(home);
}

// --- connections ---------------------------------------------------------------

void httpServerThread::HandOffClient(SocketHandle& handle) {
    if (!pool_ || stopping_) return;  // the handle closes when this returns
    // Every worker acquired here must be released once: below when the post fails, otherwise when
    // WM_HTTP_WORKER_DONE arrives. A missed release would keep the pool busy and make a stop wait
    // for its whole deadline.
    THTTPThread* worker = pool_->AcquireWorker();
    if (!worker) return;
    // With a single loop there is nothing to weigh. The armed flag keeps further connections from
    // restarting a window that is already running.
    if (pool_->Size() > 1 && !balanceTimerArmed_) {
        // The loops' times from now on: the first weighing is one window away.
        pool_->Balance();
        BalanceLoopsLater();
    }
    // A post to a worker fails only when its loop has ended: it is not retried.
    if (!THTTPThread::PostNewClient(*worker, *component_, std::move(handle))) {
        // The socket had counted this connection as accepted, so it is told that no client will
        // come of it; the worker goes back to the pool because no report will arrive for it.
        component_->Socket().AcceptedDropped();
        pool_->ReleaseWorker(worker);
    }
}

httpServerThread::Domain httpServerThread::FindDomainByHost(const std::string& host) {
    return config_.FindDomainByHost(host);
}

httpServerThread::Domain httpServerThread::GetDomain(const std::string& name) { return config_.GetDomain(name); }

const httpServerThread::Domain* httpServerThread::FindDomainByHostHere(const std::string& host) {
    return config_.FindDomainByHostHere(host);
}

const httpServerThread::Domain* httpServerThread::GetDomainHere(const std::string& name) {
    return config_.GetDomainHere(name);
}

admissionRules& httpServerThread::Rules() { return config_; }

bool httpServerThread::CheckClientAccess(httpServerClientClass& c) {
    admissionRules& rules = Rules();
    const std::string address = c.GetPeerAddr();
    // The dash stands for "not looked up", both here and for the host name, so the rules and the
    // log lines get a value even when a lookup is switched off.
    c.Country = rules.GetCountryResolutionEnabled() ? rules.LookUpCountry(address) : "-";
    if (!rules.GetReverseDNSCheckEnabled()) c.PeerHostName = "-";
    // With the host-name check on, the connection has looked the name up
    // before it asked (without blocking its loop).
    const bool allowed = rules.IsConnectionAllowed(address, c.Country, c.PeerHostName);
    // The log names the peer by its host name when one is known, and by its address when the name
    // is empty or the dash.
    const std::string who = c.PeerHostName.empty() || c.PeerHostName == "-" ? address : c.PeerHostName;
    auto domain = c.Domain();
    const int mode = domain ? domain->GetHTTPLogMode() : 0;
    auto writeDefault = [&](const std::string& line) {
        // Two domains must agree before a line is written: the request's own domain and "Default"
        // both need log mode 1. A request without a domain has mode 0 and writes nothing.
        if (mode != 1) return;
        if (auto fallback = GetDomain("Default"))
            if (fallback->GetHTTPLogMode() == 1) fallback->WriteLogLine(line, "Default");
    };
    // The lines are made only for a native log.
    if (allowed) {
        if (mode == 1) writeDefault("! " + who + " (" + c.Country + ") connected " + NowText() + ")");
        return true;
    }
    if (mode == 1)
        writeDefault("! " + who + " (" + c.Country +
                     ") is refused due to IP/domain/country access rules (contact server admin for access)" +
                     NowText() + ")");
    // The refused client gets the domain's 403 answer and the close; with
    // W3C logging the request's line (status 403) is written as it ends.
    c.KeepAlive = false;
    c.Answer403();
    return false;
}

void httpServerThread::OnClientDisconnect(THttpMTConnection& client) {
    // The worker destroys the connection on a later turn and reports back.
    if (client.Worker) THTTPThread::PostFreeClient(*client.Worker, client);
}

// --- messages ---------------------------------------------------------------------

void httpServerThread::HandleThreadMessage(Message& message) {
    // An exception ends only the message at hand: it is logged and the loop goes on to the next
    // one.
    try {
        switch (message.msg) {
            case WM_HTTP_TICK:
                OnTick(message.wParam);
                break;
            case WM_HTTP_SET_DOC_DIR:
                if (const auto* domain = message.Payload<std::string>()) ApplyDomainDocDir(*domain);
                break;
            case WM_HTTP_WORKER_DONE:
                // wParam carries the worker's address, as AcquireWorker gave it out. The release
                // comes before EndIdleLoops, so a loop that has just lost its last connection is
                // already seen as idle.
                if (pool_) pool_->ReleaseWorker(reinterpret_cast<THTTPThread*>(message.wParam));
                EndIdleLoops();
                break;
            case WM_HTTP_DISCONNECT_ALL:
                PostToEveryConnection(true, [](TListedClient& c) { c.Close(); });
                // The closes are only posted to the connections' loops, so this count can still
                // include connections that are about to go; a later tick reports the lower number.
                ReportClientCount();
                break;
            case WM_HTTP_KICK_USER:
                // kick points into the message's payload, which is dropped at the end of this
                // handler. Only the matching test captures it; the close that is posted to the
                // connection captures nothing.
                if (const auto* kick = message.Payload<KickRequest>(); kick && component_) {
                    // The last one listed of that address and port.
                    component_->Socket().PostToLast(
                        [kick](const TListedClient& c) {
                            return c.GetPeerAddr() == kick->address && c.GetPeerPort() == kick->port;
                        },
                        [](TListedClient& c) { c.Close(); });
                }
                ReportClientCount();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Warning, "HTTP server " + serverName_, std::string("message dropped: ") + e.what());
        // These two requests are followed by a count even when they fail, as they are when they
        // succeed.
        if (message.msg == WM_HTTP_KICK_USER || message.msg == WM_HTTP_DISCONNECT_ALL) ReportClientCount();
    }
    message.payload.reset();
}

void httpServerThread::OnTick(uintptr_t flag) {
    ReportClientCount();
    ReportTraffic();
    // Status rows are refreshed only when the tick asks for them with a non-zero flag; the counts,
    // the traffic and the idle check belong to every tick.
    if (flag != 0) RefreshClientStatus();
    CheckIdleConnections();
}

void httpServerThread::CheckIdleConnections() {
    // Each connection closes itself when its user's idle time-out has passed.
    PostToEveryConnection(true, [](TListedClient& c) { c.IdleCheck(); });
}

void httpServerThread::RefreshClientStatus() {
    // Each connection reports on its own loop, where its request data lives.
    PostToEveryConnection(false, [](TListedClient& c) { c.ReportStatus(); });
}

void httpServerThread::PostToEveryConnection(bool newestFirst, void (*task)(TListedClient&)) {
    if (!component_) return;
    // One task per loop for all of its connections: a tick over thousands of
    // idle connections makes a handful of tasks, not thousands (whose room
    // the allocator would keep).
    using Batch = std::vector<TListedRef>;
    // One entry for each distinct loop, found by a linear search, which is cheap because there are
    // few loops. Connections A and B on one loop and C on another give two batches, {A, B} and
    // {C}.
    std::vector<std::pair<EventLoop*, Batch>> loops;
    component_->Socket().ForEachClient([&](TListedClient& c) {
        EventLoop* loop = &c.Loop();
        auto found = std::find_if(loops.begin(), loops.end(), [loop](const auto& entry) { return entry.first == loop; });
        if (found == loops.end()) found = loops.insert(loops.end(), {loop, Batch()});
        found->second.emplace_back(c);
    });
    for (auto& [loop, batch] : loops) {
        // The order holds within a loop only: {A, B} runs as B, A, but different loops run their
        // batches independently of each other.
        if (newestFirst) std::reverse(batch.begin(), batch.end());
        // The task carries its batch and a plain function pointer and nothing of the listener.
        // References are held instead of the connections because one may be gone by the time the
        // task runs; Now then answers null and it is skipped.
        loop->Post([batch = std::move(batch), task] {
            for (const TListedRef& ref : batch)
                if (TListedClient* now = ref.Now()) task(*now);
        });
    }
}

void httpServerThread::UpdateClientStatus(std::unique_ptr<actionsData> row) { owner_.UpdateClientStatus(std::move(row)); }

serverCache* httpServerThread::Cache() { return &owner_.Cache(); }

void httpServerThread::ReportClientCount() {
    int count = component_ ? component_->GetClientCount() : 0;
    // Each kind of listener has its own message number, since both report for the same server and
    // the host could not tell them apart otherwise.
    Report(tls_ ? WM_HTTPS_CLIENT_COUNT : WM_HTTP_CLIENT_COUNT, static_cast<uintptr_t>(count), nullptr);
}

void httpServerThread::ReportTraffic() {
    // The two totals are read one after the other while workers keep counting, so they need not
    // belong to the same instant.
    auto record = std::make_shared<ServerTrafficRecord>(ServerTrafficRecord::Of(
        bytesReceived_.load(std::memory_order_relaxed), bytesSent_.load(std::memory_order_relaxed)));
    Report(tls_ ? WM_HTTPS_TRAFFIC : WM_HTTP_TRAFFIC, 0, record);
}

void httpServerThread::Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload) {
    // lParam carries the server object's address, which tells the host whose report this is.
    // Without a host the report is dropped.
    if (serverHost* host = owner_.Host()) host->Report(msg, wParam, reinterpret_cast<intptr_t>(&owner_), std::move(payload));
}

void httpServerThread::AddDownloadBytes(uint64_t count) {
    // Relaxed order is enough: no count is lost, and no other data is published through this
    // total.
    bytesSent_.fetch_add(count, std::memory_order_relaxed);
}

void httpServerThread::AddUploadBytes(uint64_t count) {
    bytesReceived_.fetch_add(count, std::memory_order_relaxed);
}

void httpServerThread::LogLine(const std::string& line) { owner_.WriteDefaultLogLine(line); }

void httpServerThread::EndIdleLoops() {
    // At most one timer is pending. When the pool names no next time, none is armed, and the next
    // finished connection starts the cycle again.
    if (!pool_ || stopping_ || idleLoopTimerArmed_) return;
    const auto next = pool_->EndIdleLoops();
    if (!next) return;
    if (!idleLoopTimer_) idleLoopTimer_ = std::make_unique<asio::steady_timer>(loop_->Context());
    idleLoopTimerArmed_ = true;
    idleLoopTimer_->expires_after(*next);
    idleLoopTimer_->async_wait([this](const std::error_code& ec) {
        // A timer destroyed during the stop completes with an error and must not touch the pool.
        if (ec) return;
        // Cleared before the call, which would otherwise return at once and end the cycle.
        idleLoopTimerArmed_ = false;
        EndIdleLoops();
    });
}

void httpServerThread::BalanceLoopsLater() {
    if (!pool_ || stopping_ || balanceTimerArmed_) return;
    if (!balanceTimer_) balanceTimer_ = std::make_unique<asio::steady_timer>(loop_->Context());
    balanceTimerArmed_ = true;
    balanceTimer_->expires_after(httpThreadManager::kBalanceWindow);
    balanceTimer_->async_wait([this](const std::error_code& ec) {
        if (ec) return;
        balanceTimerArmed_ = false;
        // Rearms only while Balance answers true; after that the timer rests until HandOffClient
        // takes a connection with more than one loop in the pool.
        if (pool_ && !stopping_ && pool_->Balance()) BalanceLoopsLater();
    });
}

// --- stop --------------------------------------------------------------------------

void httpServerThread::BeginStop() {
    // A repeated stop must not restart the deadline or replace the timer that is already polling.
    if (stopping_) return;
    // Set before anything is closed: from here on HandOffClient takes no connection and neither
    // pool timer is armed again.
    stopping_ = true;
    listening_ = false;
    try {
        if (component_) {
            // Listening ends before the aborts are posted, so no new connection can slip in behind
            // them. An exception in either step is logged and the drain still goes on.
            component_->Stop();
            PostToEveryConnection(true, [](TListedClient& c) { c.Abort(); });
        }
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Warning, "HTTP server " + serverName_, std::string("stopping: ") + e.what());
    }
    drainDeadline_ = std::chrono::steady_clock::now() + kDrainWait;
    drainTimer_ = std::make_unique<asio::steady_timer>(loop_->Context());
    FinishStopWhenDrained();
}

void httpServerThread::FinishStopWhenDrained() {
    // The busy count falls only as this loop handles the workers' messages. That is why the wait
    // is a timer that looks every 10 ms, about 500 times at most within the 5000 ms, and not a
    // blocking wait, which would hold those messages back.
    const bool drained = !pool_ || pool_->BusyCount() <= 0;
    if (!drained && std::chrono::steady_clock::now() < drainDeadline_) {
        // The workers report on this loop; look again shortly.
        drainTimer_->expires_after(std::chrono::milliseconds(10));
        drainTimer_->async_wait([this](const std::error_code& ec) {
            if (!ec) FinishStopWhenDrained();
        });
        return;
    }
    if (!drained)
        SystemLog(LogLevel::Warning, "HTTP server " + serverName_,
                  "workers still busy after the stop's wait; their connections are closed");
    // The last totals are sent while the component still exists; once it is freed the count would
    // read 0 whatever was left.
    ReportTraffic();
    ReportClientCount();
    // The modules still answering return first: their last callbacks need
    // the connections' loops. Then ending the pool ends every loop, and with
    // it any connection left.
    if (isapi_) isapi_->StopRuns();
    // Both timers go before the pool they work on. A completion already queued as successful does
    // no harm, since its handler finds stopping_ set and leaves the pool alone.
    idleLoopTimer_.reset();
    balanceTimer_.reset();
    pool_.reset();
    ReleaseScriptHosts();
    FreeServerComponents();
    // The server's cached folder listings go with it (entries in use stay).
    owner_.Cache().InvalidateUserListings(serverName_, config_.GetDomainNames(), "<All Users>");
    drainTimer_.reset();
    // Set before the loop quits, so IsRunning answers false even while Stop is still joining the
    // thread.
    ended_ = true;
    loop_->Quit();
}

void httpServerThread::FreeServerComponents() {
    // The component goes before the listener's hold on the TLS context it was given. Both resets
    // do nothing when start-up failed before the objects were made.
    component_.reset();
    tlsContext_.reset();
    listening_ = false;
}

}  // namespace tellar
