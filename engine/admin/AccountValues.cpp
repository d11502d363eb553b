/*
 * Turns request texts into checked numbers, throwing AdminRefusal for one that does not convert or
 * fit; both quota functions end in CheckedNumber.
 */
#include "engine/admin/AccountValues.h"

#include <cmath>

#include "common/TextHelpers.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/SettingsCommands.h"

namespace tellar {

int64_t CheckedNumber(const std::string& text, int64_t limit) {
    long long value = 0;
    if (!ReadDecimal(text, value) || value < 0 || value > limit) throw AdminRefusal(kInvalidInput);
    return value;
}

int64_t CheckedQuota(const std::string& text) {
    // Dividing the limit first keeps the product within int64_t: the largest number accepted,
    // 8796093022207, becomes 9223372036853727232 bytes.
    return CheckedNumber(TrimBlanks(text), INT64_MAX / kMebibyte) * kMebibyte;
}

std::optional<int64_t> CheckedUsageQuota(const std::string& text) {
    if (TrimBlanks(text).empty()) return std::nullopt;
    return CheckedQuota(text);
}

double CheckedRatio(const std::string& text) {
    std::optional<double> ratio = ParseDouble(text);
    if (!ratio || !std::isfinite(*ratio) || *ratio < 0) throw AdminRefusal(kInvalidInput);
    return *ratio;
}

}  // namespace tellar
