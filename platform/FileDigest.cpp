/*
 * Streams a file through OpenSSL's MD5 one block at a time, so memory use stays at one buffer
 * whatever the file's size, and returns the hash as text.
 */
#include "platform/FileDigest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "platform/FileHandles.h"

namespace tellar {

namespace {

constexpr size_t kDigestBlock = 1048576;

}  // namespace

std::optional<std::string> FileMd5Digest(const std::string& path, const std::atomic<bool>* stop) {
    ReadOnlyFile file;
    if (file.Open(path) != 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(kDigestBlock);
    for (;;) {
        // Asked before every block, so a stop takes effect after at most one more read.
        if (stop && stop->load()) return std::nullopt;
        long got = file.Read(buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first: the byte 0x3A becomes "3A", and the 16 bytes of an MD5 become
        // 32 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace tellar
