/*
 * These tests run the file, folder and time functions of the platform layer against real entries
 * in a temporary folder, and check the errno value each call returns as well as what is left on
 * disk. WriteText and ReadText set up and verify contents, so a refused operation is proved twice:
 * by its error code and by unchanged files. Much of the code builds symbolic links that lead out
 * of a folder and checks that the link-free functions stop with ELOOP where the plain ones follow.
 * The rest covers positioned reads and writes, numeric address parsing and Unix time formatting.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "TempFolder.h"
#include "platform/net/AddressText.h"
#include "platform/DateTime.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileHandles.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Binary mode keeps the bytes exactly as given, and an existing file is emptied first. The stream
// is closed when the function returns, so the calls that follow see the complete file.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A failed read is recorded as a non-fatal failure and the test goes on with whatever the string
// holds, so the comparison at the caller usually fails as well.
std::string ReadText(const std::string& path) {
    std::string out;
    EXPECT_EQ(ReadWholeFile(path, out), 0);
    return out;
}

}  // namespace

// Each step depends on the names left by the one before, so the order matters: a.txt is moved over
// b.txt, then b.txt is moved to d.txt and back.
TEST(FileOperations, RemoveRenameAndFoldersAnswerErrnoValues) {
    TempFolder temp;
    const std::string file = temp.Path("a.txt");
    WriteText(file, "one");
    WriteText(temp.Path("b.txt"), "two");

    EXPECT_EQ(RenameEntry(file, temp.Path("b.txt")), 0);  // an existing target is replaced
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(ReadText(temp.Path("b.txt")), "one");
    // The source name vanished with the first rename, so the missing entry here is the source and
    // not the target.
    EXPECT_EQ(RenameEntry(file, temp.Path("c.txt")), ENOENT);
    // A rename that may not replace: the target stays, the source too.
    WriteText(temp.Path("c.txt"), "three");
    // The last argument says whether an existing target may be replaced; with false the call must
    // fail and leave both files as they were.
    EXPECT_EQ(RenameWithoutLinks(temp.Path("b.txt"), temp.Path("c.txt"), false), EEXIST);
    EXPECT_EQ(ReadText(temp.Path("b.txt")), "one");
    EXPECT_EQ(ReadText(temp.Path("c.txt")), "three");
    EXPECT_EQ(RenameWithoutLinks(temp.Path("b.txt"), temp.Path("d.txt"), false), 0);
    EXPECT_EQ(ReadText(temp.Path("d.txt")), "one");
    EXPECT_FALSE(PathExists(temp.Path("b.txt")));
    // The name b.txt was freed by the previous rename, so the same non-replacing call now succeeds
    // on it.
    EXPECT_EQ(RenameWithoutLinks(temp.Path("d.txt"), temp.Path("b.txt"), false), 0);

    EXPECT_EQ(MakeFolder(temp.Path("sub")), 0);
    EXPECT_EQ(MakeFolder(temp.Path("sub")), EEXIST);
    EXPECT_EQ(MakeFolder(temp.Path("missing/sub")), ENOENT);  // one level only
    // One file inside is enough to make the next RemoveFolder fail, which shows that folders are
    // not removed with their contents.
    WriteText(temp.Path("sub/x"), "x");
    EXPECT_EQ(RemoveFolder(temp.Path("sub")), ENOTEMPTY);
    // Removing a folder as a file has its own error, so a caller can tell a wrong kind of entry
    // from a missing one.
    EXPECT_EQ(RemoveFile(temp.Path("sub")), EISDIR);
    EXPECT_EQ(RemoveFile(temp.Path("sub/x")), 0);
    EXPECT_EQ(RemoveFile(temp.Path("sub/x")), ENOENT);
    EXPECT_EQ(RemoveFolder(temp.Path("sub")), 0);
    EXPECT_FALSE(IsExistingFolder(temp.Path("sub")));
}

// The functions here look through links at the target. Four kinds of entry are compared: a file, a
// folder, a link to the file and a link whose target does not exist.
TEST(FileOperations, RegularFilesAndLinkTargets) {
    TempFolder temp;
    WriteText(temp.Path("file"), "12345");
    ASSERT_EQ(MakeFolder(temp.Path("dir")), 0);
    std::filesystem::create_symlink(temp.Path("file"), temp.Path("link"));
    // Creating a symbolic link does not require its target to exist, so this makes a link that
    // leads nowhere.
    std::filesystem::create_symlink(temp.Path("gone"), temp.Path("dangling"));

    EXPECT_TRUE(IsRegularFile(temp.Path("file")));
    EXPECT_TRUE(IsRegularFile(temp.Path("link")));
    EXPECT_FALSE(IsRegularFile(temp.Path("dir")));
    EXPECT_FALSE(IsRegularFile(temp.Path("dangling")));
    EXPECT_FALSE(IsRegularFile(""));
    EXPECT_TRUE(PathExists(temp.Path("link")));
    EXPECT_FALSE(PathExists(temp.Path("dangling")));  // links are followed
    EXPECT_FALSE(PathExists(temp.Path("gone")));

    FileFacts facts;
    ASSERT_EQ(ReadTargetFacts(temp.Path("link"), facts), 0);
    EXPECT_FALSE(facts.isFolder);
    // Five is the length of "12345". The link's own size would be the length of the path stored in
    // it, so this value proves that the target was measured.
    EXPECT_EQ(facts.size, 5u);
    EXPECT_TRUE(IsRegularFileMode(facts.mode));
    ASSERT_EQ(ReadTargetFacts(temp.Path("dir"), facts), 0);
    EXPECT_TRUE(facts.isFolder);
    EXPECT_TRUE(IsFolderMode(facts.mode));
    EXPECT_FALSE(IsRegularFileMode(facts.mode));
    // Unlike ReadFileFacts, a link that leads nowhere is no entry.
    EXPECT_EQ(ReadTargetFacts(temp.Path("dangling"), facts), ENOENT);
    // ReadFileFacts succeeds on the same path because it describes the link itself, which does
    // exist.
    EXPECT_EQ(ReadFileFacts(temp.Path("dangling"), facts), 0);
}

// The folder "in" stands for the permitted area and "out" for everything else. Every operation is
// tried through the link "via", must give ELOOP, and the contents of "out" are checked afterwards.
TEST(FileOperations, CheckedPathsAreActedOnWithoutFollowingLinks) {
    TempFolder temp;
    // The temporary folder may itself be reached through a link. Resolving it first makes sure
    // that the ELOOP results below come from the links this test creates.
    const std::string base = CanonicalPath(temp.Path(""));
    ASSERT_FALSE(base.empty());
    ASSERT_EQ(MakeFolder(base + "/in"), 0);
    ASSERT_EQ(MakeFolder(base + "/out"), 0);
    WriteText(base + "/in/a.txt", "inside");
    WriteText(base + "/out/a.txt", "outside");
    // "via" leads out of "in": a path through it is never walked.
    std::filesystem::create_symlink(base + "/out", base + "/in/via");
    std::filesystem::create_symlink(base + "/out/a.txt", base + "/in/link.txt");

    int fd = -1;
    ASSERT_EQ(OpenWithoutLinks(base + "/in/a.txt", O_RDONLY, 0, fd), 0);
    char buffer[16] = {};
    // Six is the length of "inside". The buffer was zeroed and is longer than that, so it can be
    // read as a terminated string on the next line.
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "inside");
    ::close(fd);
    EXPECT_EQ(OpenWithoutLinks(base + "/in/via/a.txt", O_RDONLY, 0, fd), ELOOP);
    // Before the failed open, fd still held the number of the descriptor just closed. The failure
    // has to reset it, or a caller could close or use a number that now belongs to something else.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(OpenWithoutLinks(base + "/in/link.txt", O_RDONLY, 0, fd), ELOOP);  // nor the last one
    // Asking for a folder does not soften the rule: "via" leads to a real folder, but it is a link
    // and is refused.
    EXPECT_EQ(OpenWithoutLinks(base + "/in/via", O_RDONLY | O_DIRECTORY, 0, fd), ELOOP);
    EXPECT_EQ(OpenWithoutLinks(base + "/in/none", O_RDONLY, 0, fd), ENOENT);
    EXPECT_EQ(OpenWithoutLinks("in/a.txt", O_RDONLY, 0, fd), EINVAL);  // relative
    SendableFile sent;
    // The second argument selects the link-free open. Without it the same path opens normally, as
    // the next check shows.
    EXPECT_EQ(sent.Open(base + "/in/via/a.txt", true), ELOOP);
    EXPECT_EQ(sent.Open(base + "/in/via/a.txt"), 0);  // by name: the link is followed
    EXPECT_EQ(sent.Open(base + "/in/a.txt", true), 0);
    EXPECT_EQ(sent.Size(), 6);
    DirectoryScanner scanner;
    EXPECT_FALSE(scanner.FindFirst(base + "/in/via", "*", true, true));
    EXPECT_EQ(scanner.Error(), ELOOP);
    EXPECT_TRUE(scanner.FindFirst(base + "/in/", "*", true, true));
    std::string created = base + "/in/via/new.txt";
    EXPECT_EQ(CreateUniqueFile(created, 0644, fd, true), ELOOP);

    // Changes through the link are refused; nothing outside changes.
    EXPECT_EQ(RemoveFileWithoutLinks(base + "/in/via/a.txt"), ELOOP);
    EXPECT_EQ(RenameWithoutLinks(base + "/in/via/a.txt", base + "/in/b.txt", true), ELOOP);
    // The rule holds for both ends of a rename: the line above has the link in the source path,
    // this one has it in the target path.
    EXPECT_EQ(RenameWithoutLinks(base + "/in/a.txt", base + "/in/via/b.txt", true), ELOOP);
    EXPECT_EQ(MakeFolderWithoutLinks(base + "/in/via/sub"), ELOOP);
    // The folder is created directly in "out", so that the refused removal has a real folder it
    // could have deleted. Its survival is checked below.
    ASSERT_EQ(MakeFolder(base + "/out/sub"), 0);
    EXPECT_EQ(RemoveFolderWithoutLinks(base + "/in/via/sub"), ELOOP);
    EXPECT_EQ(ReadText(base + "/out/a.txt"), "outside");
    EXPECT_TRUE(IsExistingFolder(base + "/out/sub"));
    EXPECT_FALSE(PathExists(base + "/in/b.txt"));

    // The last component is acted on itself: a link is removed, not its target.
    EXPECT_EQ(RemoveFileWithoutLinks(base + "/in/link.txt"), 0);
    EXPECT_EQ(ReadText(base + "/out/a.txt"), "outside");
    EXPECT_EQ(MakeFolderWithoutLinks(base + "/in/sub"), 0);
    EXPECT_EQ(RenameWithoutLinks(base + "/in/a.txt", base + "/in/sub/a.txt", false), 0);
    EXPECT_EQ(ReadText(base + "/in/sub/a.txt"), "inside");
    EXPECT_EQ(RemoveFileWithoutLinks(base + "/in/sub/a.txt"), 0);
    // A trailing slash on the folder to remove is accepted and does not count as an extra, empty
    // component.
    EXPECT_EQ(RemoveFolderWithoutLinks(base + "/in/sub/"), 0);
    EXPECT_FALSE(PathExists(base + "/in/sub"));
    // The earlier a.txt was moved into "sub" and deleted there, so the link made next needs a
    // fresh target.
    WriteText(base + "/in/a.txt", "inside");
    // The checked form: the folder resolved, the last entry itself (or, for
    // an open, where it leads).
    std::filesystem::create_symlink(base + "/in/a.txt", base + "/in/again.txt");
    // The flag decides about the last component only. The folder part is resolved either way, so
    // in/via/a.txt becomes out/a.txt here even with false, while again.txt below stays itself with
    // false and becomes a.txt with true.
    EXPECT_EQ(CheckedPathOf(base + "/in/via/a.txt", false), base + "/out/a.txt");
    EXPECT_EQ(CheckedPathOf(base + "/in/via/new.txt", true), base + "/out/new.txt");
    EXPECT_EQ(CheckedPathOf(base + "/in/again.txt", false), base + "/in/again.txt");
    EXPECT_EQ(CheckedPathOf(base + "/in/again.txt", true), base + "/in/a.txt");
    // With a trailing slash the link "via" counts as the last entry: false keeps it, true replaces
    // it with "out", and the slash stays in both results.
    EXPECT_EQ(CheckedPathOf(base + "/in/via/", false), base + "/in/via/");
    EXPECT_EQ(CheckedPathOf(base + "/in/via/", true), base + "/out/");
    EXPECT_EQ(CheckedPathOf(base + "/none/x", false), base + "/none/x");  // as given
    EXPECT_EQ(WalkWithoutLinks(base + "/in/via/a.txt"), ELOOP);
    EXPECT_EQ(WalkWithoutLinks(base + "/in/none/x"), ENOENT);
}

TEST(FileOperations, ModifiedTimeThroughWriteHandle) {
    TempFolder temp;
    const std::string file = temp.Path("f");
    WriteText(file, "x");
    // The modified time is passed first and the accessed time third. The two differ from each
    // other and from the value set next, so a mix-up of the fields would show.
    ASSERT_EQ(SetFileTimes(file, 1000000000, 0, 1200000000, 0), 0);
    EXPECT_EQ(SetModifiedTimeOfWritableFile(file, 1500000000), 0);
    FileFacts facts;
    ASSERT_EQ(ReadTargetFacts(file, facts), 0);
    EXPECT_EQ(facts.modifiedSec, 1500000000);
    EXPECT_EQ(facts.accessedSec, 1200000000);  // left alone
    EXPECT_EQ(ReadText(file), "x");            // not emptied by the handle
    ASSERT_EQ(MakeFolder(temp.Path("dir")), 0);
    // A folder cannot be opened for writing, so this way of setting the time works for files alone
    // and reports EISDIR.
    EXPECT_EQ(SetModifiedTimeOfWritableFile(temp.Path("dir"), 1500000000), EISDIR);
    EXPECT_EQ(SetModifiedTimeOfWritableFile(temp.Path("none"), 1500000000), ENOENT);
}

// One object is opened again and again in different modes. A failed Open leaves it usable for the
// next attempt, and every successful Open is followed by Close before the file is opened anew.
TEST(PositionedFile, OpenModes) {
    TempFolder temp;
    const std::string file = temp.Path("f");
    PositionedFile f;
    EXPECT_EQ(f.Open(file, PositionedFile::OpenMode::Read), ENOENT);
    EXPECT_EQ(f.Open(file, PositionedFile::OpenMode::WriteExisting), ENOENT);
    ASSERT_EQ(f.Open(file, PositionedFile::OpenMode::CreateNew), 0);
    // Reads and writes return an errno value and hand the byte count back through this variable,
    // so zero bytes at the end of the file is not an error.
    int64_t n = 0;
    ASSERT_EQ(f.WriteAt("hello world", 11, 0, n), 0);
    EXPECT_EQ(n, 11);
    EXPECT_EQ(f.Size(), 11);
    f.Close();
    EXPECT_EQ(f.Open(file, PositionedFile::OpenMode::CreateNew), EEXIST);

    ASSERT_EQ(f.Open(file, PositionedFile::OpenMode::WriteExisting), 0);  // kept, written in place
    // Offset 6 is the "w" of "hello world". One byte is overwritten and the other ten stay, which
    // gives "hello World".
    ASSERT_EQ(f.WriteAt("W", 1, 6, n), 0);
    f.Close();
    EXPECT_EQ(ReadText(file), "hello World");

    ASSERT_EQ(f.Open(file, PositionedFile::OpenMode::Read), 0);
    char buffer[16] = {};
    ASSERT_EQ(f.ReadAt(buffer, 5, 6, n), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "World");
    // Offset 11 equals the file size, so the call succeeds and the count is 0.
    ASSERT_EQ(f.ReadAt(buffer, sizeof buffer, 11, n), 0);
    EXPECT_EQ(n, 0);  // the end
    EXPECT_NE(f.WriteAt("x", 1, 0, n), 0);  // opened for reading only
    f.Close();

    ASSERT_EQ(f.Open(file, PositionedFile::OpenMode::CreateOrTruncate), 0);
    EXPECT_EQ(f.Size(), 0);
    f.Close();

    ASSERT_EQ(MakeFolder(temp.Path("dir")), 0);
    // On POSIX systems a plain read-only open of a folder succeeds, so getting EISDIR here takes
    // more than passing on the result of that open.
    EXPECT_EQ(f.Open(temp.Path("dir"), PositionedFile::OpenMode::Read), EISDIR);
    EXPECT_EQ(f.Open(temp.Path("dir"), PositionedFile::OpenMode::WriteExisting), EISDIR);
}

TEST(AddressText, ParsesNumericAddressesOnly) {
    unsigned char bytes[16] = {};
    // It starts as true so that the false expected after the IPv4 text proves that the parser
    // wrote it.
    bool isIPv6 = true;
    ASSERT_TRUE(ParseIPText("192.168.1.20", isIPv6, bytes));
    EXPECT_FALSE(isIPv6);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 20);
    ASSERT_TRUE(ParseIPText("::1", isIPv6, bytes));
    EXPECT_TRUE(isIPv6);
    EXPECT_EQ(bytes[15], 1);
    // This byte was 192 after the IPv4 address. Zero shows that the IPv6 result overwrites the
    // leftover of the previous call.
    EXPECT_EQ(bytes[0], 0);
    // The list covers empty text, a part above 255, too few parts, a host name, a trailing blank
    // and a malformed IPv6 form. None of them may be accepted or looked up.
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "localhost", "1.2.3.4 ", ":::"})
        EXPECT_FALSE(ParseIPText(bad, isIPv6, bytes)) << bad;

    unsigned char v4[4] = {};
    ASSERT_TRUE(ParseIPv4Text("10.0.0.7", v4));
    EXPECT_EQ(v4[0], 10);
    EXPECT_EQ(v4[3], 7);
    EXPECT_FALSE(ParseIPv4Text("::1", v4));
    EXPECT_FALSE(ParseIPv4Text("10.0.0", v4));
}

// 1700000000 is 14 November 2023, 22:13:20 UTC, and 0 is 1 January 1970. False as the second
// argument selects UTC, which keeps these results independent of the machine's time zone.
TEST(UnixSeconds, FormatsAndMonthInUtc) {
    EXPECT_EQ(FormatUnixSeconds(1700000000, false, "%Y%m%d%H%M%S"), "20231114221320");
    EXPECT_EQ(FormatUnixSeconds(0, false, "%d %Y"), "01 1970");
    EXPECT_EQ(MonthOfUnixSeconds(1700000000, false), 11);
    EXPECT_EQ(MonthOfUnixSeconds(0, false), 1);
    // Local time agrees with the local breakdown used elsewhere.
    const SystemTime local = UnixToLocal(1700000000);
    EXPECT_EQ(MonthOfUnixSeconds(1700000000, true), local.wMonth);
    // The format pads the hour to two digits, so a local hour of 7 has to be compared as "07".
    EXPECT_EQ(FormatUnixSeconds(1700000000, true, "%H"), (local.wHour < 10 ? "0" : "") + std::to_string(local.wHour));
}

// One walk that follows no link: only a path without any link anywhere
// passes; a missing tail is told apart from a link on the way.
TEST(FileOperations, WalkWithoutLinksTellsLinksFromMissingEntries) {
    TempFolder temp;
    const std::string root = CanonicalPath(temp.Folder());
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(MakeFolder(root + "/dir"), 0);
    WriteText(root + "/dir/file.txt", "x");
    ASSERT_EQ(::symlink((root + "/dir").c_str(), (root + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/dir/file.txt").c_str(), (root + "/dir/alias.txt").c_str()), 0);
    const int walked = WalkWithoutLinks(root + "/dir/file.txt");
    // The first walk doubles as a probe: ENOSYS means the system lacks the needed call, and the
    // expectations in the table would not apply.
    if (walked == ENOSYS) GTEST_SKIP() << "no one-step walk on this system";
    struct Case {
        std::string path;
        int expected;
    } cases[] = {
        {root + "/dir/file.txt", 0},
        {root + "/dir/", 0},
        {root + "/dir/missing.txt", ENOENT},
        {root + "/missing/deeper/file.txt", ENOENT},
        {root + "/dir/file.txt/below", ENOENT},  // a file is no folder
        {root + "/linked/file.txt", ELOOP},       // a link on the way
        {root + "/dir/alias.txt", ELOOP},         // the last component a link
        {root + "/linked/missing.txt", ELOOP},
        {"relative/path", EINVAL},
    };
    // The path is printed with a failure, and the loop goes on, so one wrong case does not hide
    // the others.
    for (const Case& c : cases) EXPECT_EQ(WalkWithoutLinks(c.path), c.expected) << c.path;
}
