/*
 * Checks how FTP server settings are read from an ini file into a record and written back. Tests
 * store single keys as text, read them and compare the result, so that missing, unreadable and
 * out-of-range values each show what they turn into. Some results depend on others: the passive
 * range end is computed from the range begin and the connection limit, and the passive address
 * from the listen address. The last tests write a record and check the stored keys and the values
 * read back.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/server/FtpServerSettings.h"

using namespace tellar;

namespace {

// Reads into a fresh record. The name "Web1" and the folder "/opt/tellar/" are fixed here because
// both show up in the default log paths. Notes are dropped when no list is given.
FtpServerSettingsRecord ReadFrom(const IniFile& ini, std::vector<std::string>* notes = nullptr) {
    FtpServerSettingsRecord record;
    ReadFtpServerSettings(ini, "Web1", "/opt/tellar/", record, [&](const std::string& text) {
        if (notes) notes->push_back(text);
    });
    return record;
}

}  // namespace

TEST(FtpServerSettings, AnEmptyFileGivesEveryDefault) {
    TempFolder temp;
    IniFile ini(temp.Path("empty.ini"));
    std::vector<std::string> notes;
    FtpServerSettingsRecord r = ReadFrom(ini, &notes);
    const ftpServerParameters& p = r.Parameters;
    EXPECT_EQ(p.Port, 21);
    EXPECT_EQ(p.MaximumConnections, 512u);
    EXPECT_EQ(p.Banner, "Morvane Tellar FTP Server");
    EXPECT_EQ(p.GoodByeMessage, "Good Bye!");
    EXPECT_EQ(p.ListenAddress, "0.0.0.0");
    EXPECT_EQ(p.PASVIP, "0.0.0.0");
    EXPECT_EQ(p.PASVPortsRangeBegin, 10000);
    // Derived from the two defaults above: (10000 + 512) * 2 = 21024.
    EXPECT_EQ(p.PASVPortsRangeEnd, 21024);
    EXPECT_TRUE(p.PASVWANIP);
    EXPECT_TRUE(p.FXPDisabled);
    EXPECT_TRUE(p.AntiHammeringEnabled);
    EXPECT_TRUE(p.ModeZEnabled);
    EXPECT_TRUE(p.ModeZDisabledForLAN);
    EXPECT_FALSE(p.ManualPASVPortsEnabled);
    EXPECT_FALSE(p.IndexWithMD5);
    EXPECT_FALSE(p.StartServerOnNextRun);
    EXPECT_EQ(p.AfterLoginMessage.Count(), 0u);
    EXPECT_FALSE(r.SSLEnabled);
    EXPECT_EQ(r.Encryption.CertFile, "");
    EXPECT_EQ(r.Encryption.PrivateKey, "");
    EXPECT_EQ(r.Encryption.PassPhrase, "");
    EXPECT_EQ(r.Log.LogMode, 0);
    EXPECT_EQ(r.Log.LogFilePath, "/opt/tellar/logs/FTP-Web1.log");
    EXPECT_EQ(r.Log.LogFilePathELFF, "/opt/tellar/logs/FTP-Web1ELFF.log");
    EXPECT_FALSE(r.Log.ScreenLoggingEnabled);
    EXPECT_FALSE(r.Log.FileLoggingEnabled);
    // Fields 1, 2, 9, 10 and 12 are on by default, the others off.
    for (int n = 0; n < kLogFieldCount; ++n)
        EXPECT_EQ(r.Log.LogField[n], n == 1 || n == 2 || n == 9 || n == 10 || n == 12) << n;
    EXPECT_TRUE(notes.empty());
}

TEST(FtpServerSettings, CorrectsTheConnectionLimit) {
    struct Case {
        const char* stored;
        // Limits from 4 to 4000 are kept. A value outside them becomes the default 512 and is not
        // moved to the nearer bound: 3 gives 512, not 4.
        uint32_t expected;
    } cases[] = {{"3", 512}, {"4001", 512}, {"-5", 512}, {"4", 4}, {"4000", 4000}, {"abc", 512}, {"100", 100}};
    for (const Case& c : cases) {
        TempFolder temp;
        IniFile ini(temp.Path("s.ini"));
        ini.WriteString("ServerData", "MaximumNumberOfConnections65", c.stored);
        EXPECT_EQ(ReadFrom(ini).Parameters.MaximumConnections, c.expected) << c.stored;
    }
}

TEST(FtpServerSettings, RefusesPortsOutsideTheRange) {
    struct Case {
        const char* stored;
        uint16_t expected;
        // 65557 is 65536 + 21 and would turn into 21 if it were cut to 16 bits before the check.
        // The port alone could not tell the two apart, so the note is checked too. Text that is no
        // number gives the default without a note.
        bool noted;
    } cases[] = {{"2121", 2121, false}, {"65535", 65535, false}, {"65557", 21, true},
                 {"70000", 21, true},   {"-1", 21, true},        {"0", 21, true},
                 {"x", 21, false}};
    for (const Case& c : cases) {
        TempFolder temp;
        IniFile ini(temp.Path("s.ini"));
        ini.WriteString("ServerData", "Port", c.stored);
        std::vector<std::string> notes;
        EXPECT_EQ(ReadFrom(ini, &notes).Parameters.Port, c.expected) << c.stored;
        EXPECT_EQ(!notes.empty(), c.noted) << c.stored;
    }
}

TEST(FtpServerSettings, ListenAndPassiveAddressFallBacks) {
    TempFolder temp;
    IniFile ini(temp.Path("s.ini"));
    // The key exists here but is empty, which has to give the same address as a missing key.
    ini.WriteString("ServerData", "UserSetServerIP", "");
    EXPECT_EQ(ReadFrom(ini).Parameters.ListenAddress, "0.0.0.0");
    EXPECT_EQ(ReadFrom(ini).Parameters.PASVIP, "0.0.0.0");
    // PASVIP itself is not stored, so it takes over the listen address.
    ini.WriteString("ServerData", "UserSetServerIP", "127.0.0.1");
    EXPECT_EQ(ReadFrom(ini).Parameters.PASVIP, "127.0.0.1");
}

TEST(FtpServerSettings, PassiveRangeEndFollowsTheCorrectedValues) {
    TempFolder temp;
    IniFile ini(temp.Path("s.ini"));
    ini.WriteString("ServerData", "PASVPortsRangeBegin", "20000");
    ini.WriteString("ServerData", "MaximumNumberOfConnections65", "100");
    // (20000 + 100) * 2 = 40200.
    EXPECT_EQ(ReadFrom(ini).Parameters.PASVPortsRangeEnd, 40200);
    ini.WriteString("ServerData", "MaximumNumberOfConnections65", "3");  // corrected to 512 first
    EXPECT_EQ(ReadFrom(ini).Parameters.PASVPortsRangeEnd, (20000 + 512) * 2);
}

TEST(FtpServerSettings, AnEmptyAfterLoginMessageKeepsTheLines) {
    TempFolder temp;
    IniFile ini(temp.Path("s.ini"));
    FtpServerSettingsRecord record;
    // The reader is handed a record that already has a line, unlike in ReadFrom(), to show which
    // lines survive a read.
    record.Parameters.AfterLoginMessage.Add("kept");
    ini.WriteString("ServerData", "AfterLoginMessage", "");
    ReadFtpServerSettings(ini, "Default", "/h/", record);
    ASSERT_EQ(record.Parameters.AfterLoginMessage.Count(), 1u);
    EXPECT_EQ(record.Parameters.AfterLoginMessage[0], "kept");
    // The value is comma text with quoted items. It replaces the old lines: two remain, not three
    // with "kept" among them.
    ini.WriteString("ServerData", "AfterLoginMessage", "\"Welcome here\",\"Be nice\"");
    ReadFtpServerSettings(ini, "Default", "/h/", record);
    ASSERT_EQ(record.Parameters.AfterLoginMessage.Count(), 2u);
    EXPECT_EQ(record.Parameters.AfterLoginMessage[0], "Welcome here");
}

TEST(FtpServerSettings, PassPhraseIsStoredScrambledAndRoundTrips) {
    TempFolder temp;
    IniFile ini(temp.Path("s.ini"));
    ini.WriteString("EncryptionSettings", "PassPhrase", ScramblePassword("secret"));
    FtpServerSettingsRecord record = ReadFrom(ini);
    EXPECT_EQ(record.Encryption.PassPhrase, "secret");
    std::string before = ini.ReadString("EncryptionSettings", "PassPhrase", "");
    WriteFtpServerSettings(ini, record);
    // Holds only if scrambling the same text gives the same result each time; otherwise every save
    // would change the file.
    EXPECT_EQ(ini.ReadString("EncryptionSettings", "PassPhrase", ""), before);
    EXPECT_NE(before, "secret");
}

TEST(FtpServerSettings, WritingStoresEveryKeyAndReadsBackTheSame) {
    TempFolder temp;
    IniFile empty(temp.Path("a.ini"));
    FtpServerSettingsRecord record = ReadFrom(empty);
    record.Parameters.Port = 2121;
    record.Parameters.Banner = "Hello";
    record.Parameters.AfterLoginMessage.Add("line one");
    record.Log.LogMode = 7;  // any number is kept
    record.Log.LogField[0] = true;
    IniFile out(temp.Path("b.ini"));
    WriteFtpServerSettings(out, record);
    const char* keys[] = {"Port", "MaximumNumberOfConnections65", "Banner", "AfterLoginMessage", "GoodByeMessage",
                          "ManualPASVPortsEnabled", "PASVIP", "PASVWANIP", "PASVPortsRangeBegin", "PASVPortsRangeEnd",
                          "IndexWithMD5", "FXPDisabled", "AntiHammeringEnabled", "ModeZEnabled",
                          "ModeZDisabledForLAN", "UserSetServerIP", "StartServerOnNextRun", "LogFilePath",
                          "LogFilePathELFF", "LogMode", "ScreenLoggingEnabled", "FileLoggingEnabled",
                          "LogFileRotationDay", "LogFileRotationHour", "LogCounter"};
    // Looks for the key itself, because a key left out by the writer would read back as its
    // default and go unnoticed.
    for (const char* key : keys) EXPECT_TRUE(out.ValueExists("ServerData", key)) << key;
    for (int n = 0; n < kLogFieldCount; ++n) EXPECT_TRUE(out.ValueExists("ServerData", LogFieldKey(n))) << n;
    for (const char* key : {"CertFile", "PrivateKey", "PassPhrase", "SSLEnabled"})
        EXPECT_TRUE(out.ValueExists("EncryptionSettings", key)) << key;
    EXPECT_EQ(out.ReadString("ServerData", "LogField 0", ""), "1");
    EXPECT_EQ(out.ReadString("ServerData", "PASVPortsRangeEnd", ""), "21024");

    // Port, banner, message, log mode and field 0 differ from the defaults, so equal values here
    // must have come from the file.
    FtpServerSettingsRecord back = ReadFrom(out);
    EXPECT_EQ(back.Parameters.Port, 2121);
    EXPECT_EQ(back.Parameters.Banner, "Hello");
    ASSERT_EQ(back.Parameters.AfterLoginMessage.Count(), 1u);
    EXPECT_EQ(back.Parameters.AfterLoginMessage[0], "line one");
    EXPECT_EQ(back.Log.LogMode, 7);
    EXPECT_EQ(back.Log.LogField, record.Log.LogField);
}
