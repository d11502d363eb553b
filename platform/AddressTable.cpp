/*
 * Gives the machine's IPv4 addresses from the replacement table if one is set, else from a fresh
 * read of the interfaces at each call. Both sources go through SortUnique, so callers see one
 * order either way. The mutex guards the replacement table alone; the interface list is read
 * outside it.
 */
#include "platform/AddressTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

namespace tellar {

namespace {

std::mutex tableMutex;
std::optional<std::vector<uint32_t>> injected;

void SortUnique(std::vector<uint32_t>& table) {
    std::sort(table.begin(), table.end(), [](uint32_t a, uint32_t b) { return ntohl(a) < ntohl(b); });
    table.erase(std::unique(table.begin(), table.end()), table.end());
}

std::vector<uint32_t> ReadInterfaces() {
    std::vector<uint32_t> table;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return table;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        table.push_back(in->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    SortUnique(table);
    return table;
}

}  // namespace

std::vector<uint32_t> LocalIPv4Table() {
    {
        std::lock_guard<std::mutex> hold(tableMutex);
        if (injected) return *injected;
    }
    return ReadInterfaces();
}

void SetLocalIPv4Table(const std::vector<std::string>& addresses) {
    std::vector<uint32_t> table;
    for (const auto& text : addresses) {
        in_addr value{};
        if (::inet_pton(AF_INET, text.c_str(), &value) == 1) table.push_back(value.s_addr);
    }
    SortUnique(table);
    std::lock_guard<std::mutex> hold(tableMutex);
    // A table that came out empty still replaces the interfaces.
    injected = std::move(table);
}

void ResetLocalIPv4Table() {
    std::lock_guard<std::mutex> hold(tableMutex);
    injected.reset();
}

}  // namespace tellar
