// A TCP port on 127.0.0.1 that nothing uses and no other test will pick soon:
// for a listener a test starts next, or for a connection that must be refused
// because nothing listens there.
//
// The port comes from below the range the system takes outgoing connections'
// ports from, so that no client connection of a busy machine holds it before
// the listener binds it, and it is claimed by a file for a while (the same
// claims the end-to-end tests' helper makes), so that no other test program
// running at the same time picks it meanwhile.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace loopback_port_detail {

inline const int kLowestPort = 20000;
inline const int kClaimSeconds = 300;  // as the end-to-end helpers claim theirs

inline int LowestOutgoingPort() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

inline std::string ClaimFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    return folder + "/tellar-test-ports";
}

inline bool Claim(const std::string& folder, int port) {
    std::string path = folder + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;  // just released
        if (std::time(nullptr) - info.st_mtime < kClaimSeconds) return false;
        ::unlink(path.c_str());  // an old claim: its test is long over
    }
    return false;
}

inline bool Bind(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace loopback_port_detail

inline uint16_t FreeLoopbackPort() {
    using namespace loopback_port_detail;
    int low = LowestOutgoingPort();
    if (low - kLowestPort >= 1000) {
        std::string folder = ClaimFolder();
        ::mkdir(folder.c_str(), 0777);
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<int> range(kLowestPort, low - 1);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            int port = range(pick);
            if (!Claim(folder, port)) continue;
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            bool free = fd >= 0 && Bind(fd, static_cast<uint16_t>(port));
            if (fd >= 0) ::close(fd);
            if (free) return static_cast<uint16_t>(port);
        }
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
