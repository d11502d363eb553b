/*
 * Runs the FTP server's indexer over real folders in a temporary tree and checks the lines it
 * produces, the file it saves and how its thread ends. The fixture supplies folder rules and a
 * sink from LiveIndex, which collects lines under a lock because they may come from another
 * thread. Most tests call Run, which here makes one pass and returns; the last three call Start
 * and end the thread by Stop or by destroying the index. An index line has five columns, path,
 * size, date, kind and digest, split by question marks, and Parse takes them apart.
 */
#include "engine/ftp/server/IndexThread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "TempFolder.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileDigest.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadPriority.h"

using namespace tellar;

namespace {

// Digests in the index are upper case hex and are compared as plain text, so these constants must
// be upper case too.
const std::string kHelloMd5 = "5D41402ABC4B2A76B9719D911017C592";
const std::string kEmptyMd5 = "D41D8CD98F00B204E9800998ECF8427E";
const std::string kSecondMd5 = "3DB2050FCF84BB631DCAE417D3DB518C";  // "second file\n"

struct ParsedLine {
    std::string path, size, date, kind, digest;
};

// Cuts the columns off from the right, because a path may itself hold a question mark: for
// /srv/ftp/what?.txt the four cuts end before the size and leave the path whole. A line with fewer
// than four marks gives a ParsedLine with all fields empty.
ParsedLine Parse(const std::string& line) {
    ParsedLine p;
    std::string rest = line;
    auto cutLast = [&rest](std::string& field) {
        size_t mark = rest.find_last_of('?');
        if (mark == std::string::npos) return false;
        field = rest.substr(mark + 1);
        rest.erase(mark);
        return true;
    };
    if (!cutLast(p.digest) || !cutLast(p.kind) || !cutLast(p.date) || !cutLast(p.size)) return {};
    p.path = rest;
    return p;
}

// The live index of a server thread, as the index thread fills it.
class LiveIndex {
public:
    // Returns two callbacks, one that empties the list and one that adds a line. Both hold this
    // object, so it must outlive the index that uses them. The fixture's member does, since each
    // test's index is a local.
    FtpIndexSink Sink() {
        return {[this] {
                    std::lock_guard<std::mutex> hold(lock_);
                    lines_.clear();
                    ++clears_;
                },
                [this](const std::string& line) {
                    std::lock_guard<std::mutex> hold(lock_);
                    lines_.push_back(line);
                    // Both flags stick: one line delivered at normal priority, or one on the
                    // thread that created this object, stays on record to the end of the test.
                    if (!CurrentThreadHasIdlePriority()) onIdleThread_ = false;
                    if (std::this_thread::get_id() == creator_) onOwnThread_ = true;
                }};
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // If a path has several lines the last one wins here, so tests that look for duplicates count
    // over Lines instead.
    std::map<std::string, ParsedLine> ByPath() const {
        std::map<std::string, ParsedLine> byPath;
        for (const auto& line : Lines()) byPath[Parse(line).path] = Parse(line);
        return byPath;
    }
    // Asks the server's own lookup instead of ByPath, so the first line of a path answers. It
    // works on a copy, so the lock is not held during the search.
    std::string Digest(const std::string& path) const {
        auto lines = Lines();
        return LookUpIndexedDigest(lines.size(), [&](size_t i) { return lines[i]; }, path);
    }
    int Clears() const {
        std::lock_guard<std::mutex> hold(lock_);
        return clears_;
    }
    bool OnIdleThread() const {
        std::lock_guard<std::mutex> hold(lock_);
        return onIdleThread_;
    }
    bool OnOwnThread() const {
        std::lock_guard<std::mutex> hold(lock_);
        return onOwnThread_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    int clears_ = 0;
    std::thread::id creator_ = std::this_thread::get_id();
    bool onIdleThread_ = true;
    bool onOwnThread_ = false;
};

// Polls every 5 milliseconds and gives up with false after the limit. The condition is tested
// before the clock, so one that already holds returns true without a sleep.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class IndexThreadTest : public ::testing::Test {
protected:
    // The program folder must be set before an index is built, because the default index file lies
    // in it. Keeping home apart from tree stops that file from turning up in the index. root ends
    // with a slash, so relative names are simply added to it.
    IndexThreadTest() {
        SetProgramFolder(home.Folder());
        root = tree.Path("ftp/");
    }

    // The parent folders are made first, so tests can name deep paths directly. A failed ASSERT in
    // a helper ends the helper, not the test that called it.
    void Write(const std::string& relative, const std::string& content) {
        std::string path = root + relative;
        ASSERT_EQ(MakeFolders(FolderOfFile(path)), 0);
        ASSERT_EQ(WriteFileAtomic(path, content, 0644), 0);
    }
    void Folder(const std::string& relative) { ASSERT_EQ(MakeFolders(root + relative), 0); }
    static std::string FolderOfFile(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

    // Takes out the pauses and sets the repeat period to zero, so that Run returns after a single
    // pass.
    IndexThreadOptions Quick() {
        IndexThreadOptions options;
        options.FolderPause = std::chrono::milliseconds(0);
        options.YieldPerEntry = false;
        options.RepeatEvery = std::chrono::seconds(0);
        return options;
    }

    // The first character of an entry is its rule: "i" takes the folder with all its subfolders,
    // "-" takes the folder alone. The rest is the path, ending in a slash.
    StringList Folders(std::initializer_list<std::string> entries) {
        StringList list;
        for (const auto& e : entries) list.Add(e);
        return list;
    }

    TempFolder home;
    TempFolder tree;
    std::string root;
    LiveIndex live;
};

// ---- pieces -----------------------------------------------------------------------------

TEST(IndexPieces, DateColumn) {
    // A date in the current year shows its time, even Dec 31, which is still ahead of this clock;
    // the older years tested show the year instead. A second blank pads the year, so both forms
    // have twelve characters. Seconds are cut and not rounded: 23:59:59 gives 23:59.
    const TDateTime now = SystemTimeToDateTime(SystemTime{2026, 6, 0, 15, 10, 0, 0, 0});
    struct Case {
        SystemTime write;
        std::string text;
    } cases[] = {{{2026, 3, 0, 5, 14, 7, 30, 0}, "Mar 05 14:07"},
                 {{2026, 12, 0, 31, 23, 59, 59, 0}, "Dec 31 23:59"},
                 {{2019, 3, 0, 5, 14, 7, 0, 0}, "Mar 05  2019"},
                 {{2025, 1, 0, 1, 0, 0, 0, 0}, "Jan 01  2025"}};
    for (const auto& c : cases) EXPECT_EQ(FtpIndexDate(SystemTimeToDateTime(c.write), now), c.text);
}

TEST(IndexPieces, LookUpByPath) {
    const std::string file = "/srv/ftp/a.txt?5?Mar 05 14:07?-?" + kHelloMd5;
    // The path must match whole and in the same case, so neither a.tx nor a.txt2 finds a.txt. A
    // digest of zeros, as folders and unread files carry, gives an empty answer. So does a line
    // with missing columns or with a digest that is not 32 characters long.
    struct Case {
        std::string entry, path, digest;
    } cases[] = {
        {file, "/srv/ftp/a.txt", kHelloMd5},
        {file, "/srv/ftp/A.TXT", ""},
        {file, "/srv/ftp/a.tx", ""},
        {file, "/srv/ftp/a.txt2", ""},
        {"/srv/ftp/sub?0?Mar 05 14:07?d?00000000000000000000000000000000", "/srv/ftp/sub", ""},
        {"/srv/ftp/locked?9?Mar 05 14:07?-?00000000000000000000000000000000", "/srv/ftp/locked", ""},
        {"/srv/ftp/what?.txt?5?Mar 05 14:07?-?" + kHelloMd5, "/srv/ftp/what?.txt", kHelloMd5},
        {"/srv/ftp/a.txt?" + kHelloMd5, "/srv/ftp/a.txt", ""},
        {"/srv/ftp/a.txt?5?Mar 05 14:07?-?XYZ", "/srv/ftp/a.txt", ""},
        {"", "/srv/ftp/a.txt", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(IndexEntryDigest(c.entry, c.path), c.digest) << c.entry;
    std::vector<std::string> lines = {"/x/b?1?Mar 05 14:07?-?" + kEmptyMd5, file, "/srv/ftp/a.txt?6?Mar 05 14:08?-?" + kSecondMd5};
    EXPECT_EQ(LookUpIndexedDigest(lines.size(), [&](size_t i) { return lines[i]; }, "/srv/ftp/a.txt"), kHelloMd5)
        << "the first line of the path answers";
    EXPECT_EQ(LookUpIndexedDigest(lines.size(), [&](size_t i) { return lines[i]; }, ""), "");
}

// ---- runs over a real tree ------------------------------------------------------------

TEST_F(IndexThreadTest, NestedInheritFoldersAreWalkedWhole) {
    Write("a.txt", "hello");
    Write("sub/b.txt", "second file\n");
    Write("sub/deeper/c.txt", "");
    Write("sub/deeper/deepest/d.txt", "hello");
    Write("alone/top.txt", "hello");
    Write("alone/child/hidden.txt", "hello");
    Write("other/o.txt", "hello");
    Write("other/more/m.txt", "hello");
    ASSERT_EQ(MakeFolders(root + "empty"), 0);

    // The first rule covers the whole tree, so the nested rules must not list anything a second
    // time. The "-" rules do not cut anything out either: alone/child/hidden.txt is still indexed
    // because the root's "i" rule reaches it.
    IndexThread index("Main", Folders({"i" + root, "i" + root + "sub/", "-" + root + "sub/deeper/", "-" + root + "alone/",
                                       "i" + root + "other/"}),
                      live.Sink(), Quick());
    EXPECT_EQ(live.Clears(), 1) << "a new index empties the live list";
    index.Run();

    auto lines = live.Lines();
    std::map<std::string, int> seen;
    for (const auto& line : lines) ++seen[Parse(line).path];
    for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path << " has one line per run";

    auto byPath = live.ByPath();
    // Folder entries carry no trailing slash, unlike the rules, so it is cut off before the
    // lookups.
    const std::string r = root.substr(0, root.size() - 1);
    for (const std::string& folder : {r, r + "/sub", r + "/sub/deeper", r + "/sub/deeper/deepest", r + "/alone",
                                      r + "/alone/child", r + "/other", r + "/other/more", r + "/empty"}) {
        ASSERT_TRUE(byPath.count(folder)) << folder;
        EXPECT_EQ(byPath[folder].kind, "d");
        EXPECT_EQ(byPath[folder].size, "0");
        EXPECT_EQ(byPath[folder].digest, kZeroDigest);
    }
    struct File {
        std::string path, size, digest;
    } files[] = {{r + "/a.txt", "5", kHelloMd5},
                 {r + "/sub/b.txt", "12", kSecondMd5},
                 {r + "/sub/deeper/c.txt", "0", kEmptyMd5},
                 {r + "/sub/deeper/deepest/d.txt", "5", kHelloMd5},
                 {r + "/alone/top.txt", "5", kHelloMd5},
                 {r + "/alone/child/hidden.txt", "5", kHelloMd5},
                 {r + "/other/o.txt", "5", kHelloMd5},
                 {r + "/other/more/m.txt", "5", kHelloMd5}};
    for (const auto& f : files) {
        ASSERT_TRUE(byPath.count(f.path)) << f.path;
        EXPECT_EQ(byPath[f.path].kind, "-");
        EXPECT_EQ(byPath[f.path].size, f.size);
        EXPECT_EQ(byPath[f.path].digest, f.digest);
        EXPECT_EQ(live.Digest(f.path), f.digest);
    }
    EXPECT_EQ(lines.size(), 9u + 8u);
}

// No "i" rule covers these folders, so each gives its own line, its files and the names of its
// direct subfolders, but nothing from inside those. That makes 3 lines for pub, 3 for x1 and 2 for
// x2, which has no file of its own.
TEST_F(IndexThreadTest, AFolderStandingAloneKeepsItsSubfoldersOut) {
    Write("pub/p.txt", "hello");
    Write("pub/inner/i.txt", "hello");
    Write("x1/one.txt", "hello");
    Write("x1/y/two.txt", "hello");
    Write("x2/z/three.txt", "hello");
    IndexThread index("Main", Folders({"-" + root + "pub/", "-" + root + "x1/", "-" + root + "x2/"}), live.Sink(),
                      Quick());
    index.Run();
    auto byPath = live.ByPath();
    EXPECT_TRUE(byPath.count(root + "pub/p.txt"));
    EXPECT_TRUE(byPath.count(root + "pub/inner")) << "the subfolder itself is an entry of its parent";
    EXPECT_FALSE(byPath.count(root + "pub/inner/i.txt"));
    EXPECT_TRUE(byPath.count(root + "x1/one.txt"));
    EXPECT_FALSE(byPath.count(root + "x1/y/two.txt"));
    EXPECT_FALSE(byPath.count(root + "x2/z/three.txt"));
    EXPECT_EQ(live.Lines().size(), 8u);
}

TEST_F(IndexThreadTest, AnUnreadableFileGetsZerosAndTheRunGoesOn) {
    Write("a/first.txt", "hello");
    Write("a/broken.bin", "hello");  // its reads fail, as on a failing disk
    Write("a/locked.txt", "hello");
    // Root can read a file whatever its mode bits say, so the locked file proves nothing in a run
    // as root.
    const bool canLock = ::geteuid() != 0;
    if (canLock) {
        ASSERT_EQ(::chmod((root + "a/locked.txt").c_str(), 0), 0);
    }
    Write("z/last.txt", "second file\n");
    IndexThreadOptions options = Quick();
    const std::string broken = root + "a/broken.bin";
    options.Digest = [broken](const std::string& path, const std::atomic<bool>* stop) -> std::optional<std::string> {
        if (path == broken) return std::nullopt;
        return FileMd5Digest(path, stop);
    };
    IndexThread index("Main", Folders({"i" + root}), live.Sink(), options);
    index.Run();
    auto byPath = live.ByPath();
    ASSERT_TRUE(byPath.count(root + "a/broken.bin"));
    EXPECT_EQ(byPath[root + "a/broken.bin"].digest, kZeroDigest);
    EXPECT_EQ(byPath[root + "a/broken.bin"].kind, "-");
    EXPECT_EQ(live.Digest(root + "a/broken.bin"), "") << "no digest is answered for a file that was not read";
    if (canLock) {
        EXPECT_EQ(byPath[root + "a/locked.txt"].digest, kZeroDigest);
    }
    EXPECT_EQ(byPath[root + "a/first.txt"].digest, kHelloMd5);
    EXPECT_EQ(byPath[root + "z/last.txt"].digest, kSecondMd5) << "the walk went on after the unreadable file";
    EXPECT_EQ(index.CompletedRuns(), 1u);
    EXPECT_EQ(index.SavedIndex().Count(), live.Lines().size());
}

TEST_F(IndexThreadTest, SizesAbove4GiBStayWhole) {
    Folder("big");
    const std::string huge = root + "big/huge.iso";
    {
        int fd = -1;
        ASSERT_EQ(CreateExclusiveFile(huge, 0644, fd), 0);
        // The size is 5368709120 bytes; kept in 32 bits it would wrap to 1073741824. Setting the
        // length leaves a hole, so the test needs no such disk space.
        ASSERT_EQ(::ftruncate(fd, 5ll * 1024 * 1024 * 1024), 0);  // sparse: no blocks used
        ::close(fd);
    }
    Write("big/small.txt", "hello");
    IndexThreadOptions options = Quick();
    // Reading 5 GiB is not this test's business: the size column is.
    options.Digest = [&](const std::string& path, const std::atomic<bool>* stop) -> std::optional<std::string> {
        if (path == huge) return std::string(32, 'A');
        return FileMd5Digest(path, stop);
    };
    IndexThread index("Main", Folders({"i" + root}), live.Sink(), options);
    index.Run();
    auto byPath = live.ByPath();
    EXPECT_EQ(byPath[huge].size, "5368709120");
    EXPECT_EQ(byPath[root + "big/small.txt"].digest, kHelloMd5);
}

TEST_F(IndexThreadTest, TheIndexFileAndTheNextRun) {
    Write("keep.txt", "hello");
    Write("gone.txt", "hello");
    Write("grow.txt", "hello");
    ASSERT_EQ(SetFileTimes(root + "keep.txt", DateTimeToUnix(EncodeDate(2019, 3, 5) + EncodeTime(14, 7, 0, 0)), 0),
              0);
    // The folder's own date stays put, so its line is a known one next time.
    const int64_t folderTime = DateTimeToUnix(EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 0, 0));
    // This has to come after the writes, since each new file in the folder changes the folder's
    // modification time.
    ASSERT_EQ(SetFileTimes(root, folderTime, 0), 0);
    const std::string file = home.Path("Index.fsl-Main");
    {
        IndexThread first("Main", Folders({"i" + root}), live.Sink(), Quick());
        EXPECT_EQ(first.IndexFile(), file);
        first.Run();
    }
    std::string saved;
    ASSERT_EQ(ReadWholeFile(file, saved), 0);
    StringList firstLines;
    firstLines.SetText(saved);
    EXPECT_EQ(firstLines.Count(), 4u);
    EXPECT_NE(saved.find("\r\n"), std::string::npos) << "lines end with CR LF";
    for (const auto& line : firstLines) {
        ParsedLine p = Parse(line);
        EXPECT_FALSE(p.path.empty()) << line;
        EXPECT_TRUE(p.kind == "d" || p.kind == "-") << line;
        EXPECT_EQ(p.digest.size(), 32u) << line;
    }
    EXPECT_NE(saved.find(root + "keep.txt?5?Mar 05  2019?-?" + kHelloMd5 + "\r\n"), std::string::npos) << saved;

    ASSERT_EQ(::unlink((root + "gone.txt").c_str()), 0);
    Write("grow.txt", "second file\n");
    Write("new.txt", "");
    // Removing, replacing and adding files has moved the folder's date again. Without this reset
    // its line would differ from the saved one and count as new.
    ASSERT_EQ(SetFileTimes(root, folderTime, 0), 0);
    IndexThread second("Main", Folders({"i" + root}), live.Sink(), Quick());
    second.Run();
    StringList next = second.SavedIndex();
    ASSERT_EQ(next.Count(), 4u);
    std::vector<std::string> order;
    for (const auto& line : next) order.push_back(Parse(line).path);
    // The lines the old file did not hold come first.
    std::vector<std::string> fresh(order.begin(), order.begin() + 2), known(order.begin() + 2, order.end());
    // Sorted because the order inside each half is not part of the check. grow.txt is among the
    // fresh lines although the old file held its path, since its size went from 5 to 12 and its
    // digest changed.
    std::sort(fresh.begin(), fresh.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(fresh, (std::vector<std::string>{root + "grow.txt", root + "new.txt"}));
    EXPECT_EQ(known, (std::vector<std::string>{root.substr(0, root.size() - 1), root + "keep.txt"}));
    std::string reread;
    ASSERT_EQ(ReadWholeFile(file, reread), 0);
    EXPECT_EQ(reread, next.Text());
    EXPECT_EQ(reread.find("gone.txt"), std::string::npos);
    // This relies on the second index having emptied the live list when it was built. The old line
    // of grow.txt would otherwise come first and answer with the digest of "hello".
    EXPECT_EQ(live.Digest(root + "grow.txt"), kSecondMd5);
}

// The two missing folders add nothing, not even a line of zeros, so what remains is the root
// folder and a.txt. The run still counts as completed although its index file could not be saved.
TEST_F(IndexThreadTest, AMissingFolderGivesNoLinesAndAnUnwritableIndexFileEndsNothing) {
    Write("a.txt", "hello");
    IndexThreadOptions options = Quick();
    options.IndexFile = home.Path("no/such/folder/Index.fsl-Main");
    IndexThread index("Main", Folders({"i" + tree.Path("nowhere/"), "-" + tree.Path("gone/"), "i" + root}), live.Sink(),
                      options);
    index.Run();
    EXPECT_EQ(live.Lines().size(), 2u);
    EXPECT_EQ(live.Digest(root + "a.txt"), kHelloMd5);
    EXPECT_EQ(index.CompletedRuns(), 1u);
}

// The link leads back to its own parent folder, so following it would never end. It is listed as
// an entry but not entered.
TEST_F(IndexThreadTest, ALinkBackIntoItsOwnTreeIsWalkedOnce) {
    Write("a/file.txt", "hello");
    ASSERT_EQ(::symlink((root + "a").c_str(), (root + "a/loop").c_str()), 0);
    IndexThread index("Main", Folders({"i" + root}), live.Sink(), Quick());
    index.Run();
    auto byPath = live.ByPath();
    EXPECT_TRUE(byPath.count(root + "a/loop"));
    EXPECT_FALSE(byPath.count(root + "a/loop/file.txt"));
    EXPECT_EQ(index.CompletedRuns(), 1u);
}

TEST_F(IndexThreadTest, LinksOutOfTheGrantedFoldersAreLeftOutAndTheFileIsPrivate) {
    Write("in/own.txt", "hello");
    Write("in/sub/deep.txt", "hello");
    const std::string outside = tree.Path("outside/");
    ASSERT_EQ(MakeFolders(outside + "more/"), 0);
    ASSERT_EQ(WriteFileAtomic(outside + "secret.txt", "hello", 0644), 0);
    ASSERT_EQ(WriteFileAtomic(outside + "more/other.txt", "hello", 0644), 0);
    // The same links stand in the folder and in its subfolder, so both the top of a rule and a
    // level reached by the walk are checked, with a file and a folder as targets.
    for (const std::string& folder : {root + "in/", root + "in/sub/"}) {
        ASSERT_EQ(::symlink((outside + "secret.txt").c_str(), (folder + "file-link").c_str()), 0);
        ASSERT_EQ(::symlink((outside + "more").c_str(), (folder + "folder-link").c_str()), 0);
    }
    ASSERT_EQ(::symlink((root + "in/own.txt").c_str(), (root + "in/sub/inside-link").c_str()), 0);
    const struct {
        const char* rule;
        std::string granted;
    } cases[] = {{"i", root + "in/"}, {"-", root + "in/"}, {"-", root + "in/sub/"}};
    for (const auto& c : cases) {
        LiveIndex index;
        IndexThread walk("Main", Folders({c.rule + c.granted}), index.Sink(), Quick());
        walk.Run();
        for (const auto& line : index.Lines()) {
            EXPECT_EQ(line.find("file-link"), std::string::npos) << c.rule << c.granted << ": " << line;
            EXPECT_EQ(line.find("folder-link"), std::string::npos) << c.rule << c.granted << ": " << line;
            // This name lies behind folder-link, so it would show that the walk had gone through
            // the link, even under a different path.
            EXPECT_EQ(line.find("other.txt"), std::string::npos) << line;
        }
        struct stat facts {};
        ASSERT_EQ(::stat(walk.IndexFile().c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0600u);
    }
    LiveIndex whole;
    IndexThread walk("Main", Folders({"i" + root + "in/"}), whole.Sink(), Quick());
    walk.Run();
    EXPECT_EQ(whole.Digest(root + "in/sub/inside-link"), kHelloMd5) << "a link inside the folders is indexed";
    EXPECT_EQ(whole.Digest(root + "in/sub/deep.txt"), kHelloMd5);
}

TEST_F(IndexThreadTest, TheThreadRunsAtIdlePriorityAndRepeats) {
    Write("first.txt", "hello");
    IndexThreadOptions options = Quick();
    options.RepeatEvery = std::chrono::seconds(1);
    std::atomic<int> sourceCalls{0};
    // The first run uses the list given to the constructor, which lacks extra; the source is asked
    // for later runs. So the digest of extra/x.txt further down shows that the new list was really
    // walked.
    options.FolderSource = [&] {
        ++sourceCalls;
        StringList list;
        list.Add("i" + root);
        list.Add("i" + tree.Path("extra/"));
        return list;
    };
    IndexThread index("Main", Folders({"i" + root}), live.Sink(), options);
    index.Start();
    ASSERT_TRUE(WaitUntil([&] { return index.CompletedRuns() >= 1; }));
    EXPECT_EQ(live.Digest(root + "first.txt"), kHelloMd5);
    Write("second.txt", "second file\n");
    ASSERT_EQ(MakeFolders(tree.Path("extra")), 0);
    ASSERT_EQ(WriteFileAtomic(tree.Path("extra/x.txt"), "", 0644), 0);
    ASSERT_TRUE(WaitUntil([&] { return index.CompletedRuns() >= 2; })) << "the next run comes round";
    // Stopping before the checks keeps a third run from changing the live list while they read it.
    index.Stop();
    EXPECT_GE(sourceCalls.load(), 1) << "a later run asks for the accounts' folders again";
    EXPECT_EQ(live.Digest(root + "first.txt"), kHelloMd5);
    EXPECT_EQ(live.Digest(root + "second.txt"), kSecondMd5);
    EXPECT_EQ(live.Digest(tree.Path("extra/x.txt")), kEmptyMd5);
    EXPECT_TRUE(live.OnIdleThread());
    EXPECT_FALSE(live.OnOwnThread());
    std::map<std::string, int> seen;
    for (const auto& line : live.Lines()) ++seen[Parse(line).path];
    for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path << " after the live list was replaced";
}

TEST_F(IndexThreadTest, StopEndsARunningDigestAtOnce) {
    Folder("huge");
    const std::string huge = root + "huge/disk.img";
    {
        int fd = -1;
        ASSERT_EQ(CreateExclusiveFile(huge, 0644, fd), 0);
        ASSERT_EQ(::ftruncate(fd, 1ll << 40), 0);  // 1 TiB of holes: hours to read
        ::close(fd);
    }
    IndexThreadOptions options = Quick();
    options.RepeatEvery = std::chrono::seconds(3600);
    IndexThread index("Main", Folders({"i" + root + "huge/"}), live.Sink(), options);
    index.Start();
    // The folder's own line comes before the digest of the file in it, so the first line shows
    // that the walk has reached the folder while the huge file is still ahead.
    ASSERT_TRUE(WaitUntil([&] { return !live.Lines().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the digest
    index.Stop();
    EXPECT_TRUE(index.IsStopRequested());
    // A run cut short does not count as completed, though it still saves the lines it has.
    EXPECT_EQ(index.CompletedRuns(), 0u);
    auto byPath = live.ByPath();
    EXPECT_TRUE(byPath.count(root + "huge"));
    EXPECT_FALSE(byPath.count(huge)) << "a digest cut short gives no line";
    std::string saved;
    EXPECT_EQ(ReadWholeFile(home.Path("Index.fsl-Main"), saved), 0) << "the lines so far are saved";
    EXPECT_EQ(saved.find("disk.img"), std::string::npos);
}

TEST_F(IndexThreadTest, DestroyingAStartedIndexStopsIt) {
    Write("a.txt", "hello");
    IndexThreadOptions options = Quick();
    // With an hour between runs, a destructor that sat out the wait would hang the test. The
    // completed run awaited below leaves the thread with nothing to do but wait for the next
    // period.
    options.RepeatEvery = std::chrono::seconds(3600);
    auto index = std::make_unique<IndexThread>("Main", Folders({"i" + root}), live.Sink(), options);
    index->Start();
    ASSERT_TRUE(WaitUntil([&] { return index->CompletedRuns() >= 1; }));
    index.reset();  // waits for the period's wait to end, not for the period
    EXPECT_EQ(live.Digest(root + "a.txt"), kHelloMd5);
}

}  // namespace
