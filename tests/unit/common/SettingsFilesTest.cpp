/*
 * Checks how settings files are named, opened, shared and removed. Opening a file takes one
 * process-wide recursive lock and returns a cached object; ReleaseIni gives up one hold, so opens
 * and releases must pair on the same thread. The fixture points the program folder at a temporary
 * one and empties the cache after each test, because both outlive a single test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "platform/ProgramFolder.h"

using namespace tellar;

namespace {

// True when another thread can take the settings lock right now.
bool LockFreeForOthers() {
    // The flag is shared and captured by value because a detached thread may set it after this
    // function has returned.
    auto got = std::make_shared<std::atomic<bool>>(false);
    std::thread other([got] {
        TMemIniFile* ini = OpenServerIni("Default", false, "Default");
        *got = ini != nullptr;
        // The probe releases on its own thread, so even a late one leaves the lock free again.
        ReleaseIni(ini);
    });
    // The other thread blocks while we hold the lock; give it a bounded wait.
    for (int i = 0; i < 50 && !*got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The flag is read once, so that the choice between join and detach agrees with the returned
    // answer even if the thread gets the lock just now.
    bool result = *got;
    if (!result) {
        // Still waiting: we hold the lock. Let the caller release; join later.
        other.detach();
    } else {
        // The flag is set before the release, so the join is what ensures that the probe has let
        // go of the lock.
        other.join();
    }
    return result;
}

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolder(dir.Folder()); }
    // The cached objects refer to files in this test's folder and have to go before the next test
    // sets another one.
    void TearDown() override { FreeIniCache(); }
    TempFolder dir;
};

}  // namespace

// The server name Default, in any case, selects the shared server file. Its accounts file has the
// short name for FTP alone. FTP ignores the domain; HTTP adds it unless it is Default. A star
// becomes an underscore in the domain but stays in the server name.
TEST(SettingsFileNames, FollowServerAndDomainRules) {
    struct Case {
        const char* server;
        bool http;
        const char* domain;
        const char* serverFile;
        const char* accountsFile;
    } cases[] = {
        {"Default", false, "Default", "PelliforServer.ini", "usersgroups.ini"},
        {"dEFAULT", true, "www.x.org", "PelliforServer.ini", "HTTP - dEFAULT - www.x.org - usersgroups.ini"},
        {"Default", true, "Default", "PelliforServer.ini", "HTTP - Default - usersgroups.ini"},
        {"Main", false, "anything", "FTP - Main - PLS.ini", "FTP - Main - usersgroups.ini"},
        {"Web", true, "default", "HTTP - Web - PLS.ini", "HTTP - Web - usersgroups.ini"},
        {"Web", true, "*.example.com", "HTTP - Web - _.example.com - PLS.ini",
         "HTTP - Web - _.example.com - usersgroups.ini"},
        {"A*B", false, "Default", "FTP - A*B - PLS.ini", "FTP - A*B - usersgroups.ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerIniFileName(c.server, c.http, c.domain), c.serverFile) << c.server << "/" << c.domain;
        EXPECT_EQ(AccountsIniFileName(c.server, c.http, c.domain), c.accountsFile) << c.server << "/" << c.domain;
    }
}

// Names that differ in case alone lead to one object, which keeps the file name from the first
// open. Two objects for one file could overwrite each other's changes.
TEST_F(SettingsFilesTest, OneObjectPerFileWhateverTheCase) {
    TMemIniFile* a = OpenServerIni("Main", false, "Default");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FileName(), dir.Path("FTP - Main - PLS.ini"));
    a->WriteString("ServerData", "Port", "2121");
    ReleaseIni(a);
    TMemIniFile* b = OpenServerIni("MAIN", false, "Default");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->ReadString("ServerData", "Port", ""), "2121");
    ReleaseIni(b);
}

// Opening a second file on the same thread must not deadlock. Each open adds a hold, so after one
// release the other thread still has to wait.
TEST_F(SettingsFilesTest, LockIsRecursiveAndReleasedOncePerOpen) {
    TMemIniFile* one = OpenServerIni("Default", false, "Default");
    TMemIniFile* two = OpenAccountsIni("Default", false, "Default");
    ASSERT_TRUE(one && two);
    ReleaseIni(two);
    std::atomic<bool> otherGotIt{false};
    std::thread other([&] {
        TMemIniFile* ini = OpenServerIni("Default", false, "Default");
        otherGotIt = true;
        ReleaseIni(ini);
    });
    // A slow thread cannot make the next check fail; the pause gives it time to reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherGotIt.load());  // still held once
    ReleaseIni(nullptr);               // a null release leaves nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt.load());
    ReleaseIni(one);
    other.join();
    EXPECT_TRUE(otherGotIt.load());
    EXPECT_TRUE(LockFreeForOthers());
}

TEST_F(SettingsFilesTest, UnreadableFileGivesNullAndLeavesTheLock) {
    // A folder in the file's place makes reading fail. The open then gives up the lock itself, so
    // a caller that gets null has nothing to release.
    ASSERT_EQ(::mkdir(dir.Path("FTP - Broken - PLS.ini").c_str(), 0700), 0);
    EXPECT_EQ(OpenServerIni("Broken", false, "Default"), nullptr);
    EXPECT_TRUE(LockFreeForOthers());
}

TEST_F(SettingsFilesTest, EraseSectionWritesAndLeaves) {
    TMemIniFile* ini = OpenServerIni("Default", false, "Default");
    ini->WriteString("Keep", "a", "1");
    ini->WriteString("Gone", "b", "2");
    // The erase saves the file and also releases the caller's hold, so no ReleaseIni follows. The
    // section name is matched without regard to case.
    EraseIniSection("gone", ini);
    EXPECT_TRUE(LockFreeForOthers());
    // A separate object reads the disk and not the cache, which shows that the changes were really
    // written.
    TMemIniFile fresh(dir.Path("PelliforServer.ini"));
    EXPECT_TRUE(fresh.SectionExists("Keep"));
    EXPECT_FALSE(fresh.SectionExists("Gone"));
}

TEST(ScramblePassword, ComplementsEveryByteAndIsItsOwnInverse) {
    // Each byte is inverted: "a" is 0x61 and becomes 0x9E.
    EXPECT_EQ(ScramblePassword("abc"), "\x9e\x9d\x9c");
    EXPECT_EQ(ScramblePassword(ScramblePassword("abc")), "abc");
    // 0xFF becomes a zero byte, so results need a string with an explicit length, not a C string.
    EXPECT_EQ(ScramblePassword(std::string("\xff", 1)), std::string("\0", 1));
    EXPECT_EQ(ScramblePassword(""), "");
}

TEST_F(SettingsFilesTest, AFileOutsideTheProgramFolderSharesTheCacheAndLock) {
    TempFolder elsewhere;
    const std::string path = elsewhere.Path("PLServerGUI.ini");
    TMemIniFile* a = OpenIniFile(path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FileName(), path);
    // The probe thread stays blocked here and passes through once the file is released below.
    EXPECT_FALSE(LockFreeForOthers());
    a->WriteString("Login Info", "IP", "localhost");
    a->UpdateFile();
    ReleaseIni(a);
    EXPECT_TRUE(LockFreeForOthers());
    TMemIniFile* b = OpenIniFile(path);
    EXPECT_EQ(a, b);
    ReleaseIni(b);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The file is readable and writable by its owner alone; the mask removes the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFilesTest, DeletedFileIsGoneOnDiskAndInTheCache) {
    const std::string name = ServerIniFileName("Main", false, "Default");
    {
        // The block ends the handle before the file is deleted.
        IniHandle ini(OpenServerIni("Main", false, "Default"));
        ASSERT_TRUE(ini);
        ini->WriteString("ServerData", "Port", "2121");
        ini->UpdateFile();
    }
    struct stat info;
    ASSERT_EQ(stat((dir.Folder() + name).c_str(), &info), 0);
    EXPECT_TRUE(DeleteIniFile(name));
    EXPECT_NE(stat((dir.Folder() + name).c_str(), &info), 0);
    IniHandle again(OpenServerIni("Main", false, "Default"));
    ASSERT_TRUE(again);
    // The default comes back, so the old port survives neither on disk nor in the cached object.
    EXPECT_EQ(again->ReadString("ServerData", "Port", "none"), "none");
    EXPECT_TRUE(DeleteIniFile(name));  // nothing there: nothing to do
}
