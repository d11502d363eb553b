/*
 * Checks that a domain reads its settings and accounts from two INI files and writes them back
 * byte for byte, and what it falls back on when values are absent or damaged. A test writes text
 * below Home(), or none for a new domain, loads a domain, looks at single values and mostly saves
 * again to compare the files or load them once more. The expected text is kept with plain line
 * ends and a mark for the home folder, and Golden turns it into the form on disk.
 */
#include <filesystem>

#include "SiteFixture.h"
#include "common/SettingsFiles.h"

using tellar::httpDomainPermissions;

namespace {

// The text with LF line ends turned into CR LF and @HOME@ into the folder.
std::string Golden(std::string text, const std::string& home) {
    // The home folder must end in a slash, since the texts continue with "www/" right after the
    // mark. The input must hold bare LF only: an existing CR LF would come out as CR CR LF.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 6, "@HOME@") == 0) {
            out += home;
            // Together with the loop's own step this passes the six characters of the mark.
            i += 5;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Input and expected output at once, so the order of keys and sections, the empty values and the
// blank line at the end must be just what saving writes. Some values are there for their edge
// cases: a MIME row with two stars, a page name in quotes, and a compression limit given in bytes
// while its older key holds 0.
const char* const kSettings = R"([HTTPServerData]
WebServerError401Answer=/errors/401.html
WebServerError403Answer=
WebServerError404Answer=/errors/404.html
WebServerError500Answer=
WebServerError501Answer=
Max POST Size=5
FileLoggingEnabled=0
ScreenLoggingEnabled=1
HTTPLogMode=1
HTTPLogFile=@HOME@logs/web.log
HTTPLogFileELFF=@HOME@logs/web-ELFF.log
LogFileRotationDay=1
LogFileRotationHour=6
LogCounter=2024-05-01-13-45-10
LogField 0=1
LogField 1=1
LogField 2=0
LogField 3=0
LogField 4=0
LogField 5=0
LogField 6=0
LogField 7=0
LogField 8=0
LogField 9=1
LogField 10=1
LogField 11=1
LogField 12=1
LogField 13=0
LogField 14=0
LogField 15=0
LogField 16=0
LogField 17=0
LogField 18=1
LogField 19=0
LogField 20=0
LogField 21=0
quotaChoice=1
MIME Type Standard=0
MIME Type Count=3
MIME Type 0=htm html*text/html
MIME Type 1=png*image/png
MIME Type 2=a*b*c
Compression Type Standard=0
Compression Type Standard Extended=0
Compression Type Count=2
Compression Type 0=FOLDER*1
Compression Type 1=htm html*3
Compression Max Size=0
Compression Max Bytes=524288
DefaultPages=index.html,"home page.htm"
WebServerHtmlHeader=<b>Top</b>
WebServerHtmlFooter=
HTTPDefaultPageTitle=Files
DefaultPageBackgroundColor=#FFFFFF
DefaultPageTopPanelColor=#EEEEEE
DefaultPageOddRowColor=#DDDDDD
DefaultPageEvenRowColor=#CCCCCC
DefaultPageLinkColor=#0000AA
DefaultPageActiveLinkColor=#0000BB
DefaultPageVisitedLinkColor=#0000CC
DefaultPagePlainTextColor=#111111
DefaultPageFontFace=arial
DefaultPageFontSize=2
PathsCount=2
PathData0=--@HOME@www/*Guest?|*
PathData1=a-@HOME@private/*alice?|bob?|*staff?|

[HTTPServerData|@HOME@www/]
UserCount=2
User0=Guest*u
Guest*u=--d--ilh
User1=staff*g
staff*g=u-d--ilh

[HTTPServerData|@HOME@private/]
UserCount=2
User0=Guest*u
Guest*u=--------
User1=bob*u
bob*u=uddmril-
)";

// The password goes in scrambled, as the file stores it, so the comparison needs ScramblePassword
// to give the same text each time. The numbers must end with a line feed, because the next section
// follows directly.
std::string AccountSection(const std::string& name, const std::string& group, const std::string& password,
                           const std::string& ratio, const std::string& numbers) {
    return "[" + name + "]\nGroup=" + group + "\nPassword=" + tellar::ScramblePassword(password) + "\nUD Ratio=" + ratio +
           "\n" + numbers;
}

// Groups have sections of the same shape as users, placed after them. Blank lines stand between
// sections but not after the last, and the byte comparison depends on that.
std::string AccountsText() {
    // The idle timeout is 600 even in this plain set; the other values are 0.
    const std::string zeros =
        "Max Account Connections=0\nMax IP Connections=0\nIdle Timeout=600\nUpload Bytes=0\nDownload Bytes=0\n"
        "Usage Quota=0\nMaximum Quota=0\nMax Download Rate=0\nMax Upload Rate=0\n";
    return "[Usernames]\nUserCount=3\nUser0=Guest\nUser1=alice\nUser2=bob\n\n"
           "[Groupnames]\nGroupCount=2\nGroup0=All Others\nGroup1=staff\n\n" +
           AccountSection("Guest", "All Others", "", "0",
                          "Max Account Connections=5\nMax IP Connections=2\nIdle Timeout=600\nUpload Bytes=0\n"
                          "Download Bytes=0\nUsage Quota=0\nMaximum Quota=0\nMax Download Rate=0\nMax Upload Rate=0\n") +
           "\n" +
           AccountSection("alice", "staff", "s3cret", "0.25",
                          "Max Account Connections=0\nMax IP Connections=0\nIdle Timeout=120\nUpload Bytes=1000\n"
                          "Download Bytes=4000\nUsage Quota=5000000000\nMaximum Quota=10000000000\n"
                          "Max Download Rate=51200\nMax Upload Rate=0\n") +
           "\n" + AccountSection("bob", "All Others", "b0b", "0", zeros) + "\n" +
           AccountSection("All Others", "", "", "0", zeros) + "\n" + AccountSection("staff", "", "", "1.5", zeros);
}

}  // namespace

class DomainFiles : public SiteTest {
protected:
    // Overriding SetUp replaces the base version, so it has to be called here. The two folders are
    // the ones named by the path entries in the settings text.
    void SetUp() override {
        SiteTest::SetUp();
        std::filesystem::create_directories(Home() + "www");
        std::filesystem::create_directories(Home() + "private");
    }
    // The settings file is named after the server alone and is shared by its domains, each with a
    // section of its own.
    std::string SettingsPath() const { return Home() + "HTTP - web1 - PLS.ini"; }
    std::string AccountsPath() const { return Home() + "HTTP - web1 - usersgroups.ini"; }
};

TEST_F(DomainFiles, SettingsAndAccountsSurviveLoadAndSaveByteForByte) {
    const std::string settings = Golden(kSettings, Home());
    const std::string accounts = Golden(AccountsText(), Home());
    WriteFile(SettingsPath(), settings);
    WriteFile(AccountsPath(), accounts);

    auto d = LoadedDomain("web1", "Default");
    EXPECT_EQ(d->Parameters().GetError401Answer(), "/errors/401.html");
    EXPECT_EQ(d->Parameters().GetMaxPostSize(), 5);
    // Comes from "Compression Max Bytes". The older key holds 0 in this file and must not win.
    EXPECT_EQ(d->Parameters().GetCompressionMaxSize(), 524288);
    // The row "a*b*c" is split at the first star only, so the rest, star included, is the type.
    EXPECT_EQ(d->Parameters().GetMIMEType("a"), "b*c");
    EXPECT_EQ(d->Parameters().GetHTMLPreferences().FontSize, 2);
    // The quotes keep the space inside one entry, and saving must put them back.
    EXPECT_EQ(d->GetDefaultPages()[1], "home page.htm");
    EXPECT_TRUE(d->GetQuotaChoice());
    EXPECT_EQ(d->GetHTTPLogMode(), 1);
    EXPECT_EQ(d->GetLogCounter(), "2024-05-01-13-45-10");
    EXPECT_EQ(d->GetHomeFolder(), Home() + "www/");
    // Asked without the trailing slash that the file has, and still found. The group staff, stored
    // in the same path entry, is not among the users.
    EXPECT_EQ(d->GetFolderUsers(Home() + "private")->CommaText(), "alice,bob");
    EXPECT_EQ(d->GetUserGroup("alice"), "staff");
    EXPECT_EQ(d->FindUser("alice")->GetPassword(), "s3cret");
    // Larger than 32 bits can hold, so a narrower type anywhere between file and getter would show
    // here.
    EXPECT_EQ(d->FindUser("alice")->GetUsageQuota(), 5000000000LL);
    EXPECT_EQ(d->GetUDRatio("bob"), 0.0);
    // An unknown name gets Guest's limit, the only 5 among the accounts.
    EXPECT_EQ(d->GetMaxAccountConnections("nobody"), 5);

    // Nothing was changed since loading, so a difference in the files can only come from reading
    // or writing.
    d->SaveAll();
    EXPECT_EQ(ReadFile(SettingsPath()), settings);
    EXPECT_EQ(ReadFile(AccountsPath()), accounts);

    // Saving and clearing writes the same again, and a fresh load of the
    // written files gives the same files once more.
    d->SaveAndClear();
    EXPECT_EQ(ReadFile(SettingsPath()), settings);
    EXPECT_EQ(ReadFile(AccountsPath()), accounts);
    ReloadFiles();
    auto again = LoadedDomain("web1", "Default");
    again->SaveAll();
    EXPECT_EQ(ReadFile(SettingsPath()), settings);
    EXPECT_EQ(ReadFile(AccountsPath()), accounts);
}

TEST_F(DomainFiles, ANewDomainStartsWithTheBuiltInTables) {
    // No files were written before, so the values below are the built-in ones.
    auto d = LoadedDomain("web1", "Default");
    EXPECT_EQ(d->GetHTTPLogMode(), 0);
    EXPECT_FALSE(d->GetFileLoggingEnabled());
    EXPECT_FALSE(d->GetScreenLoggingEnabled());
    // One entry for each of the log fields 0 to 21. Fields 1, 2, 9, 10 and 12 are on.
    EXPECT_EQ(d->GetLogFields(),
              "false,true,true,false,false,false,false,false,false,true,true,false,true,false,false,false,false,"
              "false,false,false,false,false");
    EXPECT_EQ(d->Parameters().GetMIMERowCount(), 63u);
    // The built-in table holds the same row twice. The count of 63 includes both, so duplicates
    // must not be merged.
    EXPECT_EQ(d->Parameters().GetMIMERow(30), d->Parameters().GetMIMERow(28));
    ASSERT_EQ(d->Parameters().GetCompressionRowCount(), 4u);
    EXPECT_EQ(d->Parameters().GetCompressionRow(0), "FOLDER*1");
    // 2 * 1024 * 1024 bytes.
    EXPECT_EQ(d->Parameters().GetCompressionMaxSize(), 2097152);
    EXPECT_EQ(d->Parameters().GetMaxPostSize(), 2);
    EXPECT_EQ(d->Parameters().GetHTMLPreferences().Title, "Folder Listing..");
    EXPECT_EQ(d->Parameters().GetHTMLPreferences().FontSize, 3);
    EXPECT_EQ(d->GetDefaultPages().CommaText(), "index.htm,index.html,default.htm");
    EXPECT_EQ(d->GetHTTPLogFile(), Home() + "logs/HTTP-web1-Default.log");
    EXPECT_EQ(d->Parameters().GetMIMEType("jpg"), "image/jpeg");
    const std::pair<const char*, const char*> browserTypes[] = {
        {"svg", "image/svg+xml"},   {"json", "application/json"}, {"mjs", "text/javascript"},
        {"wasm", "application/wasm"}, {"webp", "image/webp"},      {"avif", "image/avif"},
        {"woff", "font/woff"},      {"woff2", "font/woff2"},      {"mp4", "video/mp4"},
        {"webm", "video/webm"},     {"ico", "image/vnd.microsoft.icon"}, {"xml", "application/xml"},
        {"xsl", "text/xml"},        {"txt", "text/plain"},        {"css", "text/css"},
        {"unknown", "application/octet-stream"}};
    // An extension that no row lists falls back to application/octet-stream, as the last pair
    // shows.
    for (const auto& [extension, type] : browserTypes) EXPECT_EQ(d->Parameters().GetMIMEType(extension), type);
    EXPECT_EQ(d->Parameters().GetCompressionLevel("css"), "3");

    d->SaveAll();
    ReloadFiles();
    auto again = LoadedDomain("web1", "Default");
    // The same counts after a save and a load show that the built-in rows are not added a second
    // time to the stored ones.
    EXPECT_EQ(again->Parameters().GetMIMERowCount(), 63u);
    EXPECT_EQ(again->Parameters().GetCompressionRowCount(), 4u);
    EXPECT_EQ(again->Parameters().GetCompressionMaxSize(), 2097152);
}

TEST_F(DomainFiles, OlderAndDamagedValues) {
    WriteFile(SettingsPath(),
              "[HTTPServerData]\r\nCompression Max Size=4096\r\nCompression Type Standard=0\r\n"
              "Compression Type Count=1\r\nCompression Type 0=txt*9\r\nDefaultPageFontSize=big\r\n"
              "Max POST Size=x\r\nHTTPLogMode=two\r\nLogField 1=no\r\nLogField 3=7\r\nquotaChoice=\r\n"
              "DefaultPages=a.htm,b/c.htm\r\n");
    auto d = LoadedDomain("web1", "Default");
    // With only the older key present, its value counts in megabytes: 4096 * 1048576 = 4294967296,
    // just past what 32 bits can hold.
    EXPECT_EQ(d->Parameters().GetCompressionMaxSize(), 4294967296LL);
    // The file stores one row without a FOLDER entry, so that entry is put in front and the stored
    // row moves to index 1.
    ASSERT_EQ(d->Parameters().GetCompressionRowCount(), 2u);
    EXPECT_EQ(d->Parameters().GetCompressionRow(0), "FOLDER*1");
    EXPECT_EQ(d->Parameters().GetCompressionRow(1), "txt*9");
    // Text where a number belongs gives the built-in value: 3 for "big" here, then 2 for the POST
    // size and 0 for the log mode.
    EXPECT_EQ(d->Parameters().GetHTMLPreferences().FontSize, 3);
    EXPECT_EQ(d->Parameters().GetMaxPostSize(), 2);
    EXPECT_EQ(d->GetHTTPLogMode(), 0);
    const auto fields = d->LogFieldFlags();
    // Field 1 is on by default and "no" does not turn it off. Field 3 is off by default, and 7
    // turns it on just as 1 would.
    EXPECT_TRUE(fields[1]);
    EXPECT_TRUE(fields[3]);
    EXPECT_FALSE(d->GetQuotaChoice());
    // One entry with a slash empties the whole list: a.htm is dropped too, and the built-in pages
    // do not come back.
    EXPECT_EQ(d->GetDefaultPages().Count(), 0u);
}

TEST_F(DomainFiles, WildcardDomainNamesItsFilesAndSection) {
    auto d = LoadedDomain("web1", "*.example.net");
    // The section keeps the star, but in file names it becomes "_", as the log file paths and the
    // accounts file below show.
    EXPECT_EQ(d->SettingsSection(), "HTTPServerData-*.example.net");
    EXPECT_EQ(d->GetHTTPLogFile(), Home() + "logs/HTTP-web1-_.example.net.log");
    EXPECT_EQ(d->GetHTTPLogFileELFF(), Home() + "logs/HTTP-web1-_.example.net-ELFF.log");
    ASSERT_TRUE(d->AddUser("bob", "pw", "All Others"));
    d->SaveAll();
    EXPECT_TRUE(std::filesystem::exists(Home() + "HTTP - web1 - _.example.net - usersgroups.ini"));
    // Opened only after SaveAll, so that it reads what was written.
    tellar::IniFile settings(SettingsPath());
    EXPECT_TRUE(settings.SectionExists("HTTPServerData-*.example.net"));
    // The default domain is recognised whatever the letter case, and its section carries no domain
    // name.
    EXPECT_EQ(LoadedDomain("web1", "default")->SettingsSection(), "HTTPServerData");
}
