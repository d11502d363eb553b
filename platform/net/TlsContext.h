// OpenSSL contexts for our TLS sockets. A server context carries the
// certificate, its private key, the CA certificates, the cipher choice and the
// session cache; every TLS socket of one server shares one context (held by
// shared_ptr, so a socket keeps its context alive while it needs it).
//
// Server contexts use TLS_server_method() with a minimum of TLS 1.2. Below
// TLS 1.3 they offer only suites with ECDHE key exchange and an AEAD cipher
// (AES-GCM, ChaCha20-Poly1305): no CBC suite and no static-RSA key exchange.
// A stored cipher list narrows that choice to the suites it names; a list
// that asks for SSLv2, SSLv3 or RC4 (a name containing one of these that is
// not excluded with "!" or "-"), one OpenSSL refuses, or one that names none
// of those suites is left unapplied and reported in Warnings(). TLS 1.3
// cipher suites (all AEAD) stay at OpenSSL's defaults.
//
// A context is immutable once created and may be used from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tellar {

struct TlsServerSettings {
    std::string certificateFile;   // PEM certificate (chain) file; required
    std::string privateKeyFile;    // PEM private key; empty: taken from certificateFile
    std::string privateKeyPassword;  // pass phrase of an encrypted key; may be empty
    std::string caFile;            // PEM file of CA certificates; optional
    std::string caPath;            // folder of hashed CA certificates; optional
    std::string cipherList;        // OpenSSL cipher list text; empty: defaults
    long sessionCacheSize = 20480;  // server session cache entries; 0: no limit
    std::chrono::seconds sessionTimeout{300};  // lifetime of cached sessions
    std::string sessionIdContext;  // empty: "Tellar"; over 32 bytes: its SHA-256
    bool requestClientCertificate = false;  // ask for (but do not require) one
};

// For outgoing TLS (the in-process client of tests, later clients of ours).
struct TlsClientSettings {
    bool verifyPeer = true;        // check the server's chain against the CAs
    std::string caFile;            // PEM CA file; empty: the system's defaults
    std::string caPath;
    std::string certificateFile;   // optional client certificate
    std::string privateKeyFile;
    std::string privateKeyPassword;
};

class TlsContext {
public:
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Builds a server context. On failure answers null and puts a readable
    // reason (the file concerned and OpenSSL's text) into error. A wrong pass
    // phrase, a missing file, or a key that does not match the certificate
    // all fail here, never later on a connection.
    static std::shared_ptr<TlsContext> CreateServer(const TlsServerSettings& settings, std::string& error);
    static std::shared_ptr<TlsContext> CreateClient(const TlsClientSettings& settings, std::string& error);

    // Whether the stored cipher list narrowed the suites in force (false
    // when it was empty, refused as unsafe, rejected by OpenSSL, or named no
    // ECDHE suite with an AEAD cipher).
    bool CipherListApplied() const { return cipherListApplied_; }
    // Texts about settings that were not applied (e.g. an unsafe cipher list).
    const std::vector<std::string>& Warnings() const { return warnings_; }
    bool IsServer() const { return server_; }

    SSL_CTX* Native() const { return ctx_; }

    // True when a cipher list text asks for SSLv2, SSLv3 or RC4.
    static bool CipherListIsUnsafe(const std::string& cipherList);
    // OpenSSL's oldest queued error as text (and clears the queue); "" if none.
    static std::string TakeOpenSslError();

private:
    TlsContext(SSL_CTX* ctx, bool server);

    SSL_CTX* ctx_ = nullptr;
    bool server_ = false;
    bool cipherListApplied_ = false;
    std::vector<std::string> warnings_;
};

}  // namespace tellar
