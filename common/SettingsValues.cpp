/*
 * Turns settings text into numbers with the platform parsers, then checks range and finiteness, so
 * a caller gets a usable value or nothing.
 */
#include "common/SettingsValues.h"

#include <cmath>

#include "platform/Numbers.h"

namespace tellar {

int32_t ParseInt32Or(const std::optional<std::string>& text, int32_t fallback) {
    if (!text) return fallback;
    auto v = ParseInt64(*text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return fallback;
    return static_cast<int32_t>(*v);
}

std::optional<int64_t> ParseWholeBytes(const std::string& text) {
    if (auto v = ParseInt64(text)) return v;
    auto d = ParseDouble(text);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    double t = std::trunc(*d);
    // 2^63 is the first double past INT64_MAX; casting it would be undefined, so huge counts are
    // clamped.
    if (t >= 9.2233720368547758e18) return INT64_MAX;
    if (t <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(t);
}

std::optional<double> ParseRatio(const std::string& text) {
    auto d = ParseDouble(text);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

}  // namespace tellar
