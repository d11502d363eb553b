#include "common/IPFilterPatterns.h"

#include <optional>
#include <vector>

#include "platform/TextCase.h"

namespace tellar {

namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return fields;
}

// One number pattern of a field, zero-padded to three places, with every
// wildcard read as the given digit; none when it is no pattern.
std::optional<int> PatternBound(const std::string& pattern, char wildcardDigit) {
    if (pattern.empty() || pattern.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : std::string(3 - pattern.size(), '0') + pattern) {
        if (c == 'x' || c == 'X') c = wildcardDigit;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether one field covers one octet; none when the field is no pattern. A
// field without "-" compares digit by digit after padding, each wildcard
// standing for one digit ("1x5" covers 105, 115 ... 195, not 110); a range
// compares numbers, its low bound's wildcards read as 0, its high bound's as 9.
std::optional<bool> FieldCovers(const std::string& field, int octet) {
    std::string text = field.empty() ? "000" : field;
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        auto lo = PatternBound(text, '0');
        if (!lo) return std::nullopt;
        const std::string pattern = std::string(3 - text.size(), '0') + text;
        const int digits[3] = {octet / 100, octet / 10 % 10, octet % 10};
        for (size_t i = 0; i < 3; ++i) {
            const char c = pattern[i];
            if (c != 'x' && c != 'X' && c - '0' != digits[i]) return false;
        }
        return true;
    }
    auto lo = PatternBound(text.substr(0, dash), '0');
    auto hi = PatternBound(text.substr(dash + 1), '9');
    if (!lo || !hi) return std::nullopt;
    return octet >= *lo && octet <= *hi;
}

// The four octets of a dotted IPv4 address, none when it is not one.
std::optional<std::vector<int>> OctetsOf(const std::string& address) {
    std::string text = UnmappedAddress(address);
    std::vector<std::string> fields = SplitFields(text);
    if (fields.size() != 4) return std::nullopt;
    std::vector<int> octets;
    for (const std::string& f : fields) {
        if (f.empty() || f.size() > 3) return std::nullopt;
        int v = 0;
        for (char c : f) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return std::nullopt;
        octets.push_back(v);
    }
    return octets;
}

}  // namespace

std::string UnmappedAddress(const std::string& address) {
    if (address.size() > 7 && SameText(address.substr(0, 7), "::ffff:") && address.find('.') != std::string::npos)
        return address.substr(7);
    return address;
}

bool IsValidIPFilterEntry(const std::string& entry) {
    if (entry.empty() || HasLineBreak(entry)) return false;
    std::vector<std::string> fields = SplitFields(entry);
    if (fields.size() != 4) return false;
    for (const std::string& field : fields) {
        size_t dash = field.find('-');
        if (dash != std::string::npos && field.find('-', dash + 1) != std::string::npos) return false;
        std::string low = dash == std::string::npos ? field : field.substr(0, dash);
        std::string high = dash == std::string::npos ? field : field.substr(dash + 1);
        auto lowLeast = PatternBound(low, '0');
        auto highLeast = PatternBound(high, '0');
        auto highMost = PatternBound(high, '9');
        if (!lowLeast || !highLeast || !highMost) return false;
        if (*lowLeast > 255 || *highLeast > 255 || *lowLeast > *highMost) return false;
    }
    return true;
}

bool IPFilterEntryCovers(const std::string& entry, const std::string& address) {
    auto octets = OctetsOf(address);
    if (!octets) return false;
    std::vector<std::string> fields = SplitFields(entry);
    fields.resize(4);  // missing fields read as "000"
    for (size_t i = 0; i < 4; ++i) {
        auto covers = FieldCovers(fields[i], (*octets)[i]);
        if (!covers || !*covers) return false;
    }
    return true;
}

bool IsDottedIPv4(const std::string& address) { return OctetsOf(address).has_value(); }

}  // namespace tellar
