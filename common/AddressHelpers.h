// IPv4 address texts: the machine's own addresses, address classes, the test
// for an address worth publishing, and the fields of IP-filter entries.
// Addresses are dotted-decimal texts; texts that are not addresses are
// classified, never rejected.
#pragma once

#include <cstdint>
#include <string>

#include "platform/StringList.h"

namespace tellar {

// Address classes of ClassifyIPv4.
enum IPv4Class : int {
    kIPv4Loopback = 0,   // exactly "127.0.0.1" or "0.0.0.0"
    kIPv4Private192 = 1,  // "192.168"
    kIPv4Private172 = 2,  // "172.16." to "172.31."
    kIPv4LinkLocal = 3,   // "169.254"
    kIPv4Private10 = 4,   // "10."
    kIPv4Public = 5,      // everything else
};

// Dotted text of an address as the interface table stores it (first octet
// in the lowest byte).
std::string IPv4ToText(uint32_t address);
// The machine's IPv4 addresses in ascending order without "0.0.0.0"; the
// single "127.0.0.1" when there are none.
StringList LocalIPv4List();
int ClassifyIPv4(const std::string& address);
// Longer than 6 characters and of the public class.
bool IsPublicIPv4(const std::string& address);
// False for "0.0.0.0", "127.0.0.1" and texts beginning with "192.168.",
// "172.16." or "10."; true for everything else.
bool IsRoutableAddress(const std::string& address);
// Walks the local addresses, storing each in address, and stops at the first
// public one (true); false when none is (address then holds the last one).
bool FindPublicLocalAddress(std::string& address);
// The first local address that is not public and has the class of the given
// one; the empty text when there is none.
std::string LanAddressOfSameClass(const std::string& address);

// Answers the text before the first "." and removes it and the "." from
// text; without ".", answers the whole text and empties it.
std::string CutAtDot(std::string& text);
// low and high of an IP-filter field "a-b"; both the field without "-".
void SplitRange(const std::string& field, std::string& low, std::string& high);
// Normal form of a field: each number padded with "0" to three digits.
void PadOctetRange(std::string& field);
// The next field of an entry in normal form; the entry loses it.
std::string NextFilterOctet(std::string& entry);
// True when a field in normal form is not acceptable (a number above 255, a
// high part above 255, or a fourth character other than "-").
bool IsInvalidOctetRange(const std::string& field);

}  // namespace tellar
