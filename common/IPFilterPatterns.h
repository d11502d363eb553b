// IP address rules of the admission lists, shared by the engine (which keeps
// and applies them) and the administration program (which checks what an
// administrator typed before it is sent): the test of one entry and whether
// an entry covers an address.
#pragma once

#include <string>

namespace tellar {

// "::ffff:1.2.3.4" (an IPv4 client on an IPv6 socket) as "1.2.3.4"; any
// other text unchanged.
std::string UnmappedAddress(const std::string& address);

// Address-pattern entries: four "."-separated fields, each a number pattern of
// up to three digits or "x" (one "x" stands for one digit, the field is taken
// as zero-padded on the left), or a range "low-high" of two such patterns.
// Ranges compare numbers: "10-20" covers 10 to 20, "12x-14x" 120 to 149.
bool IsValidIPFilterEntry(const std::string& entry);
// The longest text a valid entry can have ("255-255.255-255.255-255.255-255").
constexpr int kLongestIPFilterEntry = 31;
// Whether the entry covers the dotted IPv4 address (mapped "::ffff:" forms
// count as IPv4). A missing field counts as "000"; a field that does not
// read as a pattern covers nothing.
bool IPFilterEntryCovers(const std::string& entry, const std::string& address);
// Whether the text is a dotted IPv4 address of four decimal octets (mapped
// "::ffff:" forms included).
bool IsDottedIPv4(const std::string& address);

}  // namespace tellar
