/*
 * Wraps OpenSSL calls so that callers pass and receive byte strings. The functions keep no state
 * of their own and need no order of calls. MD5 hexadecimal text is the raw digest passed through
 * the hexadecimal writer, and random text is drawn from the random byte source. A failing digest,
 * MAC or generator raises std::runtime_error, while bad Base64 input is reported by the return
 * value.
 */
#include "common/Digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace tellar {

std::string Base64Encode(std::string_view data) {
    // A started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    out.clear();
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return false;
    EVP_DecodeInit(ctx.get());
    // Leaves more room than the decoder can fill: 8 characters give 3 * (8 / 4 + 1) + 3 = 12 bytes
    // for at most 6 decoded ones.
    std::string decoded(3 * (text.size() / 4 + 1) + 3, '\0');
    int total = 0;
    int got = 0;
    // The decoder skips blanks and line breaks; anything else outside the
    // alphabet makes it fail.
    if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(decoded.data()), &got,
                         reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
        return false;
    total = got;
    // The final step rejects an incomplete last group. out is filled only after it succeeds, so a
    // failure leaves out empty.
    if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(decoded.data()) + total, &got) < 0) return false;
    total += got;
    decoded.resize(static_cast<size_t>(total));
    out = std::move(decoded);
    return true;
}

std::string Md5Raw(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string Md5Hex(std::string_view data) { return HexLower(Md5Raw(data)); }

std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac, &length))
        throw std::runtime_error("HMAC-SHA-256 is not available");
    return std::string(reinterpret_cast<char*>(mac), length);
}

std::string HexLower(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // The high half of the byte comes first, so 0x4f becomes "4f".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    // A count of 0 gives the empty string without asking the generator.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("the random generator failed");
    return out;
}

std::string RandomAlphanumeric(size_t count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    // Rejected bytes can leave the text short, so drawing repeats until count is reached; the 8
    // spare bytes make a second round rare.
    while (out.size() < count) {
        // 248 = 4 x 62: bytes at or above it are drawn again, so every
        // character is equally likely.
        for (unsigned char c : RandomBytes(count - out.size() + 8)) {
            if (c >= 248) continue;
            // Bytes 0 to 61 map straight to the alphabet and 62 starts over at "A".
            out += kAlphabet[c % 62];
            if (out.size() == count) break;
        }
    }
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Both sides are hashed first, so the comparison itself never stops
    // early and does not tell the length of the stored side either.
    unsigned char da[EVP_MAX_MD_SIZE];
    unsigned char db[EVP_MAX_MD_SIZE];
    unsigned int la = 0;
    unsigned int lb = 0;
    if (EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) != 1 || la != lb)
        throw std::runtime_error("SHA-256 is not available");
    bool same = CRYPTO_memcmp(da, db, la) == 0;
    // The single & evaluates both sides whatever the first one says; && would skip the length test
    // after a mismatch.
    return same & (a.size() == b.size());
}

}  // namespace tellar
