#include "engine/web/http/HttpRanges.h"

#include <gtest/gtest.h>

using namespace tellar;

namespace {

std::string Source(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    return data;
}

std::string ReadAll(Stream& stream, int64_t block = 7) {
    std::string out;
    std::string buffer(static_cast<size_t>(block), '\0');
    while (true) {
        int64_t n = stream.Read(buffer.data(), block);
        if (n <= 0) break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
}

THttpRangeList List(const char* header) {
    THttpRangeList list;
    list.InitFromString(header);
    return list;
}

}  // namespace

TEST(RangeHeader, ReadsPieces) {
    THttpRangeList list = List(" bytes=0-99, -100 ,500- , x-1, 3, -, 7-8");
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_TRUE(list.GetItems(0).HasStart && list.GetItems(0).HasEnd);
    EXPECT_EQ(list.GetItems(0).RangeTo, 99);
    EXPECT_FALSE(list.GetItems(1).HasStart);
    EXPECT_EQ(list.GetItems(1).RangeTo, 100);
    EXPECT_TRUE(list.GetItems(2).HasStart);
    EXPECT_FALSE(list.GetItems(2).HasEnd);
    EXPECT_EQ(list.GetItems(3).RangeFrom, 7);
}

TEST(RangeHeader, OtherUnitsAndDashlessPiecesGiveNoRanges) {
    EXPECT_FALSE(List("items=0-5").Valid());
    EXPECT_FALSE(List("bytes=5,6").Valid());
    EXPECT_FALSE(List("bytes=").Valid());
    EXPECT_FALSE(List("").Valid());
    EXPECT_TRUE(List("BYTES=0-5").Valid());
}

TEST(RangeHeader, ResolvesAgainstTheSize) {
    struct Case {
        const char* header;
        bool ok;
        int64_t start, end;
        const char* contentRange;
    } cases[] = {
        {"bytes=0-99", true, 0, 100, "0-99/1000"},
        {"bytes=-100", true, 900, 1000, "900-999/1000"},
        {"bytes=500-", true, 500, 1000, "500-999/1000"},
        {"bytes=0-0", true, 0, 1, "0-0/1000"},
        {"bytes=0-1000", true, 0, 1000, "0-999/1000"},
        {"bytes=990-99999999999999999999999", true, 990, 1000, "990-999/1000"},
        {"bytes=-5000", true, 0, 1000, "0-999/1000"},
        {"bytes=999-", true, 999, 1000, "999-999/1000"},
        {"bytes=1000-", false, 0, 0, "*/1000"},
        {"bytes=1000-2000", false, 0, 0, "*/1000"},
        {"bytes=-0", false, 0, 0, "*/1000"},
        {"bytes=9-3", false, 0, 0, "*/1000"},
    };
    for (const Case& c : cases) {
        THttpRangeList list = List(c.header);
        ASSERT_EQ(list.Count(), 1u) << c.header;
        int64_t start = -1, end = -1;
        EXPECT_EQ(list.GetItems(0).Resolve(1000, start, end), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(start, c.start) << c.header;
            EXPECT_EQ(end, c.end) << c.header;
        }
        EXPECT_EQ(list.GetItems(0).GetContentRangeString(1000), c.contentRange) << c.header;
    }
    int64_t s, e;
    EXPECT_FALSE(List("bytes=0-").GetItems(0).Resolve(0, s, e));
    EXPECT_EQ(UnsatisfiedContentRange(0), "*/0");
}

TEST(RangeHeader, PositionsBeyondFourGigabytes) {
    THttpRangeList list = List("bytes=5000000000-5000000099");
    int64_t start, end;
    ASSERT_TRUE(list.GetItems(0).Resolve(6000000000LL, start, end));
    EXPECT_EQ(start, 5000000000LL);
    EXPECT_EQ(end, 5000000100LL);
    EXPECT_EQ(list.GetItems(0).GetContentRangeString(6000000000LL), "5000000000-5000000099/6000000000");
}

TEST(RangeStream, OneRangeIsTheRunAlone) {
    std::string data = Source(1000);
    std::unique_ptr<Stream> source = std::make_unique<MemoryStream>(data);
    auto stream = List("bytes=-100").CreateRangeStream(source, "text/plain");
    ASSERT_TRUE(stream);
    EXPECT_FALSE(source);
    EXPECT_EQ(stream->PartStreamsCount(), 1u);
    EXPECT_EQ(stream->Size(), 100);
    EXPECT_EQ(ReadAll(*stream), data.substr(900));
    stream->Seek(-10, SeekOrigin::End);
    EXPECT_EQ(ReadAll(*stream), data.substr(990));
    EXPECT_THROW(stream->Write("x", 1), std::runtime_error);
}

TEST(RangeStream, SeveralRangesMakeAMultipartBody) {
    std::string data = Source(1000);
    std::unique_ptr<Stream> source = std::make_unique<MemoryStream>(data);
    auto stream = List("bytes=0-9,500-504").CreateRangeStream(source, "text/plain");
    ASSERT_TRUE(stream);
    std::string boundary(kRangeBoundary);
    std::string expected = "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
                           data.substr(0, 10) + "\r\n--" + boundary +
                           "\r\nContent-Type: text/plain\r\nContent-Range: bytes 500-504/1000\r\n\r\n" +
                           data.substr(500, 5) + "\r\n--" + boundary + "--\r\n\r\n";
    EXPECT_EQ(stream->PartStreamsCount(), 5u);
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ReadAll(*stream, 3), expected);
    stream->Seek(0, SeekOrigin::Begin);
    EXPECT_EQ(ReadAll(*stream, 4096), expected);
}

TEST(RangeStream, UnsatisfiableListsLeaveTheSourceWithTheCaller) {
    const char* headers[] = {"bytes=1000-", "bytes=0-9,2000-2001", "bytes=0-,0-", "bytes=5", "bytes=-0"};
    for (const char* header : headers) {
        std::unique_ptr<Stream> source = std::make_unique<MemoryStream>(Source(1000));
        EXPECT_FALSE(List(header).CreateRangeStream(source, "text/plain")) << header;
        EXPECT_TRUE(source) << header;
    }
}

TEST(RangeStream, ReadsOfNothingOrPastTheEnd) {
    std::unique_ptr<Stream> source = std::make_unique<MemoryStream>(Source(100));
    auto stream = List("bytes=10-19").CreateRangeStream(source, "x/y");
    ASSERT_TRUE(stream);
    char buffer[16];
    EXPECT_EQ(stream->Read(buffer, 0), 0);
    stream->Seek(10, SeekOrigin::Begin);
    EXPECT_EQ(stream->Read(buffer, 16), 0);
    stream->Seek(-3, SeekOrigin::Current);
    EXPECT_EQ(stream->Position(), 7);
    EXPECT_EQ(stream->Read(buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "rst");
}
