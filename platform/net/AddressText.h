// Numeric IP address texts turned into their bytes (network order).
#pragma once

#include <string>

namespace tellar {

// A dotted IPv4 text ("192.168.0.1") into its 4 bytes; false when it is none.
bool ParseIPv4Text(const std::string& text, unsigned char bytes[4]);

// An IPv4 or IPv6 text into its bytes (4 or 16 used); isIPv6 tells which.
// False when the text is neither.
bool ParseIPText(const std::string& text, bool& isIPv6, unsigned char bytes[16]);

}  // namespace tellar
