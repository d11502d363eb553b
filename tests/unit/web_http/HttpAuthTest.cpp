/*
 * Covers Basic and Digest authentication on the server side: reading the Authorization header,
 * computing the expected response, keeping track of nonces and writing the 401 challenge. The
 * tests build up from parsing and hashing to AuthDigestVerify, which joins the parsed parameters
 * with a DigestNonceKeeper. That keeper is the shared state: it makes the nonces, judges their age
 * and accepts only rising use counts, so the order of calls within a nonce test matters. Times are
 * passed in explicitly where a limit is checked to the second.
 */
#include "engine/web/http/HttpAuth.h"

#include "common/Digests.h"

#include <gtest/gtest.h>

using namespace tellar;

namespace {

// The example exchange of RFC 2617, section 3.5.
const char* const kRfcHeader =
    "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
    "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

// Writes values as they are, without escaping, so it suits only parameters free of quotes and
// backslashes.
std::string DigestHeader(const TDigestParams& p) {
    return "Digest username=\"" + p.UserName + "\", realm=\"" + p.Realm + "\", nonce=\"" + p.Nonce + "\", uri=\"" +
           p.Uri + "\", algorithm=" + p.Algorithm + ", response=\"" + p.Response + "\", qop=" + p.Qop +
           ", nc=" + p.Nc + ", cnonce=\"" + p.Cnonce + "\"";
}

// Plays the client for user "alice" in realm "site" with a GET request and use count 1.
TDigestParams ClientParams(const std::string& nonce, const std::string& uri, const std::string& password) {
    TDigestParams p;
    p.UserName = "alice";
    p.Realm = "site";
    p.Nonce = nonce;
    p.Uri = uri;
    p.Qop = "auth";
    p.Nc = "00000001";
    p.Cnonce = "c0ffee";
    p.Algorithm = "MD5";
    // Comes last because the hash covers the fields above. A test that changes one of them
    // afterwards must compute the response again.
    p.Response = DigestExpectedResponse(p, "GET", password);
    return p;
}

}  // namespace

TEST(BasicAuth, SplitsAtTheFirstColonOnly) {
    std::string user, password;
    ASSERT_TRUE(AuthBasicGetParams("Basic " + Base64Encode("alice:pa:ss@x"), user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "pa:ss@x");
    // The scheme name ignores case. Without a colon the whole text is the user, and the password
    // left from the call before must be cleared.
    ASSERT_TRUE(AuthBasicGetParams("bAsIc " + Base64Encode("bob"), user, password));
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(AuthBasicGetParams("Basic ", user, password));
    EXPECT_FALSE(AuthBasicGetParams("Basic !!!", user, password));
    EXPECT_FALSE(AuthBasicGetParams("Digest " + Base64Encode("a:b"), user, password));
    EXPECT_TRUE(AuthBasicCheckPassword("Secret", "Secret"));
    EXPECT_FALSE(AuthBasicCheckPassword("secret", "Secret"));
}

TEST(DigestAuth, TheRfcExampleChecks) {
    TDigestParams p;
    // The header names no algorithm, so the "MD5" expected below is the default filled in by the
    // parser.
    ASSERT_TRUE(AuthDigestGetParams(kRfcHeader, TAuthDigestMethod::daAuth, p));
    EXPECT_EQ(p.UserName, "Mufasa");
    EXPECT_EQ(p.Realm, "testrealm@host.com");
    EXPECT_EQ(p.Nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_EQ(p.Cnonce, "0a4f113b");
    EXPECT_EQ(p.Algorithm, "MD5");
    EXPECT_EQ(p.Opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    EXPECT_TRUE(AuthDigestCheckPassword(p, "GET", "Circle Of Life"));
    EXPECT_FALSE(AuthDigestCheckPassword(p, "GET", "circle of life"));
    // The method is part of the hash, so a response made for GET does not hold for POST.
    EXPECT_FALSE(AuthDigestCheckPassword(p, "POST", "Circle Of Life"));
    EXPECT_FALSE(AuthDigestCheckPassword(p, "GET", ""));
}

TEST(DigestAuth, ParameterOrderAndQuotingDoNotConfuseValues) {
    TDigestParams p;
    // cnonce stands first because its name ends in "nonce": a plain text search for that name
    // would pick up "cn". Names ignore case, commas inside quotes do not split, and an escaped
    // quote loses its backslash.
    ASSERT_TRUE(AuthDigestGetParams("DIGEST cnonce=\"cn\", NONCE=\"n1\", username=\"a\\\"b\", realm=\"r, s\", "
                                    "uri=\"/x?y=1,2\", qop=\"auth\", nc=00000002, response=\"f\"",
                                    TAuthDigestMethod::daBoth, p));
    EXPECT_EQ(p.Nonce, "n1");
    EXPECT_EQ(p.Cnonce, "cn");
    EXPECT_EQ(p.UserName, "a\"b");
    EXPECT_EQ(p.Realm, "r, s");
    EXPECT_EQ(p.Uri, "/x?y=1,2");
    EXPECT_EQ(p.Qop, "auth");
}

TEST(DigestAuth, MalformedOrRefusedHeaders) {
    // Complete except for qop, so each row adds just the part it is about.
    const std::string base = "username=\"a\", realm=\"r\", nonce=\"n\", uri=\"/\", nc=1, cnonce=\"c\", response=\"x\"";
    struct Case {
        std::string header;
        TAuthDigestMethod method;
        bool ok;
    } cases[] = {
        {"Digest " + base + ", qop=auth", TAuthDigestMethod::daAuth, true},
        {"Digest " + base + ", qop=auth-int", TAuthDigestMethod::daAuth, false},
        {"Digest " + base + ", qop=auth-int", TAuthDigestMethod::daBoth, true},
        {"Digest " + base + ", qop=auth", TAuthDigestMethod::daAuthInt, false},
        {"Digest " + base, TAuthDigestMethod::daBoth, false},
        {"Digest " + base + ", qop=auth, algorithm=md5-SESS", TAuthDigestMethod::daBoth, true},
        {"Digest " + base + ", qop=auth, algorithm=SHA-256", TAuthDigestMethod::daBoth, false},
        {"Digest " + base + ", qop=auth, nonce=\"again\"", TAuthDigestMethod::daBoth, false},
        {"Digest " + base + ", qop=\"auth", TAuthDigestMethod::daBoth, false},
        {"Digest " + base + ", qop=auth junk", TAuthDigestMethod::daBoth, false},
        {"Basic " + base + ", qop=auth", TAuthDigestMethod::daBoth, false},
        {"Digest", TAuthDigestMethod::daBoth, false},
        {"", TAuthDigestMethod::daBoth, false},
    };
    // daAuth and daAuthInt each accept only their own qop and daBoth accepts either, but a missing
    // qop is refused even then. A repeated parameter, an open quote or stray text after a value
    // spoils the whole header.
    for (const Case& c : cases) {
        TDigestParams p;
        EXPECT_EQ(AuthDigestGetParams(c.header, c.method, p), c.ok) << c.header;
    }
}

TEST(DigestAuth, SessionAndIntegrityForms) {
    TDigestParams p = ClientParams("n", "/a", "pw");
    p.Algorithm = "MD5-sess";
    std::string sess = DigestExpectedResponse(p, "GET", "pw");
    // The session form hashes the raw digest bytes of user, realm and password, followed by nonce
    // and cnonce. Using the hex digits there would give another result.
    std::string ha1 = Md5Hex(Md5Raw("alice:site:pw") + ":n:c0ffee");
    EXPECT_EQ(sess, Md5Hex(ha1 + ":n:00000001:c0ffee:auth:" + Md5Hex("GET:/a")));
    p.Algorithm = "MD5";
    p.Qop = "auth-int";
    // With auth-int the hash of the body joins method and URI, so a changed body changes the
    // response.
    EXPECT_EQ(DigestExpectedResponse(p, "GET", "pw", "body"),
              Md5Hex(Md5Hex("alice:site:pw") + ":n:00000001:c0ffee:auth-int:" + Md5Hex("GET:/a:" + Md5Hex("body"))));
}

TEST(DigestNonces, OursFreshStaleOrForged) {
    DigestNonceKeeper keeper(3600);
    DigestNonceKeeper other(3600);
    // With a lifetime of 3600 seconds a nonce made at 1000 is fresh up to and including 4600 and
    // stale from 4601. At 999 it would come from the future, which makes it invalid, not stale.
    std::string nonce = keeper.MakeNonceAt(1000, "site");
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "site", 1000), TDigestNonceState::Fresh);
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "site", 4600), TDigestNonceState::Fresh);
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "site", 4601), TDigestNonceState::Stale);
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "site", 999), TDigestNonceState::Invalid);
    EXPECT_EQ(other.CheckNonceAt(nonce, "site", 1000), TDigestNonceState::Invalid) << "another server's";
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "other.site", 1000), TDigestNonceState::Invalid) << "another realm's";
    EXPECT_EQ(keeper.CheckNonceAt(nonce, "Site", 1000), TDigestNonceState::Invalid);
    EXPECT_NE(keeper.MakeNonceAt(1000, "site"), nonce) << "every nonce is new, also within one second";
    // Has a believable time and is only one second old when checked, so age alone would let it
    // pass. Stale would be wrong as well, since the keeper never made it.
    std::string forged = Base64Encode("999999:00:" + std::string(64, '0'));
    EXPECT_EQ(keeper.CheckNonceAt(forged, "site", 1000000), TDigestNonceState::Invalid);
    EXPECT_EQ(keeper.CheckNonceAt("", "site", 1000), TDigestNonceState::Invalid);
    EXPECT_EQ(keeper.CheckNonceAt("not base64 !", "site", 1000), TDigestNonceState::Invalid);
    EXPECT_EQ(keeper.CheckNonce(keeper.MakeNonce("r"), "r"), TDigestNonceState::Fresh);
    std::string opaque = DigestNonceKeeper::MakeOpaque();
    EXPECT_EQ(opaque.size(), 34u);
    EXPECT_NE(opaque, DigestNonceKeeper::MakeOpaque());
}

TEST(DigestNonces, CountsRiseAndTheTableIsBounded) {
    DigestNonceKeeper keeper(3600);
    const std::string first = keeper.MakeNonce("site");
    // A count must be higher than the last accepted one, but gaps are fine: after 1, 3 passes and
    // 2 is then too low.
    EXPECT_TRUE(keeper.UseCount(first, 1));
    EXPECT_FALSE(keeper.UseCount(first, 1)) << "the same count again";
    EXPECT_TRUE(keeper.UseCount(first, 3));
    EXPECT_FALSE(keeper.UseCount(first, 2)) << "a lower count";
    EXPECT_FALSE(keeper.UseCount("never made", 1));
    // Together with the first nonce this makes one more than the table holds, which pushes out the
    // oldest.
    for (size_t i = 0; i < DigestNonceKeeper::kMaxNonces; ++i) keeper.MakeNonce("site");
    EXPECT_EQ(keeper.RememberedNonces(), DigestNonceKeeper::kMaxNonces);
    // The oldest is forgotten: it is stale now and counts no more.
    EXPECT_EQ(keeper.CheckNonce(first, "site"), TDigestNonceState::Stale);
    // 4 is higher than the accepted 3, so the refusal comes from the nonce being forgotten.
    EXPECT_FALSE(keeper.UseCount(first, 4));
}

TEST(DigestNonces, VerifyChecksRealmUriNonceCountAgeAndPassword) {
    DigestNonceKeeper keeper(3600);
    std::string fresh = keeper.MakeNonce("site");
    TDigestParams p;
    ASSERT_TRUE(AuthDigestGetParams(DigestHeader(ClientParams(fresh, "/docs/a.txt?x=1", "pw")),
                                    TAuthDigestMethod::daBoth, p));
    // The refused attempts here must not use up count 1: the correct call further down still needs
    // it, and a wrong password may not spoil the nonce for the real user.
    EXPECT_FALSE(AuthDigestVerify(p, keeper, "GET", "/docs/other.txt", "site", "pw").Authenticated);
    EXPECT_FALSE(AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "wrong").Authenticated);
    // A new keeper with the same lifetime did not make this nonce and refuses it, even though the
    // password is right.
    EXPECT_FALSE(AuthDigestVerify(p, DigestNonceKeeper(3600), "GET", "/docs/a.txt?x=1", "site", "pw").Authenticated);
    // The response was computed for the realm "site": another realm's check
    // refuses it, even with a nonce made for that realm.
    TDigestParams elsewhere = ClientParams(keeper.MakeNonce("shop"), "/a", "pw");
    EXPECT_FALSE(AuthDigestVerify(elsewhere, keeper, "GET", "/a", "shop", "pw").Authenticated);
    // The first full match, which also records count 1 for this nonce.
    TDigestVerdict v = AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "pw");
    EXPECT_TRUE(v.Authenticated);
    EXPECT_FALSE(v.Stale);
    // The same header again: refused, the client is told to take a new nonce.
    v = AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "pw");
    EXPECT_FALSE(v.Authenticated);
    EXPECT_TRUE(v.Stale);
    // Counts are hexadecimal, so this is 10 and higher than 1. The 2 tried next is then too low
    // although its response is correct.
    p.Nc = "0000000a";
    p.Response = DigestExpectedResponse(p, "GET", "pw");
    EXPECT_TRUE(AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "pw").Authenticated);
    p.Nc = "00000002";
    p.Response = DigestExpectedResponse(p, "GET", "pw");
    EXPECT_FALSE(AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "pw").Authenticated);
    // Not a hexadecimal number; the response is computed for it anyway, so the count is the only
    // thing wrong.
    p.Nc = "zz";
    p.Response = DigestExpectedResponse(p, "GET", "pw");
    EXPECT_FALSE(AuthDigestVerify(p, keeper, "GET", "/docs/a.txt?x=1", "site", "pw").Authenticated);

    // A keeper whose nonces age out after 0 seconds: a nonce of a second ago
    // is stale.
    DigestNonceKeeper strict(0);
    // One second old with a limit of 0, so its age is just over the limit.
    TDigestParams old = ClientParams(strict.MakeNonceAt(DigestNonceKeeper::NowSeconds() - 1, "site"), "/a", "pw");
    v = AuthDigestVerify(old, strict, "GET", "/a", "site", "pw");
    EXPECT_FALSE(v.Authenticated);
    EXPECT_TRUE(v.Stale);
    // Stale is reported only when the password is right. It tells a client to retry with a new
    // nonce without asking the user, which would be misleading after a wrong password.
    v = AuthDigestVerify(old, strict, "GET", "/a", "site", "wrong");
    EXPECT_FALSE(v.Authenticated);
    EXPECT_FALSE(v.Stale);
}

TEST(Challenges, QuotedRealmsAndOneStaleParameter) {
    TDigestChallenge c;
    // Quotes get a backslash and the line break is dropped, so "X: y" stays inside the realm and
    // cannot become a header line of its own.
    c.Realm = "My \"site\"\r\nX: y";
    c.Nonce = "bm9uY2U=";
    c.Opaque = "abc";
    c.Stale = true;
    // Algorithm and domain were not set and are left out entirely, not written as empty values.
    EXPECT_EQ(DigestChallenge(c),
              "Digest realm=\"My \\\"site\\\"X: y\", qop=\"auth,auth-int\", nonce=\"bm9uY2U=\", opaque=\"abc\", "
              "stale=true");
    c.Realm = "r";
    c.Stale = false;
    c.Method = TAuthDigestMethod::daAuth;
    c.Algorithm = "MD5";
    c.Domain = "https://r:443";
    EXPECT_EQ(DigestChallenge(c),
              "Digest realm=\"r\", algorithm=\"MD5\", domain=\"https://r:443\", qop=\"auth\", nonce=\"bm9uY2U=\", "
              "opaque=\"abc\", stale=false");
    // A single backslash is doubled, as the reader of a quoted string takes the first one as an
    // escape.
    EXPECT_EQ(BasicChallenge("a\\b"), "Basic realm=\"a\\\\b\"");
}

TEST(Challenges, Answer401) {
    // The requested path is escaped before it goes into the page, so markup in a URL is shown as
    // text.
    std::string body = Answer401Body("/<x>");
    EXPECT_EQ(body,
              "<HTML><HEAD><meta charset=\"utf-8\"><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>401 Unauthorized</H1>"
              "The requested URL "
              "/&lt;x&gt; is Unauthorized on this server.<P></BODY></HTML>\r\n");
    TDigestChallenge c;
    c.Realm = "r";
    c.Nonce = "n";
    c.Opaque = "o";
    // For Digest the Basic challenge follows as a second header line, offering clients without
    // Digest a way in. For Basic only the realm of the same challenge is used. The last argument
    // goes out as the content length.
    EXPECT_EQ(Answer401Header("HTTP/1.1", TAuthenticationType::atDigest, c, 12),
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\", "
              "opaque=\"o\", stale=false\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: 12\r\n");
    EXPECT_EQ(Answer401Header("HTTP/1.0", TAuthenticationType::atBasic, c, 0),
              "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: 0\r\n");
}
