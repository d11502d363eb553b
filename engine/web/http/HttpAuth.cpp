#include "engine/web/http/HttpAuth.h"

#include "common/Digests.h"
#include "engine/web/http/HttpHelpers.h"
#include "platform/Clock.h"
#include "platform/TextCase.h"

#include <map>

namespace tellar {

namespace {

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool IsTokenChar(char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
    return kSeparators.find(c) == std::string_view::npos;
}

void SkipBlanks(std::string_view text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// name=value pairs separated by commas (empty list elements allowed); names
// lower-cased. False on any syntax fault or a repeated name.
bool ParseAuthParams(std::string_view text, std::map<std::string, std::string>& params) {
    size_t i = 0;
    while (true) {
        SkipBlanks(text, i);
        while (i < text.size() && text[i] == ',') {
            ++i;
            SkipBlanks(text, i);
        }
        if (i >= text.size()) return true;
        size_t start = i;
        while (i < text.size() && IsTokenChar(text[i])) ++i;
        if (i == start) return false;
        std::string name = LowerAscii(text.substr(start, i - start));
        SkipBlanks(text, i);
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        SkipBlanks(text, i);
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= text.size()) return false;
                    c = text[i++];
                }
                value += c;
            }
            if (!closed) return false;
        } else {
            size_t valueStart = i;
            while (i < text.size() && IsTokenChar(text[i])) ++i;
            if (i == valueStart) return false;
            value.assign(text.substr(valueStart, i - valueStart));
        }
        if (!params.emplace(std::move(name), std::move(value)).second) return false;
        SkipBlanks(text, i);
        if (i < text.size() && text[i] != ',') return false;
    }
}

// The key of every nonce MAC of this process.
const std::string& ProcessNonceKey() {
    static const std::string key = RandomBytes(32);
    return key;
}

// A nonce count: one to eight hex digits.
bool ParseNonceCount(std::string_view text, uint32_t& count) {
    if (text.empty() || text.size() > 8) return false;
    count = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        count = count * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace

std::string DigestQopList(TAuthDigestMethod method) {
    switch (method) {
        case TAuthDigestMethod::daAuth: return "auth";
        case TAuthDigestMethod::daAuthInt: return "auth-int";
        case TAuthDigestMethod::daBoth: break;
    }
    return "auth,auth-int";
}

bool AuthBasicGetParams(std::string_view authorization, std::string& userName, std::string& password) {
    if (!StartsWithText(authorization, "basic ")) return false;
    std::string decoded;
    if (!Base64Decode(authorization.substr(6), decoded) || decoded.empty()) return false;
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        userName = decoded;
        password.clear();
    } else {
        userName = decoded.substr(0, colon);
        password = decoded.substr(colon + 1);
    }
    return true;
}

bool AuthBasicCheckPassword(std::string_view given, std::string_view stored) {
    return ConstantTimeEquals(given, stored);
}

bool AuthDigestGetParams(std::string_view authorization, TAuthDigestMethod method, TDigestParams& params) {
    params = TDigestParams();
    if (!StartsWithText(authorization, "digest ")) return false;
    std::map<std::string, std::string> values;
    if (!ParseAuthParams(authorization.substr(7), values)) return false;
    auto take = [&values](const char* name, std::string& into) {
        auto found = values.find(name);
        if (found == values.end()) return false;
        into = found->second;
        return true;
    };
    if (!take("username", params.UserName) || !take("realm", params.Realm) || !take("nonce", params.Nonce) ||
        !take("uri", params.Uri) || !take("qop", params.Qop) || !take("nc", params.Nc) ||
        !take("cnonce", params.Cnonce) || !take("response", params.Response)) {
        params = TDigestParams();
        return false;
    }
    take("opaque", params.Opaque);
    if (!take("algorithm", params.Algorithm)) params.Algorithm = "MD5";
    bool qopAccepted = method == TAuthDigestMethod::daAuth      ? params.Qop == "auth"
                       : method == TAuthDigestMethod::daAuthInt ? params.Qop == "auth-int"
                                                                : params.Qop == "auth" || params.Qop == "auth-int";
    if (!qopAccepted || !(SameText(params.Algorithm, "MD5") || SameText(params.Algorithm, "MD5-sess"))) {
        params = TDigestParams();
        return false;
    }
    return true;
}

std::string DigestExpectedResponse(const TDigestParams& params, std::string_view requestMethod,
                                   std::string_view password, std::string_view entity) {
    std::string ha1 = Md5Hex(params.UserName + ":" + params.Realm + ":" + std::string(password));
    if (SameText(params.Algorithm, "MD5-sess"))
        ha1 = Md5Hex(Md5Raw(params.UserName + ":" + params.Realm + ":" + std::string(password)) + ":" + params.Nonce +
                     ":" + params.Cnonce);
    std::string a2 = std::string(requestMethod) + ":" + params.Uri;
    if (SameText(params.Qop, "auth-int")) a2 += ":" + Md5Hex(entity);
    std::string ha2 = Md5Hex(a2);
    return Md5Hex(ha1 + ":" + params.Nonce + ":" + params.Nc + ":" + params.Cnonce + ":" + params.Qop + ":" + ha2);
}

bool AuthDigestCheckPassword(const TDigestParams& params, std::string_view requestMethod, std::string_view password,
                             std::string_view entity) {
    if (password.empty()) return false;
    return ConstantTimeEquals(DigestExpectedResponse(params, requestMethod, password, entity), params.Response);
}

DigestNonceKeeper::DigestNonceKeeper(int64_t maxAgeSeconds) : identity_(RandomBytes(16)), maxAge_(maxAgeSeconds) {}

int64_t DigestNonceKeeper::NowSeconds() { return static_cast<int64_t>(MonotonicMs() / 1000); }

std::string DigestNonceKeeper::Mac(std::string_view realm, std::string_view stampAndRandom) const {
    std::string data = identity_;
    data += '\0';
    data.append(realm);
    data += '\0';
    data.append(stampAndRandom);
    return HexLower(HmacSha256(ProcessNonceKey(), data));
}

std::string DigestNonceKeeper::MakeNonceAt(int64_t seconds, std::string_view realm) const {
    const std::string body = std::to_string(seconds) + ":" + HexLower(RandomBytes(8));
    std::string nonce = Base64Encode(body + ":" + Mac(realm, body));
    std::lock_guard<std::mutex> hold(lock_);
    if (counts_.emplace(nonce, 0).second) order_.push_back(nonce);
    while (order_.size() > kMaxNonces) {
        counts_.erase(order_.front());
        order_.pop_front();
    }
    return nonce;
}

TDigestNonceState DigestNonceKeeper::CheckNonceAt(std::string_view nonce, std::string_view realm,
                                                  int64_t nowSeconds) const {
    std::string decoded;
    if (nonce.empty() || nonce.size() > 256 || !Base64Decode(nonce, decoded)) return TDigestNonceState::Invalid;
    const size_t colon = decoded.find(':');
    const size_t second = colon == std::string::npos ? colon : decoded.find(':', colon + 1);
    if (second == std::string::npos || colon == 0 || colon > 18) return TDigestNonceState::Invalid;
    int64_t seconds = 0;
    for (size_t i = 0; i < colon; ++i) {
        const char c = decoded[i];
        if (c < '0' || c > '9') return TDigestNonceState::Invalid;
        seconds = seconds * 10 + (c - '0');
    }
    if (!ConstantTimeEquals(decoded.substr(second + 1), Mac(realm, std::string_view(decoded).substr(0, second))))
        return TDigestNonceState::Invalid;
    if (seconds > nowSeconds) return TDigestNonceState::Invalid;
    if (nowSeconds - seconds > maxAge_) return TDigestNonceState::Stale;
    std::lock_guard<std::mutex> hold(lock_);
    return counts_.count(std::string(nonce)) ? TDigestNonceState::Fresh : TDigestNonceState::Stale;
}

bool DigestNonceKeeper::UseCount(std::string_view nonce, uint32_t count) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = counts_.find(std::string(nonce));
    if (found == counts_.end() || count <= found->second) return false;
    found->second = count;
    return true;
}

size_t DigestNonceKeeper::RememberedNonces() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_.size();
}

std::string DigestNonceKeeper::MakeOpaque() { return RandomAlphanumeric(34); }

TDigestVerdict AuthDigestVerify(const TDigestParams& params, const DigestNonceKeeper& nonces,
                                std::string_view requestMethod, std::string_view requestTarget,
                                std::string_view realm, std::string_view password, std::string_view entity) {
    TDigestVerdict verdict;
    uint32_t count = 0;
    if (params.Realm != realm || params.Uri != requestTarget || !ParseNonceCount(params.Nc, count)) return verdict;
    TDigestNonceState state = nonces.CheckNonce(params.Nonce, realm);
    if (state == TDigestNonceState::Invalid) return verdict;
    if (!AuthDigestCheckPassword(params, requestMethod, password, entity)) return verdict;
    // A right response with an old, forgotten or already used nonce count:
    // the client is told to take a new nonce.
    verdict.Authenticated = state == TDigestNonceState::Fresh && nonces.UseCount(params.Nonce, count);
    verdict.Stale = !verdict.Authenticated;
    return verdict;
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string DigestChallenge(const TDigestChallenge& challenge) {
    std::string out = "Digest realm=" + QuotedString(challenge.Realm);
    if (!challenge.Algorithm.empty()) out += ", algorithm=" + QuotedString(challenge.Algorithm);
    if (!challenge.Domain.empty()) out += ", domain=" + QuotedString(challenge.Domain);
    out += ", qop=" + QuotedString(DigestQopList(challenge.Method));
    out += ", nonce=" + QuotedString(challenge.Nonce);
    out += ", opaque=" + QuotedString(challenge.Opaque);
    out += challenge.Stale ? ", stale=true" : ", stale=false";
    return out;
}

std::string BasicChallenge(std::string_view realm) { return "Basic realm=" + QuotedString(realm); }

std::string Answer401Body(std::string_view path) {
    return std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>401 Unauthorized</H1>The requested URL " +
           TextToHtmlText(path) + " is Unauthorized on this server.<P></BODY></HTML>\r\n";
}

std::string Answer401Header(std::string_view version, TAuthenticationType type, const TDigestChallenge& challenge,
                            size_t bodyLength) {
    std::string out(version);
    out += " 401 Unauthorized\r\n";
    if (type == TAuthenticationType::atDigest) out += "WWW-Authenticate: " + DigestChallenge(challenge) + "\r\n";
    out += "WWW-Authenticate: " + BasicChallenge(challenge.Realm) + "\r\n";
    out += "Content-Type: ";
    out += kHtmlContentType;
    out += "\r\n";
    out += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    return out;
}

}  // namespace tellar
