// Connections of a fuzz run to a server inside the same process.
//
// A run opens thousands of connections a minute, and every closed one keeps
// its address pair for a minute (TIME_WAIT). From one source address the
// system soon runs out of local ports and new connections fail or stall on
// a pair still in use: that would be reported as a fault of the server.
// Spreading the sources over 127.0.0.0/8 keeps every connection on a fresh
// pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"

namespace tellar::fuzz {

// A connected socket to 127.0.0.1:port with TCP_NODELAY; with
// receiveSeconds > 0 a blocking receive gives up after that long.
inline int ConnectLoopback(uint16_t port, int receiveSeconds = 0) {
    static uint32_t next = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("no socket");
    sockaddr_in source{};
    source.sin_family = AF_INET;
    const uint32_t n = next++ % 60000;
    source.sin_addr.s_addr = htonl(127u << 24 | (1 + n / 250) << 8 | (2 + n % 250));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) Fail("no local address");
    if (receiveSeconds > 0) {
        timeval tv{receiveSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        // The fuzzer's own timer signal may cut the wait short: the connect
        // goes on, and its outcome is read once the socket is writable.
        if (errno != EINTR) Fail("the server refused a connection", std::strerror(errno));
        pollfd wait{fd, POLLOUT, 0};
        while (::poll(&wait, 1, 10000) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (!(wait.revents & POLLOUT) || error != 0)
            Fail("the server refused a connection", std::strerror(error ? error : ETIMEDOUT));
    }
    return fd;
}

}  // namespace tellar::fuzz
