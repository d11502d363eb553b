/*
 * Checks opening a log file for appending: it is created when missing, held by one writer at a
 * time, and refused when the path is a link or a folder. Errors come back as errno values, and the
 * descriptor stays -1 when the open fails.
 */
#include "platform/FileHandles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FileHandles, AppendFileIsCreatedOnceAndHeldByOneWriter) {
    TempFolder home;
    // The test does not make the logs folder itself.
    const std::string path = home.Path("logs/day.log");
    int fd = -1, second = -1;
    bool created = false;
    ASSERT_EQ(tellar::OpenAppendFile(path, fd, created), 0);
    EXPECT_TRUE(created);
    ASSERT_EQ(::write(fd, "one\n", 4), 4);
    // The hold counts even within one process, since the first descriptor is still open; closing
    // it below lets the next open succeed.
    EXPECT_EQ(tellar::OpenAppendFile(path, second, created), EWOULDBLOCK) << "another writer holds it";
    EXPECT_EQ(second, -1);
    tellar::CloseFileHandle(fd);
    ASSERT_EQ(tellar::OpenAppendFile(path, fd, created), 0);
    EXPECT_FALSE(created);
    ASSERT_EQ(::write(fd, "two\n", 4), 4);
    tellar::CloseFileHandle(fd);
    EXPECT_EQ(Content(path), "one\ntwo\n");
}

TEST(FileHandles, AppendFileRefusesLinksAndWhatIsNotAFile) {
    TempFolder home;
    const std::string target = home.Path("precious.txt");
    { std::ofstream(target) << "keep"; }
    const std::string link = home.Path("day.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = home.Path("new.log");
    // An open that followed this link would create the file it names, so the refusal has to come
    // before anything is made.
    ASSERT_EQ(::symlink(home.Path("made-through-link.txt").c_str(), dangling.c_str()), 0);

    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{link, ELOOP}, Case{dangling, ELOOP}, Case{home.Path("."), EISDIR}}) {
        int fd = -1;
        bool created = false;
        EXPECT_EQ(tellar::OpenAppendFile(c.path, fd, created), c.error) << c.path;
        EXPECT_EQ(fd, -1);
    }
    EXPECT_EQ(Content(target), "keep");
    struct stat st {};
    // lstat looks at the name itself, and its failure shows that nothing stands there.
    EXPECT_NE(::lstat(home.Path("made-through-link.txt").c_str(), &st), 0) << "nothing made through the link";
}
