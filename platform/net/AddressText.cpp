/*
 * Converts through inet_pton, which takes numeric addresses only and looks up no host names.
 */
#include "platform/net/AddressText.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace tellar {

bool ParseIPv4Text(const std::string& text, unsigned char bytes[4]) {
    in_addr addr {};
    if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
    std::memcpy(bytes, &addr, 4);
    return true;
}

// Tries IPv4 first, which fills bytes 0 to 3 and leaves the rest alone; on failure isIPv6 keeps
// its old value.
bool ParseIPText(const std::string& text, bool& isIPv6, unsigned char bytes[16]) {
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        isIPv6 = false;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        isIPv6 = true;
        return true;
    }
    return false;
}

}  // namespace tellar
