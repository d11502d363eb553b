#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempFolder.h"
#include "common/DecoratedFiles.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// ASSERT_EQ works only in a function returning void and leaves just Touch, so after a failed write
// the calling test still runs on.
void Touch(const std::string& path, const std::string& data = "x") { ASSERT_EQ(WriteFileAtomic(path, data, 0644), 0); }

}  // namespace

TEST(DecoratedFiles, DecorateLastComponentOnly) {
    struct Case { const char* name; const char* decorated; } cases[] = {
        {"/up/report.pdf", "/up/report@ann.pdf"}, {"/up/README", "/up/README@ann"},
        {"/rel.2/README", "/rel.2/README@ann"},   {"a.tar.gz", "a.tar@ann.gz"},
        {"\\v.d\\x", "\\v.d\\x@ann"},               {"report.pdf", "report@ann.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecorateFileName(c.name, "ann"), c.decorated) << c.name;
    // A tag never leads out of the folder.
    EXPECT_EQ(DecorateFileName("/up/a.txt", "../x"), "/up/a@___x.txt");
}

TEST(DecoratedFiles, UndecorateAndTag) {
    struct Case { const char* name; const char* plain; const char* tag; } cases[] = {
        {"report@ann.pdf", "report.pdf", "ann"},         {"README@ann", "README", "ann"},
        {"/up/report@ann.pdf", "/up/report.pdf", "ann"}, {"/rel.2/README@bob", "/rel.2/README", "bob"},
        {"plain.txt", "plain.txt", ""},                  {"a.tar@ann.gz", "a.tar.gz", "ann"},
        {"me@x@ann.txt", "me@x.txt", "ann"},             {"/a@b/file.txt", "/a@b/file.txt", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UndecoratedName(c.name), c.plain) << c.name;
        EXPECT_EQ(StripDecoration(c.name), c.plain) << c.name;
        EXPECT_EQ(DecorationOf(c.name), c.tag) << c.name;
    }
    // Decorating and undecorating are inverse.
    for (const char* name : {"/up/report.pdf", "/up/README", "/x.y/z", "a@b.c"}) {
        std::string decorated = DecorateFileName(name, "carol");
        EXPECT_EQ(UndecoratedName(decorated), name);
        EXPECT_EQ(DecorationOf(decorated), "carol");
    }
}

TEST(DecoratedFiles, ResolveFindsDecoratedCopy) {
    TempFolder dir;
    Touch(dir.Path("report@ann.pdf"));
    // The path is passed by reference: besides being returned, the name that was found replaces
    // it.
    std::string path = dir.Path("report.pdf");
    EXPECT_EQ(ResolveDecoratedFile(path, true, true), dir.Path("report@ann.pdf"));
    EXPECT_EQ(path, dir.Path("report@ann.pdf"));
    // The plain file wins when it exists and files are checked.
    Touch(dir.Path("plain.txt"));
    Touch(dir.Path("plain@bob.txt"));
    std::string plain = dir.Path("plain.txt");
    // The second argument decides whether an existing plain file is looked for first. With false
    // the tagged copy is returned although plain.txt exists.
    EXPECT_EQ(ResolveDecoratedFile(plain, true, false), dir.Path("plain.txt"));
    EXPECT_EQ(ResolveDecoratedFile(plain, false, false), dir.Path("plain@bob.txt"));
}

TEST(DecoratedFiles, ResolveWithoutMatchLeavesPath) {
    TempFolder dir;
    // The extension has to match too, so a tagged .doc is no copy of report.pdf.
    Touch(dir.Path("report@ann.doc"));
    Touch(dir.Path("report@.pdf"));  // an empty tag is no decoration
    std::string path = dir.Path("report.pdf");
    // No match is reported as the text "0", not as an empty string, and the path stays as it was.
    // A missing folder gives the same answer.
    EXPECT_EQ(ResolveDecoratedFile(path, true, true), "0");
    EXPECT_EQ(path, dir.Path("report.pdf"));
    std::string missingFolder = dir.Path("nope/report.pdf");
    EXPECT_EQ(ResolveDecoratedFile(missingFolder, true, true), "0");
}

TEST(DecoratedFiles, ResolveTreatsWildcardsAsPlainBytes) {
    TempFolder dir;
    Touch(dir.Path("report@ann.pdf"));
    Touch(dir.Path("secret@ann.key"));
    for (const char* name : {"rep*.pdf", "*.pdf", "r?port.pdf", "*", "*.*", "secret.*"}) {
        std::string path = dir.Path(name);
        EXPECT_EQ(ResolveDecoratedFile(path, true, true), "0") << name;
        EXPECT_EQ(path, dir.Path(name));
    }
    // A star that is really part of the file name is still found, as an ordinary character.
    Touch(dir.Path("a*b@ann.txt"));
    std::string literal = dir.Path("a*b.txt");
    EXPECT_EQ(ResolveDecoratedFile(literal, true, true), dir.Path("a*b@ann.txt"));
}

TEST(DecoratedFiles, ResolvePicksLowestNameWhenSeveral) {
    TempFolder dir;
    // zed is created first, so picking the file created first would not give the expected amy.
    Touch(dir.Path("r@zed.txt"));
    Touch(dir.Path("r@amy.txt"));
    std::string path = dir.Path("r.txt");
    EXPECT_EQ(ResolveDecoratedFile(path, true, true), dir.Path("r@amy.txt"));
}

TEST(DecoratedFiles, DecoratedFileExists) {
    TempFolder dir;
    Touch(dir.Path("report@ann.pdf"));
    EXPECT_FALSE(DecoratedFileExists(dir.Path("report.pdf"), false));
    EXPECT_TRUE(DecoratedFileExists(dir.Path("report.pdf"), true));
    EXPECT_TRUE(DecoratedFileExists(dir.Path("report@bob.pdf"), true));
    EXPECT_FALSE(DecoratedFileExists(dir.Path("other.pdf"), true));
}

TEST(DecoratedFiles, FileFacts) {
    TempFolder dir;
    Touch(dir.Path("five.bin"), "12345");
    ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
    EXPECT_EQ(FileSizeOfPath(dir.Path("five.bin")), 5u);
    // A trailing slash is ignored. Size 0 also stands for a missing path and for a folder, so it
    // cannot prove that a file exists.
    EXPECT_EQ(FileSizeOfPath(dir.Path("five.bin/")), 5u);
    EXPECT_EQ(FileSizeOfPath(dir.Path("missing")), 0u);
    EXPECT_EQ(FileSizeOfPath(dir.Path("sub")), 0u);
    EXPECT_TRUE(FolderExists(dir.Path("sub/")));
    EXPECT_TRUE(FolderExists(dir.Path("sub")));
    EXPECT_TRUE(FolderExists("/"));
    EXPECT_FALSE(FolderExists(dir.Path("five.bin")));
    EXPECT_FALSE(FolderExists(dir.Path("missing/")));

    // 1700000000 seconds is 2023-11-14 22:13:20 UTC, and 250000000 nanoseconds are the 250
    // milliseconds in the last field. The third field, 2, is the weekday counted from Sunday as 0:
    // a Tuesday.
    ASSERT_EQ(SetFileTimes(dir.Path("five.bin"), 1700000000, 250000000), 0);
    SystemTime t = FileModifiedTime(dir.Path("five.bin"));
    EXPECT_EQ(t, (SystemTime{2023, 11, 2, 14, 22, 13, 20, 250}));
    SystemTime created = FileCreatedTime(dir.Path("five.bin"));
    EXPECT_GE(created.wYear, 2023);
    EXPECT_EQ(FileModifiedTime(dir.Path("missing")), SystemTime{});
}

TEST(DecoratedFiles, ListFolder) {
    TempFolder dir;
    Touch(dir.Path("a.txt"));
    Touch(dir.Path("b"));
    ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
    StringList folders, files;
    bool found = false;
    ListFolder(dir.Folder(), folders, files, true, found);
    EXPECT_TRUE(found);
    ASSERT_EQ(folders.Count(), 1u);
    EXPECT_EQ(folders[0], dir.Path("sub"));
    // The order in which a folder is read is not defined, so the list is sorted before it is
    // compared by index.
    files.Sort();
    ASSERT_EQ(files.Count(), 2u);
    EXPECT_EQ(files[0], dir.Path("a.txt"));
    EXPECT_EQ(files[1], dir.Path("b"));
    StringList onlyFolders, none;
    ListFolder(dir.Folder(), onlyFolders, none, false, found);
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(onlyFolders.Count(), 1u);
    StringList f2, f3;
    // found tells whether the folder itself could be listed, not whether it holds anything: a
    // missing folder gives false, an empty one true.
    ListFolder(dir.Path("missing"), f2, f3, true, found);
    EXPECT_FALSE(found);
    ASSERT_EQ(::mkdir(dir.Path("empty").c_str(), 0755), 0);
    ListFolder(dir.Path("empty"), f2, f3, true, found);
    EXPECT_TRUE(found);
}

TEST(DecoratedFiles, NameValidity) {
    // A path may hold ':', '>' and '/', a file name none of these. The star passes both checks,
    // while an empty text, a backslash or a tab fails both.
    struct Case { const char* text; bool path; bool name; } cases[] = {
        {"a:b", true, false},   {"x*y", true, true},     {"", false, false},    {"a?b", false, false},
        {"a\"b", false, false}, {"a<b", false, false},   {"a>b", true, false},  {"a|b", false, false},
        {"a/b", true, false},   {"a\\b", false, false},  {"plain.txt", true, true}, {"tab\tx", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidPathText(c.text), c.path) << c.text;
        EXPECT_EQ(IsValidFileName(c.text, false), c.name) << c.text;
    }
    // With true the file name check also lets ':' and the backslash through, but '/' and '>' stay
    // refused.
    EXPECT_TRUE(IsValidFileName("a:b", true));
    EXPECT_TRUE(IsValidFileName("a\\b", true));
    EXPECT_FALSE(IsValidFileName("a/b", true));
    EXPECT_FALSE(IsValidFileName("a>b", true));
    EXPECT_TRUE(IsValidFileName("x*y", true));
}
