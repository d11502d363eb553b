/*
 * Drives the log of a single domain against a clock the tests move by hand: the domain is built
 * with a lambda that returns now_, so assigning now_ is all it takes to make time pass. Most tests
 * pick a log mode and a file name, switch file logging on, write lines and then compare the files
 * byte for byte or line by line. Written lines wait in a batch, so a test closes or flushes the
 * log before it expects them on the disk. Mode 1 goes with the native lines and mode 2 with the
 * W3C lines, each with its own file name setting.
 */
#include <cstdlib>
#include <ctime>

#include "SiteFixture.h"
#include "common/LogHelpers.h"
#include "platform/StringList.h"

using tellar::httpDomainPermissions;
using tellar::TDateTime;

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return tellar::EncodeDate(y, mo, d) + tellar::EncodeTime(h, mi, s, 0);
}

}  // namespace

class DomainLog : public SiteTest {
protected:
    // The order matters: the zone is fixed to UTC first so that formatted times match the literals
    // on every machine, the base class then points the program folder at this test's own folder,
    // and now_ gets a value before a domain exists that could ask for it. The lambda captures this
    // and reads now_ at each call, not the value it had here.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        SiteTest::SetUp();
        now_ = At(2024, 4, 30, 12, 0, 0);
        d_ = std::make_shared<httpDomainPermissions>("web1", "Default", [this] { return now_; });
    }
    std::string Log(const std::string& name) const { return Home() + "logs/" + name; }
    // Lines of a file without their CR LF.
    std::vector<std::string> Lines(const std::string& path) const {
        tellar::StringList lines;
        lines.SetText(ReadFile(path));
        return lines.Items();
    }

    TDateTime now_;
    // As a member of the derived class it is destroyed before home_ in the base class, so the
    // fixture lets go of the domain before its folder object goes away.
    std::shared_ptr<httpDomainPermissions> d_;
};

TEST_F(DomainLog, FieldsLineNamesTheFieldsThatAreOn) {
    EXPECT_EQ(tellar::W3CFieldsLine(d_->LogFieldFlags()), "#Fields: time c-ip cs-method cs-uri-stem sc-status ");
    // Each of the 22 items is one flag, matched by position: item 17 turns on cs-version and item
    // 18 cs-host. The second list writes TRUE in upper case to show that case does not count.
    std::vector<std::string> items(22, "false");
    items[17] = "true";
    d_->SetLogFields(tellar::StringList::JoinCommaText(items));
    EXPECT_EQ(tellar::W3CFieldsLine(d_->LogFieldFlags()), "#Fields: cs-version ");
    items[17] = "false";
    items[18] = "TRUE";
    d_->SetLogFields(tellar::StringList::JoinCommaText(items));
    EXPECT_EQ(tellar::W3CFieldsLine(d_->LogFieldFlags()), "#Fields: cs-host ");
    d_->SetLogFields("true");  // flags without an item keep their value
    EXPECT_EQ(d_->GetLogFields().substr(0, 11), "true,false,");
    EXPECT_NE(d_->GetLogFields().find("true,false,false,false"), std::string::npos);
}

TEST_F(DomainLog, W3CFileStartsWithItsHeader) {
    d_->SetHTTPLogMode(2);
    d_->SetHTTPLogFileELFF(Log("site-ELFF.log"));
    d_->SetFileLoggingEnabled(true);
    d_->WriteW3CLogHeader();
    d_->WriteW3CLogLine("12:00:00 127.0.0.1 GET /index.html 200 ");
    // An empty line leaves no trace, not even a CR LF; the expected text ends right after the
    // request line.
    d_->WriteW3CLogLine("");
    d_->CloseLogFile();
    const std::string text = ReadFile(Log("site-ELFF.log"));
    EXPECT_EQ(text,
              "#Software: Morvane Tellar Web/FTP Server\r\n#Version: 1.0\r\n#Date: 2024-04-30 12:00:00\r\n"
              "#Fields: time c-ip cs-method cs-uri-stem sc-status \r\n"
              "12:00:00 127.0.0.1 GET /index.html 200 \r\n");
}

TEST_F(DomainLog, W3CRotationInsertsTheStampBeforeTheExtension) {
    d_->SetHTTPLogMode(2);
    d_->SetHTTPLogFileELFF(Log("site-ELFF.log"));
    d_->SetLogFileRotationDay(1);
    d_->SetFileLoggingEnabled(true);
    // No header call is made in this test, so the first file holds just the plain lines; the
    // rotated files get their header from the rotation itself.
    d_->WriteW3CLogLine("first");
    now_ = At(2024, 5, 1, 11, 59, 59);  // 23 whole hours: not yet
    d_->WriteW3CLogLine("second");
    EXPECT_EQ(d_->GetHTTPLogFileELFF(), Log("site-ELFF.log"));
    // 25 hours, 45 minutes and 10 seconds after the start, so the one-day period has passed. The
    // check comes before the write: "third" already lands in the new file.
    now_ = At(2024, 5, 1, 13, 45, 10);
    d_->WriteW3CLogLine("third");
    EXPECT_EQ(d_->GetHTTPLogFileELFF(), Log("site-ELFF@2024-05-01-13-45-10.log"));
    EXPECT_EQ(d_->GetLogCounter(), "2024-05-01-13-45-10");
    // This is 24:14:50 after the previous rotation. The new stamp replaces the old one in the name
    // instead of being added behind it.
    now_ = At(2024, 5, 2, 14, 0, 0);
    d_->WriteW3CLogLine("fourth");
    EXPECT_EQ(d_->GetHTTPLogFileELFF(), Log("site-ELFF@2024-05-02-14-00-00.log"));
    d_->CloseLogFile();
    EXPECT_EQ(Lines(Log("site-ELFF.log")), (std::vector<std::string>{"first", "second"}));
    auto rotated = Lines(Log("site-ELFF@2024-05-01-13-45-10.log"));
    // Four header lines and then "third".
    ASSERT_EQ(rotated.size(), 5u);
    EXPECT_EQ(rotated[0], "#Software: Morvane Tellar Web/FTP Server");
    EXPECT_EQ(rotated[2], "#Date: 2024-05-01 13:45:10");
    EXPECT_EQ(rotated[4], "third");
    EXPECT_EQ(Lines(Log("site-ELFF@2024-05-02-14-00-00.log")).back(), "fourth");
}

TEST_F(DomainLog, NativeRotationAppendsTheStampToTheWholeName) {
    d_->SetHTTPLogMode(1);
    d_->SetHTTPLogFile(Log("site.log"));
    d_->SetLogFileRotationHour(2);
    d_->SetFileLoggingEnabled(true);
    d_->WriteLogLine("! started", "Default");
    // Exactly two hours after the start: reaching the period is enough, it need not be exceeded.
    now_ = At(2024, 4, 30, 14, 0, 0);
    d_->WriteLogLine("! second", "Default");
    // The native name gets the stamp and another ".log" behind its own extension, and the next
    // rotation starts from "site.log" again, so the names do not grow.
    EXPECT_EQ(d_->GetHTTPLogFile(), Log("site.log@2024-04-30-14-00-00.log"));
    now_ = At(2024, 4, 30, 16, 30, 0);
    d_->WriteLogLine("! third", "Default");
    EXPECT_EQ(d_->GetHTTPLogFile(), Log("site.log@2024-04-30-16-30-00.log"));
    d_->CloseLogFile();
    EXPECT_EQ(Lines(Log("site.log")), std::vector<std::string>{"! started"});
    EXPECT_EQ(Lines(Log("site.log@2024-04-30-14-00-00.log")), std::vector<std::string>{"! second"});
}

TEST_F(DomainLog, NoPeriodNoRotation) {
    d_->SetHTTPLogMode(1);
    d_->SetHTTPLogFile(Log("site.log"));
    d_->SetFileLoggingEnabled(true);
    // More than five years go by, but neither a day nor an hour period is set, so elapsed time
    // alone never makes a rotation due.
    now_ = At(2030, 1, 1, 0, 0, 0);
    d_->WriteLogLine("! later", "Default");
    EXPECT_FALSE(d_->IsLogRotationDue());
    EXPECT_EQ(d_->GetHTTPLogFile(), Log("site.log"));
}

TEST_F(DomainLog, LinesReachTheDiskOnTheTickAndWhenTheBatchFills) {
    d_->SetHTTPLogMode(1);
    d_->SetHTTPLogFile(Log("site.log"));
    d_->SetFileLoggingEnabled(true);
    d_->WriteLogLine("! one", "Default");
    // ReadFile also gives "" for a file that is not there, so this says only that the line has not
    // reached the disk.
    EXPECT_EQ(ReadFile(Log("site.log")), "");
    d_->FlushLogBatch();
    EXPECT_EQ(ReadFile(Log("site.log")), "! one\r\n");
    // The flush left the batch empty, so counting starts anew: the 32nd line here triggers the
    // write, and with "! one" the file then has 1 + 32 lines.
    for (int i = 0; i < 33; ++i) d_->WriteLogLine("! line " + std::to_string(i), "Default");
    EXPECT_EQ(Lines(Log("site.log")).size(), 33u);  // 32 written, one waiting
}

TEST_F(DomainLog, ModesDecideWhatIsWritten) {
    d_->SetScreenLoggingEnabled(true);
    d_->SetHTTPLogMode(2);
    d_->WriteLogLine("! native", "Default");
    EXPECT_EQ(d_->ScreenLogCount(), 0u);
    d_->WriteW3CLogLine("w3c line");  // file logging off: the screen still gets it
    EXPECT_EQ(d_->GetScreenLogLines(0), "\"w3c line\"");
    d_->SetHTTPLogMode(1);
    d_->WriteLogLine("! GET /", "www.example.com");
    EXPECT_EQ(d_->GetScreenLogLines(0), "\"w3c line\",\"!www.example.com -  GET /\"");
}

TEST_F(DomainLog, WildcardNamesAreUsedOnDiskWithUnderscores) {
    auto wild = std::make_shared<httpDomainPermissions>("web1", "*.example.net", [this] { return now_; });
    wild->SetHTTPLogMode(1);
    wild->SetHTTPLogFile(Log("HTTP-web1-*.example.net.log"));
    wild->SetFileLoggingEnabled(true);
    // Nothing has been written yet; switching file logging on is enough to give the log its path.
    EXPECT_EQ(wild->OpenLogPath(), Log("HTTP-web1-_.example.net.log"));
}

TEST_F(DomainLog, ScreenBufferAnswersByStamp) {
    d_->SetScreenLoggingEnabled(true);
    d_->AddScreenLogLine("a");
    // Taken between two lines, so the query with it must leave out "a" and give what came later. A
    // reader can thus pass its last stamp and get just the new lines.
    const int64_t between = tellar::CurrentStamp();
    d_->AddScreenLogLine("b");
    d_->AddScreenLogLine("c");
    const int64_t after = tellar::CurrentStamp();
    EXPECT_EQ(d_->GetScreenLogLines(0), "a,b,c");
    EXPECT_EQ(d_->GetScreenLogLines(between), "b,c");
    EXPECT_EQ(d_->GetScreenLogLines(after), "");
    // 3 + 2002 = 2005 lines go in and 2001 stay, so the four oldest fall out: a, b, c and "row 0".
    // That makes "row 1" the first.
    for (int i = 0; i < 2002; ++i) d_->AddScreenLogLine("row " + std::to_string(i));
    EXPECT_EQ(d_->ScreenLogCount(), 2001u);
    tellar::StringList all;
    all.SetCommaText(d_->GetScreenLogLines(0));
    EXPECT_EQ(all[0], "row 1");
    d_->SetScreenLoggingEnabled(false);
    EXPECT_EQ(d_->ScreenLogCount(), 0u);
    d_->AddScreenLogLine("ignored");
    EXPECT_EQ(d_->ScreenLogCount(), 0u);
}

TEST_F(DomainLog, LoadingAW3CDomainWritesTheHeader) {
    WriteFile(Home() + "HTTP - web1 - PLS.ini", "[HTTPServerData]\r\nHTTPLogMode=2\r\nFileLoggingEnabled=1\r\nHTTPLogFileELFF=" +
                                                     Log("w3c.log") + "\r\n");
    // The cached settings are dropped so that LoadAll reads the file just written.
    ReloadFiles();
    d_->LoadAll();
    EXPECT_EQ(d_->OpenLogPath(), Log("w3c.log"));
    // Closes the log, which brings the header to the disk and empties the open path. The test
    // itself never asked for a header; loading in mode 2 wrote it.
    d_->SaveAndClear();
    auto lines = Lines(Log("w3c.log"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "#Fields: time c-ip cs-method cs-uri-stem sc-status ");
    EXPECT_EQ(d_->OpenLogPath(), "");
}
