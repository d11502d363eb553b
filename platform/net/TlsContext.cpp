/*
 * Builds OpenSSL contexts for the server and client side from settings. Both factories wrap the
 * new SSL_CTX at once, set TLS 1.2 as the lowest version, then load keys and CA certificates and
 * choose the verification mode; the server also sets cipher suites and session resumption. A
 * failure in a required step returns null with a text in error, whereas a server cipher list that
 * cannot be used leaves a warning and the built-in suites. OpenSSL's error queue belongs to the
 * thread, so it is emptied before the work and after it.
 */
#include "platform/net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tellar {

namespace {

// Pass phrase for encrypted key files; the text lives only while loading.
int PassPhrase(char* buffer, int size, int /*rwflag*/, void* userData) {
    // userData is the phrase that LoadKeyPair registered.
    const std::string* password = static_cast<const std::string*>(userData);
    if (!password || size <= 0) return 0;
    // Never writes past the buffer. No terminator is added, since OpenSSL goes by the returned
    // length.
    int length = static_cast<int>(std::min<size_t>(password->size(), static_cast<size_t>(size)));
    std::memcpy(buffer, password->data(), static_cast<size_t>(length));
    return length;
}

std::string Upper(std::string text) {
    // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The certificate goes in before the key, so that the key can be checked against it.
bool LoadKeyPair(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFileIn,
                 const std::string& password, std::string& error) {
    if (certFile.empty()) {
        error = "No certificate file given";
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        error = "Cannot load the certificate file \"" + certFile + "\": " + TlsContext::TakeOpenSslError();
        return false;
    }
    // Without a key file of its own, the key is expected in the certificate's PEM file.
    const std::string& keyFile = keyFileIn.empty() ? certFile : keyFileIn;
    // A local copy gives the callback a writable object and can be overwritten below, while the
    // argument is const.
    std::string phrase = password;
    SSL_CTX_set_default_passwd_cb(ctx, PassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &phrase);
    int loaded = SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
    // Both pointers are taken back before phrase goes out of scope, or the context would keep the
    // address of a dead local.
    SSL_CTX_set_default_passwd_cb(ctx, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    std::fill(phrase.begin(), phrase.end(), '\0');
    if (loaded != 1) {
        error = "Cannot load the private key file \"" + keyFile + "\" (wrong pass phrase, or the key does not match the certificate): " +
                TlsContext::TakeOpenSslError();
        return false;
    }
    // Still needed after a successful load: a key of another type than the certificate may load
    // without being compared with it.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        error = "The private key does not match the certificate: " + TlsContext::TakeOpenSslError();
        return false;
    }
    return true;
}

bool LoadCas(SSL_CTX* ctx, const std::string& caFile, const std::string& caPath, std::string& error) {
    // No CA setting is not an error; CreateClient handles that case itself, with the system's
    // defaults.
    if (caFile.empty() && caPath.empty()) return true;
    // OpenSSL takes null, not an empty string, as "not given".
    if (SSL_CTX_load_verify_locations(ctx, caFile.empty() ? nullptr : caFile.c_str(),
                                      caPath.empty() ? nullptr : caPath.c_str()) != 1) {
        error = "Cannot load the CA certificates \"" + (caFile.empty() ? caPath : caFile) +
                "\": " + TlsContext::TakeOpenSslError();
        return false;
    }
    return true;
}

// What every server context offers below TLS 1.3: ephemeral elliptic-curve
// key exchange and authenticated encryption (no CBC, no static RSA).
constexpr const char* kTls12Suites = "ECDHE+AESGCM:ECDHE+CHACHA20";

// The TLS 1.2 suites of the context's list that use ECDHE and an AEAD
// cipher, as a cipher list text ("" when none).
std::string ForwardSecretAeadSuites(SSL_CTX* ctx) {
    std::string names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        // TLS 1.3 suites in the list report a different key exchange and drop out here too. From
        // "ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA" only the first name is kept.
        if (SSL_CIPHER_get_kx_nid(cipher) != NID_kx_ecdhe || !SSL_CIPHER_is_aead(cipher)) continue;
        if (!names.empty()) names += ':';
        names += SSL_CIPHER_get_name(cipher);
    }
    return names;
}

}  // namespace

// Takes over ctx; the destructor frees it.
TlsContext::TlsContext(SSL_CTX* ctx, bool server) : ctx_(ctx), server_(server) {}

TlsContext::~TlsContext() {
    if (ctx_) SSL_CTX_free(ctx_);
}

// Returns the oldest queued error, usually nearest the cause, and discards the rest. The text is
// empty when nothing was queued.
std::string TlsContext::TakeOpenSslError() {
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    return text;
}

// Compares without regard to case and by substring: "high:rc4-md5" gives true, "HIGH:!RC4" false.
bool TlsContext::CipherListIsUnsafe(const std::string& cipherList) {
    // Split at the separators OpenSSL accepts; a name that is excluded ("!x",
    // "-x") does not ask for anything.
    std::string token;
    auto check = [](const std::string& t) {
        if (t.empty() || t[0] == '!' || t[0] == '-') return false;
        std::string upper = Upper(t);
        return upper.find("SSLV2") != std::string::npos || upper.find("SSLV3") != std::string::npos ||
               upper.find("RC4") != std::string::npos;
    };
    for (char c : cipherList) {
        if (c == ':' || c == ',' || c == ' ' || c == ';') {
            if (check(token)) return true;
            token.clear();
        } else {
            token += c;
        }
    }
    // The last name has no separator after it, so the loop has not tested it. An empty list ends
    // here with false.
    return check(token);
}

std::shared_ptr<TlsContext> TlsContext::CreateServer(const TlsServerSettings& settings, std::string& error) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = "Cannot create a TLS context: " + TakeOpenSslError();
        return nullptr;
    }
    // From here on the wrapper owns ctx, so every early return below frees it.
    std::shared_ptr<TlsContext> context(new TlsContext(ctx, true));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // Writers must expect short counts from SSL_write, and may repeat a write from a moved buffer
    // as long as the content is the same. Idle connections give their buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);

    if (!LoadKeyPair(ctx, settings.certificateFile, settings.privateKeyFile, settings.privateKeyPassword, error))
        return nullptr;
    if (!LoadCas(ctx, settings.caFile, settings.caPath, error)) return nullptr;

    // TLS 1.2 offers forward-secret AEAD suites only; a stored list can
    // narrow that choice, never widen it.
    if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
        error = "Cannot set the TLS cipher suites: " + TakeOpenSslError();
        return nullptr;
    }
    // The stored list is really applied, so that OpenSSL expands group names like "HIGH"; the
    // result is then read back, filtered and set again.
    if (!settings.cipherList.empty()) {
        std::string narrowed;
        if (CipherListIsUnsafe(settings.cipherList)) {
            context->warnings_.push_back("The cipher list \"" + settings.cipherList +
                                         "\" asks for SSLv2, SSLv3 or RC4 and was not applied; "
                                         "the ECDHE suites with AEAD ciphers are in force");
        } else if (SSL_CTX_set_cipher_list(ctx, settings.cipherList.c_str()) != 1) {
            context->warnings_.push_back("The cipher list \"" + settings.cipherList +
                                         "\" was refused (" + TakeOpenSslError() +
                                         "); the ECDHE suites with AEAD ciphers are in force");
        } else if ((narrowed = ForwardSecretAeadSuites(ctx)).empty()) {
            context->warnings_.push_back("The cipher list \"" + settings.cipherList +
                                         "\" names no ECDHE suite with an AEAD cipher and was not applied; "
                                         "those suites are in force");
        } else if (SSL_CTX_set_cipher_list(ctx, narrowed.c_str()) == 1) {
            context->cipherListApplied_ = true;
        }
        // The attempts above may have left the stored list in the context, so the built-in suites
        // are put back.
        if (!context->cipherListApplied_) SSL_CTX_set_cipher_list(ctx, kTls12Suites);
    }
    ERR_clear_error();

    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    // OpenSSL reads 0 as no limit on the cache, so a negative setting means that as well.
    SSL_CTX_sess_set_cache_size(ctx, settings.sessionCacheSize < 0 ? 0 : settings.sessionCacheSize);
    long timeout = static_cast<long>(settings.sessionTimeout.count());
    // Zero or negative settings fall back to 300 seconds.
    SSL_CTX_set_timeout(ctx, timeout > 0 ? timeout : 300);
    // OpenSSL resumes a session only under the same id context, so servers that must not share
    // sessions need different values here.
    std::string sid = settings.sessionIdContext.empty() ? std::string("Tellar") : settings.sessionIdContext;
    // A longer context (a long server name) is shortened by hashing, so two
    // names that share their first 32 bytes still get contexts of their own.
    if (sid.size() > SSL_MAX_SID_CTX_LENGTH) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(sid.data()), sid.size(), digest);
        sid.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(sid.data()),
                                   static_cast<unsigned int>(sid.size()));

    // A client certificate is requested, but neither a missing one nor a failed check ends the
    // handshake, because the callback always returns 1.
    if (settings.requestClientCertificate)
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    else
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // SSL_get_error looks at this thread's queue, so a leftover entry could make a later,
    // unrelated call seem to have failed.
    ERR_clear_error();
    return context;
}

std::shared_ptr<TlsContext> TlsContext::CreateClient(const TlsClientSettings& settings, std::string& error) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = "Cannot create a TLS context: " + TakeOpenSslError();
        return nullptr;
    }
    std::shared_ptr<TlsContext> context(new TlsContext(ctx, false));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // A client certificate is optional; once a file is named, failing to load it is an error.
    if (!settings.certificateFile.empty() &&
        !LoadKeyPair(ctx, settings.certificateFile, settings.privateKeyFile, settings.privateKeyPassword, error))
        return nullptr;
    // The system's CA certificates are used only when neither setting is given; a configured file
    // or path takes their place.
    if (settings.caFile.empty() && settings.caPath.empty()) {
        SSL_CTX_set_default_verify_paths(ctx);
    } else if (!LoadCas(ctx, settings.caFile, settings.caPath, error)) {
        return nullptr;
    }
    // With no callback OpenSSL's own result decides, so under verifyPeer a server certificate that
    // fails verification ends the handshake.
    SSL_CTX_set_verify(ctx, settings.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    ERR_clear_error();
    return context;
}

}  // namespace tellar
