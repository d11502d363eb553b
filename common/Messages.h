// Numbers of the messages that server threads, the container's window and the
// administration server exchange, and the traffic record some of them carry.
// The numbers are part of the engine's vocabulary: keep them as they are.
#pragma once

#include <cstdint>

namespace tellar {

constexpr uint32_t WM_FTP_KICK_USER = 0x8069;
constexpr uint32_t WM_FTP_DISCONNECT_ALL = 0x806A;
// Closes every logged-in session of the account named by the payload (a std::string).
constexpr uint32_t WM_FTP_KICK_ACCOUNT = 0x806B;
constexpr uint32_t WM_HTTP_CLIENT_COUNT = 0x8074;
constexpr uint32_t WM_HTTP_SET_DOC_DIR = 0x8075;
constexpr uint32_t WM_SERVER_CLIENT_COUNT = 0x8078;
constexpr uint32_t WM_HTTP_TICK = 0x807A;
constexpr uint32_t WM_FTP_TICK = 0x807B;
constexpr uint32_t WM_HTTP_TRAFFIC = 0x807C;
constexpr uint32_t WM_FTP_TRAFFIC = 0x8083;
constexpr uint32_t WM_HTTP_DISCONNECT_ALL = 0x8086;
constexpr uint32_t WM_HTTP_KICK_USER = 0x8087;
constexpr uint32_t WM_HTTP_WORKER_DONE = 0x8088;
constexpr uint32_t WM_FTP_SET_PASV_IP = 0x808A;
constexpr uint32_t WM_ADMIN_RESTART = 0x808B;
constexpr uint32_t WM_HTTP_NEW_CLIENT = 0x8090;
constexpr uint32_t WM_HTTP_FREE_CLIENT = 0x8091;
constexpr uint32_t WM_HTTPS_CLIENT_COUNT = 0x8097;
constexpr uint32_t WM_HTTPS_TRAFFIC = 0x8098;

// Traffic totals a server thread reports to the container's window: four
// 32-bit words, received total low and high, then sent total low and high.
// It travels as the message's owned payload (wParam is not used), so the
// receiver frees it whether or not it still finds the server.
struct ServerTrafficRecord {
    uint32_t ReceivedLow = 0;
    uint32_t ReceivedHigh = 0;
    uint32_t SentLow = 0;
    uint32_t SentHigh = 0;

    static ServerTrafficRecord Of(uint64_t received, uint64_t sent) {
        return ServerTrafficRecord{static_cast<uint32_t>(received), static_cast<uint32_t>(received >> 32),
                                   static_cast<uint32_t>(sent), static_cast<uint32_t>(sent >> 32)};
    }
    uint64_t Received() const { return (static_cast<uint64_t>(ReceivedHigh) << 32) | ReceivedLow; }
    uint64_t Sent() const { return (static_cast<uint64_t>(SentHigh) << 32) | SentLow; }
};

}  // namespace tellar
