// The compression classes of MODE Z and the MODE command's decision.
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

class ModeZTableTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        store.LoadAll();
    }
    ftpPermissions store{"Default"};
};

// Matching ignores case and works with or without the leading dot, so "txt" and ".TXT" both give
// 3. An unlisted or empty word gives "0", and blanks are not trimmed: ".htm " finds nothing.
TEST_F(ModeZTableTest, DefaultTableLevels) {
    const std::pair<const char*, const char*> cases[] = {
        {".TXT", "3"}, {".avi", "0"}, {".bmp", "2"}, {".FOLDER", "1"}, {"", "0"}, {".exe", "0"},
        {".js", "3"},  {"txt", "3"},  {".zip", "0"}, {".mp2", "0"},   {".h", "3"}, {".htm ", "0"}};
    for (const auto& [word, level] : cases) EXPECT_EQ(store.GetCompressionLevel(word), level) << word;
}

TEST_F(ModeZTableTest, FirstMatchingEntryWinsAndEntriesWithoutStarAreSkipped) {
    StringList words, levels;
    store.GetCompressionTypes(words, levels);
    ASSERT_EQ(words.Count(), 4u);
    // One entry can hold several words separated by blanks. Words and levels are parallel lists,
    // so both inserts use the same index; at the front, the new entry is found first. ".z" stays
    // at 0 because whole words are compared.
    words.Insert(0, "zip ZZ");
    levels.Insert(0, "9");
    store.SetCompressionTypes(words, levels);
    EXPECT_EQ(store.GetCompressionLevel(".zip"), "9");
    EXPECT_EQ(store.GetCompressionLevel(".zz"), "9");
    EXPECT_EQ(store.GetCompressionLevel(".z"), "0");
}

// An emptied table must be told apart from one never stored, or the four default entries would
// return at the next load. The standard value 0 saved next to the count 0 marks that.
TEST_F(ModeZTableTest, EmptiedTableStaysEmptyAfterRestart) {
    EXPECT_EQ(store.CompressionEntries().Count(), 4u);
    store.SetCompressionTypes(StringList(), StringList());
    store.SaveAndClear();
    // Drops what is held in memory, so that the reads below come from the file.
    ForgetCachedSettings();
    TMemIniFile ini(home.Path("PelliforServer.ini"));
    EXPECT_EQ(ini.ReadString("ServerData", "Compression Type Standard", ""), "0");
    EXPECT_EQ(ini.ReadString("ServerData", "Compression Type Count", ""), "0");
    ftpPermissions again("Default");
    again.LoadAll();
    EXPECT_EQ(again.CompressionEntries().Count(), 0u);
    EXPECT_EQ(again.GetCompressionLevel(".txt"), "0");
}

// An entry is its words, a star and the level. "nostar" has no star and is left out, while "*5" is
// kept with an empty word list, so the two lists stay the same length.
TEST_F(ModeZTableTest, StoredTableIsReadAsWritten) {
    WriteFile("FTP - z - PLS.ini", "[ServerData]\r\nCompression Type Standard=0\r\nCompression Type Count=3\r\n"
                                   "Compression Type 0=nostar\r\nCompression Type 1=*5\r\n"
                                   "Compression Type 2=log LOG*6\r\n");
    ftpPermissions z("z");
    z.LoadAll();
    EXPECT_EQ(z.GetCompressionLevel(".log"), "6");
    EXPECT_EQ(z.GetCompressionLevel(".nostar"), "0");
    StringList words, levels;
    z.GetCompressionTypes(words, levels);
    EXPECT_EQ(words.CommaText(), "\"\",\"log LOG\"");
    EXPECT_EQ(levels.CommaText(), "5,6");
}

// The inputs of one MODE command, then the reply and the transfer mode expected after it.
struct ModeCase {
    bool loggedIn;
    const char* parameter;
    bool enabled, disabledForLan;
    const char* peer;
    const char* reply;
    bool modeZ;
};

class ModeCommandTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeCommandTest, Decides) {
    const ModeCase& c = GetParam();
    // The last argument is the mode before the command. It is on in each case, so a false result
    // means that the command switched it off.
    ModeCommandResult r = DecideModeCommand(c.loggedIn, c.parameter, c.enabled, c.disabledForLan, c.peer, true);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.modeZ, c.modeZ);
}

// Login is checked first, then the argument, then the letter, and only then the settings for Z.
// The first three refusals leave the mode as it was, while a refused Z turns it off. Letters
// ignore case, but " Z" with a blank is not accepted. The "::ffff:" form of a local IPv4 address
// counts as LAN too. S is accepted even when Z is disabled.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModeCommandTest,
    ::testing::Values(
        ModeCase{false, "Z", true, true, "1.2.3.4", "530 Please login with USER and PASS.", true},
        ModeCase{true, "", true, true, "1.2.3.4", "501 Missing argument for MODE", true},
        ModeCase{true, "B", true, true, "1.2.3.4", "502 MODE other than S and Z not supported", true},
        ModeCase{true, " Z", true, true, "1.2.3.4", "502 MODE other than S and Z not supported", true},
        ModeCase{true, "s", true, true, "192.168.1.20", "200 MODE Ok", false},
        ModeCase{true, "Z", true, true, "192.168.1.20",
                 "502 MODE Z is not supported for LAN users by server configuration.", false},
        ModeCase{true, "z", true, true, "::ffff:192.168.1.20",
                 "502 MODE Z is not supported for LAN users by server configuration.", false},
        ModeCase{true, "Z", true, true, "8.8.8.8", "200 MODE Ok", true},
        ModeCase{true, "Z", true, false, "192.168.1.20", "200 MODE Ok", true},
        ModeCase{true, "Z", false, true, "8.8.8.8", "502 MODE Z is not supported by server configuration.", false},
        ModeCase{true, "S", false, true, "8.8.8.8", "200 MODE Ok", false}));

}  // namespace
