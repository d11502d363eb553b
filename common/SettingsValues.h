// Conversions of settings-file values that both server kinds read the same
// way: a value that does not convert gives nothing (or the fallback), so the
// caller keeps that key's default and reads on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tellar {

// A whole decimal number in the 32-bit range; the fallback otherwise (also
// for a missing value).
int32_t ParseInt32Or(const std::optional<std::string>& text, int32_t fallback);
// A 64-bit count stored as a decimal number: whole numbers keep every digit,
// fractions are truncated toward zero; nothing when it is no number.
std::optional<int64_t> ParseWholeBytes(const std::string& text);
// A finite decimal number ("." as separator); nothing otherwise.
std::optional<double> ParseRatio(const std::string& text);

}  // namespace tellar
