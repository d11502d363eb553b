/*
 * Extends the control connection with a greeting that can be held or refused, account-aware
 * folders, a peer name lookup and a status row. While admission is pending, StartConnection only
 * notes that a greeting was asked for; ReleaseGreeting then sends it, or Refuse replaces it with a
 * closing text. Folder changes are turned into virtual paths before the base class stores them.
 * BuildStatus gathers the session's state into a row, which ReportStatus hands to the server
 * thread.
 */
#include "engine/ftp/server/FtpServerClientClass.h"

#include "engine/shared/AdmissionRules.h"
#include "platform/net/SocketErrors.h"

#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/shared/FileCache.h"
#include "platform/Clock.h"
#include "platform/net/ReverseDns.h"

namespace tellar {

namespace {
constexpr const char* kNotLoggedIn = "<NOT LOGGED IN>";
}

ftpServerClientClass::ftpServerClientClass(EventLoop& loop, TFtpServer* owner)
    : TFtpCtrlSocket(loop), OwnerServer(owner), SpeedLimiter(std::make_unique<TSMThrottle>()) {
    SetRcvSize(8192);
    TouchActivity();
    // Copied from the first activity stamp, so both times start equal; later activity moves only
    // the other one.
    connectedAtMs_ = lastActivityMs_;
}

ftpServerClientClass::~ftpServerClientClass() {
    // The lookup's callback captures this session and must not run after it is gone.
    if (lookup_) lookup_->Cancel();
}

void ftpServerClientClass::SetDirectory(const std::string& folder) {
    TFtpCtrlSocket::SetDirectory(NextVirtualDirectory(Directory(), folder));
}

void ftpServerClientClass::StartConnection() {
    if (greeting_ == Greeting::Refused) return;
    // The prefix test lets a banner such as "421 Too many users" through, while "220 Ready" waits
    // for the release.
    if (greeting_ == Greeting::Held && Banner.rfind("421", 0) != 0) {
        greetingAsked_ = true;
        return;
    }
    greeting_ = Greeting::Normal;
    TFtpCtrlSocket::StartConnection();
}

void ftpServerClientClass::ReleaseGreeting() {
    if (greeting_ != Greeting::Held) return;
    // Works in either order: if the engine has not asked yet, its later StartConnection greets
    // normally; if it has, the greeting goes out here, once.
    greeting_ = Greeting::Normal;
    if (greetingAsked_) {
        greetingAsked_ = false;
        TFtpCtrlSocket::StartConnection();
    }
}

void ftpServerClientClass::Refuse(const std::string& text) {
    // Set before anything is sent, so a StartConnection that comes later returns without greeting.
    greeting_ = Greeting::Refused;
    PauseInput();  // nothing the client sends is read any more
    Socket().Send(text + "\r\n");
    Socket().CloseWhenSent();
}

void ftpServerClientClass::SetVirtualDirectory(const std::string& physicalFolder) {
    std::vector<aliasData> aliases;
    if (Accounts) {
        if (auto list = Accounts->GetAliasList(UserName)) aliases = std::move(*list);
    }
    // Calls the base directly because the path is already virtual; this class's own SetDirectory
    // would apply the folder-change rule to it again.
    TFtpCtrlSocket::SetDirectory(VirtualFolderOf(physicalFolder, HomeDir, aliases));
}

AliasResolver ftpServerClientClass::Resolver() {
    // The resolver copies the pointer and the name, so it does not need the session to live on,
    // but it does need the account store. A later login does not change it.
    ftpPermissions* accounts = Accounts;
    std::string user = UserName;
    return [accounts, user](const std::string& aliasName, const std::string& idText) -> std::string {
        if (!accounts || user.empty()) return std::string();
        int32_t id = 1;
        try {
            // Text that is no number, or is too large, gives id 1: "7" stays 7, "abc" and an empty
            // text become 1.
            id = static_cast<int32_t>(std::stol(idText));
        } catch (...) {
            id = 1;
        }
        return accounts->AliasToPhysicalPath(user, aliasName, id);
    };
}

// The namespace is spelled out because this method's name hides the free function.
int ftpServerClientClass::ResolveVirtualFolders(std::string& path) { return tellar::ResolveVirtualFolders(path, Resolver()); }

void ftpServerClientClass::ReverseDnsLookupPeer(std::chrono::milliseconds timeout,
                                                std::function<void(const std::string&)> done) {
    // An empty name, "-" or an earlier error text does not count as an answer and leads to a new
    // lookup.
    if (!HostName.empty() && HostName != "-" && !IsFailedHostName(HostName)) {
        if (done) done(HostName);
        return;
    }
    if (lookup_) lookup_->Cancel();
    DnsLookupStatus = 0;
    // The name counts only when it resolves back to the peer's address; a
    // failure is an "Error : " text, which the host-name rules read as one.
    const std::string peer = GetPeerAddr();
    lookup_ = ReverseDnsLookup::StartConfirming(
        Loop(), peer, timeout,
        [this, peer, done = std::move(done)](int error, const std::string& name, const std::vector<std::string>& forward) {
            // The added 0x10000 keeps a finished status apart from 0, which means running: success
            // gives 0x10000 and error 10060 gives 0x1274C. HostName is not stored here; the answer
            // goes to done alone.
            DnsLookupStatus = 0x10000 + (error & 0xFFFF);
            std::string answer = error ? "Error : " + SocketErrorText(error) + " (#" + std::to_string(error) + ")"
                                       : ConfirmedHostName(peer, name, forward);
            if (done) done(answer);
        });
}

bool ftpServerClientClass::IsFailedHostName(const std::string& hostName) { return hostName.rfind("Error :", 0) == 0; }

void ftpServerClientClass::SuspendDataEvents() { PauseInput(); }

void ftpServerClientClass::ResumeDataEvents() { ResumeInput(); }

std::unique_ptr<actionsData> ftpServerClientClass::BuildStatus() {
    // Without an account store or a peer address there is no row, and ReportStatus then sends
    // nothing.
    if (!Accounts || GetPeerAddr().empty()) return nullptr;
    auto record = std::make_unique<actionsData>();
    if (!UserName.empty()) {
        record->User = UserName;
        record->Group = Accounts->GetUserGroup(UserName);
    } else {
        record->User = kNotLoggedIn;
        record->Group = kNotLoggedIn;
    }
    record->PeerAddress = GetPeerAddr();
    record->PeerPort = GetPeerPort();
    record->Country = CountryName;
    record->Folder = Directory();
    record->LastCommand = MaskedCommandLine(LastCommandLine);
    record->ActivityCode = ActivityCode;
    record->Connection = this;
    uint64_t done = TransferDone > 0 ? static_cast<uint64_t>(TransferDone) : 0;
    // A size of 0 counts as unknown and is shown as "?" after the slash.
    record->Progress = FormatByteSize(false, done) + "/" +
                       (TransferSize != 0 ? FormatByteSize(false, static_cast<uint64_t>(TransferSize)) : "?");
    record->Tls = Socket().TlsEstablished();
    return record;
}

void ftpServerClientClass::ReportStatus() {
    std::unique_ptr<actionsData> record = BuildStatus();
    if (record && ServerThread) ServerThread->UpdateOnlineUser(std::move(record));
}

void ftpServerClientClass::TouchActivity() {
    LastActivity = NowLocal();
    // Intervals are measured on the monotonic clock, so a change of the local time does not
    // disturb the idle time.
    lastActivityMs_ = MonotonicMs();
}

int64_t ftpServerClientClass::SecondsConnected() const {
    return static_cast<int64_t>((MonotonicMs() - connectedAtMs_) / 1000);
}

int64_t ftpServerClientClass::IdleSeconds() const {
    return static_cast<int64_t>((MonotonicMs() - lastActivityMs_) / 1000);
}

// The pointer form of the cast gives null for a bare connection instead of throwing.
ftpServerClientClass* FtpSessionOf(TFtpCtrlSocket& client) { return dynamic_cast<ftpServerClientClass*>(&client); }

ftpServerClientClass* FtpSessionOf(TFtpCtrlSocket* client) { return client ? FtpSessionOf(*client) : nullptr; }

ftpPermissions* AccountsOf(TFtpCtrlSocket& client) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return nullptr;
    if (session->Accounts) return session->Accounts;
    return session->ServerThread ? &session->ServerThread->Accounts() : nullptr;
}

}  // namespace tellar
