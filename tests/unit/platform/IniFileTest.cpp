/*
 * These tests pin down how an INI file is read into memory, changed there and written back by
 * UpdateFile. Names of sections and keys match without regard to case or, for keys, surrounding
 * blanks, while values keep their exact bytes and entries keep their order. Changes stay in the
 * object until UpdateFile, so several tests open the path again or read the raw text to see what
 * reached the disk. Input that would break the line structure is refused with IniError.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempFolder.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"

using tellar::IniError;
using tellar::IniFile;

// A missing file is not an error for the constructor: the object starts empty, reads give their
// default, and the file appears with the first UpdateFile.
TEST(IniFile, MissingFileIsEmptyAndFirstUpdateCreatesIt) {
    TempFolder dir;
    IniFile ini(dir.Path("a.ini"));
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
    ini.WriteString("Server", "Port", "21");
    ini.UpdateFile();
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("a.ini").c_str(), &st), 0);
    // A newly created file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text;
    ASSERT_EQ(tellar::ReadWholeFile(dir.Path("a.ini"), text), 0);
    EXPECT_EQ(text, "[Server]\r\nPort=21\r\n");
}

TEST(IniFile, NamesIgnoreCaseValuesKeepEveryByte) {
    TempFolder dir;
    // The password holds bytes that are not valid UTF-8. Any conversion of the text on the way in
    // or out would change them and fail the comparison with the original.
    std::string original = "[FTP Servers]\r\nCount=1\r\n0=Main\r\n\r\n[User]\r\nPassword=\x9e\x9d\x9c\xff\x80 x\r\n";
    ASSERT_EQ(tellar::WriteFileAtomic(dir.Path("b.ini"), original, 0600), 0);
    IniFile ini(dir.Path("b.ini"));
    EXPECT_EQ(ini.ReadString("ftp servers", "COUNT", ""), "1");
    EXPECT_EQ(ini.ReadString("user", "password", ""), "\x9e\x9d\x9c\xff\x80 x");
    ini.UpdateFile();
    std::string again;
    ASSERT_EQ(tellar::ReadWholeFile(dir.Path("b.ini"), again), 0);
    EXPECT_EQ(again, original);
}

TEST(IniFile, ReadsPlainLineFeedsAndKeepsOrder) {
    TempFolder dir;
    ASSERT_EQ(tellar::WriteFileAtomic(dir.Path("c.ini"), "[B]\nz=1\na=2\n[A]\nk=v\n", 0600), 0);
    IniFile ini(dir.Path("c.ini"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ini.ReadSection("b"), (std::vector<std::string>{"z", "a"}));
    ini.WriteString("b", "A", "3");  // same key, other case: replaced in place
    EXPECT_EQ(ini.ReadSection("B"), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(ini.ReadString("B", "a", ""), "3");
    ini.DeleteKey("B", "z");
    ini.EraseSection("a");
    // Only key "a" of section B is left after the two deletions. The input had plain line feeds,
    // but the output is written with CR LF.
    EXPECT_EQ(ini.Serialize(), "[B]\r\na=3\r\n");
}

TEST(IniFile, RefusesLineBreaksAndLeavesObjectUnchanged) {
    TempFolder dir;
    IniFile ini(dir.Path("d.ini"));
    // Written as it stands, this value would add a line that reads back as a section header of its
    // own.
    EXPECT_THROW(ini.WriteString("S", "K", "a\r\n[Evil]"), IniError);
    EXPECT_THROW(ini.WriteString("S", "K\n", "v"), IniError);
    EXPECT_THROW(ini.WriteString("S\r", "K", "v"), IniError);
    // The first "=" on a line ends the key, so a key containing one could not be read back under
    // its name.
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), IniError);
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST(IniFile, KeyWithBlanksIsFoundUnderTheNameItWasWrittenWith) {
    // The file keeps keys without their surrounding blanks, so every lookup
    // takes them off too: what was written reads back, and can be deleted.
    TempFolder dir;
    IniFile ini(dir.Path("e.ini"));
    ini.WriteString("S", "\t Port ", "21");
    EXPECT_EQ(ini.ReadString("S", "\t Port ", ""), "21");
    EXPECT_EQ(ini.ReadString("S", "port", ""), "21");
    EXPECT_TRUE(ini.ValueExists("S", " Port"));
    ini.UpdateFile();
    // A second object reads the file from disk, which shows that the lookup works on the stored
    // form and not just on the first object's memory.
    IniFile again(dir.Path("e.ini"));
    EXPECT_EQ(again.ReadString("S", "\t Port ", ""), "21");
    ini.DeleteKey("S", "Port\t");
    EXPECT_FALSE(ini.ValueExists("S", "Port"));
}

TEST(IniFile, NumbersFallBackWhenTheyDoNotConvert) {
    TempFolder dir;
    IniFile ini(dir.Path("e.ini"));
    // 4294967296 is 2 to the power of 32: it fits into 64 bits but not into 32, so one reader
    // returns it and the other its default.
    ini.WriteString("S", "Big", "4294967296");
    ini.WriteString("S", "Bad", "12ab");
    ini.WriteString("S", "Comma", "1,5");
    EXPECT_EQ(ini.ReadInt64("S", "Big", 0), 4294967296LL);
    EXPECT_EQ(ini.ReadInteger("S", "Big", 7), 7);  // out of 32-bit range
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 7), 7);
    // A comma is accepted as the decimal sign when reading, while WriteFloat below writes a point.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Comma", 0), 1.5);
    ini.WriteFloat("S", "F", 0.25);
    EXPECT_EQ(ini.ReadString("S", "F", ""), "0.25");
}

TEST(IniFile, UnreadableFileThrows) {
    TempFolder dir;
    ::mkdir(dir.Path("folder.ini").c_str(), 0700);
    // The path exists but is a folder. Unlike a missing file this must throw, or the unreadable
    // contents would pass for an empty file.
    EXPECT_THROW(IniFile ini(dir.Path("folder.ini")), IniError);
}
