/*
 * Checks the Base64, MD5, HMAC-SHA256, random text and comparison helpers, using published results
 * where the output is fixed and size, character set or inequality where it is random.
 */
#include "common/Digests.h"

#include <gtest/gtest.h>

#include <set>

using namespace tellar;

TEST(Digests, Base64RoundTripAndRefusal) {
    EXPECT_EQ(Base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    std::string out;
    ASSERT_TRUE(Base64Decode("QWxhZGRpbjpvcGVuIHNlc2FtZQ==", out));
    EXPECT_EQ(out, "Aladdin:open sesame");
    ASSERT_TRUE(Base64Decode("", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Base64Decode("!!!!", out));
    // Refused input leaves the output empty, with no partly decoded bytes.
    EXPECT_EQ(out, "");
    // The length 3 is needed: without it the string would end at the leading zero byte and be
    // empty.
    std::string bytes("\0\xff\x10", 3);
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), out));
    EXPECT_EQ(out, bytes);
}

TEST(Digests, Md5AndHmac) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Raw("abc").size(), 16u);
    EXPECT_EQ(HexLower(HmacSha256("key", "The quick brown fox jumps over the lazy dog")),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(Digests, RandomTextsAndComparison) {
    std::string a = RandomAlphanumeric(34);
    EXPECT_EQ(a.size(), 34u);
    for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    // With 34 random characters a chance repeat is practically impossible, so equality means the
    // generator repeats itself.
    EXPECT_NE(a, RandomAlphanumeric(34));
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
    // A shared beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
}
