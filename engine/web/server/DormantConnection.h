// What stands for a kept-alive web connection that waits idle. Once its
// socket has parked (it held nothing but its descriptor), the worker gives
// the whole connection back and keeps this in its place, in the listening
// socket's list and its own: the descriptor, still in the loop's idle watch,
// the header time-out, the connection's row of the online-clients list and
// what its next request carries over (the user and the domain of the last
// one, the peer's host name and country, the request count). When input or
// an end comes, or the listener closes, resets, displaces or times it out,
// the worker makes the connection anew from it, raising no event, and hands
// it what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/web/http/WSocketMTServer.h"
#include "platform/LoopDeadlines.h"
#include "platform/net/IdleWaiter.h"

namespace tellar {

class httpDomainPermissions;
class httpServerThread;
class THttpMTServer;
class THTTPThread;

class dormantWebConnection final : public TListedClient, private IdleWaiter {
public:
    // What the connection carries over to its next request, and its row.
    struct Carried {
        // The texts, each ended by a 0 byte, in the order of Text.
        std::string texts;
        enum Text { kUser, kDomain, kPeerHost, kCountry, kStatus, kMethod, kProgress };
        uint64_t requests = 0;
        uint64_t sentBytes = 0, receivedBodyBytes = 0, docBytesSent = 0, bytesToSend = 0;
        int64_t requestContentLength = 0;
        std::chrono::steady_clock::time_point lastActivity{}, headerDeadline{};
        std::shared_ptr<httpDomainPermissions> domain;
        int requestKind = -1;
        bool lookupFailed = false;

        void Add(const std::string& text);
        std::string Get(Text which) const;
    };

    dormantWebConnection(THTTPThread& worker, THttpMTServer& component, httpServerThread& host, Carried carried);
    ~dormantWebConnection() override;

    // Takes the connection's place and its parked descriptor; false (nothing
    // changed but this one listed, which its destruction undoes) when the
    // socket cannot hand it over.
    bool TakeOver(TWSocketMTClient& connection);
    // The descriptor, out of the idle watch, for the connection made anew.
    SocketHandle TakeHandle();

    THttpMTServer& Component() { return component_; }
    const Carried& State() const { return carried_; }

    void IdleCheck() override;
    void ReportStatus() override;
    void Close() override;
    void Abort() override;

protected:
    void Displace() override;

private:
    void IdleReady() override;
    static void HeaderTimeoutDue(void* self);

    THTTPThread& worker_;
    THttpMTServer& component_;
    httpServerThread& host_;
    int fd_ = -1;
    LoopDeadline headerWait_;
    Carried carried_;
};

}  // namespace tellar
