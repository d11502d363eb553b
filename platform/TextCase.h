// ASCII case folding and comparison without locale state.
#pragma once

#include <string>
#include <string_view>

namespace tellar {

std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ASCII letters folded.
int CompareText(std::string_view a, std::string_view b);

}  // namespace tellar
