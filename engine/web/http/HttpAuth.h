// HTTP authentication: Basic credentials, Digest credentials (MD5 and
// MD5-sess, qop "auth" and "auth-int") with server-made nonces, and the
// texts of the 401 challenge.
//
// A Digest nonce is the Base64 form of "<seconds>:<hex HMAC-SHA-256 of the
// seconds under a secret of the keeper>"; the seconds come from the
// monotonic clock. A nonce is good when its HMAC checks and it is not older
// than the keeper's maximum age; an older one with a correct response makes
// the 401 challenge say stale=true, so the client retries with the new nonce
// without asking the user again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellar {

// The authentication scheme a server component asks for.
enum class TAuthenticationType { atNone, atBasic, atDigest };

// Which Digest qualities of protection a server offers and accepts.
enum class TAuthDigestMethod { daAuth, daAuthInt, daBoth };

// "auth", "auth-int" or "auth,auth-int".
std::string DigestQopList(TAuthDigestMethod method);

// --- Basic -------------------------------------------------------------------

// False unless the value starts with "basic " (any letter case) and the rest
// decodes from Base64 to a non-empty text. The decoded text is split at its
// first ":" only: the user name before it, the password after it (which may
// hold further ":"); without ":" all of it is the user name and the password
// is empty.
bool AuthBasicGetParams(std::string_view authorization, std::string& userName, std::string& password);
// The given password equals the stored one exactly, compared in constant
// time.
bool AuthBasicCheckPassword(std::string_view given, std::string_view stored);

// --- Digest ------------------------------------------------------------------

// The values of a client's Digest Authorization header.
struct TDigestParams {
    std::string UserName;
    std::string Realm;
    std::string Nonce;
    std::string Uri;  // the request target the client hashed
    std::string Qop;
    std::string Nc;
    std::string Cnonce;
    std::string Algorithm;  // "MD5" when the client named none
    std::string Opaque;
    std::string Response;
};

// Reads a Digest Authorization value: "digest " (any letter case), then
// name=value pairs separated by commas, each value a token or a quoted
// string (backslash escapes honoured); names in any letter case, each at
// most once. False for any other text, when username, realm, nonce, uri,
// qop, nc, cnonce or response is missing, when the algorithm is neither
// MD5 nor MD5-sess (any case), or when the qop is not accepted by method
// ("auth" for daAuth, "auth-int" for daAuthInt, either for daBoth).
bool AuthDigestGetParams(std::string_view authorization, TAuthDigestMethod method, TDigestParams& params);

// The response the client must have sent (32 lower-case hex digits):
// HA1 = MD5(user ":" realm ":" password), for MD5-sess MD5(raw HA1 ":"
// nonce ":" cnonce); HA2 = MD5(method ":" uri), for auth-int MD5(method ":"
// uri ":" MD5(entity)); response = MD5(HA1 ":" nonce ":" nc ":" cnonce ":"
// qop ":" HA2), all digests but the raw one in hex.
std::string DigestExpectedResponse(const TDigestParams& params, std::string_view requestMethod,
                                   std::string_view password, std::string_view entity = {});
// False for an empty password; else whether the client's response equals
// the expected one (constant-time comparison).
bool AuthDigestCheckPassword(const TDigestParams& params, std::string_view requestMethod, std::string_view password,
                             std::string_view entity = {});

enum class TDigestNonceState { Invalid, Stale, Fresh };

// Makes and checks nonces. One keeper per server component; its secret is
// made once from RAND_bytes and never changes, so the const operations may
// run on every worker at once.
class DigestNonceKeeper {
public:
    // One hour serves web clients; the administration listener uses one
    // minute.
    explicit DigestNonceKeeper(int64_t maxAgeSeconds = 3600);

    std::string MakeNonce() const { return MakeNonceAt(NowSeconds()); }
    TDigestNonceState CheckNonce(std::string_view nonce) const { return CheckNonceAt(nonce, NowSeconds()); }
    // The same with the clock given (seconds of the monotonic clock).
    std::string MakeNonceAt(int64_t seconds) const;
    TDigestNonceState CheckNonceAt(std::string_view nonce, int64_t nowSeconds) const;
    int64_t MaxAgeSeconds() const { return maxAge_; }

    static int64_t NowSeconds();
    // 34 letters and digits from RAND_bytes.
    static std::string MakeOpaque();

private:
    std::string secret_;
    int64_t maxAge_;
};

// The outcome of a Digest check.
struct TDigestVerdict {
    bool Authenticated = false;
    // The nonce was ours and the response right, but the nonce is too old:
    // the challenge carries stale=true.
    bool Stale = false;
};

// The whole check of parameters read by AuthDigestGetParams: the uri must
// equal the request target exactly, the nonce must be ours, the password
// must give the client's response, and the nonce must be fresh.
TDigestVerdict AuthDigestVerify(const TDigestParams& params, const DigestNonceKeeper& nonces,
                                std::string_view requestMethod, std::string_view requestTarget,
                                std::string_view password, std::string_view entity = {});

// --- Challenges ----------------------------------------------------------------

// A text as an HTTP quoted string: in double quotes, with "\" before every
// double quote and backslash; control characters are left out.
std::string QuotedString(std::string_view text);

// What a Digest challenge says.
struct TDigestChallenge {
    std::string Realm;
    TAuthDigestMethod Method = TAuthDigestMethod::daBoth;
    std::string Nonce;
    std::string Opaque;
    bool Stale = false;
    std::string Algorithm;  // written when not empty
    std::string Domain;     // written when not empty
};

// The value of a WWW-Authenticate header: "Digest realm=" + quoted realm
// [", algorithm=" + quoted] [", domain=" + quoted] + ", qop=" + quoted qop
// list + ", nonce=" + quoted + ", opaque=" + quoted + ", stale=true" or
// ", stale=false" (exactly one stale parameter).
std::string DigestChallenge(const TDigestChallenge& challenge);
// "Basic realm=" + quoted realm.
std::string BasicChallenge(std::string_view realm);

// The built-in 401 page for the request path (escaped):
// "<HTML><HEAD><meta charset="utf-8"><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>401
// Unauthorized</H1>The requested URL " + path + " is Unauthorized on this
// server.<P></BODY></HTML>" CR LF.
std::string Answer401Body(std::string_view path);
// The header lines of the built-in 401 answer, each ended by CR LF, without
// the closing empty line: version + " 401 Unauthorized"; for atDigest a
// Digest challenge and then a Basic one, otherwise the Basic one alone;
// "Content-Type: text/html; charset=utf-8"; "Content-Length: " + bodyLength.
std::string Answer401Header(std::string_view version, TAuthenticationType type, const TDigestChallenge& challenge,
                            size_t bodyLength);

}  // namespace tellar
