/*
 * Exercises the log helpers and the small system helpers beside them: batched writes, numeric
 * stamps, the search for newer lines, the ratio table, time zones, the error text and the edited
 * service unit. A stamped line is a number, a star and the text, and both the parser and the
 * search rest on that form. Tests that touch the disk work in a TempFolder of their own. The zone
 * tests change TZ for the whole process through ZoneScope, so they must not overlap with other
 * code that reads local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "common/LogHelpers.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Runs a test body under a chosen TZ and puts the old zone back afterwards.
class ZoneScope {
public:
    // The new zone takes effect with tzset, which makes the C library read TZ again.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The text is copied before setenv runs, because setenv may invalidate the pointer that
        // getenv returned.
        if (had_) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An unset TZ is removed again rather than set to an empty text, since the two can select
    // different zones.
    ~ZoneScope() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

std::vector<std::string> Lines(std::initializer_list<int64_t> stamps) {
    std::vector<std::string> lines;
    for (int64_t s : stamps) lines.push_back(std::to_string(s) + "*line " + std::to_string(s));
    return lines;
}

}  // namespace

// The batch holds up to 32 lines in memory. The call that brings one more writes the 32 first and
// then queues the new line, so a line can wait unwritten until the next flush.
TEST(LogHelpers, BatchWritesOnThirtyThirdLine) {
    TempFolder dir;
    std::string path = dir.Path("log.txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    StringList batch;
    for (int i = 1; i <= 32; ++i) QueueLogLine(fd, "line " + std::to_string(i), batch);
    EXPECT_EQ(batch.Count(), 32u);
    std::string written;
    ASSERT_EQ(ReadWholeFile(path, written), 0);
    EXPECT_EQ(written, "");
    QueueLogLine(fd, "line 33", batch);
    ASSERT_EQ(batch.Count(), 1u);
    EXPECT_EQ(batch[0], "line 33");
    ASSERT_EQ(ReadWholeFile(path, written), 0);
    std::string expected;
    // Each line ends in CR LF on disk, although the batch holds it without an ending.
    for (int i = 1; i <= 32; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(written, expected);
    FlushLogLines(fd, batch);
    EXPECT_TRUE(batch.Empty());
    ASSERT_EQ(ReadWholeFile(path, written), 0);
    EXPECT_EQ(written, expected + "line 33\r\n");
    ::close(fd);
}

// The write to descriptor -1 fails, yet the batch is emptied. Lines that cannot be written are
// dropped instead of piling up in memory.
TEST(LogHelpers, FlushToBadHandleStillEmptiesBatch) {
    StringList batch;
    batch.Add("lost");
    FlushLogLines(-1, batch);
    EXPECT_TRUE(batch.Empty());
}

// One stamp unit is a day divided by 1e8, or 0.864 ms, so two calls in a row can fall within the
// same unit. The second stamp must still be greater.
TEST(LogHelpers, StampsGrowAndParse) {
    int64_t first = StampOfLine(LogStamp() + "*x");
    int64_t second = StampOfLine(LogStamp() + "*y");
    EXPECT_GT(second, first);
    // A stamp is the UTC day count times 1e8: today is well past day 40000.
    EXPECT_GT(first, int64_t(40000) * 100000000);
    // 45000.5 days times 1e8 gives 4500050000000; the half day is noon.
    EXPECT_EQ(StampOfDateTime(45000.5), int64_t(4500050000000));
    // The stamp ends at the first star, so later stars belong to the text.
    EXPECT_EQ(StampOfLine("123*a*b"), 123);
    EXPECT_THROW(StampOfLine("abc*text"), std::invalid_argument);
    EXPECT_THROW(StampOfLine("*text"), std::invalid_argument);
    // The whole part before the star must be a number: "12x" is refused, not read as 12. This
    // variant reports that as an empty optional where StampOfLine throws.
    EXPECT_FALSE(TryStampOfLine("12x*a").has_value());
    std::string line = StampedLine("hello");
    EXPECT_EQ(line.substr(line.find('*')), "*hello");
}

// The result is the index of the first line whose stamp is strictly greater, or -1 when there is
// none. With stamps 10 to 50, asking for 39 gives index 3 (stamp 40), while asking for 40 gives
// index 4 (stamp 50).
TEST(LogHelpers, FindFirstNewerLine) {
    auto lines = Lines({10, 20, 30, 40, 50});
    struct Case { int64_t stamp; long index; } cases[] = {
        {5, 0}, {10, 1}, {15, 1}, {20, 2}, {39, 3}, {40, 4}, {49, 4}, {50, -1}, {99, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FindFirstNewerLine(lines, 0, 0, c.stamp), c.index) << c.stamp;
    EXPECT_EQ(FindFirstNewerLine(std::vector<std::string>{}, 0, 0, 1), -1);
    auto one = Lines({7});
    EXPECT_EQ(FindFirstNewerLine(one, 0, 0, 6), 0);
    EXPECT_EQ(FindFirstNewerLine(one, 0, 0, 7), -1);
    // Equal stamps: the first strictly newer one is found.
    auto same = Lines({1, 2, 2, 2, 3});
    EXPECT_EQ(FindFirstNewerLine(same, 0, 0, 2), 4);
    StringList list;
    for (const auto& l : lines) list.Add(l);
    EXPECT_EQ(FindFirstNewerLine(list, 0, 0, 25), 2);
}

// Stamps run 1000, 1002 and so on up to 4998. An even query equals line i and must give i + 1, or
// -1 for the last line; an odd query lies just below line i and must give i.
TEST(LogHelpers, FindFirstNewerLineOverManyLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back(std::to_string(1000 + 2 * i) + "*x");
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(FindFirstNewerLine(lines, 0, 0, 1000 + 2 * i), i + 1 < 2000 ? i + 1 : -1) << i;
        EXPECT_EQ(FindFirstNewerLine(lines, 0, 0, 999 + 2 * i), i) << i;
    }
}

// Index 0 stands for the ratio 0 and is also the answer when nothing matches, as for 0.6 or 5.0. A
// near value still matches: 2.0009 is taken as 2/1.
TEST(LogHelpers, RatioChoices) {
    StringList list = RatioList();
    ASSERT_EQ(list.Count(), 10u);
    EXPECT_EQ(list.CommaText(), "0,1/4,1/3,1/2,3/4,1/1,4/3,2/1,3/1,4/1");
    struct Case { double ratio; int index; } cases[] = {
        {0.3334, 2}, {0.6, 0}, {4.0, 9}, {0.0, 0}, {0.25, 1}, {1.0, 5}, {1.3333, 6}, {2.0009, 7},
        {3.0, 8},    {5.0, 0}, {-1.0, 0}, {0.7505, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(RatioIndex(c.ratio), c.index) << c.ratio;
    EXPECT_DOUBLE_EQ(RatioValue(3), 0.5);
}

TEST(LogHelpers, ZoneArithmetic) {
    // POSIX writes the offset with the sign turned round, so "UTC-2" lies east of UTC. The bias is
    // UTC minus local time in minutes, hence -120.
    ZoneScope zone("UTC-2");  // two hours ahead of UTC, no daylight time
    EXPECT_EQ(TimeZoneBias(), -120);
    TDateTime local = EncodeDate(2024, 3, 1) + EncodeTime(12, 0, 0, 0);
    EXPECT_NEAR(LocalToUtc(local), local - 120.0 / 1440.0, 1e-9);
    // The third field is the weekday and the fourth the day. Friday 1 March 23:30 plus two hours
    // is Saturday 2 March 01:30, so day and weekday must both roll over.
    SystemTime utc{2024, 3, 5, 1, 23, 30, 0, 250};
    SystemTime shown = UtcToLocalSystemTime(utc);
    EXPECT_EQ(shown.wYear, 2024);
    EXPECT_EQ(shown.wMonth, 3);
    EXPECT_EQ(shown.wDay, 2);
    EXPECT_EQ(shown.wDayOfWeek, 6);
    EXPECT_EQ(shown.wHour, 1);
    EXPECT_EQ(shown.wMinute, 30);
    EXPECT_EQ(shown.wMilliseconds, 250);
}

TEST(LogHelpers, DaylightZoneBiasFollowsSeason) {
    // The rule text gives UTC+1 in winter and UTC+2 from the last Sunday in March to the last
    // Sunday in October. The offset must follow the date being converted, not the day on which the
    // test runs.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    SystemTime winter = UtcToLocalSystemTime(SystemTime{2024, 1, 0, 15, 12, 0, 0, 0});
    SystemTime summer = UtcToLocalSystemTime(SystemTime{2024, 7, 0, 15, 12, 0, 0, 0});
    EXPECT_EQ(winter.wHour, 13);
    EXPECT_EQ(summer.wHour, 14);
}

TEST(LogHelpers, ErrorBoxAndSystemName) {
    EXPECT_EQ(ErrorBoxTitle(), "Morvane Tellar Web/FTP Server 11 Error");
    testing::internal::CaptureStderr();
    ShowErrorBox("Could not start the administration server on port 30000");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Morvane Tellar Web/FTP Server 11 Error"), std::string::npos);
    EXPECT_NE(err.find("port 30000"), std::string::npos);
    std::string name = WindowsVersionName();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // check.
    EXPECT_EQ(name.rfind("Linux ", 0), 0u);
    EXPECT_GT(name.size(), 6u);
}

TEST(LogHelpers, ServiceAutoStartEditsUnit) {
    TempFolder dir;
    // The unit file does not exist yet, and a missing unit gives false.
    EXPECT_FALSE(SetServiceAutoStart("Tellar", "PLService", dir.Folder()));
    ASSERT_EQ(WriteFileAtomic(dir.Path("PLService.service"),
                              "[Unit]\nDescription=old\n\n[Service]\nType=simple\nExecStart=/x/TellarEngine\n", 0644),
              0);
    // The description is replaced in place, the other lines stay as they are, and an [Install]
    // section is added so that the unit can be enabled for normal start-up.
    ASSERT_TRUE(SetServiceAutoStart("Tellar Web/FTP Server", "PLService", dir.Folder()));
    std::string text;
    ASSERT_EQ(ReadWholeFile(dir.Path("PLService.service"), text), 0);
    EXPECT_EQ(text,
              "[Unit]\nDescription=Tellar Web/FTP Server\n\n[Service]\nType=simple\nExecStart=/x/TellarEngine\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    // Running again changes nothing further.
    ASSERT_TRUE(SetServiceAutoStart("Tellar Web/FTP Server", "PLService", dir.Folder()));
    std::string again;
    ASSERT_EQ(ReadWholeFile(dir.Path("PLService.service"), again), 0);
    EXPECT_EQ(again, text);
    // A line break in the display name would end the Description line early and put the rest on a
    // line of its own, so such a name is refused.
    EXPECT_FALSE(SetServiceAutoStart("two\nlines", "PLService", dir.Folder()));
}
