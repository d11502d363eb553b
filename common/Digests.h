// Digests, Base64, random bytes and constant-time comparison over byte
// strings, all through OpenSSL: the pieces that HTTP authentication and the
// administration protocol build on.
#pragma once

#include <string>
#include <string_view>

namespace tellar {

// Base64 without line breaks.
std::string Base64Encode(std::string_view data);
// Decodes Base64; blanks and line breaks are skipped. False (out emptied)
// for text that is not Base64.
bool Base64Decode(std::string_view text, std::string& out);

// MD5 of the bytes: the 16 raw bytes, or 32 lower-case hexadecimal digits.
std::string Md5Raw(std::string_view data);
std::string Md5Hex(std::string_view data);

// HMAC-SHA-256 of data under key: the 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);

// Bytes as lower-case hexadecimal digits.
std::string HexLower(std::string_view bytes);

// count bytes from the system's cryptographic generator (RAND_bytes).
// Raises std::runtime_error when the generator fails.
std::string RandomBytes(size_t count);
// count characters drawn evenly from "A"-"Z", "a"-"z" and "0"-"9" with
// RandomBytes.
std::string RandomAlphanumeric(size_t count);

// Whether the two texts are equal, in a time that never depends on where
// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tellar
