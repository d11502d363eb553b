// The pieces a document answer decides with: the gzip member, the
// conditional headers, the byte range and the W3C log line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "engine/web/http/DocumentConditions.h"
#include "engine/web/http/GzipBuffer.h"
#include "engine/web/http/HttpDates.h"
#include "engine/web/http/W3CLogLine.h"
#include "platform/DateTime.h"

using namespace tellar;

namespace {

// Inflates a gzip member with zlib's own gzip reader.
std::string Gunzip(const std::string& member) {
    // Zeroed fields make zlib use its default allocator.
    z_stream s{};
    // 15 is the largest window and the added 16 makes zlib expect a gzip wrapper, so it also
    // checks the CRC and length in the trailer.
    EXPECT_EQ(inflateInit2(&s, 16 + 15), Z_OK);
    std::string out;
    char buffer[16384];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    s.avail_in = static_cast<uInt>(member.size());
    int r = Z_OK;
    // Each round adds what was produced, even in the last one that reports the end. A cut-off
    // member ends the loop too, with an error code in place of Z_OK, and then fails the check
    // below.
    while (r == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    EXPECT_EQ(r, Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the member";
    inflateEnd(&s);
    return out;
}

// RFC1123_Date gives the date without a zone, so " GMT" is added to make it a header value.
std::string Http(int64_t unixSeconds) { return RFC1123_Date(UnixToDateTime(unixSeconds)) + " GMT"; }

THttpRangeList Ranges(const char* header) {
    THttpRangeList list;
    list.InitFromString(header);
    return list;
}

}  // namespace

TEST(GzipBuffer, MembersInflateToTheInputWithHeaderAndTrailer) {
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    while (text.size() < 200000) text += "The quick brown fox jumps over the lazy dog. ";
    // One byte, well packing text, noise that hardly shrinks, and zero bytes. The zeros show that
    // the given length counts, not the first NUL.
    for (const std::string& input : {std::string("x"), text, noise, std::string(5000, '\0')}) {
        GzipBuffer member(input.data(), static_cast<int64_t>(input.size()));
        ASSERT_TRUE(member.Ok());
        const std::string bytes(member.Data(), member.Length());
        // Ten header bytes, at least two for the deflate data and eight for the trailer.
        ASSERT_GE(bytes.size(), 20u);
        // The literal contains NUL bytes, so its length must be given or the string would stop at
        // the first one.
        EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b", 10));
        EXPECT_EQ(Gunzip(bytes), input);
        const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                                                         static_cast<uInt>(input.size())));
        uint32_t stored = 0, size = 0;
        // The last eight bytes are the CRC and then the input size, each with the low byte first.
        // For 5000 zeros the size bytes are 88 13 00 00, giving 0x1388 = 5000. The cast to
        // unsigned char keeps bytes above 0x7f from being sign-extended into the upper bits.
        for (int i = 0; i < 4; ++i) {
            stored |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[bytes.size() - 8 + i])) << (8 * i);
            size |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[bytes.size() - 4 + i])) << (8 * i);
        }
        EXPECT_EQ(stored, crc);
        EXPECT_EQ(size, input.size());
    }
    // The sentence has 45 characters, so the loop stops at 200025 and the member must stay below
    // 10001 bytes.
    EXPECT_LT(GzipBuffer(text.data(), static_cast<int64_t>(text.size())).Length(), text.size() / 20);
}

TEST(GzipBuffer, NoBytesGiveTheTwentyByteMemberAndNoDataGivesNone) {
    const char data[] = "abc";
    // Zero length with a valid pointer is still a document: header, an empty deflate block and a
    // trailer of zeros. A null pointer, by contrast, gives no member at all, whatever length is
    // passed.
    GzipBuffer empty(data, 0);
    ASSERT_TRUE(empty.Ok());
    EXPECT_EQ(std::string(empty.Data(), empty.Length()),
              std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b\x03\0\0\0\0\0\0\0\0\0", 20));
    GzipBuffer none(nullptr, 10);
    EXPECT_FALSE(none.Ok());
    EXPECT_EQ(none.Length(), 0u);
    // Length -1 means "up to the first NUL", so "world" is left out. Take hands over the bytes and
    // leaves the buffer with length 0.
    GzipBuffer text("hello\0world", -1);
    EXPECT_EQ(Gunzip(text.Take()), "hello");
    EXPECT_EQ(text.Length(), 0u);
}

TEST(DocumentConditions, ModifiedSinceComparesWholeSecondsAndIgnoresBadDates) {
    // A modified-since date equal to or later than the file's time gives NotModified; an
    // unmodified-since date earlier than it gives PreconditionFailed. The rows 21 days away cross
    // a month end: the day goes from 14 to 5 or to 24, so comparing day numbers or text would
    // answer wrongly.
    const int64_t file = 1700000000;
    struct Case {
        std::string modified, unmodified;
        ConditionalResult want;
    } cases[] = {
        {Http(file), "", ConditionalResult::NotModified},
        {Http(file + 1), "", ConditionalResult::NotModified},
        {Http(file + 86400 * 21), "", ConditionalResult::NotModified},
        {Http(file - 1), "", ConditionalResult::Send},
        {Http(file - 86400 * 21), "", ConditionalResult::Send},
        {"yesterday", "", ConditionalResult::Send},
        {"", "", ConditionalResult::Send},
        {"", Http(file - 1), ConditionalResult::PreconditionFailed},
        {"", Http(file), ConditionalResult::Send},
        {"", "not a date", ConditionalResult::Send},
        // The precondition is decided first.
        {Http(file), Http(file - 60), ConditionalResult::PreconditionFailed},
        {"  " + Http(file) + " ", "", ConditionalResult::NotModified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modified + " | " + c.unmodified);
        EXPECT_EQ(EvaluateConditions(c.modified, c.unmodified, file), c.want);
    }
    // A document without a time is always sent.
    EXPECT_EQ(EvaluateConditions(Http(file), Http(1), 0), ConditionalResult::Send);
}

TEST(DocumentConditions, IfRangeKeepsTheRangeOnlyForTheFilesOwnDate) {
    // Here only the very same second counts: a later date also drops the range, unlike with
    // modified-since. Entity tags, strong or weak, and unreadable dates drop it as well, while an
    // empty value sets no condition.
    const int64_t file = 1700000000;
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {Http(file), true},
        {" " + Http(file) + " ", true},
        {Http(file - 1), false},
        {Http(file + 1), false},
        {"\"abc\"", false},
        {"W/\"abc\"", false},
        {"soon", false},
    };
    for (const auto& [ifRange, keeps] : cases) {
        SCOPED_TRACE(ifRange);
        EXPECT_EQ(RangeStillValid(ifRange, file), keeps);
    }
    // A document without a time matches no date.
    EXPECT_FALSE(RangeStillValid(Http(file), 0));
    EXPECT_TRUE(RangeStillValid("", 0));
}

TEST(DocumentConditions, OneRangeIsAPartOthersTheWholeDocument) {
    // start and length describe the bytes to send; a range that cannot be satisfied has 0 for
    // both.
    struct Case {
        const char* header;
        int64_t total;
        RangeChoice::Kind kind;
        int64_t start, length;
    } cases[] = {
        {"", 1000, RangeChoice::Whole, 0, 1000},
        {"bytes=0-999", 1000, RangeChoice::Part, 0, 1000},
        {"bytes=0-1000", 1000, RangeChoice::Part, 0, 1000},
        {"bytes=0-0", 1000, RangeChoice::Part, 0, 1},
        {"bytes=500-", 1000, RangeChoice::Part, 500, 500},
        {"bytes=-100", 1000, RangeChoice::Part, 900, 100},
        {"bytes=1000-", 1000, RangeChoice::Unsatisfiable, 0, 0},
        {"bytes=2000-3000", 1000, RangeChoice::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-9", 1000, RangeChoice::Whole, 0, 1000},
        {"items=0-1", 1000, RangeChoice::Whole, 0, 1000},
        {"bytes=5000000000-5000000099", 6000000000, RangeChoice::Part, 5000000000, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // An end past the document is cut to its last byte, so 0-1000 of 1000 bytes has length
        // 1000. "-100" counts from the end: 1000 - 100 = 900. A start at or past the total is
        // unsatisfiable, whereas several ranges or another unit fall back to the whole document.
        const RangeChoice choice = ChooseRange(Ranges(c.header), c.total);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.start, c.start);
        EXPECT_EQ(choice.length, c.length);
    }
    // The header names the last byte, not the length: 5000000000 + 100 - 1 = 5000000099. These
    // values also need 64 bits.
    EXPECT_EQ(ContentRangeValue(5000000000, 100, 6000000000), "bytes 5000000000-5000000099/6000000000");
    EXPECT_EQ(ContentRangeValue(0, 1000, 1000), "bytes 0-999/1000");
}

TEST(W3CLogLine, FieldsInOrderEachWithItsBlank) {
    std::array<bool, kW3CLineFields> on{};
    on.fill(true);
    // Position ties a value to its switch in the other array, so both must keep the same field
    // order.
    std::array<std::string, kW3CLineFields> values = {
        "2026-12-19", "06:30:00", "127.0.0.1", "5000", "Jane Doe", "Default", "-", "127.0.0.1", "8080",
        "GET ",       "/index.html", "", "200", "- ", "1234", "0", "15", "HTTP/1.1", "www.test",
        "curl/8 (x)", "", "http://a/b"};
    // Blanks inside a value become "+" and an empty value becomes "-", so a reader can split the
    // line at blanks. "GET " and "- " already end in a blank and come out with one, not as "GET+
    // ".
    EXPECT_EQ(BuildW3CLogLine(on, values),
              "2026-12-19 06:30:00 127.0.0.1 5000 Jane+Doe Default - 127.0.0.1 8080 GET /index.html - 200 - 1234 0 "
              "15 HTTP/1.1 www.test curl/8+(x) - http://a/b ");
    // A field that is switched off leaves nothing behind, not even a "-".
    on.fill(false);
    on[kW3CMethodField] = on[10] = on[14] = true;
    // CR and LF each turn into "+", so a requested path cannot begin a new log line.
    values[10] = "/a\r\nb";
    EXPECT_EQ(BuildW3CLogLine(on, values), "GET /a++b 1234 ");
}
