// ASCII case folding and comparison without locale state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tellar {

std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
// Texts of one length, letters folded.
bool SameTextOfLength(const char* a, const char* b, size_t length);
// Inline: most texts compared differ in length, which settles it at once.
inline bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameTextOfLength(a.data(), b.data(), a.size());
}
// <0, 0, >0 like strcmp, ASCII letters folded.
int CompareText(std::string_view a, std::string_view b);

}  // namespace tellar
