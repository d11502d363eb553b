// The W3C extended log line of one web request: the values of the fields a
// domain has switched on, in the fixed field order, each followed by one
// blank ("-" for an empty value). The method field carries its own blank.
// Request texts never break the line: blanks become "+", line ends too.
#pragma once

#include <array>
#include <string>

namespace tellar {

inline constexpr int kW3CLineFields = 22;
// The position of cs-method and of sc-win32-status, whose values carry their
// own blank.
inline constexpr int kW3CMethodField = 9;
inline constexpr int kW3CWin32StatusField = 13;

std::string BuildW3CLogLine(const std::array<bool, kW3CLineFields>& on,
                            const std::array<std::string, kW3CLineFields>& values);

}  // namespace tellar
