/*
 * Builds an RSA key and a certificate signed with that same key in memory, then writes both PEM
 * texts in one step. OpenSSL objects are held by unique_ptr, so an early return frees what exists
 * by then. The order follows the dependencies: the key before the certificate takes its public
 * half, the subject before it is copied as issuer, and the signature after the other fields. A
 * failure before the final write leaves both files untouched.
 */
#include "common/Certificates.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/FileSystem.h"

namespace tellar {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CertificateFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BigNumberFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

KeyPtr GenerateRsaKey(int bits) {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0) return nullptr;
    std::unique_ptr<BIGNUM, BigNumberFree> exponent(BN_new());
    if (!exponent || !BN_set_word(exponent.get(), RSA_F4)) return nullptr;
    // The set1 call copies the exponent, so the unique_ptr stays its owner and frees it.
    if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) return nullptr;
    // A null pointer makes EVP_PKEY_keygen allocate the key; KeyPtr takes ownership on return.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
    return KeyPtr(key);
}

// A random serial of up to 159 bits: positive, never zero, and within the
// 20 octets certificates allow.
bool SetRandomSerial(X509* certificate) {
    std::unique_ptr<BIGNUM, BigNumberFree> serial(BN_new());
    if (!serial) return false;
    do {
        if (!BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) return false;
    } while (BN_is_zero(serial.get()));
    // X509_get_serialNumber returns the certificate's own integer, so the number is converted
    // straight into it and nothing is left to free.
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

void AddEntry(X509_NAME* name, const char* field, const std::string& value) {
    // A refused entry is left out of the name.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's buffer, so the text is copied out before the BIO is freed.
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certificateFile, int keyBits,
                                 const std::string& country, const std::string& state,
                                 const std::string& locality, const std::string& organisation,
                                 const std::string& organisationalUnit, const std::string& commonName,
                                 const std::string& email, std::string& errorMessage, int validDays) {
    errorMessage.clear();
    if (!OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                 OPENSSL_INIT_ADD_ALL_DIGESTS,
                             nullptr)) {
        errorMessage = "Failed to initialize SSL library";
        return false;
    }
    // With zero or fewer days the certificate would end no later than it begins; testing here also
    // spares the slow key generation.
    if (validDays < 1) {
        errorMessage = "Invalid validity period: " + std::to_string(validDays) + " days";
        return false;
    }
    // A request for 1024 bits, or for 0, yields 2048; 4096 stays as it is.
    if (keyBits < kMinimumCertificateKeyBits) keyBits = kMinimumCertificateKeyBits;

    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!certificate) {
        errorMessage = "Could not create certificate object";
        return false;
    }
    KeyPtr key = GenerateRsaKey(keyBits);
    if (!key) {
        errorMessage = "Failed to assign rsa key to key object";
        return false;
    }

    X509* cert = certificate.get();
    // X.509 counts versions from zero, so 2 means version 3. Both times are offsets from the
    // current time: 0 seconds for the start, validDays days for the end.
    if (!X509_set_version(cert, 2) || !SetRandomSerial(cert) || !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert), validDays, 0, nullptr) || !X509_set_pubkey(cert, key.get())) {
        errorMessage = "Could not create certificate object";
        return false;
    }
    X509_NAME* name = X509_get_subject_name(cert);
    AddEntry(name, "CN", commonName);
    AddEntry(name, "C", country);
    AddEntry(name, "ST", state);
    AddEntry(name, "L", locality);
    AddEntry(name, "O", organisation);
    AddEntry(name, "OU", organisationalUnit);
    X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(email.c_str()), -1, -1, 0);
    // An issuer equal to the subject makes the certificate self-issued. The name is copied, so
    // entries added later would be missing from the issuer.
    if (!X509_set_issuer_name(cert, name)) {
        errorMessage = "Could not create certificate object";
        return false;
    }
    // The signature covers the fields set above; changing one afterwards would make verification
    // fail. The return value is the signature length, 0 on failure.
    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0) {
        errorMessage = "Failed to sign certificate";
        return false;
    }

    std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        errorMessage = "Failed to write private key to BIO";
        return false;
    }
    std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
    if (!certBio || !PEM_write_bio_X509(certBio.get(), cert)) {
        errorMessage = "Failed to write certificate to BIO";
        return false;
    }
    std::string keyText = BioText(keyBio.get());
    std::string failed;
    int err = WriteFilesTogether({{keyFile, keyText, 0600}, {certificateFile, BioText(certBio.get()), 0644}}, failed);
    // Done before err is looked at, so the key text is wiped after success and failure alike;
    // unlike a plain memset, OPENSSL_cleanse is not optimized away.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (err != 0) {
        errorMessage = "Failed to open output file: " + failed;
        return false;
    }
    return true;
}

}  // namespace tellar
