/*
 * Folds and compares text byte by byte, touching ASCII letters alone, so bytes of 128 and above
 * (UTF-8 sequences) pass unchanged.
 */
#include "platform/TextCase.h"

namespace tellar {

namespace {
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return out;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// Reads length bytes from both pointers, so the sizes must be compared first, as SameText does.
bool SameTextOfLength(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int CompareText(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = Fold(static_cast<unsigned char>(a[i]));
        int y = Fold(static_cast<unsigned char>(b[i]));
        // "Ab" against "aC" differs at b (98) and c (99), which gives -1.
        if (x != y) return x - y;
    }
    if (a.size() == b.size()) return 0;
    // After an equal prefix the shorter text sorts first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace tellar
