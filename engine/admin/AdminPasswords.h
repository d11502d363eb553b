// Administrator passwords at rest and in memory.
//
// At rest a password is kept as a salted PBKDF2-HMAC-SHA256 digest with
// 100,000 iterations: "pbkdf2-sha256$100000$" + salt (hex) + "$" + digest
// (hex). The empty password is kept as the empty text (there is no secret to
// protect, and the request frame lets an account without a password log in
// only from the machine itself).
//
// A verified password is remembered as an HMAC-SHA256 under a random key made
// once per process, so checking the same password again costs one HMAC
// instead of a PBKDF2 run. Every comparison takes constant time.
#pragma once

#include <string>

namespace tellar {

// "" for the empty password, else a new salted digest.
std::string HashAdminPassword(const std::string& password);
// True when the password matches the stored form. A stored form that is not
// understood matches nothing.
bool VerifyAdminPassword(const std::string& stored, const std::string& password);
// The in-memory proof of a verified password.
std::string AdminPasswordMemo(const std::string& password);
// Constant-time equality (the lengths may differ).
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace tellar
