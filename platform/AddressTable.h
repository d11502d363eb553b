// The machine's own IPv4 addresses. Read from the interface list; tests put a
// table of their own in its place, since a test machine's addresses are
// arbitrary. Loopback addresses are part of the table (they count as LAN).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tellar {

// The addresses as 32-bit values in network byte order (first octet in the
// lowest byte on this machine, as in in_addr), ascending by address and
// without duplicates. Empty when the interface list cannot be read.
std::vector<uint32_t> LocalIPv4Table();

// Replaces the table with the given dotted addresses until reset; texts that
// are not IPv4 addresses are left out.
void SetLocalIPv4Table(const std::vector<std::string>& addresses);
// Goes back to the interface list.
void ResetLocalIPv4Table();

}  // namespace tellar
