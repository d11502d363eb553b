// Listings as the server writes them: the LIST line, the MLSD and MLST facts,
// NLST names and masks, the virtual folders in the home listing, rights in
// the permission texts, and uploads shown under their plain names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "ListingTestFiles.h"
#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/server/DirectoryListings.h"
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/ProgramFolder.h"
#include "platform/StringList.h"

using namespace tellar;

namespace {

// Splits the text at each CR LF and drops the separators. After the last one, start must equal the
// text size. An unterminated "a\r\nb" leaves start at 3 of 4, so the check fails and "b" is not
// returned. Empty text gives no lines and passes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// Gives each test a fresh folder tree, a permission store with accounts bob and ann, and the
// account data that BuildListing reads. No server or socket is involved. Folder paths kept in the
// members end in a slash, so tests append names directly.
class Listings : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(temp_.Folder());
        home_ = temp_.Path("bob/");
        // This path and the next both end in a folder called "music" outside the home folder. Once
        // both are granted, their aliases clash and the second one is listed as ">music:2".
        mp3_ = temp_.Path("mp3/music/");
        music2_ = temp_.Path("data/music/");
        for (const std::string& folder : {home_ + "sub", mp3_, music2_, home_ + "ro"})
            std::filesystem::create_directories(folder);
        store_ = std::make_unique<ftpPermissions>("Default");
        store_->LoadAll(false);
        ASSERT_TRUE(store_->AddUser("bob", "pw", ftpPermissions::kAllOthers));
        ASSERT_TRUE(store_->AddUser("ann", "pw", ftpPermissions::kAllOthers));
        store_->SetHomeFolder("bob", home_);
        // These rights reach the subfolders through the inherit grant, so a folder without an
        // entry of its own shows "drw-rw-rw-". Delete, make folder and remove folder are left out,
        // and tests that need them add them.
        for (auto grant : {&ftpPermissions::GrantGet, &ftpPermissions::GrantPut, &ftpPermissions::GrantList,
                           &ftpPermissions::GrantCWD, &ftpPermissions::GrantInherit})
            (store_.get()->*grant)("bob", home_);
        // A plain pointer: store_ keeps ownership, so account_ must not be used after TearDown
        // resets the store.
        account_.Accounts = store_.get();
        account_.UserName = "bob";
        account_.HomeDir = home_;
        year_ = CurrentLocalYear();
    }
    void TearDown() override {
        store_.reset();
        FreeIniCache();
    }

    // A folder entry of bob's own with just these rights (no inheritance).
    void OwnEntry(const std::string& folder,
                  std::initializer_list<void (ftpPermissions::*)(const std::string&, const std::string&)> grants) {
        for (auto grant : grants) (store_.get()->*grant)("bob", folder);
    }

    // Params is the argument as the client typed it, path the physical path it stands for; the two
    // must agree. Kind 0 gives bare names, 1 LIST lines and 2 machine facts. Exceptions from
    // BuildListing pass through to the test.
    std::string Build(const std::string& params, const std::string& path, int kind, bool allowed = true) {
        std::string out;
        BuildListing(account_, params, path, kind, allowed, out);
        return out;
    }

    TempFolder temp_;
    std::string home_, mp3_, music2_;
    std::unique_ptr<ftpPermissions> store_;
    FtpListingAccount account_;
    int year_ = 0;
};

}  // namespace

TEST_F(Listings, ListLinesShowRightsSizesAndTheYearOrTheTime) {
    WriteFile(home_ + "old.txt", "twelve bytes");
    // Times are set after the contents, because writing a file stamps it with the current time.
    SetTime(home_ + "old.txt", LocalMoment(2001, 2, 3, 4, 5));
    WriteFile(home_ + "new.txt", "x");
    // A date in the current year makes the line show "07:08" where the older files show their
    // year.
    SetTime(home_ + "new.txt", LocalMoment(year_, 1, 9, 7, 8));
    WriteFile(home_ + "ro/setup.exe", "MZ");
    SetTime(home_ + "ro/setup.exe", LocalMoment(2010, 12, 31, 23, 59));
    // The entry replaces what ro would inherit from home. Without put, the "w" letters disappear
    // from the folder line.
    OwnEntry(home_ + "ro/", {&ftpPermissions::GrantGet, &ftpPermissions::GrantList});
    SetTime(home_ + "sub", LocalMoment(2002, 6, 7, 8, 9));

    auto lines = Lines(Build("", home_, 1));
    // ".", ".." first (a Windows-like search), then the entries by name.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 10), "drw-rw-rw-");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " .");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), " ..");
    EXPECT_EQ(lines[2], "-rw-rw-rw-   1 ftp      ftp            1 Jan 09 07:08 new.txt");
    EXPECT_EQ(lines[3], "-rw-rw-rw-   1 ftp      ftp           12 Feb 03  2001 old.txt");
    EXPECT_EQ(lines[4].substr(0, 10), "dr--r--r--");  // ro: get, no put
    // Only the ends of this line are compared: the time of ro was never set, so its date column
    // depends on when the test runs.
    EXPECT_EQ(lines[4].substr(lines[4].size() - 3), " ro");
    EXPECT_EQ(lines[5], "drw-rw-rw-   1 ftp      ftp            0 Jun 07  2002 sub");

    // A program file in a folder with get but no put.
    auto ro = Lines(Build("ro\\", home_ + "ro/", 1));
    ASSERT_EQ(ro.size(), 3u);
    // Get without put gives "r-x" three times for the .exe, where a file with both rights shows
    // "rw-".
    EXPECT_EQ(ro[2], "-r-xr-xr-x   1 ftp      ftp            2 Dec 31  2010 setup.exe");
}

TEST_F(Listings, ListLineOfAFolderWithoutRightsAndABigFile) {
    const std::string big = home_ + "big.iso";
    {
        // Opening the stream creates the empty file, and the inner scope closes it before truncate
        // sets the length by path.
        std::ofstream f(big, std::ios::binary);
    }
    // The size is above 2147483647, the largest signed 32-bit value, so a listing that kept sizes
    // in 32 signed bits would print a wrong number.
    ASSERT_EQ(::truncate(big.c_str(), 3221225472LL), 0);  // 3 GiB, sparse
    OwnEntry(home_ + "sub/", {&ftpPermissions::GrantList});
    auto lines = Lines(Build("", home_, 1));
    // The checks below sit inside conditions, so a missing line would skip them silently. The
    // flags make its absence a failure.
    bool sawBig = false, sawSub = false;
    for (const std::string& line : lines) {
        if (line.ends_with(" big.iso")) {
            sawBig = true;
            EXPECT_NE(line.find(" 3221225472 "), std::string::npos) << line;
        }
        if (line.ends_with(" sub")) {
            sawSub = true;
            // The list right alone yields no letters: "r" needs get and "w" needs put.
            EXPECT_EQ(line.substr(0, 10), "d---------") << line;
        }
    }
    EXPECT_TRUE(sawBig && sawSub);
    auto facts = Lines(Build("", home_, 2));
    bool sawBigFact = false;
    // Searching backwards from position 0 can only match at the start, so this tests that the line
    // begins with these facts.
    for (const std::string& line : facts)
        if (line.ends_with("; big.iso")) sawBigFact = line.rfind("type=file;size=3221225472;", 0) == 0;
    EXPECT_TRUE(sawBigFact);
}

TEST_F(Listings, TheHomeListingBeginsWithTheAliases) {
    // Granting bob rights on a folder outside his home is enough to make it appear as an alias.
    // The first has get and list, the second list only, which separates their letters below.
    store_->GrantList("bob", mp3_);
    store_->GrantGet("bob", mp3_);
    store_->GrantList("bob", music2_);
    SetTime(mp3_, LocalMoment(2003, 3, 4, 5, 6));
    WriteFile(home_ + "a.txt", "a");

    auto lines = Lines(Build("", home_, 1));
    ASSERT_GE(lines.size(), 5u);
    // Rights and time are those of the target folder, not of the home folder. The size column is
    // 0, as for other folders.
    EXPECT_EQ(lines[0], "dr--r--r--   1 ftp      ftp            0 Mar 04  2003 >music");
    EXPECT_EQ(lines[1].substr(0, 10), "d---------");
    EXPECT_TRUE(lines[1].ends_with(" >music:2")) << lines[1];
    EXPECT_NE(lines[1].find("            0 "), std::string::npos);
    EXPECT_TRUE(lines[2].ends_with(" ."));
    EXPECT_TRUE(lines[3].ends_with(" .."));
    EXPECT_TRUE(lines[4].ends_with(" a.txt"));

    // The order is aliases, dot entries, then names sorted. ro and sub come from SetUp.
    EXPECT_EQ(Build("", home_, 0), ">music\r\n>music:2\r\n.\r\n..\r\na.txt\r\nro\r\nsub\r\n");

    auto facts = Lines(Build("", home_, 2));
    ASSERT_GE(facts.size(), 2u);
    // get and list on the alias: "e" and "l" of the folder letters.
    EXPECT_TRUE(facts[0].starts_with("type=dir;size=0;perm=el;create=")) << facts[0];
    // The same moment that LIST prints in local time appears here as 14 digits of universal time.
    EXPECT_TRUE(facts[0].ends_with(";modify=" + Utc14(LocalMoment(2003, 3, 4, 5, 6)) + "; >music")) << facts[0];
    EXPECT_TRUE(facts[1].ends_with("; >music:2"));
}

TEST_F(Listings, AliasArgumentsListMatchingAliasesOnly) {
    store_->GrantList("bob", mp3_);
    store_->GrantList("bob", music2_);
    WriteFile(home_ + "music.txt", "m");
    // The physical path of ">mu*" lies under the home folder and names nothing.
    EXPECT_EQ(Build(">mu*", home_ + ">mu*", 0), ">music\r\n>music:2\r\n");
    // The path is passed without its trailing slash, so the alias is listed as one entry and its
    // contents are not.
    EXPECT_EQ(Build(">music:2", music2_.substr(0, music2_.size() - 1), 0), ">music:2\r\n");
    // An unmatched alias is reported as text inside the listing. An unmatched ordinary name throws
    // instead, as the test for masks shows.
    EXPECT_EQ(Build(">nomatch", home_ + ">nomatch", 0), "\">nomatch\" not found.\r\n");
}

TEST_F(Listings, MasksAndSingleNames) {
    for (const char* name : {"a.txt", "b.txt", "c.log", "d.TXT"}) WriteFile(home_ + "sub/" + name, name);
    const std::string sub = home_ + "sub/";
    // Matching respects case, so d.TXT is left out, and this mask in a subfolder brings no "." or
    // ".." with it.
    EXPECT_EQ(Build("sub\\*.txt", sub + "*.txt", 0), "a.txt\r\nb.txt\r\n");
    EXPECT_EQ(Build("sub\\c.log", sub + "c.log", 0), "c.log\r\n");
    // A folder named without a trailing separator is one entry, not its contents.
    auto one = Lines(Build("sub", home_ + "sub", 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].starts_with("drw-rw-rw-") && one[0].ends_with(" sub")) << one[0];
    try {
        Build("missing.txt", home_ + "missing.txt", 1);
        // FAIL leaves the test body at once, so a call that does not throw ends the test here.
        FAIL() << "no error";
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "No matching files or folders");
    }
    try {
        Build("sub\\*.none", sub + "*.none", 0);
        FAIL() << "no error";
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "No matching files or folders");
    }
    try {
        // The folder itself is listable for bob. The false flag alone causes the refusal.
        Build("", home_, 1, false);
        FAIL() << "no error";
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "No permission");
    }
}

TEST_F(Listings, MachineListingFactsAndLetters) {
    const std::string sub = home_ + "sub/";
    std::filesystem::create_directories(sub + "inner");
    WriteFile(sub + "f.txt", "12345");
    const time_t when = LocalMoment(2004, 5, 6, 7, 8);
    SetTime(sub + "f.txt", when);
    // The delete right, but no folder removal: a file's "d" is the delete right.
    OwnEntry(sub, {&ftpPermissions::GrantList, &ftpPermissions::GrantGet, &ftpPermissions::GrantPut,
                   &ftpPermissions::GrantDele, &ftpPermissions::GrantMkDir});
    auto facts = Lines(Build("sub\\", sub, 2));
    ASSERT_EQ(facts.size(), 4u);
    // With delete and make-folder rights but no folder removal, the listed folder shows "f", "c",
    // "m" and "p" but no "d". The second half of the test swaps the two rights and compares again.
    EXPECT_TRUE(facts[0].starts_with("type=cdir;size=0;perm=felcmp;") && facts[0].ends_with("; .")) << facts[0];
    EXPECT_TRUE(facts[1].starts_with("type=pdir;size=0;perm=") && facts[1].ends_with("; ..")) << facts[1];
    EXPECT_TRUE(facts[2].starts_with("type=file;size=5;perm=fdrwa;create=")) << facts[2];
    EXPECT_TRUE(facts[2].ends_with(";modify=" + Utc14(when) + "; f.txt")) << facts[2];
    // The sample has both time stamps empty. Each takes 14 digits, hence 28 more characters and no
    // fraction of a second.
    EXPECT_EQ(facts[2].size(), std::string("type=file;size=5;perm=fdrwa;create=;modify=; f.txt").size() + 28);
    EXPECT_TRUE(facts[3].starts_with("type=dir;size=0;perm=") && facts[3].ends_with("; inner")) << facts[3];
    EXPECT_NE(facts[3].find("e"), std::string::npos);

    // Removal without the delete right: no "d" on files.
    store_->RevokeDele("bob", sub);
    store_->GrantRmd("bob", sub);
    auto again = Lines(Build("sub\\", sub, 2));
    // Losing the delete right costs the file "f", "d" and "a" together, although put is still
    // granted.
    EXPECT_TRUE(again[2].starts_with("type=file;size=5;perm=rw;")) << again[2];
    // The folder gains "d" from the removal right and loses "f" and "p" with the delete right.
    EXPECT_TRUE(again[0].starts_with("type=cdir;size=0;perm=delcm;")) << again[0];
}

TEST_F(Listings, OneRightsDecisionPerFolderWhateverTheFileCount) {
    // 200 files and 3 folders: the files share their folder's decision, each
    // folder (the listed one, its parent, its subfolders) has one of its own.
    const std::string big = home_ + "big/";
    for (int n = 0; n < 3; ++n) std::filesystem::create_directories(big + "d" + std::to_string(n));
    for (int n = 0; n < 200; ++n) WriteFile(big + "f" + std::to_string(n) + ".txt", "x");
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "LIST" : "MLSD");
        // The counter covers the whole life of the store, so only the difference belongs to this
        // listing.
        const uint64_t before = store_->RightsDecisions();
        const auto lines = Lines(Build("big\\", big, kind));
        // 200 files, 3 folders and the two dot entries.
        ASSERT_EQ(lines.size(), 205u);
        // Five folders appear: big, its parent and d0 to d2. The limit of six leaves room for one
        // more decision, while a decision per file would exceed 200.
        EXPECT_LE(store_->RightsDecisions() - before, 3u + 3u) << "decisions grow with the folders, not the files";
        // Names sort with the f files after the d folders, so the last line is a file and shows
        // that shared decisions still give it the right letters.
        EXPECT_NE(lines.back().find(kind == 1 ? "-rw-rw-rw-" : "perm=rw;"), std::string::npos) << lines.back();
    }
}

TEST_F(Listings, DecoratedUploadsShowTheirPlainNames) {
    // Plain names are shown only while this choice is on. The "@ann" tag is hidden because ann is
    // an account, whereas "@nobody" stays as part of the name.
    store_->SetQuotaChoice(true);
    WriteFile(home_ + "sub/report@ann.pdf", "ann's");
    WriteFile(home_ + "sub/note@nobody.txt", "tag of no account");
    const std::string sub = home_ + "sub/";
    auto names = Build("sub\\", sub, 0);
    EXPECT_EQ(names, ".\r\n..\r\nnote@nobody.txt\r\nreport.pdf\r\n");
    // The plain name finds the decorated copy and shows it plain.
    auto one = Lines(Build("sub\\report.pdf", sub + "report.pdf", 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].ends_with(" report.pdf")) << one[0];
    // The size is the 5 bytes of "ann's", which shows that the decorated file was read.
    EXPECT_NE(one[0].find("           5 "), std::string::npos) << one[0];
    store_->SetQuotaChoice(false);
    EXPECT_EQ(Build("sub\\", sub, 0), ".\r\n..\r\nnote@nobody.txt\r\nreport@ann.pdf\r\n");
}

TEST_F(Listings, AMaskInsideAnAliasRootGetsDotEntries) {
    store_->GrantList("bob", mp3_);
    store_->GrantGet("bob", mp3_);
    WriteFile(mp3_ + "a.mp3", "a");
    WriteFile(mp3_ + "b.txt", "b");
    // Unlike the mask in a home subfolder above, this one yields "." and ".." before the matches.
    // b.txt is filtered out, leaving three lines.
    auto lines = Lines(Build(">music\\*.mp3", mp3_ + "*.mp3", 1));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("dr--r--r--") && lines[0].ends_with(" .")) << lines[0];
    // ".." is the home folder, with its rights.
    EXPECT_TRUE(lines[1].starts_with("drw-rw-rw-") && lines[1].ends_with(" ..")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" a.mp3"));
}
