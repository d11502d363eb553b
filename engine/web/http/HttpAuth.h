// HTTP authentication: Basic credentials, Digest credentials (MD5 and
// MD5-sess, qop "auth" and "auth-int") with server-made nonces, and the
// texts of the 401 challenge.
//
// A Digest nonce is the Base64 form of "<seconds>:<random>:<MAC>": the
// seconds of the monotonic clock, 16 random hex digits, and the hex
// HMAC-SHA-256, under a random key made once per process, of the keeper's own
// random identity, the realm the nonce was given for, the seconds and the
// random part. A nonce is good only at the keeper (the server component) that
// made it, for the realm it was made for, while it is not older than the
// keeper's maximum age, and with a nonce count ("nc") above every count it
// was used with before. The keeper remembers the counts of the last
// DigestNonceKeeper::kMaxNonces nonces it made; an older or forgotten nonce
// with a correct response makes the 401 challenge say stale=true, so the
// client retries with the new nonce without asking the user again; so does a
// repeated or lower count.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Makes and checks nonces. One keeper per server component; its identity is
// made once from RAND_bytes and never changes, and the table of nonce counts
// has its own lock, so every operation may run on every worker at once.
class DigestNonceKeeper {
public:
    // The nonces whose counts are remembered; the oldest is forgotten first.
    static constexpr size_t kMaxNonces = 8192;

    // One hour serves web clients; the administration listener uses one
    // minute.
    explicit DigestNonceKeeper(int64_t maxAgeSeconds = 3600);
    DigestNonceKeeper(const DigestNonceKeeper&) = delete;
    DigestNonceKeeper& operator=(const DigestNonceKeeper&) = delete;

    // A new nonce for the realm (no count used yet).
    std::string MakeNonce(std::string_view realm) const { return MakeNonceAt(NowSeconds(), realm); }
    // Invalid unless the nonce is one of this keeper's for the realm; Stale
    // when it is older than the maximum age or no longer remembered.
    TDigestNonceState CheckNonce(std::string_view nonce, std::string_view realm) const {
        return CheckNonceAt(nonce, realm, NowSeconds());
    }
    // The same with the clock given (seconds of the monotonic clock).
    std::string MakeNonceAt(int64_t seconds, std::string_view realm) const;
    TDigestNonceState CheckNonceAt(std::string_view nonce, std::string_view realm, int64_t nowSeconds) const;
    // Records a use of a remembered nonce with the count; false (and nothing
    // recorded) when the count is not above every count it was used with.
    bool UseCount(std::string_view nonce, uint32_t count) const;
    int64_t MaxAgeSeconds() const { return maxAge_; }
    size_t RememberedNonces() const;

    static int64_t NowSeconds();
    // 34 letters and digits from RAND_bytes.
    static std::string MakeOpaque();

private:
    std::string Mac(std::string_view realm, std::string_view stampAndRandom) const;

    std::string identity_;
    int64_t maxAge_;
    mutable std::mutex lock_;
    // nonce -> the highest count it was used with (0: none yet), and the
    // nonces in the order they were made.
    mutable std::unordered_map<std::string, uint32_t> counts_;
    mutable std::deque<std::string> order_;
};

// The outcome of a Digest check.
struct TDigestVerdict {
    bool Authenticated = false;
    // The nonce was ours and the response right, but the nonce is too old:
    // the challenge carries stale=true.
    bool Stale = false;
};

// The whole check of parameters read by AuthDigestGetParams: the realm must
// be the one the server asks for, the uri must equal the request target
// exactly, the nonce must be ours for that realm, the password must give the
// client's response, the nonce must be fresh and its count (eight hex
// digits) above every count it was used with.
TDigestVerdict AuthDigestVerify(const TDigestParams& params, const DigestNonceKeeper& nonces,
                                std::string_view requestMethod, std::string_view requestTarget,
                                std::string_view realm, std::string_view password, std::string_view entity = {});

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
