// Address patterns of the admission filters and the address helpers: the
// input is an entry text, then addresses (four bytes each) to test against it,
// then host-name mask texts.
//
// Checked: an accepted entry has four fields; whether an entry covers an
// address agrees with the patterns' own rule (a field without "-" compares
// digit by digit after padding to three places, "x" matching any digit; a
// range compares numbers, its wildcards read as 0 in the low and 9 in the
// high bound); the admission filter admits by the first covering entry and
// its mode; the octet helpers keep their forms; mask matching ends.
#include "FuzzInput.h"

#include "common/AddressHelpers.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpAdmissionFilters.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return fields;
        start = dot + 1;
    }
}

bool IsWild(char c) { return c == 'x' || c == 'X'; }

std::optional<std::string> Padded(const std::string& pattern) {
    if (pattern.empty() || pattern.size() > 3) return std::nullopt;
    for (char c : pattern)
        if (!IsWild(c) && (c < '0' || c > '9')) return std::nullopt;
    return std::string(3 - pattern.size(), '0') + pattern;
}

int Bound(const std::string& padded, char wildDigit) {
    int value = 0;
    for (char c : padded) value = value * 10 + ((IsWild(c) ? wildDigit : c) - '0');
    return value;
}

// The rule, written out on its own.
std::optional<bool> FieldCovers(const std::string& fieldText, int octet) {
    const std::string field = fieldText.empty() ? "000" : fieldText;
    const size_t dash = field.find('-');
    const std::string number = std::string(2, '0') + std::to_string(octet);
    const std::string digits = number.substr(number.size() - 3);
    if (dash == std::string::npos) {
        auto p = Padded(field);
        if (!p) return std::nullopt;
        for (size_t i = 0; i < 3; ++i)
            if (!IsWild((*p)[i]) && (*p)[i] != digits[i]) return false;
        return true;
    }
    auto low = Padded(field.substr(0, dash));
    auto high = Padded(field.substr(dash + 1));
    if (!low || !high) return std::nullopt;
    return octet >= Bound(*low, '0') && octet <= Bound(*high, '9');
}

bool ModelCovers(const std::string& entry, const int octets[4]) {
    std::vector<std::string> fields = Fields(entry);
    fields.resize(4);
    for (size_t i = 0; i < 4; ++i) {
        auto covers = FieldCovers(fields[i], octets[i]);
        if (!covers || !*covers) return false;
    }
    return true;
}

std::string Dotted(const int octets[4]) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[3]);
}

void CheckOctetHelpers(const std::string& text) {
    std::string padded = text;
    PadOctetRange(padded);
    std::string low, high;
    SplitRange(padded, low, high);
    if (text.find('-') == std::string::npos)
        Check(padded.size() >= 3 && padded.size() >= text.size(), "padding shortened a field", text);
    (void)IsInvalidOctetRange(padded);
    std::string entry = text;
    for (int i = 0; i < 6 && !entry.empty(); ++i) {
        const size_t before = entry.size();
        (void)NextFilterOctet(entry);
        Check(entry.size() < before, "cutting a field took nothing", text);
    }
    (void)ClassifyIPv4(text);
    (void)IsPublicIPv4(text);
    (void)IsRoutableAddress(text);
    const std::string unmapped = UnmappedAddress(text);
    Check(unmapped.size() <= text.size(), "unmapping made the address longer", text);
    (void)SameAddress(text, unmapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string entry = in.ShortText();
    const uint8_t mode = in.Byte() & 1;
    std::vector<std::array<int, 4>> addresses;
    for (int n = 0; n < 8 && in.Left() >= 4; ++n) {
        std::array<int, 4> a{};
        for (int& octet : a) octet = in.Byte();
        addresses.push_back(a);
    }
    const std::string name = in.ShortText();
    const std::string mask = in.ShortText();

    CheckOctetHelpers(entry);
    const bool valid = IsValidIPFilterEntry(entry);
    if (valid) Check(Fields(entry).size() == 4, "accepted entry without four fields", entry);

    ftpAdmissionFilters filters("fuzz");
    filters.SetIPListMode(mode);
    const bool added = filters.AddIPEntry(entry);
    Check(added == valid, "the list takes what the check refuses (or the reverse)", entry);

    for (const auto& a : addresses) {
        const std::string address = Dotted(a.data());
        const bool covers = IPFilterEntryCovers(entry, address);
        if (valid) Check(covers == ModelCovers(entry, a.data()), "entry coverage differs from its rule",
                         entry + " / " + address);
        Check(IPFilterEntryCovers(entry, "::ffff:" + address) == covers, "mapped address judged otherwise",
              entry + " / " + address);
        const bool allowed = filters.IsAddressAllowed(address);
        if (added) Check(allowed == (covers ? mode == 0 : mode != 0), "admission against the entry and mode",
                         entry + " / " + address);
        else Check(allowed, "an empty list refused an address", address);
    }
    // With a list, a text that is no address is refused whatever the mode.
    if (added && entry.find_first_of("xX-") != std::string::npos)
        Check(!filters.IsAddressAllowed(entry), "a pattern admitted as an address", entry);

    (void)MatchFileMask(name, mask);
    (void)MatchWildcard(mask, name);
    return 0;
}
