/*
 * Checks the conversion between FTP time texts and FtpDateTime, and the setting of a file's
 * modification time from such a value. An FtpDateTime is a sum of a date part and a time part,
 * counted in days from 30 December 1899, which is why 0 prints as that day. The file tests write a
 * small file in a temporary folder, set its time and read it back with stat, once as UTC and once
 * as local time.
 */
#include "engine/ftp/protocol/FtpDateTime.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

using namespace tellar;

namespace {

FtpDateTime Make(int y, int mo, int d, int h, int mi, int s, int ms) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

}  // namespace

TEST(FtpDateTime, TimeDateStrPadsEveryField) {
    EXPECT_EQ(TimeDateStr(Make(2024, 3, 5, 7, 8, 9, 7)), "20240305070809.007");
    EXPECT_EQ(TimeDateStr(Make(1999, 12, 31, 23, 59, 59, 999)), "19991231235959.999");
    EXPECT_EQ(TimeDateStr(0), "18991230000000.000");
}

TEST(FtpDateTime, Mdtm2DateCases) {
    EXPECT_DOUBLE_EQ(MDTM2Date("20240305070809"), Make(2024, 3, 5, 7, 8, 9, 0));
    // The tolerance of 1e-9 days is about 0.09 ms, so a result wrong by a single millisecond still
    // fails.
    EXPECT_NEAR(MDTM2Date("20240305070809.250"), Make(2024, 3, 5, 7, 8, 9, 250), 1e-9);
    // Two failure values are kept apart: 0 for a text that is too short or has a month or day
    // outside its plain range, -1 for one that passes those checks but still names no real date or
    // time.
    EXPECT_EQ(MDTM2Date("2024030507080"), 0);   // 13 characters
    EXPECT_EQ(MDTM2Date("20241305070809"), 0);  // month 13
    EXPECT_EQ(MDTM2Date("20240005070809"), 0);  // month 0
    EXPECT_EQ(MDTM2Date("20240132070809"), 0);  // day 32
    EXPECT_EQ(MDTM2Date("20230230070809"), -1); // 30 February
    EXPECT_EQ(MDTM2Date("20240305250809"), -1); // hour 25
    EXPECT_EQ(MDTM2Date("2024030507x809"), -1); // not digits
    EXPECT_DOUBLE_EQ(MDTM2Date("20240229000000"), Make(2024, 2, 29, 0, 0, 0, 0));
}

TEST(FtpDateTime, RoundTripThroughText) {
    const FtpDateTime values[] = {Make(2026, 12, 18, 19, 45, 1, 7), Make(1970, 1, 1, 0, 0, 0, 0),
                                  Make(2000, 2, 29, 12, 0, 0, 500)};
    for (FtpDateTime v : values) EXPECT_NEAR(MDTM2Date(TimeDateStr(v)), v, 1e-9);
}

TEST(FtpDateTime, UpdateUFileAgeSetsTheUtcSecondAskedFor) {
    TempFolder tmp;
    const std::string file = tmp.Path("a.txt");
    // The unnamed stream closes at the end of this statement, so its write cannot touch the
    // modification time after it has been set.
    std::ofstream(file) << "x";
    ASSERT_TRUE(UpdateUFileAge(file, Make(2020, 6, 1, 10, 20, 31, 400)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct tm utc {};
    gmtime_r(&st.st_mtime, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 120 and 5 mean June 2020.
    EXPECT_EQ(utc.tm_year, 120);
    EXPECT_EQ(utc.tm_mon, 5);
    EXPECT_EQ(utc.tm_mday, 1);
    EXPECT_EQ(utc.tm_hour, 10);
    EXPECT_EQ(utc.tm_min, 20);
    // The 400 ms asked for must not push the second up to 32.
    EXPECT_EQ(utc.tm_sec, 31);
}

TEST(FtpDateTime, UpdateFileAgeTakesLocalTime) {
    TempFolder tmp;
    const std::string file = tmp.Path("b.txt");
    std::ofstream(file) << "x";
    ASSERT_TRUE(UpdateFileAge(file, Make(2021, 1, 2, 3, 4, 7, 0)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct tm local {};
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_hour, 3);
    EXPECT_EQ(local.tm_min, 4);
    EXPECT_EQ(local.tm_sec, 7);
}

TEST(FtpDateTime, MissingFileGivesFalse) {
    TempFolder tmp;
    EXPECT_FALSE(UpdateFileAge(tmp.Path("none"), Make(2021, 1, 2, 3, 4, 6, 0)));
    EXPECT_FALSE(UpdateUFileAge(tmp.Path("none"), Make(2021, 1, 2, 3, 4, 6, 0)));
}
