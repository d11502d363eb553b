/*
 * Converts text to numbers and back through std::from_chars and std::to_chars, which ignore the
 * locale. The integer parsers trim the text, take off a sign and a hexadecimal prefix, and leave
 * the remaining digits to ParseWhole. Text that does not convert gives an empty optional, so a
 * caller can tell it from a real 0.
 */
#include "platform/Numbers.h"

#include <charconv>
#include <cstdio>

namespace tellar {

namespace {

std::string_view Trim(std::string_view t) {
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
    return t;
}

template <typename T>
std::optional<T> ParseWhole(std::string_view t, int base) {
    if (t.empty()) return std::nullopt;
    T value{};
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value, base);
    // from_chars stops at the first character that does not fit, so "12abc" gives 12 with p at the
    // "a"; comparing p with the end is what refuses it. A value too large for T arrives as an
    // error in ec.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) {
    std::string_view t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // The size test wants at least one digit after the prefix: "0x" alone is read as decimal and
    // fails at the "x".
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    } else if (t.size() > 1 && t[0] == '$') {
        base = 16;
        t.remove_prefix(1);
    }
    auto magnitude = ParseWhole<uint64_t>(t, base);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is allowed
        // here and becomes INT64_MIN, which is why the magnitude is read unsigned.
        if (*magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> ParseUInt64(std::string_view text) {
    std::string_view t = Trim(text);
    // A minus stays in the text, and from_chars refuses it for an unsigned type, so "-1" fails
    // instead of wrapping around.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return ParseWhole<uint64_t>(t.substr(2), 16);
    if (t.size() > 1 && t[0] == '$') return ParseWhole<uint64_t>(t.substr(1), 16);
    return ParseWhole<uint64_t>(t, 10);
}

std::optional<double> ParseDouble(std::string_view text) {
    std::string t(Trim(text));
    for (auto& c : t)
        if (c == ',') c = '.';
    if (t.empty()) return std::nullopt;
    const char* first = t.data();
    // from_chars accepts a leading minus but no plus.
    if (*first == '+') ++first;
    double value = 0;
    auto [p, ec] = std::from_chars(first, t.data() + t.size(), value);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return value;
}

std::string FormatDouble(double value) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

std::string FormatFixed(double value, int decimals) {
    char buf[512];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

}  // namespace tellar
