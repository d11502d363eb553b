// The web file manager's commands on a real folder tree: each command's
// result texts, the rights it needs, decorated names, moves into other
// folders, and names that try to leave the request's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/FileManagerCommands.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/ProgramFolder.h"

using namespace tellar;
namespace fs = std::filesystem;

namespace {

// Commands go straight to RunFileManagerCommand, with no listener or socket between. Each test
// gets a fresh folder tree in which outside/ lies beside site/, so that there is a real place for
// a name to escape to. Files, quotas and rights carry over from one Run to the next within a test,
// so the order of the steps matters.
class FileManager : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(home_.Folder());
        // The closing slash is needed: Write, Run and the checks append a name or subfolder to
        // root_ directly.
        root_ = home_.Path("site/");
        fs::create_directories(root_ + "sub");
        fs::create_directories(home_.Path("outside"));
        domain_ = std::make_shared<httpDomainPermissions>("web", "Default");
        domain_->LoadAll(false);
        domain_->AddFolder(root_);
        domain_->SetHomeFolder(root_);
        domain_->AddUser("ann", "pw", "All Others");
        // Guest alone gets an entry for the folder. The user ann has none of her own, yet the
        // delete test runs commands as ann and expects them to succeed.
        Grant("Guest", "udmdril");
    }
    void TearDown() override { FreeIniCache(); }

    // Sets all seven rights anew, so a second call for the same account replaces what the first
    // one gave. Right r is turned on only if letters has the expected letter at position r; any
    // other character there, such as "-", turns it off. letters must hold at least seven
    // characters, since the loop reads positions 0 to 6.
    void Grant(const std::string& account, const std::string& letters) {
        domain_->AddFolderPermissionEntry(root_, account, false);
        const std::string all = "udmdril";
        for (int r = 0; r < 7; ++r) domain_->SetFolderPermission(root_, account, r, letters[r] == all[r]);
    }
    void Write(const std::string& rel, const std::string& data) { std::ofstream(root_ + rel) << data; }

    // Builds a new context for each command. url and folder must name the same place, one as the
    // site sees it and one on disk: "/sub/" goes with "sub/". The query is passed still encoded,
    // as a request would carry it.
    fileManagerOutcome Run(const std::string& query, const std::string& user = "Guest",
                           const std::string& url = "/", const std::string& folder = "") {
        fileManagerContext c;
        c.Domain = domain_;
        c.ServerName = "web";
        c.DomainName = "Default";
        c.UserName = user;
        c.Document = root_ + folder;
        c.UrlPath = url;
        c.Params = query;
        c.Cache = &cache_;
        // Stands in for the script settings of a site: a path ending in ".cgi" counts as a script.
        // The refused rename to run.cgi depends on this rule.
        c.WouldRunAsScript = [](const std::string& path) { return path.ends_with(".cgi"); };
        return RunFileManagerCommand(c);
    }

    // Declared first and therefore destroyed last, so the folder outlives the domain and the cache
    // that work on it.
    TempFolder home_;
    std::string root_;
    std::shared_ptr<httpDomainPermissions> domain_;
    serverCache cache_;
};

}  // namespace

TEST(FileManagerQuery, ParsedByPosition) {
    auto q = ParseFileManagerQuery("command=Delete&FILENAME=a%20b.txt");
    // Command keeps its "command=" prefix, while Name holds just the decoded value. The key of the
    // name is accepted in upper, lower or mixed case.
    EXPECT_EQ(q.Command, "command=Delete");
    EXPECT_TRUE(q.NameGiven);
    EXPECT_EQ(q.Name, "a b.txt");
    q = ParseFileManagerQuery("command=rename&fileName=a.txt&newFileName=%2Fsub%2Fb.txt&x=1");
    EXPECT_TRUE(q.NewNameGiven);
    // The last value runs to the end of the query, so "&x=1" becomes part of the new name instead
    // of a fourth parameter.
    EXPECT_EQ(q.NewName, "/sub/b.txt&x=1");
    // Decoded once only.
    EXPECT_EQ(ParseFileManagerQuery("command=mkdir&filename=%252e%252e").Name, "%2e%2e");
    EXPECT_FALSE(ParseFileManagerQuery("command=mkdir&").NameGiven);
    EXPECT_FALSE(ParseFileManagerQuery("command=rename&fileName=a.txt").NewNameGiven);
}

TEST_F(FileManager, MakeAndRemoveFolders) {
    EXPECT_EQ(Run("command=mkdir&filename=new%20folder").Message, "\"new folder\": folder created.");
    EXPECT_TRUE(fs::is_directory(root_ + "new folder"));
    EXPECT_EQ(Run("command=mkdir&filename=new%20folder").Message, "\"new folder\": file or folder already exists.");
    // %C3%A9 is the UTF-8 form of one accented letter. The same two bytes must come back in the
    // message and in the folder's name on disk.
    EXPECT_EQ(Run("command=mkdir&filename=caf%C3%A9").Message, "\"caf\xC3\xA9\": folder created.");
    EXPECT_TRUE(fs::is_directory(root_ + "caf\xC3\xA9"));
    Write("new folder/x.txt", "x");
    // A folder that still holds a file is not removed. The same command succeeds below once x.txt
    // is gone, which shows that the content was the reason.
    EXPECT_EQ(Run("command=rmdir&filename=new%20folder").Message, "\"new folder\": can't remove folder.");
    fs::remove(root_ + "new folder/x.txt");
    EXPECT_EQ(Run("command=rmdir&filename=new%20folder").Message, "\"new folder\": folder removed.");
    EXPECT_FALSE(fs::exists(root_ + "new folder"));
    EXPECT_EQ(Run("command=rmdir&filename=gone").Message, "\"gone\": no such folder.");
    EXPECT_EQ(Run("command=mkdir").Message, "Create folder operation failed due to bad parameter definition");

    Grant("Guest", "--d--il");
    EXPECT_EQ(Run("command=mkdir&filename=x").Message,
              "You do not have the permission to create a directory within this folder.");
    EXPECT_EQ(Run("command=rmdir&filename=sub").Message,
              "You do not have the permission to delete a directory within this folder.");
    // The refusal must come before anything is touched: the message alone would not show that the
    // folder survived.
    EXPECT_TRUE(fs::is_directory(root_ + "sub"));
}

TEST_F(FileManager, DeleteAndUsage) {
    Write("a.txt", "12345");
    domain_->SetUsageQuota("ann", 100);
    EXPECT_EQ(Run("command=delete&fileName=missing.txt", "ann").Message, "No such file exists.");
    auto out = Run("command=Delete&FILENAME=a.txt", "ann");
    EXPECT_EQ(out.Message, "File \"a.txt\" deleted.");
    EXPECT_FALSE(fs::exists(root_ + "a.txt"));
    // The deleted file held 5 bytes, so 100 falls to 95. That also shows that the failed delete of
    // missing.txt before it took nothing off.
    EXPECT_EQ(domain_->GetUsageQuota("ann"), 95);
    ASSERT_TRUE(out.Rights);
    EXPECT_TRUE(out.Rights->Delete);
    EXPECT_EQ(Run("command=delete").Message, "Remove folder operation failed due to bad parameter definition");

    // With the quota choice on, the stored (decorated) file goes and its
    // owner's usage falls.
    domain_->SetQuotaChoice(true);
    // The stored name carries its owner before the extension, while the command asks for
    // "report.pdf". Guest sends the command, but the 10 bytes come off ann's usage: 95 becomes 85.
    Write("report@ann.pdf", "1234567890");
    EXPECT_EQ(Run("command=delete&fileName=report.pdf").Message, "File \"report.pdf\" deleted.");
    EXPECT_FALSE(fs::exists(root_ + "report@ann.pdf"));
    EXPECT_EQ(domain_->GetUsageQuota("ann"), 85);

    Grant("Guest", "u-d--il");
    Write("b.txt", "b");
    EXPECT_EQ(Run("command=delete&fileName=b.txt").Message, "No permission to delete files.");
    EXPECT_TRUE(fs::exists(root_ + "b.txt"));
}

TEST_F(FileManager, RenameAndMove) {
    // One file travels through the first steps: a.txt, b.txt, sub/c.txt, then d.txt. Each rename
    // needs the one before it to have worked.
    Write("a.txt", "a");
    EXPECT_EQ(Run("command=rename&fileName=a.txt").Message,
              "Rename folder operation failed due to bad parameter definition");
    EXPECT_EQ(Run("command=rename&fileName=a.txt&newFileName=b.txt").Message,
              "Object \"a.txt\" renamed to \"b.txt\".");
    EXPECT_TRUE(fs::exists(root_ + "b.txt"));
    // Into a subfolder, from the domain's "/".
    EXPECT_EQ(Run("command=rename&fileName=b.txt&newFileName=%2Fsub%2Fc.txt").Message,
              "Object \"b.txt\" renamed to \"/sub/c.txt\".");
    EXPECT_TRUE(fs::exists(root_ + "sub/c.txt"));
    // From the subfolder back up, relative to it.
    EXPECT_EQ(Run("command=rename&fileName=c.txt&newFileName=..%2Fd.txt", "Guest", "/sub/", "sub/").Message,
              "Object \"c.txt\" renamed to \"../d.txt\".");
    EXPECT_TRUE(fs::exists(root_ + "d.txt"));
    Write("e.txt", "e");
    // An existing target is never overwritten, and the message names the target. The next check
    // expects the new name in the message too, although there it is the source that is missing.
    EXPECT_EQ(Run("command=rename&fileName=d.txt&newFileName=e.txt").Message, "\"e.txt\": file already exists.");
    EXPECT_EQ(Run("command=rename&fileName=zz.txt&newFileName=y.txt").Message, "\"y.txt\": no such file or folder.");
    // A folder is renamed too.
    EXPECT_EQ(Run("command=rename&fileName=sub&newFileName=sub2").Message, "Object \"sub\" renamed to \"sub2\".");
    EXPECT_TRUE(fs::is_directory(root_ + "sub2"));
    // Never out of the domain's folders, and never into a script.
    EXPECT_EQ(Run("command=rename&fileName=e.txt&newFileName=..%2F..%2Foutside%2Fe.txt").Message,
              "You do not have the permission to write to the destination folder.");
    EXPECT_EQ(Run("command=rename&fileName=e.txt&newFileName=run.cgi").Message,
              "You do not have the permission to write to the destination folder.");
    // The source must still be in place after both refused renames, so a refusal may not come
    // after the file has been moved.
    EXPECT_TRUE(fs::exists(root_ + "e.txt"));
    EXPECT_FALSE(fs::exists(home_.Path("outside/e.txt")));

    Grant("Guest", "u-d--il");
    EXPECT_EQ(Run("command=rename&fileName=e.txt&newFileName=f.txt").Message,
              "You do not have the permission to rename this object.");
}

TEST_F(FileManager, NamesStayInTheFolder) {
    Write("sub/keep.txt", "k");
    fs::create_directories(home_.Path("outside/victim"));
    std::ofstream(home_.Path("outside/file.txt")) << "x";
    // The link sits inside the site but leads out of it. A check of the name's text alone would
    // let "link/file.txt" through, as it holds no "..".
    fs::create_symlink(home_.Path("outside"), root_ + "link");
    // Names for delete, rmdir and mkdir must be a single entry of the request's folder. Hence even
    // sub/keep.txt, which lies within the site, is refused, both with a plain and with an encoded
    // slash. "a%00b" decodes to a name with a zero byte inside, which C file functions would read
    // as "a".
    const char* const bad[] = {"..%2Foutside%2Ffile.txt", "%2E%2E", "sub%2Fkeep.txt", "sub/keep.txt", "..",
                               "link%2Ffile.txt", "a%00b"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        for (const char* cmd : {"delete", "rmdir", "mkdir"}) {
            const auto out = Run(std::string("command=") + cmd + "&fileName=" + name);
            // Only the common end of the message is compared, because its beginning differs
            // between commands.
            EXPECT_NE(out.Message.find("bad parameter definition"), std::string::npos) << out.Message;
        }
    }
    EXPECT_TRUE(fs::exists(root_ + "sub/keep.txt"));
    EXPECT_TRUE(fs::exists(home_.Path("outside/file.txt")));
    // A link out of the folders is nothing the commands reach.
    EXPECT_NE(Run("command=rmdir&fileName=link").Message.find("bad parameter definition"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(home_.Path("outside")));
    // Unknown words answer nothing where rights exist.
    EXPECT_EQ(Run("command=format&fileName=x").Message, "");
}

TEST_F(FileManager, QuotaIsReservedInOneStep) {
    domain_->SetMaximumQuota("ann", 1000);
    domain_->SetUsageQuota("ann", 900);
    bool reserved = false;
    // 900 used plus 101 would be 1001, one over the maximum of 1000, so nothing is booked. The 100
    // asked for next lands exactly on the maximum and is accepted; after that even 1 is too much.
    EXPECT_FALSE(domain_->ReserveQuota("ann", 101, reserved));
    EXPECT_FALSE(reserved);
    EXPECT_EQ(domain_->GetUsageQuota("ann"), 900);
    EXPECT_TRUE(domain_->ReserveQuota("ann", 100, reserved));
    EXPECT_TRUE(reserved);
    EXPECT_EQ(domain_->GetUsageQuota("ann"), 1000);
    EXPECT_FALSE(domain_->ReserveQuota("ann", 1, reserved));
    // No maximum: nothing to reserve.
    EXPECT_TRUE(domain_->ReserveQuota("Guest", 1 << 30, reserved));
    // Success with reserved false means that the amount is allowed but was not booked, so Guest's
    // usage stays at 0.
    EXPECT_FALSE(reserved);
    EXPECT_EQ(domain_->GetUsageQuota("Guest"), 0);
}

// The site the requests map their paths on carries the domain's folders as
// they were resolved, with the identity of each, so that a request path is
// resolved from there.
TEST_F(FileManager, TheSiteKeepsTheResolvedFoldersWithTheirIdentity) {
    fs::create_directories(home_.Path("real/pics"));
    fs::create_directory_symlink(home_.Path("real"), home_.Path("via"));
    domain_->AddFolder(home_.Path("via/pics/"));
    const webPathSite site = WebPathSiteOf(domain_);
    ASSERT_EQ(site.ResolvedBases.size(), 3u);  // the home folder, then each folder
    // fs::canonical gives a folder without a closing slash, while the site's Canonical paths end
    // in one, so it is added before comparing.
    const std::string realPics = fs::canonical(home_.Path("real/pics")).string() + "/";
    EntryIdentity pics;
    ASSERT_EQ(ReadEntryIdentity(realPics, false, pics), 0);
    // The folder added last comes last. Written keeps the path through the link "via" as it was
    // given, while Canonical and Identity belong to the real folder behind it.
    const auto& last = site.ResolvedBases.back();
    EXPECT_EQ(last.Written, home_.Path("via/pics/"));
    EXPECT_EQ(last.Canonical, realPics);
    EXPECT_TRUE(SameEntry(last.Identity, pics));
    EXPECT_EQ(site.ResolvedBases.front().Canonical, fs::canonical(root_).string() + "/");
    const webPathMapping m = MapWebPath("/sub/new.txt", site);
    EXPECT_EQ(m.Status, 0);
    // new.txt does not exist, and the path still maps with status 0. The expected side is resolved
    // as well, since the temporary folder may itself lie behind a link.
    EXPECT_EQ(m.Physical, fs::canonical(root_).string() + "/sub/new.txt");
    // A folder that cannot be read keeps no identity: its paths are resolved
    // whole.
    domain_->AddFolder(home_.Path("missing/"));
    // The count stays at 3: the missing folder adds no entry to ResolvedBases.
    EXPECT_EQ(WebPathSiteOf(domain_).ResolvedBases.size(), 3u);
}
