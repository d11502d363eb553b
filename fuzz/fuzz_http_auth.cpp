// Authorization headers: the input is a choice byte, then the header value.
//
// Checked: Basic credentials split at the first ":" and give back the
// decoded text; Digest parameters are read only with every required value
// and an accepted qop and algorithm; the expected response is 32 hex
// digits; a nonce the server did not make is never taken as fresh, so no
// made-up header authenticates; the challenge built from any realm stays
// one header line with exactly one stale parameter.
#include "FuzzInput.h"

#include "common/Digests.h"
#include "engine/web/http/HttpAuth.h"
#include "platform/TextCase.h"

#include <string>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

const DigestNonceKeeper& Keeper() {
    static const DigestNonceKeeper keeper(3600);
    return keeper;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t choice = in.Byte();
    const std::string value = in.Rest();

    std::string user, password;
    if (AuthBasicGetParams(value, user, password)) {
        std::string decoded;
        Check(Base64Decode(value.substr(6), decoded) && !decoded.empty(), "Basic accepted what does not decode", value);
        Check(user.find(':') == std::string::npos, "the user name holds a colon", value);
        const std::string joined = decoded.find(':') == std::string::npos ? user : user + ":" + password;
        Check(joined == decoded, "Basic credentials do not give the decoded text back", value);
    }

    const TAuthDigestMethod method = static_cast<TAuthDigestMethod>(choice % 3);
    TDigestParams params;
    if (AuthDigestGetParams(value, method, params)) {
        Check(SameText(value.substr(0, 7), "digest "), "Digest accepted another scheme", value);
        Check(params.Qop == "auth" || params.Qop == "auth-int", "an unknown qop accepted", value);
        if (method == TAuthDigestMethod::daAuth) Check(params.Qop == "auth", "daAuth took auth-int", value);
        if (method == TAuthDigestMethod::daAuthInt) Check(params.Qop == "auth-int", "daAuthInt took auth", value);
        Check(SameText(params.Algorithm, "MD5") || SameText(params.Algorithm, "MD5-sess"), "an unknown algorithm",
              value);
        const std::string expected = DigestExpectedResponse(params, "GET", "pw");
        Check(expected.size() == 32 && expected.find_first_not_of("0123456789abcdef") == std::string::npos,
              "the expected response is not 32 hex digits", expected);
        Check(Keeper().CheckNonce(params.Nonce, params.Realm) == TDigestNonceState::Invalid, "a made-up nonce passed", value);
        const TDigestVerdict verdict = AuthDigestVerify(params, Keeper(), "GET", params.Uri, params.Realm, "pw");
        Check(!verdict.Authenticated && !verdict.Stale, "a made-up header authenticated", value);
    } else {
        Check(params.UserName.empty() && params.Nonce.empty(), "a refused header left values behind", value);
    }

    // The realm as a quoted string keeps it (control characters left out).
    std::string clean;
    for (char c : value)
        if (!((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)) clean += c;

    TDigestChallenge challenge;
    challenge.Realm = value;
    challenge.Nonce = Keeper().MakeNonce(value);
    challenge.Opaque = "o";
    challenge.Stale = choice & 1;
    const std::string line = DigestChallenge(challenge);
    Check(line.find_first_of("\r\n") == std::string::npos, "a challenge with a line break", value);
    Check(Count(line, ", stale=") == 1 || Count(clean, ", stale=") > 0, "not exactly one stale parameter", line);
    TDigestParams echoed;
    const std::string header = "Digest username=\"u\", realm=" + QuotedString(value) +
                               ", nonce=\"n\", uri=\"/\", qop=auth, nc=1, cnonce=\"c\", response=\"r\"";
    Check(AuthDigestGetParams(header, TAuthDigestMethod::daBoth, echoed) && echoed.Realm == clean,
          "a quoted realm does not read back", value);
    return 0;
}
