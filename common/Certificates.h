// Self-signed certificates for the TLS listeners: a new RSA key and an X.509
// certificate for it, both written in PEM form.
#pragma once

#include <string>

namespace tellar {

// Key sizes below this (or unreadable ones, given as 0) are raised to it.
constexpr int kMinimumCertificateKeyBits = 2048;

// Makes an RSA key of keyBits (at least 2048) and a version 3 certificate
// signed with it by SHA-256, with a random positive serial, valid from now
// for validDays days. Subject and issuer: CN, C, ST, L, O, OU, emailAddress
// in this order; an entry the library refuses (a country that is not two
// letters, say) is left out. The key (unencrypted, mode 0600) and the
// certificate are written to temporary files and renamed over the targets
// only when both were written, so a failure changes neither file. False
// with errorMessage set on failure.
bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certificateFile, int keyBits,
                                 const std::string& country, const std::string& state,
                                 const std::string& locality, const std::string& organisation,
                                 const std::string& organisationalUnit, const std::string& commonName,
                                 const std::string& email, std::string& errorMessage, int validDays);

}  // namespace tellar
