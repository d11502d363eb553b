/*
 * Runs one FTP server over several event loops. A listening component on the server's own loop
 * accepts connections and hands their sockets in turn to components on a pool of session loops.
 * There the protocol engine's triggers come back into this class, which decides admission, login,
 * paths and access and keeps log, cache and account counts in step. Start copies the settings,
 * then makes TLS and the session loops before the port opens; Stop ends the sessions on their own
 * loops before it frees anything. Handlers of different sessions can run at once, so traffic
 * totals, the index and the pending logins each have a lock.
 */
#include "engine/ftp/server/FtpServerThread.h"

#include <algorithm>
#include <cmath>

#include "common/AddressHelpers.h"
#include "common/DecoratedFiles.h"
#include "common/LogHelpers.h"
#include "common/Messages.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpServerComponent.h"
#include "engine/ftp/server/FtpListingCache.h"
#include "engine/ftp/server/IndexThread.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/ServerHost.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"
#include "platform/net/LoopPool.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

// The factory may be set on one thread while a server reads it on its own loop, so both sides go
// through this lock.
std::mutex indexerFactoryLock;
FtpIndexerFactory indexerFactory;

// Returns a copy, so the lock is free again before the factory is called and a slow factory cannot
// block SetFtpIndexerFactory.
FtpIndexerFactory CurrentIndexerFactory() {
    std::lock_guard<std::mutex> hold(indexerFactoryLock);
    return indexerFactory;
}

bool IsFile(const std::string& path) { return IsRegularFile(path); }

// Physical folder paths without their trailing "/" (but "/" stays "/").
std::string FolderOf(const std::string& path) { return FolderOfPath(WithoutTrailingSlash(path), '/'); }

// The comparison is exact, so keyword must already be in the capitals the lists below use.
bool IsOneOf(const std::string& keyword, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (keyword == word) return true;
    return false;
}

}  // namespace

// Counts from the next StartIndexing on; an indexer already made keeps running. An empty factory
// means that servers started afterwards build no index.
void SetFtpIndexerFactory(FtpIndexerFactory factory) {
    std::lock_guard<std::mutex> hold(indexerFactoryLock);
    indexerFactory = std::move(factory);
}

// ---- the protocol component as this server uses it ------------------------------

// The server thread's rules take the component's decision points directly:
// each trigger of the engine runs the thread's handler of the same name.
class ftpServerThread::Component : public TFTPServer {
public:
    // The component works on the loop given here, so a handler it calls in thread_ runs on the
    // loop of that session, not on the server's loop. Whatever such a handler shares with other
    // sessions needs a lock or an atomic. The thread object must outlive the component.
    Component(EventLoop& loop, ftpServerThread& thread) : TFTPServer(loop), thread_(thread) {}

    // The virtual tree of the session's account: aliases, "..", the root.
    std::string BuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                              const std::string& fileName) override {
        ftpServerClientClass* session = FtpSessionOf(client);
        if (!session) return TFTPServer::BuildFilePath(client, directory, fileName);
        return tellar::BuildFilePath(session->HomeDir, directory, fileName, session->Resolver());
    }

    // Continues a transfer that the speed limiter paused.
    void ResumeTransfer(TFtpCtrlSocket& client, bool upload) {
        // An upload goes on as if data had just arrived on its socket without an error; a download
        // goes on by sending its next chunk.
        if (upload)
            ClientStorDataAvailable(client, 0);
        else
            SendNextDataChunk(client);
    }

    void TriggerLoginCheck(TFtpCtrlSocket& c, const std::string& userName, const std::string& password, bool& ok,
                           std::string& answer, bool& antiHammering, bool& answerFinal) override {
        thread_.FtpServerLoginCheck(c, userName, password, ok, answer, antiHammering, answerFinal);
    }
    void TriggerChangeDirCheck(TFtpCtrlSocket& c, const std::string& directory, std::string& physicalPath,
                               bool& ok) override {
        thread_.FtpServerChangeDirCheck(c, directory, physicalPath, ok);
    }
    void TriggerListDirectoryCheck(TFtpCtrlSocket& c, std::string& params, uint8_t listKind, bool& ok,
                                   std::string& physicalPath) override {
        thread_.FtpServerListDirectoryCheck(c, params, listKind, ok, physicalPath);
    }
    void TriggerPortCheck(TFtpCtrlSocket& c, const std::string& argument, bool& ok) override {
        thread_.FtpServerPortCheck(c, argument, ok);
    }

protected:
    void TriggerClientCommand(TFtpCtrlSocket& c, std::string& keyword, std::string& params,
                              std::string& answer) override {
        thread_.FtpServerCommandFilter(c, keyword, params, answer);
    }
    // The thread greets (or refuses) first; implicit TLS starts after.
    void TriggerClientConnect(TFtpCtrlSocket& c, int error) override {
        thread_.FtpServerClientConnect(c);
        TFTPServer::TriggerClientConnect(c, error);
    }
    void TriggerClientDisconnect(TFtpCtrlSocket& c, int) override { thread_.FtpServerClientDisconnect(c); }
    void TriggerSendAnswer(TFtpCtrlSocket& c, std::string& answer) override { thread_.FtpServerAnswerToClient(c, answer); }
    void TriggerMakeDirectory(TFtpCtrlSocket& c, std::string& d, bool& ok) override {
        thread_.FtpServerMakeDirectory(c, d, ok);
    }
    void TriggerValidateGet(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateGet(c, f, ok); }
    void TriggerValidatePut(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidatePut(c, f, ok); }
    void TriggerValidateDele(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateDele(c, f, ok); }
    void TriggerValidateRmd(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateRmd(c, f, ok); }
    void TriggerValidateRnFr(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateRnFr(c, f, ok); }
    void TriggerValidateRnTo(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateRnTo(c, f, ok); }
    void TriggerValidateSize(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateSize(c, f, ok); }
    void TriggerValidateMfmt(TFtpCtrlSocket& c, std::string& f, bool& ok) override { thread_.FtpServerValidateMfmt(c, f, ok); }
    // The accounting runs first; TLS on the data connection starts after.
    void TriggerRetrSessionConnected(TFtpCtrlSocket& c, int error) override {
        thread_.FtpServerRetrSessionConnected(c, error);
        TFTPServer::TriggerRetrSessionConnected(c, error);
    }
    void TriggerRetrDataSent(TFtpCtrlSocket& c, int error) override { thread_.FtpServerRetrDataSent(c, error); }
    void TriggerRetrSessionClosed(TFtpCtrlSocket& c, int error) override { thread_.FtpServerRetrSessionClosed(c, error); }
    void TriggerStorSessionConnected(TFtpCtrlSocket& c, int error) override {
        thread_.FtpServerStorSessionConnected(c, error);
        TFTPServer::TriggerStorSessionConnected(c, error);
    }
    void TriggerStorDataAvailable(TFtpCtrlSocket& c, const char* buffer, int length, int error) override {
        thread_.FtpServerStorDataAvailable(c, buffer, length, error);
    }
    void TriggerStorSessionClosed(TFtpCtrlSocket& c, int error) override { thread_.FtpServerStorSessionClosed(c, error); }
    // The pacing timer runs only while a transfer of this loop waits: an
    // idle loop does not wake for it.
    void TriggerTransferPaused(TFtpCtrlSocket&) override {
        // Made at the first pause and then kept, so later pauses only switch it on again. The
        // callback may hold this because the timer is a member and goes away with the component.
        if (!pacingTimer_)
            pacingTimer_ = std::make_unique<LoopTimer>(Loop(), kPacingInterval,
                                                       [this] { thread_.ResumeThrottledTransfers(*this); });
        pacingTimer_->SetEnabled(true);
    }

public:
    // Pauses end on a tick of this timer, so they are rounded up: a transfer told to wait 250 ms
    // goes on at about 300 ms, on the third tick.
    static constexpr std::chrono::milliseconds kPacingInterval{100};
    LoopTimer* PacingTimer() { return pacingTimer_.get(); }

private:
    ftpServerThread& thread_;
    std::unique_ptr<LoopTimer> pacingTimer_;
};

// One loop of the pool with the component that carries its sessions (and
// the timer that resumes their paced transfers). The worker belongs to the
// pool; the component lives on the worker's loop and is made and freed there.
struct ftpServerThread::SessionLoop {
    WorkerLoop* worker = nullptr;
    std::unique_ptr<Component> component;
};

// ---- life cycle ---------------------------------------------------------------------

ftpServerThread::ftpServerThread(ftpServer& server, serverCache* cache)
    : server_(server),
      accounts_(*server.Accounts),
      cache_(cache),
      logOptions_(MakeFtpServerLogOptions(server)),
      log_(*logOptions_, [this](const std::string& line) { server_.AddScreenLogLine(line); }) {
    // These two serve until Start, which replaces settings_ as a whole with the result of
    // CopySettings.
    settings_.ServerName = server.Name;
    settings_.SslEnabled = server.SSLEnabled;
}

// Stop returns at once when the server never started or has been stopped already. Otherwise it
// still uses the MessageThread given to Start, which must therefore exist until here.
ftpServerThread::~ftpServerThread() { Stop(); }

// Takes a snapshot that the session loops can read without a lock while the server object is being
// edited. A changed parameter therefore counts from the next Start. The exceptions are the passive
// addresses, which WM_FTP_SET_PASV_IP replaces while running, and the log mode, which is asked of
// server_ each time.
FtpThreadSettings ftpServerThread::CopySettings(const ftpServer& server) {
    const ftpServerParameters& p = server.Parameters;
    FtpThreadSettings s;
    s.ServerName = server.Name;
    s.MaxClients = p.MaximumConnections;
    s.Port = p.Port;
    s.Address = p.ListenAddress;
    s.ManualPasvPorts = p.ManualPASVPortsEnabled;
    if (p.ManualPASVPortsEnabled) {
        s.PasvPortRangeStart = p.PASVPortsRangeBegin;
        // Both ends belong to the range: 50000 to 50099 gives 50099 - 50000 + 1 = 100 ports. An
        // end below the beginning gives zero or less, for example 50100 to 50000 gives -99, and
        // StartListening turns such a range down.
        s.PasvPortRangeSize = p.PASVPortsRangeEnd - p.PASVPortsRangeBegin + 1;
        if (p.PASVIP == "0.0.0.0") {
            std::string address = "0.0.0.0";
            FindPublicLocalAddress(address);
            s.PasvIpAddr = address;
            s.PasvLanAddr = address;
        } else {
            s.PasvIpAddr = p.PASVIP;
            s.PasvLanAddr = server.Host() ? server.Host()->LanAddress() : std::string();
        }
    }
    s.Banner = "220 " + p.Banner;
    // Builds the first part of a multi-line FTP reply: "Welcome" becomes "230-Welcome" and a line
    // end. FtpServerLoginCheck sends this text just before its own "230 User ..." answer, and that
    // line, with a space after the code, closes the reply. Without it a client would go on waiting
    // for more lines.
    for (const std::string& line : p.AfterLoginMessage) s.AfterLoginText += "230-" + line + "\r\n";
    s.GoodByeText = p.GoodByeMessage;
    s.IndexWithMD5 = p.IndexWithMD5;
    s.FXPDisabled = p.FXPDisabled;
    s.AntiHammeringEnabled = p.AntiHammeringEnabled;
    s.LoginTimeOut = p.LoginTimeOut;
    s.MaxPendingLoginsPerIP = p.MaxPendingLoginsPerIP;
    s.ModeZEnabled = p.ModeZEnabled;
    s.ModeZDisabledForLAN = p.ModeZDisabledForLAN;
    s.SslEnabled = server.SSLEnabled;
    s.Encryption = server.Encryption;
    s.SessionLoops = ResolveSessionLoops(p.SessionLoops);
    return s;
}

int ftpServerThread::ResolveSessionLoops(int setting) {
    // Zero or a negative setting means one loop per usable core. The clamp keeps the result at 1
    // or more even if the core count comes back as 0, so DispatchSession has a loop to choose
    // from.
    if (setting <= 0) setting = static_cast<int>(UsableCpuCount());
    return std::clamp(setting, 1, kMaxSessionLoops);
}

// The handler catches exceptions per message, so one that fails is logged and dropped and the loop
// goes on with the next.
std::unique_ptr<MessageThread> ftpServerThread::MakeMessageThread() {
    return std::make_unique<MessageThread>([this](Message& message) {
        try {
            HandleThreadMessage(message);
        } catch (const std::exception& e) {
            SystemLog(LogLevel::Warning, "FTP server " + settings_.ServerName, std::string("message dropped: ") + e.what());
        }
    });
}

// Returns only after the loop has tried to listen, so the result is the real outcome. On failure
// what was made is freed on the loop, the thread is stopped and thread_ is null again, which lets
// Start be called anew. A second call on a started server changes nothing and just tells whether
// it runs.
bool ftpServerThread::Start(MessageThread& thread) {
    if (thread_) return IsRunning();
    thread_ = &thread;
    // Must come before the thread starts: the thread's name and the work done on the loop below
    // are taken from settings_.
    settings_ = CopySettings(server_);
    LoginIdleSeconds = settings_.LoginTimeOut;
    thread_->Start("FTP " + settings_.ServerName);
    bool started = false;
    // Runs on the server's loop because component_ is bound to it. The log opens first, so that a
    // failure to listen can still be written to it.
    thread_->Loop().RunAndWait([&] {
        log_.StartLogging();
        CreateFtpServer();
        started = StartListening();
        if (!started) {
            FreeFtpServer();
            CloseLogFile();
            return;
        }
        StartIndexing();
    });
    if (!started) {
        thread_->Stop();
        thread_ = nullptr;
        return false;
    }
    listening_ = true;
    return true;
}

// Runs on the server's loop. The indexer goes first, as it was given this object to work with. The
// log closes last, because the disconnect handlers still write their lines while FreeFtpServer
// ends the sessions.
void ftpServerThread::Shutdown() {
    StopIndexing();
    if (component_) {
        try {
            component_->Stop();
        } catch (...) {
            // A failing stop still frees the component below.
        }
    }
    // Every open session ends through the disconnect handler: its log line,
    // its connection counts and its cache entry are released.
    FreeFtpServer();
    CloseLogFile();
}

void ftpServerThread::Stop() {
    if (!thread_) return;
    // Cleared first, so IsRunning already answers no while the sessions are being ended. Shutdown
    // needs a living loop; when the loop has ended by itself, the steps below free the same
    // objects from the calling thread.
    listening_ = false;
    if (thread_->IsRunning()) thread_->Loop().RunAndWait([this] { Shutdown(); });
    thread_->Stop();
    // A loop that ended on its own leaves its objects behind: no thread of
    // the server uses them any more (the session loops end here).
    StopSessionLoops();
    component_.reset();
    tls_.reset();
    thread_ = nullptr;
    clientCount_ = 0;
}

// A started thread is not enough: listening_ becomes true only once the port is open, and the last
// test notices a loop that ended by itself.
bool ftpServerThread::IsRunning() const { return thread_ && listening_.load() && thread_->IsRunning(); }

// Returns false when the server is not started, and the message is then lost. The payload is
// shared, so the sender may let go of it as soon as this returns.
bool ftpServerThread::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
    return thread_ && thread_->PostMessage(msg, wParam, lParam, std::move(payload));
}

// Only valid from Start until Stop; outside that time thread_ is null.
EventLoop& ftpServerThread::Loop() { return thread_->Loop(); }

// Runs visit on the loop that owns the session and returns when the last one has been visited, so
// visit may use references to the caller's locals. It must not be called from a session loop: the
// server's loop would wait for that loop while that loop waits for the server's. Does nothing when
// the server is not running.
void ftpServerThread::VisitSessions(const std::function<void(TFtpCtrlSocket& session)>& visit) {
    if (!thread_ || !thread_->IsRunning()) return;
    // The server's loop keeps the list of loops steady while they are visited.
    thread_->Loop().RunAndWait([&] {
        ForEachSessionLoop(
            [&](Component& component) {
                for (int i = 0; i < component.GetClientCount(); ++i)
                    if (TFtpCtrlSocket* client = component.GetClient(i)) visit(*client);
            },
            true);
    });
}

int ftpServerThread::OpenSessionCount() {
    // The increments happen on the threads of the session loops; VisitSessions waits for them, so
    // the value read afterwards is complete.
    std::atomic<int> count{0};
    VisitSessions([&](TFtpCtrlSocket&) { ++count; });
    return count.load();
}

void ftpServerThread::ForEachSessionLoop(const std::function<void(Component& component)>& task, bool wait,
                                         bool withSessionsOnly) {
    // Call this on the server's loop, which keeps the list unchanged meanwhile. With wait, the
    // loops run the task one after another and this returns after the last. Without it, the task
    // is only queued and runs later.
    for (auto& loop : sessionLoops_) {
        SessionLoop* target = loop.get();
        if (withSessionsOnly && (!target->component || target->component->OwnSessionCount() == 0)) continue;
        // The task is copied into the closure because a posted one runs after this method has
        // returned. The component is tested again on its own loop, where it may be gone by then.
        auto run = [target, task] {
            if (target->component) task(*target->component);
        };
        if (wait)
            target->worker->Loop().RunAndWait(run);
        else
            target->worker->Post(run);
    }
}

// Only posts the work, so matches must own what it needs; the callers below capture a shared
// pointer by value. With onlyOne, a loop stops after its own first match while the other loops
// still search theirs, which suits a condition that fits a single connection.
void ftpServerThread::CloseSessions(const std::function<bool(TFtpCtrlSocket& session)>& matches, bool onlyOne) {
    ForEachSessionLoop(
        [matches, onlyOne](Component& component) {
            // Counts down so that a session leaving the list during the pass does not shift the
            // ones still to be looked at.
            for (int i = component.GetClientCount() - 1; i >= 0; --i) {
                TFtpCtrlSocket* client = component.GetClient(i);
                if (!client || !matches(*client)) continue;
                client->Socket().Close();
                if (onlyOne) break;
            }
        },
        false);
}

// The port table, the session count and the login pauses are made once and shared, so their values
// hold for the whole server and not per loop. The component made here only listens: its dispatcher
// passes an accepted socket on to a session loop.
void ftpServerThread::CreateFtpServer() {
    pasvPorts_ = std::make_shared<FtpPassivePortTable>();
    sessionCount_ = std::make_shared<std::atomic<int>>(0);
    loginPauses_ = std::make_shared<FtpLoginPauseTable>();
    component_ = std::make_unique<Component>(thread_->Loop(), *this);
    component_->SharePassivePorts(pasvPorts_);
    component_->ShareSessionCount(sessionCount_);
    component_->SetAcceptDispatcher([this](SocketHandle handle) { DispatchSession(std::move(handle)); });
}

// The session components go first, then the listener; the TLS context that Configure handed to
// them is released last.
void ftpServerThread::FreeFtpServer() {
    StopSessionLoops();
    component_.reset();
    tls_.reset();
}

void ftpServerThread::StartSessionLoops() {
    // The name is cut so that with "FTP " in front it has at most 14 characters.
    loopPool_ = std::make_unique<LoopPool>("FTP " + settings_.ServerName.substr(0, 10));
    // Listings are built here, so a long one holds up no other session.
    listingWorker_ = std::make_shared<EventLoop>();
    listingWorker_->Start("FTP listings");
    for (int n = 0; n < settings_.SessionLoops; ++n) {
        auto loop = std::make_unique<SessionLoop>();
        loop->worker = loopPool_->Acquire();
        SessionLoop* target = loop.get();
        sessionLoops_.push_back(std::move(loop));
        // The component must be made on the loop it will work on. Waiting for it means that
        // DispatchSession finds every loop ready once the port is open.
        target->worker->Loop().RunAndWait([this, target] {
            EventLoop& on = target->worker->Loop();
            target->component = std::make_unique<Component>(on, *this);
            Component* component = target->component.get();
            // The handlers of this class work on ftpServerClientClass sessions, so the engine is
            // told to make that type. The listening component needs no such setting because it
            // passes its sockets on.
            component->SetClientClass([component](EventLoop& loop) -> std::unique_ptr<TFtpCtrlSocket> {
                return std::make_unique<ftpServerClientClass>(loop, component);
            });
            component->SharePassivePorts(pasvPorts_);
            component->ShareSessionCount(sessionCount_);
            component->ShareLoginPauses(loginPauses_);
            component->SetListingWorker(listingWorker_);
            Configure(*component);
        });
    }
    sessionLoopCount_ = static_cast<int>(sessionLoops_.size());
}

void ftpServerThread::StopSessionLoops() {
    // A listing being built ends first; those still queued are dropped (their
    // sessions are disconnected below).
    if (listingWorker_) listingWorker_->QuitAndJoin();
    for (auto& loop : sessionLoops_) {
        SessionLoop* target = loop.get();
        // Disconnecting runs FtpServerClientDisconnect for the open sessions, which gives back
        // their account connections. It is done on the loop that owns them, and waiting for it
        // keeps the target valid until the task has ended.
        target->worker->Loop().RunAndWait([target] {
            if (!target->component) return;
            try {
                target->component->DisconnectAll();
            } catch (...) {
                // The component goes below all the same.
            }
            target->component.reset();
        });
        // A loop that had ended already: nothing runs there any more.
        target->component.reset();
    }
    sessionLoops_.clear();
    sessionLoopCount_ = 0;
    // The pool owns the worker threads that the entries pointed to, so it stops only after the
    // list has been emptied.
    if (loopPool_) loopPool_->StopAll();
    loopPool_.reset();
    listingWorker_.reset();
}

// Takes the loops in turn: with four of them the fifth connection lands on the same loop as the
// first, however busy that one is. Runs as the accept dispatcher of the listening component.
void ftpServerThread::DispatchSession(SocketHandle handle) {
    if (sessionLoops_.empty()) return;  // the handle closes
    SessionLoop* target = sessionLoops_[nextLoop_++ % sessionLoops_.size()].get();
    // The handle can only be moved while a posted task must be copyable, so a shared pointer
    // carries it.
    auto carried = std::make_shared<SocketHandle>(std::move(handle));
    // A loop that has ended drops the task, and the handle closes with it.
    target->worker->Post([target, carried] {
        if (target->component) target->component->AdoptClient(std::move(*carried));
    });
}

// Used for the listening component and for the component of each session loop, so they agree on
// limits, texts and TLS. It reads settings_ and tls_, which must be final by then; StartListening
// therefore makes the TLS context first.
void ftpServerThread::Configure(Component& c) {
    c.MaxClients = static_cast<int32_t>(settings_.MaxClients);
    c.Port = std::to_string(settings_.Port);
    c.Addr = settings_.Address;
    // Set only for manual passive ports; otherwise the component keeps the address it has by
    // itself.
    if (settings_.ManualPasvPorts) c.PasvIpAddr = settings_.PasvIpAddr;
    c.Banner = settings_.Banner;
    c.PasvLanAddr = settings_.PasvLanAddr;
    c.GoodByeMessage = settings_.GoodByeText;
    c.SslEnabled = settings_.SslEnabled;
    c.FxpDisabled = settings_.FXPDisabled;
    if (settings_.SslEnabled) {
        TFtpSslTypes types;
        types.ftpAuthSsl = types.ftpAuthTls = types.ftpAuthTlsP = types.ftpAuthTlsC = true;
        c.SetFtpSslTypes(types);
        c.SslContext = tls_;
    }
}

// The steps depend on their order: passive range and TLS context, then Configure, then the session
// loops, and the port last. A failure is logged, both to the native log in mode 1 and to the
// system log, and gives false; Start then frees what had been made.
bool ftpServerThread::StartListening() {
    const bool native = server_.GetLogMode() == 1;
    try {
        Component& c = *component_;
        if (settings_.ManualPasvPorts) {
            const int start = settings_.PasvPortRangeStart, size = settings_.PasvPortRangeSize;
            // The last port is start + size - 1. Start 50000 with size 100 ends at 50099 and is
            // taken; start 65000 with size 1000 would end at 65999 and is not. A range turned down
            // does not keep the server from starting.
            if (start >= 1 && size >= 1 && start + size - 1 <= 65535) {
                c.SetPasvPortRangeStart(start);
                c.SetPasvPortRangeSize(size);
            } else {
                SystemLog(LogLevel::Warning, "FTP server " + settings_.ServerName,
                          "the passive port range " + std::to_string(start) + " to " +
                              std::to_string(start + size - 1) + " is not usable; the system chooses passive ports");
            }
        }
        if (settings_.SslEnabled) {
            TlsServerSettings tls;
            tls.certificateFile = settings_.Encryption.CertFile;
            tls.privateKeyPassword = settings_.Encryption.PassPhrase;
            tls.privateKeyFile = settings_.Encryption.PrivateKey;
            tls.cipherList = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
            tls.sessionCacheSize = 20480;
            tls.sessionTimeout = std::chrono::seconds(300);
            // OpenSSL takes a session id context of at most 32 bytes, hence the cut.
            tls.sessionIdContext = settings_.ServerName.substr(0, 32);
            std::string error;
            tls_ = TlsContext::CreateServer(tls, error);
            // Caught by the second handler below, which is why its native log line speaks of the
            // certificate, while the first handler speaks of the port.
            if (!tls_) throw std::runtime_error(error);
        }
        Configure(c);
        // The loops must exist before the port opens, because DispatchSession closes a socket that
        // comes while there are none.
        StartSessionLoops();
        c.Start();
        listeningPort_ = c.ListeningPort();
        SystemLog(LogLevel::Info, "FTP server " + settings_.ServerName,
                  "listening on " + settings_.Address + " port " + std::to_string(listeningPort_.load()) +
                      (settings_.SslEnabled ? " (FTP, TLS offered)" : " (FTP)"));
        {
            // A server that is stopped and started again counts its traffic from zero, and the
            // report that follows shows this at once.
            std::lock_guard<std::mutex> hold(trafficLock_);
            sentTotal_ = receivedTotal_ = lastDownload_ = lastUpload_ = 0;
        }
        ReportTraffic();
        if (native) WriteNativeLine("! FTP server started (" + NativeDateTime() + ")");
        return true;
    } catch (const FtpServerException& e) {
        if (native)
            WriteNativeLine(
                "! FTP server cannot start. Possible reason: the listening port is already used by some other "
                "program/server!");
        SystemLog(LogLevel::Error, "FTP server " + settings_.ServerName,
                  "cannot listen on " + settings_.Address + " port " + std::to_string(settings_.Port) + " (FTP): " +
                      e.what());
    } catch (const std::exception& e) {
        if (native) WriteNativeLine("! FTP server cannot start. Possible reason: SSL certificate invalid!");
        SystemLog(LogLevel::Error, "FTP server " + settings_.ServerName,
                  "cannot listen on " + settings_.Address + " port " + std::to_string(settings_.Port) +
                      (settings_.SslEnabled ? " (FTP, TLS offered): " : " (FTP): ") + e.what());
    }
    return false;
}

// ---- messages ---------------------------------------------------------------------

void ftpServerThread::HandleThreadMessage(Message& message) {
    // Runs on the server's loop. The sessions live on other loops, so anything that touches them
    // is posted there and not done here. Messages with an unknown number are ignored.
    switch (message.msg) {
        case WM_FTP_KICK_USER: {
            // The session of that address and port (one connection has them).
            std::shared_ptr<FtpTextPair> who = std::static_pointer_cast<FtpTextPair>(message.payload);
            if (who)
                CloseSessions(
                    [who](TFtpCtrlSocket& client) {
                        return SameText(client.GetPeerAddr(), who->First) && SameText(client.GetPeerPort(), who->Second);
                    },
                    true);
            // The closes were only posted, so this count may still include the session; the next
            // tick reports again.
            ReportClientCount();
            break;
        }
        case WM_FTP_KICK_ACCOUNT: {
            // Every session logged in as the account, under any spelling of its name.
            std::shared_ptr<std::string> account = std::static_pointer_cast<std::string>(message.payload);
            // Only the session's name is normalized in the comparison, so the sender must put the
            // name into the payload in normalized form already. The login test keeps out sessions
            // that merely sent the name with USER.
            if (account)
                CloseSessions(
                    [account](TFtpCtrlSocket& client) {
                        return TFtpServer::LoggedIn(client) &&
                               SameText(ftpPermissions::NormalizeUserName(client.UserName), *account);
                    },
                    false);
            ReportClientCount();
            break;
        }
        case WM_FTP_DISCONNECT_ALL:
            ForEachSessionLoop([](Component& component) { component.DisconnectAll(); }, false);
            break;
        case WM_FTP_TICK:
            Tick(static_cast<uint32_t>(message.wParam));
            break;
        case WM_FTP_SET_PASV_IP: {
            const FtpTextPair* addresses = message.Payload<FtpTextPair>();
            if (component_ && addresses) {
                settings_.PasvIpAddr = addresses->First;
                settings_.PasvLanAddr = addresses->Second;
                // Every loop's component, each under its own PASV lock.
                for (auto& loop : sessionLoops_) {
                    if (!loop->component) continue;
                    // Both addresses change under one hold of the lock, so a session that takes
                    // the lock on its own loop does not see the new one beside the old one.
                    std::lock_guard<std::mutex> hold(loop->component->PasvLock);
                    loop->component->PasvIpAddr = addresses->First;
                    loop->component->PasvLanAddr = addresses->Second;
                }
            }
            break;
        }
        default:
            break;
    }
}

void ftpServerThread::Report(uint32_t msg, uintptr_t wParam, std::shared_ptr<void> payload) {
    // The address of the server tells the receiver which server reports; it carries no ownership.
    // A sink, if one is set, takes the report instead of the host. With neither, the report is
    // dropped.
    intptr_t lParam = reinterpret_cast<intptr_t>(&server_);
    if (reportSink_) {
        reportSink_(msg, wParam, lParam, std::move(payload));
        return;
    }
    if (serverHost* host = server_.Host()) host->Report(msg, wParam, lParam, std::move(payload));
}

void ftpServerThread::ReportClientCount() {
    // Gives 0 once the component has been freed, whatever the shared counter still holds. The
    // value is also kept in clientCount_.
    int count = component_ && sessionCount_ ? sessionCount_->load() : 0;
    clientCount_ = count;
    Report(WM_SERVER_CLIENT_COUNT, static_cast<uintptr_t>(count), nullptr);
}

void ftpServerThread::ReportTraffic() {
    auto record = std::make_shared<ServerTrafficRecord>();
    {
        // The lock covers only the copying of the two totals; the report goes out after it is
        // released, so a receiver may ask for SentTotal or ReceivedTotal.
        std::lock_guard<std::mutex> hold(trafficLock_);
        *record = ServerTrafficRecord::Of(receivedTotal_, sentTotal_);
    }
    Report(WM_FTP_TRAFFIC, 0, record);
}

void ftpServerThread::UpdateOnlineUser(std::unique_ptr<actionsData> record) { server_.UpdateOnlineUser(std::move(record)); }

// ---- tick, idle check, pacing ------------------------------------------------------

void ftpServerThread::Tick(uint32_t value) {
    // A tick first writes out the log lines collected so far. A value other than 0 also asks for a
    // new list of online users: the list is emptied here and the sessions enter themselves again
    // from their own loops. That work is posted, so the two reports at the end do not wait for a
    // busy session loop.
    log_.FlushBatch();
    if (component_) {
        const bool reportStatus = value != 0;
        // The online-users list is rebuilt from every loop's sessions. A
        // loop without sessions has nothing to check or report: it sleeps
        // on (one that takes a session meanwhile has it ticked next time).
        if (reportStatus) server_.ClearOnlineUsers();
        ForEachSessionLoop([this, reportStatus](Component& component) { TickSessions(component, reportStatus); },
                           false, true);
    }
    ReportClientCount();
    ReportTraffic();
}

void ftpServerThread::TickSessions(Component& component, bool reportStatus) {
    // Runs on the session loop of the component. The list is filled anew only when asked for,
    // while the time-outs and the delayed login replies are looked at on each tick.
    CheckIdleSessions(component);
    if (reportStatus) {
        try {
            for (int i = component.GetClientCount() - 1; i >= 0; --i) {
                if (auto* session = FtpSessionOf(component.GetClient(i))) session->ReportStatus();
            }
        } catch (const std::exception&) {
            // The rebuild ends for this tick.
        }
    }
    for (int i = 0; i < component.GetClientCount(); ++i) {
        if (TFtpCtrlSocket* client = component.GetClient(i)) component.CheckDelayedLoginReply(*client);
    }
}

void ftpServerThread::CheckIdleSessions(Component& component) {
    // Two limits apply. Before the login the time since the connection counts, so sending commands
    // does not extend it; after the login it is the time without activity, with the limit of the
    // account. A limit of 0 switches either one off. Sessions whose socket is already closed are
    // passed over.
    for (int i = component.GetClientCount() - 1; i >= 0; --i) {
        auto* session = FtpSessionOf(component.GetClient(i));
        if (!session || !session->Socket().Connected()) continue;
        if (!TFtpServer::LoggedIn(*session)) {
            // Only a login ends the login time-out.
            const int64_t limit = LoginIdleSeconds.load();
            // With a limit of 60 the session is closed at the first tick that finds it 60 seconds
            // old or older. The idle limit below must be exceeded: with 300, a session idle for
            // exactly 300 seconds stays.
            if (limit > 0 && session->SecondsConnected() >= limit) {
                // The address's place is free once the client sees the close,
                // not when the closed event comes round the loop.
                ReleasePendingLogin(*session);
                session->Socket().Close();
            }
            continue;
        }
        const int64_t limit = accounts_.GetIdleTimeout(session->UserName);
        if (limit > 0 && session->IdleSeconds() > limit) session->Socket().Close();
    }
}

void ftpServerThread::ResumeThrottledTransfers(Component& component) {
    LoopTimer* timer = component.PacingTimer();
    if (!timer) return;
    // Switched off during the pass; the end of the method decides afresh whether it is still
    // needed.
    timer->SetEnabled(false);
    uint64_t now = MonotonicMs();
    for (int i = 0; i < component.GetClientCount(); ++i) {
        auto* session = FtpSessionOf(component.GetClient(i));
        if (!session || !session->ThrottlePaused) continue;
        // The times are unsigned, so a negative pause is taken as 0 before the comparison. A
        // session paused at 1000 for 250 ms is skipped at 1200 (200 < 250) and resumed at 1300.
        if (now - session->PausedAtMs < static_cast<uint64_t>(std::max(session->PauseMs, 0))) continue;
        // Cleared before the transfer goes on, because ResumeTransfer may run into the speed limit
        // and set it again. Clearing it afterwards would lose that pause, and the transfer would
        // hang.
        session->ThrottlePaused = false;
        session->Data().Resume();
        // The data socket tells the direction: only an upload reads from it
        // (commands sent meanwhile change CurCmdType).
        bool upload = static_cast<bool>(session->Data().OnDataAvailable);
        try {
            component.ResumeTransfer(*session, upload);
        } catch (const std::exception&) {
            // The transfer's own error handling answers the client.
        }
    }
    // The timer goes on while a transfer still waits (one resumed above may
    // have paused again); with none it stops until the next pause.
    bool waiting = false;
    for (int i = 0; i < component.GetClientCount() && !waiting; ++i)
        if (auto* session = FtpSessionOf(component.GetClient(i))) waiting = session->ThrottlePaused;
    timer->SetEnabled(waiting);
}

void ftpServerThread::StartIndexing() {
    // Does nothing without the MD5 setting, with an indexer already present or without a factory.
    // The folders are collected once, so accounts changed later do not alter what this indexer was
    // given.
    if (!settings_.IndexWithMD5 || indexer_) return;
    FtpIndexerFactory factory = CurrentIndexerFactory();
    if (!factory) return;
    StringList folders;
    accounts_.GetAllFolders(folders);
    indexer_ = factory(*this, folders);
}

void ftpServerThread::StopIndexing() {
    if (!indexer_) return;
    // Stopped before it is freed, so that its work has been told to end while the object still
    // exists. A second call finds nothing to do.
    indexer_->Stop();
    indexer_.reset();
}

// ---- traffic and index ----------------------------------------------------------------

void ftpServerThread::AddSent(uint64_t bytes) {
    // The total adds up, while the last value is replaced: it holds the size of the latest call
    // only, for the log line that FtpServerAnswerToClient writes and then resets.
    std::lock_guard<std::mutex> hold(trafficLock_);
    sentTotal_ += bytes;
    lastDownload_ = bytes;
}

void ftpServerThread::AddReceived(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(trafficLock_);
    receivedTotal_ += bytes;
    lastUpload_ = bytes;
}

uint64_t ftpServerThread::SentTotal() const {
    std::lock_guard<std::mutex> hold(trafficLock_);
    return sentTotal_;
}

uint64_t ftpServerThread::ReceivedTotal() const {
    std::lock_guard<std::mutex> hold(trafficLock_);
    return receivedTotal_;
}

void ftpServerThread::ClearIndex() {
    std::lock_guard<std::mutex> hold(indexLock_);
    index_.Clear();
}

void ftpServerThread::AddIndexEntry(const std::string& entry) {
    std::lock_guard<std::mutex> hold(indexLock_);
    index_.Add(entry);
}

size_t ftpServerThread::GetIndexCount() const {
    std::lock_guard<std::mutex> hold(indexLock_);
    return index_.Count();
}

std::string ftpServerThread::GetIndexEntry(size_t index) const {
    std::lock_guard<std::mutex> hold(indexLock_);
    // Returns a copy, and an empty text for an index past the end, because the list can be cleared
    // between a caller's GetIndexCount and this call.
    return index < index_.Count() ? index_[index] : std::string();
}

std::string ftpServerThread::LookUpMd5(const std::string& userName, const std::string& path) {
    // The right is judged on the folder that a link leads to, so a link in a readable folder opens
    // nothing outside the account's rights. The search reads entry by entry and takes the lock for
    // each, which lets the indexer add entries meanwhile. Missing rights give an empty text.
    ftpPermissions::Account account = accounts_.FindAccount(userName);
    if (!account || !account->CanGet(FolderOf(LinkTargetOrSelf(path)))) return std::string();
    return LookUpIndexedDigest(GetIndexCount(), [this](size_t i) { return GetIndexEntry(i); }, path);
}

// ---- log ------------------------------------------------------------------------------

std::string ftpServerThread::NativeDateTime() const { return log_.NativeDateTime(); }

std::string ftpServerThread::SessionTag(ftpServerClientClass& client) {
    const bool named = !client.HostName.empty() && client.HostName != "-" &&
                       !ftpServerClientClass::IsFailedHostName(client.HostName);
    std::string who = named ? client.HostName : client.GetPeerAddr();
    return " (" + who + ") : " + client.GetPeerPort();
}

void ftpServerThread::OpenLogFile() { log_.OpenLogFile(); }

void ftpServerThread::CloseLogFile() { log_.CloseLogFile(); }

void ftpServerThread::WriteNativeLine(const std::string& text) { log_.WriteNativeLine(text); }

void ftpServerThread::WriteW3CLine(const std::string& text) { log_.WriteW3CLine(text); }

void ftpServerThread::WriteELFFHeader() { log_.WriteELFFHeader(); }

void ftpServerThread::BuildW3CLine(ftpServerClientClass& client, const std::string& status, uint64_t clientToServer,
                                   uint64_t serverToClient, const std::string& uriQuery, const std::string& uriStem) {
    // Only log mode 2 uses these lines, so callers need not test the mode themselves.
    if (server_.GetLogMode() != 2) return;
    FtpW3CValues v;
    v.ClientAddress = client.GetPeerAddr();
    v.ClientPort = client.GetPeerPort();
    v.UserName = client.UserName;
    v.SiteName = settings_.ServerName;
    v.ServerAddress = client.GetLocalAddr();
    v.ServerPort = std::to_string(listeningPort_.load());
    v.UriStem = uriStem;
    v.UriQuery = uriQuery;
    v.Status = status;
    v.ServerToClientBytes = serverToClient;
    v.ClientToServerBytes = clientToServer;
    // The difference of the two times is in days, and a day has 86400000 ms: 0.00001 day becomes
    // 864 ms.
    v.TimeTakenMs = static_cast<int64_t>(std::llround((NowLocal() - client.GetLastActivity()) * 86400000.0));
    log_.WriteW3C(v);
}

// ---- admission, login, disconnect ------------------------------------------------------

void ftpServerThread::FtpServerClientConnect(TFtpCtrlSocket& client) {
    // Prepares the session and then lets it in or refuses it. The place among the pending logins
    // is taken before the lookups, so sessions still waiting for a host name count as well.
    // Without the reverse lookup Admit decides at once; with it the callback does so later, on the
    // greeting that was held back.
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    session->ServerThread = this;
    session->Accounts = &accounts_;
    session->PublicClient = IsPublicIPv4(session->GetPeerAddr());
    if (!CountPendingLogin(*session)) {
        // Set so that SessionTag shows the address, as no name has been looked up yet.
        session->HostName = "-";
        WriteNativeLine("! " + SessionTag(*session) + " is refused: too many sessions of this address wait for a login");
        session->Refuse("421 Too many connections from your address.");
        return;
    }
    session->CountryName =
        accounts_.GetCountryResolutionEnabled() ? accounts_.LookUpCountry(session->GetPeerAddr()) : "-";
    if (!accounts_.GetReverseDNSCheckEnabled()) {
        session->HostName = "-";
        Admit(*session);
        return;
    }
    // The greeting waits for the lookup; no command is read meanwhile. The
    // lookup belongs to the session: a session that goes first cancels it.
    session->HoldGreeting();
    session->SuspendDataEvents();
    session->ReverseDnsLookupPeer(kReverseDnsTimeout, [this, session](const std::string& host) {
        session->HostName = host;
        // The greeting (or the refusal) goes out before any command line
        // that arrived meanwhile is read.
        if (Admit(*session)) session->ResumeDataEvents();
    });
}

// Counts the sessions of one address, over all loops, that have not logged in. With a limit of 50,
// the 50th is taken (49 + 1 is not above 50) and the 51st is refused. The flag on the session
// records that it holds a place, which ReleasePendingLogin later gives back.
bool ftpServerThread::CountPendingLogin(ftpServerClientClass& client) {
    std::lock_guard<std::mutex> hold(pendingLock_);
    int& count = pendingLogins_[client.GetPeerAddr()];
    if (count + 1 > settings_.MaxPendingLoginsPerIP) {
        // Looking the address up has created an entry; a limit below 1 would otherwise leave one
        // with count 0 behind for each refused address.
        if (count == 0) pendingLogins_.erase(client.GetPeerAddr());
        return false;
    }
    ++count;
    client.PendingLoginCounted = true;
    return true;
}

void ftpServerThread::ReleasePendingLogin(ftpServerClientClass& client) {
    // Login, time-out, refusal and disconnect all call this, and several of them can happen to one
    // session. The flag makes sure that its place is given back once only. The entry goes away
    // with its last session, so the map holds only addresses that are waiting.
    if (!client.PendingLoginCounted) return;
    client.PendingLoginCounted = false;
    std::lock_guard<std::mutex> hold(pendingLock_);
    auto found = pendingLogins_.find(client.GetPeerAddr());
    if (found == pendingLogins_.end()) return;
    if (--found->second <= 0) pendingLogins_.erase(found);
}

// Returns true after releasing the greeting, and false after the refusal has been sent; the caller
// must not resume reading in that case. HostName and CountryName must be set before, as the access
// rules are judged on them.
bool ftpServerThread::Admit(ftpServerClientClass& client) {
    if (accounts_.IsConnectionAllowed(client.GetPeerAddr(), client.CountryName, client.HostName)) {
        WriteNativeLine("! " + SessionTag(client) + " (" + client.CountryName + ") connected..");
        client.ReleaseGreeting();
        return true;
    }
    const bool named = !client.HostName.empty() && client.HostName != "-" &&
                       !ftpServerClientClass::IsFailedHostName(client.HostName);
    std::string who = named ? client.HostName : client.GetPeerAddr();
    WriteNativeLine("! " + who + " (" + client.CountryName +
                    ") is refused due to IP/domain/country access rules (contact server admin for access)");
    BuildW3CLine(client, "521", 0, 0, "-", "BLOCKED");
    ReleasePendingLogin(client);
    client.Refuse("521 Connection not allowed from this IP/domain/country.");
    return false;
}

void ftpServerThread::FtpServerLoginCheck(TFtpCtrlSocket& client, const std::string& userName,
                                          const std::string& password, bool& authenticated, std::string& answer,
                                          bool& antiHammering, bool& answerFinal) {
    // The checks run from password to connection count to home folder, and the first that fails
    // sets the answer and leaves the block. A connection is reserved only after the password was
    // right, so wrong guesses use up none of the account's connections.
    ftpServerClientClass* session = FtpSessionOf(client);
    antiHammering = settings_.AntiHammeringEnabled;
    authenticated = false;
    const std::string peer = client.GetPeerAddr();
    do {
        if (!accounts_.CheckPassword(userName, password)) {
            answer = "530 Login incorrect.";
            break;
        }
        if (!accounts_.ReserveConnection(userName, peer)) {
            answer = "530 No room for the connection.";
            break;
        }
        std::string home = accounts_.GetHomeFolder(userName);
        if (home.empty() || !FolderExists(home)) {
            // The reservation just made is given back: counts never leak.
            accounts_.ReleaseConnection(userName, peer);
            answerFinal = true;
            answer = "530 No home path; cannot log in.";
            break;
        }
        std::string shownName = userName;
        // The name is URL-encoded for the log, so a line break or a quote inside it cannot break
        // up the line.
        UrlEncodeInPlace(shownName);
        WriteNativeLine("! " + peer + " User \"" + shownName + "\" is authenticated");
        EnsureTrailingSeparator(home, '/');
        client.HomeDir = home;
        authenticated = true;
        if (session) {
            session->ActivityCode = 0;
            session->MaxUploadRate = accounts_.GetMaxUploadRate(userName, true);
            session->MaxDownloadRate = accounts_.GetMaxDownloadRate(userName, true);
            // From here on the session owns the connection reserved above:
            // FtpServerClientDisconnect releases it when it finds this flag.
            session->LoggedIn = true;
            ReleasePendingLogin(*session);
        }
    } while (false);

    if (authenticated) {
        // Sent directly, ahead of the answer the engine sends afterwards, so the "230-" lines come
        // before the closing "230 " line.
        if (!settings_.AfterLoginText.empty()) client.Socket().Send(settings_.AfterLoginText);
        answer = "230 User " + userName + " has successfully logged in.";
        return;
    }
    if (session)
        WriteNativeLine("! " + SessionTag(*session) + " User \"" + userName + "\" is rejected due to : " + answer);
}

// Gives back whatever the session still holds: its place among the pending logins, its cache entry
// and its reserved connection. The calls cope with a session that never got as far as taking one
// of them.
void ftpServerThread::FtpServerClientDisconnect(TFtpCtrlSocket& client) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    WriteNativeLine("! " + SessionTag(*session) + " disconnected");
    ReleasePendingLogin(*session);
    // A transfer cut off with its session lets go of its cache entry.
    EndTransferCache(*session, true);
    if (session->LoggedIn) {
        // Cleared before the release, so a second run for the same session cannot release the
        // connection twice.
        session->LoggedIn = false;
        accounts_.ReleaseConnection(session->UserName, session->GetPeerAddr());
    }
}

// ---- command filter and answers ----------------------------------------------------------

void ftpServerThread::FtpServerCommandFilter(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                             std::string& answer) {
    // Sees a command before it is carried out: notes it for the log, answers OPTS and CHPWD itself
    // and checks the text of path parameters. FtpServerAnswerToClient later uses the keyword kept
    // here to tell which answer belongs to which command.
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    session->TouchActivity();
    // Whatever is logged or kept on the session must use this form from LogParameters and not
    // params itself.
    const std::string shownParams = LogParameters(keyword, params);
    if (server_.GetLogMode() == 1) {
        std::string k = keyword, p = params;
        UrlEncodeInPlace(k);
        UrlEncodeInPlace(p);
        WriteNativeLine("< " + k + " " + LogParameters(keyword, p) + " [" + client.GetLocalAddr() + " <- " + SessionTag(*session) + " (" +
                        NativeDateTime() + ")]");
    }
    session->LastKeyword = keyword;
    session->LastParams = shownParams;
    session->LastCommandLine = keyword + " " + shownParams;

    const bool loggedIn = TFtpServer::LoggedIn(client);
    if (keyword == "OPTS") {
        // File names are the bytes on disk, which on this system are UTF-8
        // (RFC 2640): the UTF-8 option is always on.
        std::string option = UpperAscii(params);
        while (!option.empty() && option.back() == ' ') option.pop_back();
        // After upper-casing and dropping spaces at the end, "utf8 on " is accepted. "UTF8 OFF"
        // gets the 501, since the option cannot be switched off.
        answer = option == "UTF8 ON" || option == "UTF8" ? "200 Always in UTF8 mode." : "501 Not implemented.";
        return;
    }
    if (keyword == "CHPWD") {
        if (!loggedIn) {
            answer = "530 Please login with USER and PASS.";
            return;
        }
        // The name is normalized first, so another spelling of the anonymous account is recognized
        // as well.
        if (SameText(ftpPermissions::NormalizeUserName(session->UserName), "anonymous")) {
            answer = "501 Anonymous user password cannot be changed.";
        } else if (params.empty()) {
            answer = "501 Syntax error in parameter.";
        } else if (accounts_.GetChangePasswordEnabled(session->UserName)) {
            // Only a password that was stored is reported as changed.
            answer = accounts_.SetPassword(session->UserName, params) ? "252 Password successfully changed."
                                                                      : "501 Password not accepted; it was not changed.";
        } else {
            answer = "501 No permission to change password.";
        }
        return;
    }
    if (!params.empty() && IsOneOf(keyword, {"CWD", "MDTM", "SIZE", "LIST", "RETR", "STOR", "STOU", "MKD", "XMKD",
                                             "RMD", "XRMD", "DELE", "RNFR", "RNTO", "MLST", "MLSD"})) {
        if (!IsValidPathText(params)) {
            answer = "501 Invalid Parameter";
            params.clear();
        }
    }
}

void ftpServerThread::FtpServerAnswerToClient(TFtpCtrlSocket& client, std::string& answer) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    // A listing that failed before its data connection ends as a failed
    // download at once.
    if (answer.rfind("451", 0) == 0) {
        // Set before the call below, so that the closing of the transfer is accounted with no
        // bytes. The error passed on is not 0, which marks the transfer as failed.
        session->TransferDone = 0;  // nothing of it was sent
        FtpServerRetrSessionClosed(client, 10000);
    }
    // The answers of these commands get no line here, and the two last-transfer sizes are left as
    // they are for them.
    if (IsOneOf(session->LastKeyword, {"NLST", "LIST", "STOR", "RETR", "APPE", "MLSD"})) return;
    // The first three characters are the reply code: "230 User ..." gives "230". Anything shorter
    // than three characters gives an empty status.
    std::string status = answer.size() > 2 ? answer.substr(0, 3) : std::string();
    // Held over the writing as well, so the two sizes are logged and reset in one step and no
    // transfer size gets lost in between. The log functions called here must not use AddSent,
    // SentTotal or anything else that takes this lock, as it cannot be taken twice.
    std::lock_guard<std::mutex> hold(trafficLock_);
    int mode = server_.GetLogMode();
    if (mode == 1) {
        WriteNativeLine("> " + answer + " [" + client.GetLocalAddr() + " -> " + SessionTag(*session) + " (" +
                        NativeDateTime() + ")]");
    } else if (mode == 2) {
        BuildW3CLine(*session, status, lastUpload_, lastDownload_, session->LastParams, session->LastKeyword);
    }
    lastDownload_ = 0;
    lastUpload_ = 0;
}

// ---- access checks ---------------------------------------------------------------------------

void ftpServerThread::Invalidate(const std::string& path) {
    // The server may run without a cache; the callers need not test for it.
    if (cache_) cache_->InvalidatePath(path);
}

void ftpServerThread::FtpServerChangeDirCheck(TFtpCtrlSocket& client, const std::string&, std::string& physicalPath,
                                              bool& allowed) {
    ftpServerClientClass* session = FtpSessionOf(client);
    // The right is asked with a "/" at the end, while the path handed back has none. That form is
    // returned on a refusal too.
    allowed = FolderExists(physicalPath) && accounts_.CanCWD(client.UserName, WithTrailingSlash(physicalPath));
    physicalPath = WithoutTrailingSlash(physicalPath);
    if (allowed && session) {
        session->SetVirtualDirectory(physicalPath);
        session->ActivityCode = 7;
    }
}

void ftpServerThread::FtpServerMakeDirectory(TFtpCtrlSocket& client, std::string& directory, bool& allowed) {
    // The right belongs to the folder that will hold the new one. FolderOf drops a "/" at the end
    // first, so "/srv/a/new/" is judged on "/srv/a" and not on the new folder itself. That folder
    // must exist, so only one level is made at a time.
    std::string folder = FolderOf(directory);
    allowed = accounts_.CanMkDir(client.UserName, folder) && FolderExists(folder);
    if (allowed) {
        Invalidate(folder);
        if (auto* session = FtpSessionOf(client)) session->ActivityCode = 6;
    }
}

void ftpServerThread::FtpServerValidateDele(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    std::string folder = FolderOf(filePath);
    allowed = accounts_.CanDele(client.UserName, folder);
    if (allowed) {
        // Both entries go: the one of the path itself and the one of the folder whose listing
        // shows it.
        Invalidate(filePath);
        Invalidate(folder);
        if (auto* session = FtpSessionOf(client)) session->ActivityCode = 3;
    }
}

void ftpServerThread::FtpServerValidateRmd(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    std::string folder = FolderOf(filePath);
    allowed = accounts_.CanRmd(client.UserName, folder);
    if (allowed) {
        Invalidate(filePath);
        Invalidate(folder);
        if (auto* session = FtpSessionOf(client)) session->ActivityCode = 10;
    }
}

void ftpServerThread::FtpServerValidateRnFr(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    allowed = true;
    std::string file = WithoutTrailingSlash(filePath);
    // A file is judged by the right on the folder it lies in, a folder by the right on itself.
    if (IsFile(file)) {
        std::string folder = FolderOf(file);
        allowed = accounts_.CanRenameFrom(client.UserName, folder);
        if (allowed) {
            Invalidate(file);
            Invalidate(folder);
        }
    } else if (FolderExists(file)) {
        allowed = accounts_.CanRenameFrom(client.UserName, WithTrailingSlash(file));
    } else if (IsSpecialFile(file)) {
        // FIFOs, devices and sockets are no files of the account's.
        allowed = false;
    }
    if (allowed)
        if (auto* session = FtpSessionOf(client)) session->ActivityCode = 8;
}

void ftpServerThread::FtpServerValidateRnTo(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    // A target that ends in "/" names the folder itself and is judged as it stands; otherwise the
    // folder it lies in counts.
    std::string target = filePath.empty() || filePath.back() == '/' ? filePath : FolderOf(filePath);
    allowed = accounts_.CanRenameTo(client.UserName, target);
    if (allowed) {
        Invalidate(target);
        if (auto* session = FtpSessionOf(client)) session->ActivityCode = 8;
    }
}

void ftpServerThread::FtpServerValidateSize(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    std::string folder = FolderOf(LinkTargetOrSelf(filePath));
    // Either right is enough, so an account that may only upload can still ask for the size it
    // needs to resume an upload.
    allowed = accounts_.CanGet(client.UserName, folder) || accounts_.CanPut(client.UserName, folder);
}

void ftpServerThread::FtpServerValidateMfmt(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    // Setting a file's time changes the file: the right of MDTM's set form,
    // judged on the folder a link really leads to.
    const std::string target = LinkTargetOrSelf(WithoutTrailingSlash(filePath));
    // An empty target and the root are refused before any right is asked.
    allowed = !target.empty() && target != "/" && accounts_.CanPut(client.UserName, FolderOf(target));
    if (allowed) Invalidate(FolderOf(target));
}

void ftpServerThread::FtpServerPortCheck(TFtpCtrlSocket& client, const std::string& portArgument, bool& allowed) {
    // With FXP allowed, any address may be named. Otherwise the data connection must go to the
    // address the control connection comes from.
    if (!settings_.FXPDisabled) {
        allowed = true;
        return;
    }
    allowed = false;
    // PORT carries four numbers for the address and two for the port, so exactly five commas;
    // anything else stays refused.
    if (portArgument.size() > 6 && HasCharCount(portArgument, 5, ',')) {
        size_t last = portArgument.rfind(',');
        size_t secondLast = portArgument.rfind(',', last - 1);
        std::string host = ReplaceChar(portArgument.substr(0, secondLast), ',', '.');
        allowed = host == client.GetPeerAddr();
    }
}

bool ftpServerThread::RatioAllows(ftpServerClientClass& client, uint64_t size) {
    double ratio = accounts_.GetUDRatio(client.UserName);
    // A ratio of 0 means that downloads are not bound to uploads.
    if (ratio == 0) return true;
    // The price of the download in session bytes: 1000 bytes at a ratio of 0.5 cost 500, so the
    // download is allowed when GetSessionBytes gives 500 or more.
    double cost = -(static_cast<double>(size) * ratio);
    // Converting a double outside the range of int64_t is undefined, so a huge cost is set to the
    // smallest value instead.
    int64_t truncated = cost <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(cost);
    return client.GetSessionBytes() + truncated >= 0;
}

void ftpServerThread::FtpServerValidateGet(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    ftpServerClientClass* session = FtpSessionOf(client);
    const std::string requested = filePath;
    if (accounts_.GetQuotaChoice()) {
        // Files may be stored under a decorated name, so the path to open is looked up on a copy.
        // When that leads to no regular file, the name asked for is kept.
        std::string resolved = requested;
        ResolveDecoratedFile(resolved, true, false);
        filePath = IsFile(resolved) ? resolved : requested;
    }
    allowed = accounts_.CanGet(client.UserName, FolderOf(LinkTargetOrSelf(requested))) &&
              (!session || RatioAllows(*session, FileSizeOfPath(requested)));
    if (allowed && session) session->ActivityCode = 5;
}

// Decides on an upload and clears the way for it: an older file under the same name is already
// removed here, before data arrives. The rights are judged on the folder a link really leads to.
// With the quota choice on, filePath is changed to the name that carries the account.
void ftpServerThread::FtpServerValidatePut(TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
    ftpServerClientClass* session = FtpSessionOf(client);
    const std::string requested = filePath;
    const bool quotaChoice = accounts_.GetQuotaChoice();
    // The name is joined to the folder without a separator, so this relies on FolderOf giving a
    // path that ends in "/".
    if (quotaChoice) filePath = FolderOf(requested) + DecorateFileName(LastPathComponent(requested, '/'), client.UserName);
    const std::string folder = FolderOf(LinkTargetOrSelf(filePath));
    // An account without a maximum quota has room in any case; with one, a remainder of exactly 0
    // refuses the upload.
    bool room = !accounts_.HasMaximumQuota(client.UserName) || accounts_.GetQuotaLeft(client.UserName) != 0;
    allowed = accounts_.CanPut(client.UserName, folder) && room;
    if (allowed && IsFile(requested)) {
        // Writing over a file destroys its old content, so the put right alone is not enough. A
        // resumed upload or APPE needs the delete right as well but keeps the file, because its
        // data is still wanted.
        if (!accounts_.CanDele(client.UserName, folder)) {
            allowed = false;
        } else if (client.RestartPos == 0 && client.CurCmdType != FtpCmd::APPE) {
            RemoveFileWithoutLinks(requested);
        }
    }
    if (allowed && quotaChoice) {
        // The copy already stored under this name: the uploader's own is
        // replaced (unless the upload extends it); another account's needs
        // the delete right.
        std::string found = requested;
        if (ResolveDecoratedFile(found, true, false) != "0" && IsFile(found)) {
            // Only the uploader's own copy, under the very name about to be written, can be
            // extended. A resumed upload that finds a different copy replaces it.
            const bool extending = (client.RestartPos > 0 || client.CurCmdType == FtpCmd::APPE) && found == filePath;
            const std::string owner = DecorationOf(found);
            if (!SameText(owner, client.UserName) && !accounts_.CanDele(client.UserName, folder)) {
                allowed = false;
            } else if (!extending) {
                // The space is given back to the account named in the file: removing a copy of
                // 5000 bytes adds -5000 to its usage. The size must be read before the file is
                // removed. A name that is no account is left out.
                if (!owner.empty() && ListContains(owner, accounts_.GetUserNames()))
                    accounts_.AddUsage(owner, -static_cast<int64_t>(FileSizeOfPath(found)));
                RemoveFileWithoutLinks(found);
            }
        }
    }
    if (allowed) {
        Invalidate(filePath);
        Invalidate(folder);
        if (session) session->ActivityCode = 9;
    }
}

void ftpServerThread::FtpServerListDirectoryCheck(TFtpCtrlSocket& client, std::string& params, uint8_t listKind,
                                                  bool& allowed, std::string& physicalPath) {
    ftpServerClientClass* session = FtpSessionOf(client);
    allowed = true;
    const bool slashEnded = !params.empty() && (params.back() == '/' || params.back() == '\\');
    std::string folder = physicalPath;
    // An argument that names a folder lists its contents, with or without a
    // trailing "/" (RFC 959, RFC 3659); MLST alone describes the folder.
    const bool contents = slashEnded || (client.CurCmdType != FtpCmd::MLST && FolderExists(folder));
    // Without the right on the path itself, an entry may still be shown if the folder it lies in
    // can be listed; for contents there is no such way out. Emptying params serves as the mark of
    // refusal, so a request that came without parameters is refused here as well.
    if (!accounts_.CanList(client.UserName, WithTrailingSlash(folder))) {
        if (contents) {
            params.clear();
        } else if (!accounts_.CanList(client.UserName, FolderOf(folder))) {
            params.clear();
        }
        if (params.empty()) allowed = false;
    } else if (FolderExists(folder)) {
        if (contents) folder = WithTrailingSlash(folder);
    }
    if (session) {
        session->ListingFolder = folder;
        session->ListingKind = listKind == 0 ? "NLST" : listKind == 1 ? "LIST" : "MLSD";
        // The folder's listing entry: read it, fill it, or go without.
        OpenListingCacheEntry(*session, params, folder, allowed);
        session->ActivityCode = 4;
    }
    physicalPath = folder;
}

}  // namespace tellar
