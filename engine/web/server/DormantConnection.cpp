/*
 * Keeps a parked connection's descriptor and carried state until something happens to it, then
 * passes the event on to a connection made anew. TakeOver moves the descriptor in and starts the
 * header time-out; TakeHandle moves it out again. Input, the time-out, Close, Abort and Displace
 * go to the worker's Wake, which destroys this object, so what follows may use only the pointer
 * Wake returned.
 */
#include "engine/web/server/DormantConnection.h"

#include <unistd.h>

#include "engine/shared/ActionsData.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/HttpThreadManager.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/EventLoop.h"
#include "platform/net/IdleSocketWatch.h"

namespace tellar {

void dormantWebConnection::Carried::Add(const std::string& text) {
    texts += text;
    texts += '\0';
}

// Finds a text by counting terminators, so Add must have been called in the order of Text: after
// "bob" and "site", kDomain skips one 0 byte and gives "site". A text not added reads as empty.
std::string dormantWebConnection::Carried::Get(Text which) const {
    size_t from = 0;
    for (int i = 0; i < which; ++i) {
        const size_t end = texts.find('\0', from);
        if (end == std::string::npos) return "";
        from = end + 1;
    }
    const size_t end = texts.find('\0', from);
    return end == std::string::npos ? std::string() : texts.substr(from, end - from);
}

dormantWebConnection::dormantWebConnection(THTTPThread& worker, THttpMTServer& component, httpServerThread& host,
                                           Carried carried)
    : TListedClient(component.Socket(), worker.Loop()),
      worker_(worker),
      component_(component),
      host_(host),
      headerWait_(worker.Loop(), &dormantWebConnection::HeaderTimeoutDue, this),
      carried_(std::move(carried)) {}

dormantWebConnection::~dormantWebConnection() {
    // Only when its loop ends with it still waiting: the connection goes
    // with the loop, as every other does.
    if (fd_ >= 0) {
        // The watch is left before the close, as the system may give the same descriptor number to
        // a new socket at once.
        Loop().IdleSockets().Remove(fd_, this);
        ::close(fd_);
    }
}

bool dormantWebConnection::TakeOver(TWSocketMTClient& connection) {
    SocketHandle handle = connection.Socket().ParkedHandle(this);
    if (!handle.Valid()) return false;
    fd_ = handle.Release();
    TakePlaceOf(connection);
    // Set only once the descriptor is taken, so a failed takeover starts no time-out.
    headerWait_.Set(carried_.headerDeadline);
    return true;
}

SocketHandle dormantWebConnection::TakeHandle() {
    headerWait_.Cancel();
    if (fd_ < 0) return SocketHandle();
    Loop().IdleSockets().Remove(fd_, this);
    const int fd = fd_;
    // The caller owns the descriptor from here; with -1 the destructor will not close it.
    fd_ = -1;
    return SocketHandle(fd);
}

// Each of these destroys this one (Wake): nothing of it is touched after.

void dormantWebConnection::IdleReady() { worker_.Wake(*this); }

void dormantWebConnection::HeaderTimeoutDue(void* self) {
    // The connection made anew finds its deadline passed and ends as it would have.
    auto& dormant = *static_cast<dormantWebConnection*>(self);
    dormant.worker_.Wake(dormant);
}

void dormantWebConnection::Close() {
    // Wake may return null, and then there is nothing left to close.
    if (TWSocketMTClient* connection = worker_.Wake(*this)) connection->Close();
}

void dormantWebConnection::Abort() {
    if (TWSocketMTClient* connection = worker_.Wake(*this)) connection->Abort();
}

void dormantWebConnection::Displace() {
    if (TWSocketMTClient* connection = worker_.Wake(*this)) connection->Close();
}

void dormantWebConnection::IdleCheck() {
    // The connection's own rule (its user's idle time-out), once it is due.
    if (!carried_.domain) return;
    const int32_t timeout = carried_.domain->GetIdleTimeout(carried_.Get(Carried::kUser));
    if (timeout <= 0) return;
    const auto idleFor = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                          carried_.lastActivity)
                             .count();
    // Whole seconds are compared: with a time-out of 60, a connection idle for 60.9 seconds still
    // waits and one idle for 61 is woken.
    if (idleFor <= timeout) return;
    if (TWSocketMTClient* connection = worker_.Wake(*this)) connection->IdleCheck();
}

void dormantWebConnection::ReportStatus() {
    // The row is built from the carried texts, without waking the connection.
    if (!carried_.domain || GetPeerAddr().empty()) return;
    host_.UpdateClientStatus(httpServerClientClass::StatusRowOf(
        *carried_.domain, carried_.Get(Carried::kUser), GetPeerAddr(), GetPeerPort(), carried_.Get(Carried::kCountry),
        carried_.Get(Carried::kStatus), carried_.Get(Carried::kProgress), false, this));
}

}  // namespace tellar
