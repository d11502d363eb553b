// What a loop's idle watch (IdleSocketWatch) reports to: the socket, or
// whatever keeps an idle connection's descriptor in its place.
#pragma once

namespace tellar {

class IdleWaiter {
public:
    // On the loop: the descriptor has input or has ended. Its report is
    // taken (it is disarmed) and it stays in the watch until Remove.
    virtual void IdleReady() = 0;

protected:
    ~IdleWaiter() = default;
};

}  // namespace tellar
