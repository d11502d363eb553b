// The address client of the server container: finds the engine's WAN and LAN
// addresses. A machine with a routable address of its own needs no request;
// otherwise the client asks the address sources over HTTP, which is what
// makes it busy (the housekeeping tick waits while it is).
#pragma once

namespace tellar {

class serverContainer;

class wanAddressClient {
public:
    wanAddressClient() = default;
    virtual ~wanAddressClient() = default;
    wanAddressClient(const wanAddressClient&) = delete;
    wanAddressClient& operator=(const wanAddressClient&) = delete;

    // True while a request to an address source is in flight.
    virtual bool IsBusy() const;
    // One refresh of the container's WAN address: the machine's own best
    // address first; when that is not routable and no request is in flight,
    // a query of the address sources.
    virtual void Refresh(serverContainer& container);

protected:
    // Starts a query of the address sources. The sources and their requests
    // come with the full client; until then no request is made.
    virtual void QueryWanAddress(serverContainer& container);
};

}  // namespace tellar
