/*
 * Turns the bytes of a control connection into command lines and hands them one at a time to
 * OnCommand. Received data goes through the line assembler to LineHandler, whose result decides
 * whether the next line may follow or has to wait. Waiting lines go on from ResumeInput after a
 * pause, or from TriggerDataSent once the replies have drained. A callback may destroy the
 * session, so the code that runs after one checks the shared alive flag before it touches a
 * member.
 */
#include "engine/ftp/protocol/FtpCtrlSocket.h"

#include "platform/DateTime.h"

namespace tellar {

TFtpCtrlSocket::TFtpCtrlSocket(EventLoop& loop)
    : loop_(loop),
      idleRelease_(loop, &TFtpCtrlSocket::IdleReleaseDue, this),
      socket_(std::make_unique<AsyncSocket>(loop)),
      lines_(2048),
      alive_(std::make_shared<bool>(true)) {
    HookSocket();
}

// The flag is cleared first, so a line handler or event still on the stack finds the session gone.
// The deadline holds a bare pointer to this object and must be cancelled before the members go.
TFtpCtrlSocket::~TFtpCtrlSocket() {
    *alive_ = false;
    idleRelease_.Cancel();
    lines_.Clear();
    DataSocket.reset();
    socket_.reset();
}

namespace {

// Replies a client may leave unread before its commands wait.
constexpr size_t kUnreadReplyLimit = 64 * 1024;

}  // namespace

void TFtpCtrlSocket::HookSocket() {
    socket_->SetSendBacklogLimit(kUnreadReplyLimit);
    socket_->OnDataAvailable = [this](int) { TriggerDataAvailable(); };
    socket_->OnSessionClosed = [this](int error) { TriggerSessionClosed(error); };
    socket_->OnDataSent = [this](int error) { TriggerDataSent(error); };
}

void TFtpCtrlSocket::ResetDataSocket() { DataSocket = std::make_unique<AsyncSocket>(loop_); }

void TFtpCtrlSocket::SetRcvSize(int size) {
    // This call may raise, so it comes first: a refused size leaves the block buffer as it was.
    // After a change, pointers obtained from DataBuffer are no longer valid.
    lines_.SetRcvSize(size);
    dataBuf_.clear();
    dataBuf_.shrink_to_fit();
}

char* TFtpCtrlSocket::DataBuffer() {
    if (dataBuf_.empty()) dataBuf_.assign(static_cast<size_t>(lines_.RcvSize() > 0 ? lines_.RcvSize() : 1), 0);
    return dataBuf_.data();
}

void TFtpCtrlSocket::StartConnection() {
    ConnectedSince = NowLocal();
    LastCommand = 0;
    CommandCount = 0;
    FtpState = TFtpCtrlState::ftpcWaitingUserCode;
    SendAnswer(Banner);
}

void TFtpCtrlSocket::SendAnswer(const std::string& answer) { socket_->Send(answer + "\r\n"); }

void TFtpCtrlSocket::SslSendPlain(const char* data, size_t length) {
    socket_->SendPlain(std::string_view(data, length));
}

std::string TFtpCtrlSocket::GetPeerPort() const { return std::to_string(socket_->PeerPort()); }

std::string TFtpCtrlSocket::GetLocalAddr() const { return socket_->LocalAddress(); }

bool TFtpCtrlSocket::Dup(SocketHandle handle) {
    if (!socket_->Adopt(std::move(handle))) return false;
    // The address is copied now, so GetPeerAddr does not depend on the connection still being
    // open.
    peerAddr_ = socket_->PeerAddress();
    return true;
}

void TFtpCtrlSocket::SetDirectory(const std::string& folder) {
    // An empty folder becomes "\", "\pub" becomes "\pub\", and "\pub\" stays as it is.
    std::string value = folder.empty() ? std::string("\\") : folder;
    if (value.back() != '\\') value.push_back('\\');
    directory_ = value;
}

bool TFtpCtrlSocket::IsUNC(const std::string& path) {
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

void TFtpCtrlSocket::PatchIE5(std::string& path) {
    // Only a backslash in front of a drive goes: "\C:\data" becomes "C:\data", while "\pub" is
    // left alone.
    if (path.size() >= 3 && path[0] == '\\' && path[2] == ':') path.erase(0, 1);
}

void TFtpCtrlSocket::TriggerCommand(const char* line, int length) {
    if (OnCommand) OnCommand(*this, line, length);
}

FtpLineAssembler::LineHandler TFtpCtrlSocket::LineHandler() {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive](const char* line, int length) {
        LastCommand = NowLocal();
        ++CommandCount;
        TriggerCommand(line, length);
        // Stop when the session went away or stopped reading (an
        // anti-hammering pause, a closed or shut input), or while the
        // client leaves too many replies unread: the lines held wait until
        // the replies have gone.
        const auto still = alive.lock();
        // The alive test must stay first, since the other conditions read members of a session the
        // command may have destroyed.
        return still && *still && socket_->Connected() && !socket_->ReadingPaused() && !socket_->SendBacklogged();
    };
}

void TFtpCtrlSocket::TriggerDataAvailable() {
    if (socket_->ReadingPaused()) return;
    std::weak_ptr<bool> alive = alive_;
    lines_.OnDataAvailable(
        [this](char* buf, int len) { return static_cast<int>(socket_->Receive(buf, static_cast<size_t>(len))); },
        LineHandler());
    const auto still = alive.lock();
    if (still && *still) NoteActivity();
}

void TFtpCtrlSocket::NoteActivity() {
    // Moving the deadline later costs no system call.
    idleRelease_.Set(LoopDeadline::Clock::now() + kIdleRelease);
}

void TFtpCtrlSocket::IdleReleaseDue(void* self) {
    auto& me = *static_cast<TFtpCtrlSocket*>(self);
    // Commands come seldom: a session between them holds no buffer room. A
    // command still held comes back here with the next activity.
    if (me.socket_ && me.lines_.RcvCnt() == 0 && me.socket_->Available() == 0) me.socket_->ReleaseIdleRoom();
}

void TFtpCtrlSocket::PauseInput() { socket_->PauseReading(); }

void TFtpCtrlSocket::ResumeInput() {
    socket_->ResumeReading();
    // Reading has to be resumed first: LineHandler returns false while it is paused, so the held
    // lines would stop after the first one.
    if (socket_->Connected()) lines_.ProcessHeld(LineHandler());
}

void TFtpCtrlSocket::TriggerSessionClosed(int error) {
    if (OnSessionClosed) OnSessionClosed(*this, error);
}

void TFtpCtrlSocket::TriggerDataSent(int error) {
    std::weak_ptr<bool> alive = alive_;
    if (OnDataSent) OnDataSent(*this, error);
    const auto still = alive.lock();
    if (!still || !*still) return;
    // Lines held back while the replies piled up go on now.
    if (lines_.RcvCnt() > 0 && socket_->Connected() && !socket_->ReadingPaused()) lines_.ProcessHeld(LineHandler());
    // The local shared pointer keeps the flag itself in memory, so it can be read even if a held
    // command has just destroyed the session.
    if (*still) NoteActivity();
}

void TFtpCtrlSocket::DiscardInput() {
    lines_.Clear();
    socket_->DiscardInput();
}

}  // namespace tellar
