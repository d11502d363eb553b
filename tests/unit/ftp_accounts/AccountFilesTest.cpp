// The account files read and written byte for byte: the accounts file with
// its index sections, a user's folder file and a named server's group file.
#include "AccountsFixture.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// Builds one account section with the keys in the order in which they are saved, since the tests
// compare whole files. Numbers are passed as text, so the expected bytes do not depend on the
// number formatting under test.
std::string Section(const std::string& name, const std::string& home, const std::string& group,
                    const std::string& password, const std::string& ratio, const std::string& maxAccount,
                    const std::string& maxIP, const std::string& idle, const std::string& usage,
                    const std::string& maximum, const std::string& download, const std::string& upload,
                    const std::string& changePassword) {
    // No blank line is added at the end. The callers put one between sections, and the file ends
    // without one.
    return "[" + name + "]\r\n" + "Home Directory=" + home + "\r\n" + "Group=" + group + "\r\n" +
           "Password=" + ScramblePassword(password) + "\r\n" + "UD Ratio=" + ratio + "\r\n" +
           "Max Account Connections=" + maxAccount + "\r\n" + "Max IP Connections=" + maxIP + "\r\n" +
           "Idle Timeout=" + idle + "\r\n" + "Usage Quota=" + usage + "\r\n" + "Maximum Quota=" + maximum +
           "\r\n" + "Max Download Rate=" + download + "\r\n" + "Max Upload Rate=" + upload + "\r\n" +
           "Change Password Enabled=" + changePassword + "\r\n";
}

// Account sections first, then the two index sections (each save writes them
// anew, last).
std::string GoldenAccountsFile() {
    // The built-in group All Others has a section like any other and takes index 0 in the group
    // list. Groups come before users here, and bob shows how an account without a home folder is
    // stored.
    return Section("All Others", "", "", "", "0", "0", "0", "300", "0", "0", "0", "0", "0") + "\r\n" +
           Section("staff", "/srv/ftp/staff/", "", "group pass", "0.333333333333333", "4", "2", "900", "0",
                   "1073741824", "0", "0", "1") +
           "\r\n" +
           Section("anna", "/srv/ftp/anna/", "staff", "s3cr\xe9t", "1.33333333333333", "2", "1", "600", "1234",
                   "-5", "51200", "10240", "1") +
           "\r\n" +
           Section("bob", "", "All Others", "bob pw", "0", "0", "0", "300", "0", "0", "0", "0", "0") + "\r\n" +
           "[Usernames]\r\nUserCount=2\r\nUser0=anna\r\nUser1=bob\r\n\r\n" +
           "[Groupnames]\r\nGroupCount=2\r\nGroup0=All Others\r\nGroup1=staff\r\n";
}

// Each line has eight places for rights and then the path with a closing star. A right that is
// held shows its letter in its own place and one that is not shows a dash, so "g-lc---i" holds the
// first, third, fourth and eighth.
const char* const kAnnaFolders =
    "g-lc---i/srv/ftp/anna/*\r\n"
    "gplcmdri/srv/pub/*\r\n"
    "--------/srv/pub/private/*\r\n"
    "-p-c-d--/srv/drop box/*\r\n";

class AccountFilesTest : public AccountsTest {};

// Loads a server with two users, saves it and expects the same bytes. Any change in key order,
// number format or line ending would show here, and it would also alter files that users already
// have.
TEST_F(AccountFilesTest, DefaultServerFilesLoadAndSaveByteForByte) {
    WriteFile("usersgroups.ini", GoldenAccountsFile());
    WriteFile("user - anna.fcf", kAnnaFolders);
    {
        ftpPermissions store("Default");
        store.LoadAll();
        auto anna = store.FindUser(std::string("anna"));
        // The test stops here if the account is missing, because the lines below use the pointer.
        ASSERT_TRUE(anna);
        EXPECT_EQ(anna->GetPassword(), "s3cr\xe9t");
        EXPECT_EQ(anna->GetGroup(), "staff");
        EXPECT_EQ(anna->GetMaximumQuota(), -5);
        // The file holds 15 digits, so the value read differs from 4/3 by about 3e-15; an exact
        // comparison would fail.
        EXPECT_NEAR(anna->GetUDRatio(), 4.0 / 3.0, 1e-13);
        // One folder for each line of the file, including the one that grants no rights.
        EXPECT_EQ(anna->FolderCount(), 4u);
        store.SaveAndClear();
    }
    EXPECT_EQ(ReadFile("usersgroups.ini"), GoldenAccountsFile());
    EXPECT_EQ(ReadFile("user - anna.fcf"), kAnnaFolders);
    EXPECT_EQ(ReadFile("user - bob.fcf"), "");

    // Read back as a new process would, and saved again: still the same bytes.
    ForgetCachedSettings();
    ftpPermissions again("Default");
    again.LoadAll();
    again.SaveAll();
    EXPECT_EQ(ReadFile("usersgroups.ini"), GoldenAccountsFile());
    EXPECT_EQ(ReadFile("user - anna.fcf"), kAnnaFolders);
}

// A server other than Default has its name in both file names. The second round loads what the
// first one saved, so a small shift that grows with each save would be caught.
TEST_F(AccountFilesTest, NamedServerGroupFileLoadsAndSavesByteForByte) {
    // The more specific folder comes first, and the order must survive the round trip; sorting the
    // lines on save would break the comparison.
    const std::string staffFolders =
        "gplcmdr-/srv/web1/upload/*\r\n"
        "g-lc---i/srv/web1/*\r\n";
    const std::string accounts =
        Section("All Others", "", "", "", "0", "0", "0", "300", "0", "0", "0", "0", "0") + "\r\n" +
        Section("staff", "/srv/web1/", "", "", "0.25", "0", "0", "300", "0", "0", "0", "0", "0") + "\r\n" +
        "[Usernames]\r\nUserCount=0\r\n\r\n" + "[Groupnames]\r\nGroupCount=2\r\nGroup0=All Others\r\nGroup1=staff\r\n";
    WriteFile("FTP - Web1 - usersgroups.ini", accounts);
    WriteFile("FTP - group - Web1 - staff.fcf", staffFolders);
    for (int round = 0; round < 2; ++round) {
        ftpPermissions store("Web1");
        store.LoadAll();
        // The group is found although its name is written in another case.
        auto staff = store.FindGroup("STAFF");
        ASSERT_TRUE(staff);
        EXPECT_EQ(staff->FolderCount(), 2u);
        EXPECT_EQ(staff->GetHomeFolder(), "/srv/web1/");
        store.SaveAndClear();
        EXPECT_EQ(ReadFile("FTP - group - Web1 - staff.fcf"), staffFolders) << "round " << round;
        EXPECT_EQ(ReadFile("FTP - Web1 - usersgroups.ini"), accounts) << "round " << round;
        // Dropping the cached settings makes the next round read the file from disk instead of the
        // object left in memory.
        ForgetCachedSettings();
    }
}

// One number as found in the file and the text expected after a load and a save.
struct NumberCase {
    const char* key;
    const char* value;
    const char* written;  // the value written back for the key
};

class AccountNumbersTest : public AccountsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(AccountNumbersTest, NumbersReadAndWriteBack) {
    const NumberCase& c = GetParam();
    // The file holds just what one user needs: the index entry, a password and the key being
    // tried. The other keys are absent and take their defaults.
    WriteFile("usersgroups.ini", std::string("[Usernames]\r\nUserCount=1\r\nUser0=anna\r\n[anna]\r\nPassword=") +
                                     ScramblePassword("pw") + "\r\n" + c.key + "=" + c.value + "\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    store.SaveAll();
    ForgetCachedSettings();
    // This reads the saved file directly. The default "?" is not an expected value in any case, so
    // a key that was not written fails the check.
    TMemIniFile ini(home.Path("usersgroups.ini"));
    EXPECT_EQ(ini.ReadString("anna", c.key, "?"), c.written);
}

// Quotas and rates are read as decimals and cut to whole numbers, and a comma counts as the
// decimal mark: "2,5" gives 2. Connection counts must be whole numbers, so "1.5" falls back to 0
// instead of becoming 1. The largest 64-bit value must come back unchanged, which it would not if
// it passed through a double. A number other than zero switches the password flag on and is
// written as 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, AccountNumbersTest,
    ::testing::Values(NumberCase{"Usage Quota", "1234.9", "1234"}, NumberCase{"Maximum Quota", "-5", "-5"},
                      NumberCase{"Maximum Quota", "9223372036854775807", "9223372036854775807"},
                      NumberCase{"Max Download Rate", "2,5", "2"}, NumberCase{"UD Ratio", "0,25", "0.25"},
                      NumberCase{"Idle Timeout", "abc", "300"}, NumberCase{"Max IP Connections", "1.5", "0"},
                      NumberCase{"Max Account Connections", "-3", "-3"},
                      NumberCase{"Change Password Enabled", "7", "1"}, NumberCase{"Change Password Enabled", "x", "0"}));

// Keys missing from the section give the values of a new account: an idle timeout of 300, zero for
// the ratio and limits checked here, and membership of All Others.
TEST_F(AccountFilesTest, SectionWithOnlyPasswordTakesDefaults) {
    WriteFile("usersgroups.ini",
              "[Usernames]\r\nUserCount=1\r\nUser0=anna\r\n[anna]\r\nPassword=" + ScramblePassword("abc") + "\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    auto anna = store.FindUser(std::string("anna"));
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->GetPassword(), "abc");
    EXPECT_EQ(anna->GetIdleTimeout(), 300);
    EXPECT_EQ(anna->GetUDRatio(), 0.0);
    EXPECT_EQ(anna->GetMaxAccountConnections(), 0);
    EXPECT_EQ(anna->GetMaximumQuota(), 0);
    EXPECT_EQ(anna->GetGroup(), "All Others");
}

// One unreadable value must not stop the rest of the section from loading. "100MB" is refused as a
// whole, not read as 100, so the maximum quota stays at 0.
TEST_F(AccountFilesTest, BadDecimalKeepsThatKeyAndTheLaterKeysAreStillRead) {
    WriteFile("usersgroups.ini",
              "[Usernames]\r\nUserCount=1\r\nUser0=anna\r\n[anna]\r\nPassword=" + ScramblePassword("abc") +
                  "\r\nUD Ratio=abc\r\nIdle Timeout=50\r\nUsage Quota=12\r\nMaximum Quota=100MB\r\n"
                  "Max Download Rate=4096\r\nMax Upload Rate=2048\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    auto anna = store.FindUser(std::string("anna"));
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->GetPassword(), "abc");
    EXPECT_EQ(anna->GetUDRatio(), 0.0);  // the bad keys keep a new account's values
    EXPECT_EQ(anna->GetMaximumQuota(), 0);
    EXPECT_EQ(anna->GetIdleTimeout(), 50);  // the keys after a bad one are read
    EXPECT_EQ(anna->GetUsage(), 12);
    EXPECT_EQ(anna->GetMaxDownloadRate(), 4096);
    EXPECT_EQ(anna->GetMaxUploadRate(), 2048);
    // Saving must write the values that followed the bad keys; had loading stopped early, defaults
    // would now replace them in the file.
    store.SaveAll();
    ForgetCachedSettings();
    TMemIniFile ini(home.Path("usersgroups.ini"));
    EXPECT_EQ(ini.ReadString("anna", "Idle Timeout", ""), "50");
    EXPECT_EQ(ini.ReadString("anna", "Max Upload Rate", ""), "2048");
}

// The 15 digits are significant digits, not decimal places: 1/3 gets 15 places after the point,
// while 4/3 gets 14 because the leading 1 counts as well.
TEST_F(AccountFilesTest, RatiosAreWrittenWithFifteenDigits) {
    ftpPermissions store("Default");
    store.LoadAll();
    ASSERT_TRUE(store.AddUser(std::string("a"), "pw", ""));
    ASSERT_TRUE(store.AddUser(std::string("b"), "pw", ""));
    store.SetUDRatio("a", 1.0 / 3.0);
    store.SetUDRatio("b", 4.0 / 3.0);
    store.SaveAll();
    // A new object reads the file itself, so the cache need not be dropped first.
    TMemIniFile ini(home.Path("usersgroups.ini"));
    EXPECT_EQ(ini.ReadString("a", "UD Ratio", ""), "0.333333333333333");
    EXPECT_EQ(ini.ReadString("b", "UD Ratio", ""), "1.33333333333333");
}

// The group is listed in the index but has no section, so no home is stored. Loading takes the
// path of its first folder without the star, which makes the order of the folder file matter.
TEST_F(AccountFilesTest, GroupWithoutHomeTakesFirstFolderAndItsRights) {
    WriteFile("usersgroups.ini", "[Groupnames]\r\nGroupCount=1\r\nGroup0=g\r\n");
    WriteFile("group - g.fcf", "-p------/srv/a/*\r\n--------/srv/b/*\r\n");
    ftpPermissions store("Default");
    store.LoadAll();
    auto g = store.FindGroup("g");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetHomeFolder(), "/srv/a/");
    // Becoming the home adds the rights g, l and c to the first folder and keeps its p: "-p------"
    // turns into "gplc----". The second folder stays without rights.
    EXPECT_EQ(g->FolderAt(0)->ToLine(), "gplc----/srv/a/*");
    EXPECT_EQ(g->FolderAt(1)->ToLine(), "--------/srv/b/*");
}

}  // namespace
