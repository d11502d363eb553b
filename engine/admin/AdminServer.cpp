/*
 * Turns administration request bodies into reply documents and keeps the accounts, settings and
 * listeners behind them. A body enters through HandleRequest, which holds it back while a digest
 * check runs for the same peer; StartAttempt parses and authenticates it, either at once or by way
 * of CheckDigest, and Execute runs the command and saves what it changed. The digest thread works
 * on its own copies and hands its result back with loop_.Post, so turns_, loginDelay_ and the
 * listeners are used without a lock. Callbacks that may arrive late hold a weak reference to life_
 * and test it before they touch a member.
 */
#include "engine/admin/AdminServer.h"

#include <atomic>

#include "common/AdminMessages.h"
#include "common/LogHelpers.h"
#include "common/SettingsFiles.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminHost.h"
#include "engine/admin/AdminListener.h"
#include "engine/admin/AdminPasswords.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/EventLoop.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"
#include "platform/net/AddressText.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

const char* const kSection = "AdminServer";
const char* const kLog = "Admin server";
// One text serves each refused login, so the reply does not tell a wrong name from a wrong
// password.
const char* const kAuthenticationError = "Authentication Error; username and/or password wrong.";
// Being atomic, the pointer can be read from any thread, but it does not keep the server alive.
std::atomic<AdminServer*> adminServer{nullptr};

bool IsLoopbackPeer(const std::string& address) {
    bool v6 = false;
    unsigned char bytes[16] = {};
    if (!ParseIPText(address, v6, bytes)) return false;
    if (!v6) return bytes[0] == 127;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
    mapped = mapped && bytes[10] == 0xff && bytes[11] == 0xff;
    if (mapped) return bytes[12] == 127;
    // The one other local address is "::1": fifteen zero bytes and a final 1. The address "::"
    // ends in 0 and is refused.
    for (int i = 0; i < 15; ++i)
        if (bytes[i] != 0) return false;
    return bytes[15] == 1;
}

// The range is tested before the cast, which would otherwise turn 65536 into port 0. A port of 0
// is accepted, and BoundPort then tells the real one.
std::optional<uint16_t> PortNumber(const std::string& text) {
    auto number = ParseInt64(text);
    if (!number || *number < 0 || *number > 65535) return std::nullopt;
    return static_cast<uint16_t>(*number);
}

// The delay is only recorded in the answer; nothing waits here, so the service loop is not held
// up.
AdminServer::Answer Reply(const PLData& message, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    AdminServer::Answer answer;
    answer.body = WriteReplyDocument(message);
    answer.delay = delay;
    return answer;
}

}  // namespace

AdminServer::AdminServer(EventLoop& loop, adminHost& host)
    : loop_(loop), host_(host), permissions_(std::make_unique<AdminPermissions>(ExeFolder() + "AdminServerUsers.ini")) {
    LoadSettings();
}

// The order matters: life_ goes first so that late callbacks do nothing, then the digest thread is
// joined because its job still uses this object, and only then are the listeners freed and the
// files written.
AdminServer::~AdminServer() {
    // Another server may have been registered since; its pointer is left alone.
    if (GetAdminServer() == this) SetAdminServer(nullptr);
    life_.reset();
    // Digests still queued are dropped; one that runs is waited for.
    if (digestLoop_) digestLoop_->QuitAndJoin();
    StopHttpListener();
    StopHttpsListener();
    retired_.clear();
    permissions_->SaveIfChanged();
    SaveSettings();
}

// --- settings ------------------------------------------------------------------

void AdminServer::LoadSettings() {
    // These two outlive the block below because the settings file is written again by
    // SaveSettings, which opens a handle of its own after this one is gone.
    std::string oldPassword;
    bool hasOldPassword = false;
    {
        IniHandle ini(OpenServerIni("Default", false, "Default"));
        // Without a settings file the members keep the values they already have.
        if (!ini) return;
        try {
            ListenAddress = ini->ReadString(kSection, "IP", "0.0.0.0");
            ListenPort = ini->ReadString(kSection, "Port", "30000");
            SecurePort = ini->ReadString(kSection, "SecurePort", "30001");
            // The presence of the key is kept apart from its text: a password that comes out empty
            // leaves root's account alone, yet the key is still removed from the file.
            hasOldPassword = ini->ValueExists(kSection, "Password");
            oldPassword = ScramblePassword(ini->ReadString(kSection, "Password", ""));
            CertFile = ini->ReadString(kSection, "CertFile", "");
            PrivateKey = ini->ReadString(kSection, "PrivateKey", "");
            // SaveSettings applies the same function when it writes, so ScramblePassword has to
            // undo itself for the phrase to survive a round trip.
            PassPhrase = ScramblePassword(ini->ReadString(kSection, "PassPhrase", ""));
            AcceptedHosts = ini->ReadString(kSection, "AcceptedHosts", "localhost");
        } catch (const std::exception& e) {
            // Members read before the exception have their new values; the later ones keep their
            // earlier ones.
            SystemLog(LogLevel::Error, kLog, std::string("settings not read: ") + e.what());
        }
    }
    // An old root password in these settings is taken over once; the key goes.
    if (!oldPassword.empty()) {
        if (auto root = permissions_->FindUser(AdminUser::Root)) root->SetPassword(oldPassword);
        // The accounts are written before SaveSettings deletes the old key, so a stop between the
        // two steps does not lose the password.
        permissions_->SaveIfChanged();
    }
    if (hasOldPassword) SaveSettings();
}

// Writes the values in use and leaves the pending ones out. A failed write is logged and not
// passed on, because the destructor calls this too and an exception leaving it would end the
// process.
void AdminServer::SaveSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kSection, "IP", ListenAddress);
        ini->WriteString(kSection, "Port", ListenPort);
        ini->WriteString(kSection, "SecurePort", SecurePort);
        ini->DeleteKey(kSection, "Password");
        ini->WriteString(kSection, "CertFile", CertFile);
        ini->WriteString(kSection, "PrivateKey", PrivateKey);
        ini->WriteString(kSection, "PassPhrase", ScramblePassword(PassPhrase));
        ini->WriteString(kSection, "AcceptedHosts", AcceptedHosts);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, kLog, std::string("settings not saved: ") + e.what());
    }
}

// --- listeners -----------------------------------------------------------------

bool AdminServer::StartListener(bool secure) {
    // These references pick the plain or the HTTPS set of members, so an assignment to port or
    // pending below changes the member itself.
    std::unique_ptr<AdminListener>& slot = secure ? secureListener_ : listener_;
    std::string& port = secure ? SecurePort : ListenPort;
    std::string& pending = secure ? PendingSecurePort : PendingPort;
    // A listener still in the slot is freed first, since it would hold the port that the new one
    // may ask for.
    slot.reset();

    std::string address = ListenAddress;
    // A copy is needed because port refers to the member and is overwritten when a pending value
    // is applied.
    const std::string oldPort = port;
    bool applied = false;
    // Pending values count only as a pair. A pending port without PendingIP leaves the current
    // address and port in use for this start.
    if (!PendingIP.empty() && !pending.empty()) {
        address = PendingIP;
        port = pending;
        applied = true;
    }

    // Stays null for the plain listener; the attempt below passes it on in either case.
    std::shared_ptr<TlsContext> tls;
    if (secure) {
        TlsServerSettings settings;
        settings.certificateFile = CertFile;
        settings.privateKeyFile = PrivateKey;
        settings.privateKeyPassword = PassPhrase;
        settings.sessionIdContext = "ADMIN_SERVER";
        std::string error;
        if (!CertFile.empty()) tls = TlsContext::CreateServer(settings, error);
        else error = "no certificate file is set";
        if (!tls) {
            // When applied is set, port already holds the requested value. A valid number stays
            // there and is what the next save writes; text such as "70000" is replaced by oldPort.
            SystemLog(LogLevel::Warning, kLog, "the HTTPS listener stays off: " + error);
            // The values asked for are kept for the next start with a certificate.
            if (applied && PortNumber(port)) pending.clear();
            else port = oldPort;
            return false;
        }
    }

    auto attempt = [&](const std::string& where, const std::string& portText) -> std::unique_ptr<AdminListener> {
        auto number = PortNumber(portText);
        if (!number) return nullptr;
        auto listener = std::make_unique<AdminListener>(loop_, *this, tls);
        std::string error;
        const std::string what = (where.empty() ? std::string("0.0.0.0") : where) + " port " + portText +
                                 (secure ? " (administration, HTTPS)" : " (administration, HTTP)");
        if (!listener->Listen(where, *number, error)) {
            SystemLog(LogLevel::Warning, kLog, "cannot listen on " + what + ": " + error);
            return nullptr;
        }
        SystemLog(LogLevel::Info, kLog, "listening on " + what);
        return listener;
    };
    slot = attempt(address, port);
    // The second try is made only if it differs from the first. With port 30000 in use and 30005
    // pending, a failure on 30005 puts 30000 back and tries that; if the pending pair equals the
    // current one, there is nothing else to try.
    if (!slot && applied && (address != ListenAddress || port != oldPort)) {
        port = oldPort;
        address = ListenAddress;
        slot = attempt(address, port);
    }
    // The port that worked is already in its member through the reference, but address is a local
    // copy and must be stored. Both listeners share ListenAddress, so an HTTPS start leaves it as
    // it is.
    if (slot) {
        pending.clear();
        if (!secure) ListenAddress = address;
        return true;
    }
    // After a fall-back port holds the old value again, so the message names the port tried last.
    ShowErrorBox(std::string(secure ? "Unable to start Remote Admin HTTPS Server on port "
                                    : "Unable to start Remote Admin Server on port ") +
                 port + ".");
    return false;
}

bool AdminServer::StartHttpListener() { return StartListener(false); }

bool AdminServer::StartHttpsListener() { return StartListener(true); }

void AdminServer::StopHttpListener() { listener_.reset(); }

void AdminServer::StopHttpsListener() { secureListener_.reset(); }

void AdminServer::Retire(std::unique_ptr<AdminListener> listener) {
    if (!listener) return;
    AdminListener* raw = listener.get();
    // The list owns the listener before its Retire is called, so the callback finds it even if it
    // runs at once.
    retired_.push_back(std::move(listener));
    std::weak_ptr<int> life = life_;
    raw->Retire([this, life, raw] {
        // This test must stay ahead of any use of retired_, which is gone once the server is
        // destroyed.
        if (life.expired()) return;
        for (auto it = retired_.begin(); it != retired_.end(); ++it)
            if (it->get() == raw) {
                // Freed on a later turn, outside the listener's own work.
                std::shared_ptr<AdminListener> done(std::move(*it));
                // The pointer has been moved into done, so erase removes an empty entry. The
                // posted function holds the last reference and frees the listener when the loop
                // drops it. The loop variable is invalid after the erase, hence the return.
                retired_.erase(it);
                loop_.Post([done] {});
                return;
            }
    });
}

void AdminServer::RestartListeners() {
    // The connection that asked for the restart may still be closing: the
    // old listeners stop listening and let their connections finish.
    Retire(std::move(listener_));
    Retire(std::move(secureListener_));
    // Both listeners take the pending address; the plain one records it.
    const std::string pendingIP = PendingIP;
    // The plain listener goes first because it settles ListenAddress, the address the HTTPS
    // listener falls back to.
    StartHttpListener();
    PendingIP = pendingIP;
    StartHttpsListener();
    // The pending values go whatever came of the starts. If they stayed, RequestDone would ask for
    // another restart after the next answer.
    PendingIP.clear();
    PendingPort.clear();
    PendingSecurePort.clear();
    SaveSettings();
}

// StartListener stores a listener only after its Listen has succeeded, and retiring moves it out
// of the slot, so a filled slot means that it is listening.
bool AdminServer::IsListening() const { return listener_ != nullptr; }

bool AdminServer::IsSecureListening() const { return secureListener_ != nullptr; }

unsigned short AdminServer::BoundPort() const { return listener_ ? listener_->Port() : 0; }

unsigned short AdminServer::BoundSecurePort() const { return secureListener_ ? secureListener_->Port() : 0; }

// PendingSecurePort needs no test of its own, as StartListener applies it only together with
// PendingIP.
void AdminServer::RequestDone() {
    if (!PendingIP.empty() || !PendingPort.empty()) host_.PostAdminRestart();
}

// --- the request frame -----------------------------------------------------------

void AdminServer::HandleRequest(const std::string& body, const std::string& peerAddress, AnswerHandler done) {
    auto turn = turns_.find(peerAddress);
    if (turn != turns_.end() && turn->second.busy) {
        // One attempt per address at a time: this one waits for its turn.
        if (turn->second.waiting.size() >= kMaxWaiting) {
            // The body has not been parsed yet, so there is no name to give. With one attempt
            // being checked and 16 waiting, the eighteenth request ends here.
            done(RefuseLogin(peerAddress, std::string(), false));
            return;
        }
        turn->second.waiting.push_back(Attempt{body, peerAddress, std::move(done)});
        return;
    }
    StartAttempt(Attempt{body, peerAddress, std::move(done)});
}

// Reports the failure to loginDelay_ and puts the pause it returns into the answer. checked is
// false when the name and password were never tested: too many waiting, a pause still running, or
// unreadable credentials.
AdminServer::Answer AdminServer::RefuseLogin(const std::string& peer, const std::string& name, bool checked) {
    return Reply(MakeErrorReply(kAuthenticationError), loginDelay_.Failure(peer, name, checked));
}

namespace {

// A request whose login was valid no longer counts in the connection caps.
AdminServer::Answer LoggedIn(AdminServer::Answer answer) {
    answer.loggedIn = true;
    return answer;
}

}  // namespace

void AdminServer::StartAttempt(Attempt attempt) {
    using Outcome = RequestDocument::Outcome;
    RequestDocument document = ReadRequestDocument(attempt.body);
    // Empty bodies and bodies that are not XML are settled before loginDelay_ is consulted, so
    // they do not count as failed logins.
    if (document.outcome == Outcome::Empty) return attempt.done(Reply(MakeErrorReply("Empty request")));
    if (document.outcome == Outcome::NotXml) {
        Answer abort;
        abort.abort = true;
        return attempt.done(abort);
    }
    const std::string& peer = attempt.peer;
    const std::string& name = document.userName;
    // Until its last refusal has gone out, nothing a peer sends is checked.
    if (loginDelay_.InWindow(peer)) return attempt.done(RefuseLogin(peer, name, false));
    // A malformed request with readable credentials passes this test; Execute reports the
    // malformation, so only a verified administrator hears of it.
    if (!document.credentialsRead || document.outcome == Outcome::NotRequest)
        return attempt.done(RefuseLogin(peer, name, false));
    auto account = permissions_->FindUser(name);
    // As long as a wrong password, so that names cannot be told apart by time.
    if (!account) return CheckDigest(std::move(attempt), std::move(document), std::string(), false);
    // Refused before the password is looked at, so from a remote address even the matching empty
    // password does not get in.
    if (account->HasEmptyPassword() && !IsLoopbackPeer(peer)) return attempt.done(RefuseLogin(peer, name, true));
    std::string storedHash;
    switch (account->CheckPasswordQuickly(document.password, storedHash)) {
        case AdminUser::QuickCheck::Wrong: return attempt.done(RefuseLogin(peer, name, true));
        case AdminUser::QuickCheck::NeedsDigest:
            // peer and name refer into the two objects moved here, so neither may be used after
            // this call.
            return CheckDigest(std::move(attempt), std::move(document), std::move(storedHash), true);
        case AdminUser::QuickCheck::Right: break;
    }
    loginDelay_.Success(peer, name);
    attempt.done(LoggedIn(Execute(document, peer, *account)));
}

void AdminServer::CheckDigest(Attempt attempt, RequestDocument document, std::string storedHash, bool known) {
    if (!digestLoop_) {
        digestLoop_ = std::make_unique<EventLoop>();
        digestLoop_->Start("admin-digest");
    }
    // Set before the job is posted, so that requests arriving meanwhile from this peer queue up in
    // HandleRequest.
    turns_[attempt.peer].busy = true;
    struct Pending {
        Attempt attempt;
        RequestDocument document;
        std::string storedHash;
        bool verified = false;
    };
    // Shared because the job passes through two posted functions, and its done handler must be
    // called back on the service loop.
    auto pending = std::make_shared<Pending>(Pending{std::move(attempt), std::move(document), std::move(storedHash)});
    std::weak_ptr<int> life = life_;
    const std::string password = pending->document.password;
    digestLoop_->Post([this, life, pending, password, known] {
        // The digest of an unknown name's "password" costs what a real one does.
        static const std::string dummy = HashAdminPassword("-");
        const bool matches = VerifyAdminPassword(known ? pending->storedHash : dummy, password);
        // The test of known is essential: an unknown name sent with the password "-" does match
        // the dummy digest and is turned down only here.
        loop_.Post([this, life, pending, verified = matches && known] {
            if (life.expired()) return;
            const std::string peer = pending->attempt.peer;
            const RequestDocument& document = pending->document;
            // Cleared before the answer goes out and before NextAttempt, whose loop does not start
            // anything while busy is set.
            turns_[peer].busy = false;
            // The account is looked up again by name, since it may have been removed or replaced
            // while the digest was computed.
            auto account = verified ? permissions_->FindUser(document.userName) : nullptr;
            // The password may have changed while it was checked.
            if (account && account->RememberVerifiedPassword(pending->storedHash, document.password)) {
                loginDelay_.Success(peer, document.userName);
                pending->attempt.done(LoggedIn(Execute(document, peer, *account)));
            } else {
                pending->attempt.done(RefuseLogin(peer, document.userName, true));
            }
            NextAttempt(peer);
        });
    });
}

// Attempts that are settled at once leave busy false, so the loop goes on; one that needs a digest
// sets it and ends the loop until its result calls this again. With three waiting, if the first is
// settled at once and the second needs a digest, the third stays queued.
void AdminServer::NextAttempt(const std::string& peer) {
    auto turn = turns_.find(peer);
    while (turn != turns_.end() && !turn->second.busy && !turn->second.waiting.empty()) {
        Attempt next = std::move(turn->second.waiting.front());
        turn->second.waiting.pop_front();
        StartAttempt(std::move(next));
        // The attempt may have changed turns_, also through its done handler, so the entry is
        // searched for again.
        turn = turns_.find(peer);
    }
    // Idle entries are dropped, or the map would keep one for each address that ever needed a
    // digest.
    if (turn != turns_.end() && !turn->second.busy && turn->second.waiting.empty()) turns_.erase(turn);
}

AdminServer::Answer AdminServer::Execute(const RequestDocument& document, const std::string& peerAddress,
                                         const AdminUser& account) {
    using Outcome = RequestDocument::Outcome;
    const std::string& name = document.userName;
    const std::string& password = document.password;
    if (document.outcome == Outcome::Malformed) return Reply(MakeErrorReply("Malformed request"));

    const PLData& request = document.message;
    const std::string& word = request.Word();
    const AdminCommand* command = FindAdminCommand(word);
    if (!command || !command->handler) return Reply(MakeErrorReply("Command Not Defined: " + word));
    // Only the super class is enforced here. Whether a delegated administrator may touch a given
    // server is left to lookups such as FindFtpServerForAdmin.
    if (command->access == AdminAccess::Super && !account.IsSuper()) {
        bool status = word == PLTypeList::GET_FTP_STATUS || word == PLTypeList::GET_HTTP_STATUS;
        return Reply(MakeWarningReply(std::string(kMustBeSuper) + (status ? "." : "")));
    }

    PLData reply(word, false);
    AdminCommandContext context{*this, host_, *permissions_, request, reply, name, password, peerAddress};
    // Each settings file the word changes is written once, when it is done
    // (a refused or failed word writes what it changed on the way out).
    SettingsWriteBatch writes;
    try {
        command->handler(context);
    } catch (const AdminRefusal& refusal) {
        permissions_->SaveIfChanged();
        return Reply(MakeWarningReply(refusal.what()));
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, kLog, word + " failed: " + e.what());
        permissions_->SaveIfChanged();
        return Reply(MakeErrorReply(std::string("Request failed: ") + e.what()));
    }
    if (command->saves != AdminSaves::Nothing) {
        try {
            // A failure here is only logged, and the reply stays the handler's own; a failed
            // Commit below replaces the reply with an error.
            host_.SaveAfterCommand(request.GetValue(PLTypeList::serverName), command->saves);
        } catch (const std::exception& e) {
            SystemLog(LogLevel::Error, kLog, "saving after " + word + " failed: " + e.what());
        }
    }
    permissions_->SaveIfChanged();
    try {
        // Committed explicitly so that a failed write can still be told to the administrator.
        writes.Commit();
    } catch (const std::exception& e) {
        // The change holds in the running engine but did not reach its file.
        SystemLog(LogLevel::Error, kLog, "saving after " + word + " failed: " + e.what());
        return Reply(MakeErrorReply(std::string("Request failed: ") + e.what()));
    }
    return Reply(reply);
}

// --- lookups for handlers ------------------------------------------------------

ftpServer* AdminServer::FindFtpServerForAdmin(const std::string& server, const std::string& name,
                                              const std::string& password) {
    // HasFtpServer goes by the name alone, so the login must have been verified before, as it is
    // for handlers run by Execute.
    if (!permissions_->IsSuperUser(name, password) && !permissions_->HasFtpServer(name, server)) return nullptr;
    return host_.FindFtpServer(server);
}

httpServer* AdminServer::FindHttpServerForAdmin(const std::string& server, const std::string& name,
                                                const std::string& password) {
    if (!permissions_->IsSuperUser(name, password) && !permissions_->HasHttpServer(name, server)) return nullptr;
    return host_.FindHttpServer(server);
}

httpServer* AdminServer::FindHttpDomainForAdmin(const std::string& server, const std::string& domain,
                                                const std::string& name, const std::string& password,
                                                std::string& domainName) {
    // Cleared first, so that the caller finds it empty whenever null is returned.
    domainName.clear();
    if (!permissions_->IsSuperUser(name, password) && !permissions_->HasHttpDomain(name, server, domain))
        return nullptr;
    httpServer* found = host_.FindHttpServer(server);
    if (!found) return nullptr;
    httpServerPermissions::Domain listed = found->Permissions().GetDomain(domain);
    if (!listed) return nullptr;
    domainName = listed->DomainName();
    return found;
}

std::vector<std::string> AdminServer::GetFtpServerNamesForAdmin(const std::string& name, const std::string& password) {
    std::vector<std::string> names = host_.GetFtpServerNames().Items();
    if (permissions_->IsSuperUser(name, password)) return names;
    std::vector<std::string> mine;
    for (const auto& server : names)
        if (permissions_->HasFtpServer(name, server)) mine.push_back(server);
    return mine;
}

std::vector<std::string> AdminServer::GetHttpServerNamesForAdmin(const std::string& name,
                                                                 const std::string& password) {
    std::vector<std::string> names = host_.GetHttpServerNames().Items();
    if (permissions_->IsSuperUser(name, password)) return names;
    std::vector<std::string> mine;
    // The full lookup is used here, so a name is listed only if the host also finds the server.
    for (const auto& server : names)
        if (FindHttpServerForAdmin(server, name, password)) mine.push_back(server);
    return mine;
}

AdminServer* GetAdminServer() { return adminServer.load(); }
void SetAdminServer(AdminServer* server) { adminServer.store(server); }

}  // namespace tellar
