/*
 * Turns passwords into text that can be stored and checks them against it, and makes a cheaper
 * keyed proof for repeated checks within one process. HashAdminPassword and VerifyAdminPassword
 * share Derive, so the same password, salt and iteration count give the same digest. The stored
 * text carries its own salt and count, which Verify parses before deriving. Failures of the crypto
 * library are thrown, while malformed stored text just gives false.
 */
#include "engine/admin/AdminPasswords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace tellar {

namespace {

// Applies to new digests only; a check takes the count from the stored text, so changing this
// leaves existing digests usable.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;
const std::string kScheme = "pbkdf2-sha256";

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Accepts both letter cases and fails on an odd length or a character that is not hex. After a
// failure out may hold old or partial bytes, so it is only to be used on true.
bool Unhex(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string Derive(const std::string& password, const std::string& salt, int iterations) {
    std::array<unsigned char, kDigestBytes> digest{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(digest.size()), digest.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

const std::array<unsigned char, 32>& ProcessKey() {
    // The local static is filled once, on first use, even with several threads; if filling it
    // throws, the next call tries again.
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("no random bytes");
        return k;
    }();
    return key;
}

}  // namespace

std::string HashAdminPassword(const std::string& password) {
    if (password.empty()) return std::string();
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw std::runtime_error("no random bytes");
    std::string saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
    std::string digest = Derive(password, saltText, kIterations);
    return kScheme + "$" + std::to_string(kIterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
           Hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

bool VerifyAdminPassword(const std::string& stored, const std::string& password) {
    if (stored.empty()) return password.empty();
    // scheme $ iterations $ salt $ digest
    size_t a = stored.find('$');
    // Each search runs only if the one before succeeded, so a missing separator carries npos
    // through to c and one test covers all three.
    size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.substr(0, a) != kScheme) return false;
    const std::string countText = stored.substr(a + 1, b - a - 1);
    // Seven digits reach at most 9999999, which fits an int, so stoi cannot throw here; a count of
    // 0 is refused below.
    if (countText.empty() || countText.size() > 7 || countText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int iterations = std::stoi(countText);
    std::string salt, digest;
    if (iterations < 1 || !Unhex(stored.substr(b + 1, c - b - 1), salt) || !Unhex(stored.substr(c + 1), digest) ||
        digest.size() != kDigestBytes)
        return false;
    return SameSecret(Derive(password, salt, iterations), digest);
}

// The key differs in every process, so a memo matches only memos made in the same run and is
// useless once stored.
std::string AdminPasswordMemo(const std::string& password) {
    const auto& key = ProcessKey();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), out, &length))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

// Unequal lengths return at once; equal ones are compared in full, without stopping at the first
// difference.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tellar
