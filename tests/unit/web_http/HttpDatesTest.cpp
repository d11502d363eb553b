#include "engine/web/http/HttpCookies.h"
#include "engine/web/http/HttpDates.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tellar;

namespace {

TDateTime Moment(int y, int mo, int d, int h, int mi, int s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

bool SameSecond(TDateTime a, TDateTime b) { return std::fabs(a - b) < 0.5 / 86400; }

}  // namespace

TEST(HttpDates, Rfc1123AndRfc822Texts) {
    TDateTime t = Moment(1994, 11, 6, 8, 49, 37);
    EXPECT_EQ(RFC1123_Date(t), "Sun, 06 Nov 1994 08:49:37");
    EXPECT_EQ(Rfc822DateTime(t), "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(RFC1123_Date(Moment(2045, 1, 31, 23, 59, 59)), "Tue, 31 Jan 2045 23:59:59");
}

TEST(HttpDates, ReadsTheThreeForms) {
    TDateTime expected = Moment(1994, 11, 6, 8, 49, 37);
    const char* texts[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "sun, 06 nov 1994 08:49:37 GMT; length=1234",
        "Sun Nov  6 08:49:37 1994",
        "Sun, 06 Nov 1994 08:49:37",
    };
    for (const char* text : texts) {
        TDateTime value = 0;
        ASSERT_TRUE(TryParseHttpDate(text, value)) << text;
        EXPECT_TRUE(SameSecond(value, expected)) << text;
    }
}

TEST(HttpDates, TwoDigitYearsLandInTheRightCentury) {
    int current = DateTimeToSystemTime(NowLocal()).wYear;
    int yy = current % 100;
    char text[80];
    std::snprintf(text, sizeof text, "Sunday, 06-Nov-%02d 08:49:37 GMT", yy);
    TDateTime value = 0;
    ASSERT_TRUE(TryParseHttpDate(text, value));
    EXPECT_EQ(DateTimeToSystemTime(value).wYear, current);
    ASSERT_TRUE(TryParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", value));
    EXPECT_TRUE(SameSecond(value, Moment(1994, 11, 6, 8, 49, 37)));
}

TEST(HttpDates, UnreadableTextsAreTold) {
    const char* texts[] = {"", "yesterday", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49 GMT", "Sun Nov 6 08:49:37"};
    for (const char* text : texts) {
        TDateTime value = 0;
        EXPECT_FALSE(TryParseHttpDate(text, value)) << text;
    }
    TDateTime before = NowLocal();
    TDateTime read = RFCToDateTime("Sun, 06 Foo 1994 08:49:37 GMT");
    EXPECT_GE(read, before - 1.0 / 86400);
    EXPECT_LE(read, NowLocal() + 1.0 / 86400);
}

TEST(HttpDates, ZoneBiasAndFileDate) {
    EXPECT_DOUBLE_EQ(TimeZoneBiasDT(), ZoneBiasMinutesNow() / 1440.0);
    TempFolder temp;
    std::string path = temp.Path("f.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(SameSecond(FileDate(path), SystemTimeToDateTime(UnixToLocal(1000000000))));
    EXPECT_EQ(FileDate(temp.Path("missing")), 0);
}

TEST(FormValues, ExtractURLEncodedValueMatchesWholeNames) {
    std::string value;
    EXPECT_TRUE(ExtractURLEncodedValue("ab=1&A=x+y%21&c=", "a", value));
    EXPECT_EQ(value, "x y!");
    EXPECT_TRUE(ExtractURLEncodedValue("ab=1&A=x&c=", "c", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ExtractURLEncodedValue("ab=1", "a", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(ExtractURLEncodedValue("q=100%", "q", value));
    EXPECT_EQ(value, "100%");
}

TEST(FormValues, CookiesByName) {
    std::string value;
    EXPECT_TRUE(GetCookieValue("sessionid2=no; SessionId=a%20b;x=1", "sessionid", value));
    EXPECT_EQ(value, "a b");
    EXPECT_TRUE(GetCookieValue("a=1;  x=2", "x", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(GetCookieValue("a=1", "b", value));
}

TEST(FormValues, MakeCookieLines) {
    EXPECT_EQ(MakeCookie("id", "a b", Moment(2030, 1, 2, 3, 4, 5), "/"),
              "Set-Cookie: id=a%20b; EXPIRES=Wed, 02 Jan 2030 03:04:05; PATH=/\r\n");
    EXPECT_EQ(MakeCookie("id", "v", 0, "/x"), "Set-Cookie: id=v; PATH=/x\r\n");
    std::string gone = MakeCookie("id", "", 0, "/");
    EXPECT_EQ(gone.rfind("Set-Cookie: id=_NONE_; EXPIRES=", 0), 0u);
    EXPECT_EQ(gone.substr(gone.size() - 10), "; PATH=/\r\n");
}
