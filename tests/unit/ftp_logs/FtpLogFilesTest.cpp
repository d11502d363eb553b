/*
 * Checks the FTP server's log files on disk in a temporary folder, with a clock the test moves by
 * hand. The first tests call the free functions that build values, stamps and rotated names. The
 * rest get an FtpLogFiles from the fixture, which hands it a TestOptions, a callback that collects
 * screen lines and a callback that returns the fixture's time. Rotation stores its new path and
 * counter through the TestOptions setters, so tests read the outcome there as well as on disk.
 * Lines are batched, so a test closes or destroys the log before it reads the whole file.
 */
#include "engine/ftp/server/FtpLogFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempFolder.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Local time is UTC in these tests, so names and stamps are plain texts.
struct UtcZone {
    UtcZone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
// A namespace constant is built during static initialization, so the zone is set before a test
// body runs.
const UtcZone utcZone;

// Options in plain members, so a test sets them directly and sees what the log stores. After a
// rotation path or pathELFF names the new file, and counter holds the stamp used in that name.
class TestOptions : public FtpLogOptions {
public:
    int mode = 1;
    bool fileLogging = true;
    std::string path;
    std::string pathELFF;
    int days = 0;
    int hours = 0;
    std::string counter;
    std::array<bool, kLogFieldCount> fields{};

    int LogMode() const override { return mode; }
    bool FileLoggingEnabled() const override { return fileLogging; }
    std::string LogFilePath() const override { return path; }
    void SetLogFilePath(const std::string& p) override { path = p; }
    std::string LogFilePathELFF() const override { return pathELFF; }
    void SetLogFilePathELFF(const std::string& p) override { pathELFF = p; }
    int RotationDays() const override { return days; }
    int RotationHours() const override { return hours; }
    std::string LogCounter() const override { return counter; }
    void SetLogCounter(const std::string& c) override { counter = c; }
    std::array<bool, kLogFieldCount> LogFields() const override { return fields; }
};

// A failed read gives a marker instead of an empty text, so a test can tell a file that was not
// made from one that is open but still empty.
std::string ReadFile(const std::string& path) {
    std::string text;
    if (ReadWholeFile(path, text) != 0) return "<missing>";
    return text;
}

// Splits at CR LF and leaves the pair out. A tail without the pair gets a marker, so a wrong line
// ending fails the comparison. Empty text gives no lines, and a final CR LF adds no empty one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class FtpLogFilesTest : public ::testing::Test {
protected:
    FtpLogFilesTest() {
        options.path = temp.Path("logs/FTP-Main.log");
        options.pathELFF = temp.Path("logs/FTP-MainELFF.log");
        now = SystemTimeToDateTime(SystemTime{2026, 3, 0, 10, 12, 0, 0, 0});
    }

    // The log works on options itself, not on a copy, and its callbacks hold this fixture, so the
    // fixture must outlive it. The time callback reads now at each call, which is why Advance
    // affects a log that is already open.
    std::unique_ptr<FtpLogFiles> MakeLog() {
        return std::make_unique<FtpLogFiles>(
            options, [this](const std::string& line) { screen.push_back(line); }, [this] { return now; });
    }

    // TDateTime counts days, so an hour is 1/24 and a minute 1/1440: Advance(24, 30) adds about
    // 1.0208.
    void Advance(int hours, int minutes = 0) { now += hours / 24.0 + minutes / 1440.0; }

    TempFolder temp;
    TestOptions options;
    std::vector<std::string> screen;
    TDateTime now = 0;
};

// ---- values -------------------------------------------------------------------------

TEST(FtpLogValues, W3CValuesNeverHoldABlankAndEmptyIsADash) {
    // Blanks separate the fields of a W3C line, so a blank inside a value would shift the columns
    // after it. Each one becomes its own plus sign, with no merging or trimming.
    struct Case {
        std::string in, out;
    } cases[] = {{"", "-"}, {"anonymous", "anonymous"}, {"John Smith", "John+Smith"}, {" a  b ", "+a++b+"},
                 {"-", "-"}};
    for (const auto& c : cases) EXPECT_EQ(W3CFieldValue(c.in), c.out) << c.in;
}

// The keyword decides, in upper or lower case. The mask has a fixed length, so "secret" and the
// shorter "newpw" both show eight asterisks. An empty parameter stays empty, and PASS as the
// parameter of RETR is shown.
TEST(FtpLogValues, SecretParametersAreMasked) {
    struct Case {
        std::string keyword, params, shown;
    } cases[] = {{"PASS", "secret", "********"},   {"pass", "secret", "********"}, {"CHPWD", "newpw", "********"},
                 {"chpwd", "new pw", "********"}, {"USER", "bob", "bob"},         {"PASS", "", ""},
                 {"RETR", "PASS", "PASS"}};
    for (const auto& c : cases) EXPECT_EQ(LogParameters(c.keyword, c.params), c.shown) << c.keyword;
}

// Days and hours add up to one period: 1 day and 2 hours make 26 hours, so 25.5 is too early and
// 26.0 is due. Two zeros switch rotation off however old the file is, and a clock set back before
// the start does not make it due.
TEST(FtpLogValues, RotationIsDueAfterTheWholePeriod) {
    const TDateTime start = 46000.5;
    struct Case {
        int days, hours;
        double elapsedHours;
        bool due;
    } cases[] = {{0, 0, 100000, false}, {1, 0, 23.99, false}, {1, 0, 24.0, true}, {1, 0, 30, true},
                 {0, 6, 5.9, false},     {0, 6, 6.01, true},   {1, 2, 25.5, false}, {1, 2, 26.0, true},
                 {1, 0, -48, false}};
    for (const auto& c : cases)
        EXPECT_EQ(LogRotationDue(start, start + c.elapsedHours / 24.0, c.days, c.hours), c.due)
            << c.days << "d " << c.hours << "h after " << c.elapsedHours;
    // Taken as a real date, 0 would lie some 46000 days back and make the file due at once.
    EXPECT_FALSE(LogRotationDue(0, start, 1, 0)) << "no file date yet";
}

TEST(FtpLogValues, RotatedNames) {
    const std::string s1 = "11-03-2026-12-00-00", s2 = "12-03-2026-13-30-05";
    const std::string w1 = "2026-03-11-12-00-00", w2 = "2026-03-12-13-30-05";
    struct Case {
        bool native;
        std::string path, stamp, rotated;
    } cases[] = {
        {true, "/var/log/FTP-Main.log", s1, "/var/log/FTP-Main.log@" + s1 + ".log"},
        {true, "/var/log/FTP-Main.log@" + s1 + ".log", s2, "/var/log/FTP-Main.log@" + s2 + ".log"},
        {true, "/home/a@b/ftp.log", s1, "/home/a@b/ftp.log@" + s1 + ".log"},
        {true, "/logs/me@host.log", s1, "/logs/me@host.log@" + s1 + ".log"},
        {true, "/logs/plain", s1, "/logs/plain@" + s1 + ".log"},
        {false, "/var/log/FTP-MainELFF.log", w1, "/var/log/FTP-MainELFF@" + w1 + ".log"},
        {false, "/var/log/FTP-MainELFF@" + w1 + ".log", w2, "/var/log/FTP-MainELFF@" + w2 + ".log"},
        {false, "/srv/x.y/ftplog", w1, "/srv/x.y/ftplog@" + w1},
        {false, "/srv/x.y/ftplog@" + w1, w2, "/srv/x.y/ftplog@" + w2},
        {false, "/srv/.hidden", w1, "/srv/.hidden@" + w1},
        {false, "/srv/a@b/w3c.txt", w1, "/srv/a@b/w3c@" + w1 + ".txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.native ? NativeRotatedName(c.path, c.stamp) : W3CRotatedName(c.path, c.stamp), c.rotated)
            << c.path;
    EXPECT_EQ(LogRotationStamp("11-03-2026 12:00:00"), s1);
    EXPECT_EQ(LogRotationStamp("2026/03/11 12\\00:00"), "2026-03-11-12-00-00");
    EXPECT_TRUE(IsLogRotationStamp(s1));
    EXPECT_TRUE(IsLogRotationStamp(w1));
    EXPECT_FALSE(IsLogRotationStamp("host"));
    EXPECT_FALSE(IsLogRotationStamp("2026-03-11-12-00-0x"));
}

// ---- native log -------------------------------------------------------------------------

TEST_F(FtpLogFilesTest, NativeLinesReachScreenAndFileWithCrLf) {
    auto log = MakeLog();
    log->StartLogging();
    ASSERT_TRUE(log->IsOpen());
    log->WriteNativeLine("! FTP server started (" + log->NativeDateTime() + ")");
    log->WriteNativeLine("< PASS " + LogParameters("PASS", "topsecret") + " [127.0.0.1 <- (127.0.0.1) : 4000]");
    log->WriteW3CLine("ignored in native mode");
    log->CloseLogFile();
    EXPECT_FALSE(log->IsOpen());
    const std::vector<std::string> expected = {"! FTP server started (10-03-2026 12:00:00)",
                                               "< PASS ******** [127.0.0.1 <- (127.0.0.1) : 4000]"};
    EXPECT_EQ(Lines(ReadFile(options.path)), expected);
    EXPECT_EQ(screen, expected);
    EXPECT_EQ(ReadFile(options.path).find("topsecret"), std::string::npos);
}

// In mode 1 native lines reach the screen in either case, and the file if file logging is on. Mode
// 2 is the W3C log and drops them, and so do modes 0 and 3, even with file logging on.
TEST_F(FtpLogFilesTest, ModesDecideWhereLinesGo) {
    struct Case {
        int mode;
        bool fileLogging;
        bool toScreen, toFile;
    } cases[] = {{0, true, false, false}, {0, false, false, false}, {1, false, true, false},
                 {1, true, true, true},   {2, true, false, false},  {3, true, false, false}};
    for (const auto& c : cases) {
        TempFolder folder;
        options.path = folder.Path("native.log");
        options.pathELFF = folder.Path("w3c.log");
        options.mode = c.mode;
        options.fileLogging = c.fileLogging;
        screen.clear();
        {
            auto log = MakeLog();
            log->StartLogging();
            log->WriteNativeLine("! a native line");
        }
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.fileLogging ? " with file" : " without file"));
        // Counts this one line instead of the whole screen, because starting in mode 2 also shows
        // the W3C header there.
        EXPECT_EQ(std::count(screen.begin(), screen.end(), "! a native line"), c.toScreen ? 1 : 0);
        EXPECT_EQ(ReadFile(options.path), c.toFile ? "! a native line\r\n" : "<missing>");
        if (c.mode != 2) {
            EXPECT_EQ(ReadFile(options.pathELFF), "<missing>");
        }
    }
}

// The thirty-third line triggers the write: the 32 waiting lines go to the file and the new one
// starts the next batch, which leaves a count of 1.
TEST_F(FtpLogFilesTest, LinesWaitInBatchesOf32) {
    auto log = MakeLog();
    log->OpenLogFile();
    for (int i = 1; i <= 32; ++i) log->WriteNativeLine("line " + std::to_string(i));
    EXPECT_EQ(ReadFile(options.path), "") << "a full batch waits for the next line";
    EXPECT_EQ(log->BatchedLines(), 32u);
    log->WriteNativeLine("line 33");
    auto written = Lines(ReadFile(options.path));
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written.front(), "line 1");
    EXPECT_EQ(written.back(), "line 32");
    EXPECT_EQ(log->BatchedLines(), 1u);
    log.reset();  // the owner's end writes what is left
    written = Lines(ReadFile(options.path));
    ASSERT_EQ(written.size(), 33u);
    EXPECT_EQ(written.back(), "line 33");
}

TEST_F(FtpLogFilesTest, ReopeningAppends) {
    {
        auto log = MakeLog();
        log->StartLogging();
        log->WriteNativeLine("first run");
    }
    {
        auto log = MakeLog();
        log->StartLogging();
        log->WriteNativeLine("second run");
    }
    EXPECT_EQ(ReadFile(options.path), "first run\r\nsecond run\r\n");
}

TEST_F(FtpLogFilesTest, AFileThatCannotBeOpenedHoldsTheNewestLines) {
    // An ordinary file stands where the log path needs a folder, so opening fails even for root,
    // whom missing permissions would not stop.
    ASSERT_EQ(WriteFileAtomic(temp.Path("blocker"), "x", 0644), 0);
    options.path = temp.Path("blocker/inside.log");  // a folder that can never exist
    auto log = MakeLog();
    log->StartLogging();
    EXPECT_FALSE(log->IsOpen());
    for (int i = 0; i < 1100; ++i) log->WriteNativeLine("kept on screen " + std::to_string(i));
    EXPECT_EQ(screen.size(), 1100u);
    EXPECT_EQ(log->BatchedLines(), 1024u) << "the held lines never grow without bound";
    EXPECT_EQ(ReadFile(temp.Path("blocker")), "x");
    // Once the file can be opened the newest held lines reach it.
    options.path = temp.Path("later.log");
    log->OpenLogFile();
    ASSERT_TRUE(log->IsOpen());
    log->CloseLogFile();
    auto lines = Lines(ReadFile(options.path));
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), "kept on screen 76");
    EXPECT_EQ(lines.back(), "kept on screen 1099");
}

// Both logs live in one process, so the hold has to work between two openers inside it. A refused
// open leaves the second log usable: the same call succeeds once the first has closed.
TEST_F(FtpLogFilesTest, OnlyOneWriterHoldsALogFile) {
    auto first = MakeLog();
    first->OpenLogFile();
    ASSERT_TRUE(first->IsOpen());
    auto second = MakeLog();
    second->OpenLogFile();
    EXPECT_FALSE(second->IsOpen());
    first->CloseLogFile();
    second->OpenLogFile();
    EXPECT_TRUE(second->IsOpen());
}

// Rotation is checked when a line is written, before the line is stored. The period starts at
// 12:00 on 10 March, so 11:59 the next day is too early, and a minute later "day two" triggers the
// switch and opens the new file.
TEST_F(FtpLogFilesTest, NativeRotationUnderATestClock) {
    options.days = 1;
    auto log = MakeLog();
    log->StartLogging();
    const std::string original = options.path;
    log->WriteNativeLine("day one");
    Advance(23, 59);
    log->WriteNativeLine("still day one");
    EXPECT_EQ(options.path, original);

    Advance(0, 1);  // 24 whole hours
    log->WriteNativeLine("day two");
    const std::string second = original + "@11-03-2026-12-00-00.log";
    EXPECT_EQ(options.path, second);
    EXPECT_EQ(options.counter, "11-03-2026-12-00-00");
    EXPECT_EQ(log->OpenPath(), second);
    EXPECT_EQ(ReadFile(original), "day one\r\nstill day one\r\n") << "the old file got its batch at the switch";

    // This period runs from the switch at 12:00 on 11 March. The stamp shows the time of the
    // write, 12:30 on the 12th, not the end of the period.
    Advance(24, 30);
    log->WriteNativeLine("day three");
    const std::string third = original + "@12-03-2026-12-30-00.log";
    EXPECT_EQ(options.path, third) << "the stamp is replaced, not appended again";
    log->CloseLogFile();
    EXPECT_EQ(ReadFile(second), "day two\r\n");
    EXPECT_EQ(ReadFile(third), "day three\r\n");
    EXPECT_EQ(screen.size(), 4u);
}

TEST_F(FtpLogFilesTest, WithoutAPeriodOneFileForever) {
    auto log = MakeLog();
    log->StartLogging();
    for (int i = 0; i < 5; ++i) {
        log->WriteNativeLine("line " + std::to_string(i));
        Advance(24 * 400);
    }
    log->CloseLogFile();
    EXPECT_EQ(Lines(ReadFile(options.path)).size(), 5u);
    EXPECT_TRUE(options.counter.empty());
}

TEST_F(FtpLogFilesTest, AnOldExistingFileRotatesAtTheFirstLine) {
    ASSERT_EQ(MakeFolders(temp.Path("logs")), 0);
    ASSERT_EQ(WriteFileAtomic(options.path, "old line\r\n", 0644), 0);
    // The age of an existing file comes from its modification time, here three days before the
    // test clock and so past the 12 hours set below. The new name is stamped with the time of the
    // switch, not with the old file's date.
    ASSERT_EQ(SetFileTimes(options.path, DateTimeToUnix(now) - 3 * 86400, 0), 0);
    options.hours = 12;
    auto log = MakeLog();
    log->StartLogging();
    log->WriteNativeLine("new line");
    log->CloseLogFile();
    EXPECT_EQ(ReadFile(temp.Path("logs/FTP-Main.log")), "old line\r\n");
    EXPECT_EQ(ReadFile(temp.Path("logs/FTP-Main.log@10-03-2026-12-00-00.log")), "new line\r\n");
}

// A closed log still takes lines. 3 and 4 wait in memory and must reach the file ahead of 5, so
// the order holds across the gap.
TEST_F(FtpLogFilesTest, LinesWrittenWhileClosedReachTheNextFile) {
    auto log = MakeLog();
    log->OpenLogFile();
    log->WriteNativeLine("1");
    log->WriteNativeLine("2");
    log->CloseLogFile();
    EXPECT_EQ(ReadFile(options.path), "1\r\n2\r\n");
    log->WriteNativeLine("3");
    log->WriteNativeLine("4");
    log->OpenLogFile();
    log->WriteNativeLine("5");
    log->CloseLogFile();
    EXPECT_EQ(ReadFile(options.path), "1\r\n2\r\n3\r\n4\r\n5\r\n");
}

TEST_F(FtpLogFilesTest, ReopeningFromAnotherThreadLosesNoLine) {
    auto log = MakeLog();
    log->OpenLogFile();
    std::atomic<bool> done{false};
    std::thread admin([&] {
        // Each open writes the batch to the old file and opens anew in one step.
        while (!done.load()) log->OpenLogFile();
    });
    const int count = 3000;
    for (int i = 0; i < count; ++i) log->WriteNativeLine("line " + std::to_string(i));
    // The thread must be joined before the close, or one more OpenLogFile could open the file
    // again after it.
    done = true;
    admin.join();
    log->CloseLogFile();
    auto written = Lines(ReadFile(options.path));
    ASSERT_EQ(written.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(written[static_cast<size_t>(i)], "line " + std::to_string(i));
}

// ---- W3C log ------------------------------------------------------------------------------

TEST_F(FtpLogFilesTest, W3CHeaderAndChosenFields) {
    // The numbers are places in kW3CFieldNames, such as 4 for cs-username and 12 for sc-status.
    // The same flags choose the names in the #Fields line and the values below it. Field 3 is off,
    // so the client port set below stays out.
    options.mode = 2;
    for (int n : {0, 1, 2, 4, 10, 11, 12, 14, 15, 16}) options.fields[static_cast<size_t>(n)] = true;
    auto log = MakeLog();
    log->StartLogging();
    FtpW3CValues values;
    values.ClientAddress = "127.0.0.1";
    values.ClientPort = "40000";
    values.UserName = "John Smith";
    values.UriStem = "CWD";
    values.UriQuery = "/my folder";
    values.Status = "250";
    values.TimeTakenMs = 12;
    log->WriteW3C(values);
    // Values left unset still fill their columns: a dash for user name and query, 0 for the byte
    // counts and the time.
    FtpW3CValues blocked;
    blocked.ClientAddress = "10.0.0.9";
    blocked.UriStem = "BLOCKED";
    blocked.Status = "521";
    log->WriteW3C(blocked);
    log->WriteNativeLine("! ignored in W3C mode");
    log->CloseLogFile();

    const std::vector<std::string> expected = {
        "#Software: Morvane Tellar Web/FTP Server",
        "#Version: 1.0",
        "#Date: 2026-03-10 12:00:00",
        "#Fields: date time c-ip cs-username cs-uri-stem cs-uri-query sc-status sc-bytes cs-bytes time-taken ",
        "2026-03-10 12:00:00 127.0.0.1 John+Smith CWD /my+folder 250 0 0 12 ",
        "2026-03-10 12:00:00 10.0.0.9 - BLOCKED - 521 0 0 0 "};
    EXPECT_EQ(Lines(ReadFile(options.pathELFF)), expected);
    EXPECT_EQ(screen, expected);
    EXPECT_EQ(ReadFile(options.path), "<missing>");
}

// BuildW3CLine returns the text without an open file, so the log is not started here. Fields given
// no value, such as cs-method and the last five, become a dash; the FTP command stands in
// cs-uri-stem.
TEST_F(FtpLogFilesTest, EveryFieldInOrderWithItsValue) {
    options.mode = 2;
    options.fields.fill(true);
    auto log = MakeLog();
    FtpW3CValues v;
    v.ClientAddress = "192.168.1.5";
    v.ClientPort = "50123";
    v.UserName = "";
    v.SiteName = "Main Server";
    v.ServerAddress = "192.168.1.1";
    v.ServerPort = "2121";
    v.UriStem = "STOR";
    v.UriQuery = "";
    v.Status = "200";
    v.ServerToClientBytes = 5368709120ull;
    v.ClientToServerBytes = 17;
    v.TimeTakenMs = 250;
    EXPECT_EQ(log->BuildW3CLine(v),
              "2026-03-10 12:00:00 192.168.1.5 50123 - Main+Server - 192.168.1.1 2121 - STOR - 200 - 5368709120 17 250 "
              "- - - - - ");
    std::string names;
    for (const char* name : kW3CFieldNames) names += name;
    EXPECT_EQ(names,
              "date time c-ip c-port cs-username s-sitename s-computername s-ip s-port cs-method cs-uri-stem "
              "cs-uri-query sc-status sc-win32-status sc-bytes cs-bytes time-taken cs-version cs-host "
              "cs(User-Agent) cs(Cookie) cs(Referer) ");
}

TEST_F(FtpLogFilesTest, OnlyTheHostField) {
    options.mode = 2;
    options.fields[18] = true;
    auto log = MakeLog();
    log->StartLogging();
    FtpW3CValues v;
    v.UserName = "someone";
    v.Status = "230";
    log->WriteW3C(v);
    log->CloseLogFile();
    auto lines = Lines(ReadFile(options.pathELFF));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "#Fields: cs-host ");
    EXPECT_EQ(lines[4], "- ");
}

// Each start writes four header lines before its one entry, so two runs give ten lines. The log is
// destroyed at the end of each pass, which frees the file for the next start, an hour later on the
// test clock.
TEST_F(FtpLogFilesTest, HeaderAgainAtEachStartInsideTheFile) {
    options.mode = 2;
    options.fields[12] = true;
    for (int run = 0; run < 2; ++run) {
        auto log = MakeLog();
        log->StartLogging();
        FtpW3CValues v;
        v.Status = run == 0 ? "220" : "221";
        log->WriteW3C(v);
        Advance(1);
    }
    auto lines = Lines(ReadFile(options.pathELFF));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "#Software: Morvane Tellar Web/FTP Server");
    EXPECT_EQ(lines[4], "220 ");
    EXPECT_EQ(lines[5], "#Software: Morvane Tellar Web/FTP Server");
    EXPECT_EQ(lines[7], "#Date: 2026-03-10 13:00:00");
    EXPECT_EQ(lines[9], "221 ");
}

TEST_F(FtpLogFilesTest, W3CRotationStartsTheNewFileWithAHeader) {
    options.mode = 2;
    options.days = 1;
    options.fields[12] = true;
    auto log = MakeLog();
    log->StartLogging();
    FtpW3CValues v;
    v.Status = "250";
    log->WriteW3C(v);
    Advance(24);
    screen.clear();
    v.Status = "226";
    log->WriteW3C(v);
    const std::string rotated = temp.Path("logs/FTP-MainELFF@2026-03-11-12-00-00.log");
    EXPECT_EQ(options.pathELFF, rotated);
    EXPECT_EQ(options.counter, "2026-03-11-12-00-00");
    // Two periods pass in one step, and the next entry goes straight to a file stamped 13 March.
    Advance(48);
    v.Status = "257";
    log->WriteW3C(v);
    const std::string again = temp.Path("logs/FTP-MainELFF@2026-03-13-12-00-00.log");
    EXPECT_EQ(options.pathELFF, again);
    log->CloseLogFile();

    EXPECT_EQ(Lines(ReadFile(temp.Path("logs/FTP-MainELFF.log"))).back(), "250 ");
    const std::vector<std::string> second = {"#Software: Morvane Tellar Web/FTP Server", "#Version: 1.0",
                                             "#Date: 2026-03-11 12:00:00", "#Fields: sc-status ", "226 "};
    EXPECT_EQ(Lines(ReadFile(rotated)), second);
    EXPECT_EQ(Lines(ReadFile(again)).back(), "257 ");
    // With fewer than five lines the range below would run past the end of the vector.
    ASSERT_GE(screen.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 5), second)
        << "the screen log sees the new header before the line";
}

}  // namespace
