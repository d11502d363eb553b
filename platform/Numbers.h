// Locale-free number conversion: "." is always the decimal separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tellar {

// Whole text must convert (surrounding blanks allowed). Accepts a sign and
// "0x" or "$" hexadecimal.
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<uint64_t> ParseUInt64(std::string_view text);
// Accepts "," as the decimal separator too (it is replaced by ".").
std::optional<double> ParseDouble(std::string_view text);

// Shortest form with at most 15 significant digits, like "%.15g": 1.5 -> "1.5",
// 2 -> "2", 0.25 -> "0.25".
std::string FormatDouble(double value);
// Fixed number of decimals: FormatFixed(1.456, 2) -> "1.46".
std::string FormatFixed(double value, int decimals);

}  // namespace tellar
