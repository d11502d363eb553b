// What a protocol server needs from the engine that hosts it: the shared
// content cache, the LAN address, whether the engine runs for the first time,
// and where its thread reports client counts and traffic. The server
// container implements it; a server is given its host when it is made, so
// the protocol folders never reach up into the container.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tellar {

class serverCache;

class serverHost {
public:
    virtual ~serverHost() = default;

    virtual serverCache& Cache() = 0;
    // May be read from any thread.
    virtual std::string LanAddress() const = 0;
    virtual bool ServerFirstRun() const = 0;
    // Posts a report of a server thread (any thread may call it).
    virtual void Report(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) = 0;
};

}  // namespace tellar
