/*
 * Pins down the HTML folder listing by exact text, from the cells of one entry up to a whole page
 * built from a real temporary folder. The page tests create files and folders of known names and
 * sizes, build the page for a request path and search it for fragments, so markup, sort order and
 * totals are fixed together. A callback handed to BuildDirList sees each entry before it is
 * written and can hide it. Changing a tag, a blank or a line end in the listing means changing the
 * strings here too.
 */
#include "engine/web/http/BuiltInListing.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace tellar;

namespace {

void WriteFile(const std::string& path, size_t size) { std::ofstream(path) << std::string(size, 'x'); }

// Resumes one character after each hit, so overlapping occurrences would count as well.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(BuiltInListing, FormatsOneEntry) {
    THttpDirEntry e;
    e.Name = "a b.txt";
    // Above 4294967295, so a size cut to 32 bits would show up in the cell.
    e.Size = 5000000000LL;
    e.Year = 2045, e.Month = 11, e.Day = 6, e.Hour = 8, e.Minute = 9, e.Second = 7;
    e.ReadOnly = true;
    e.Hidden = true;
    // Read-only turns the "w" of the flag cell into "-" and hidden sets the last "h". The name is
    // percent-encoded in the link but stays readable as the link's text.
    EXPECT_EQ(FormatDirEntry(e, "/docs"),
              "<TD>-r--h</TD><TD ALIGN=\"right\">5000000000</TD><TD WIDTH=\"10\"></TD><TD>Nov 06, 2045</TD>"
              "<TD WIDTH=\"10\"></TD><TD>08:09:07</TD><TD WIDTH=\"10\"></TD>"
              "<TD><A HREF=\"/docs/a%20b.txt\">a b.txt</A></TD>\r\n");
    e.Directory = true;
    e.ReadOnly = e.Hidden = false;
    e.SysFile = true;
    // Size is still 5000000000 here, yet a folder's size cell must be empty. The three paths
    // "/docs", "/" and "/x/" show that a slash is added before the name only where the path does
    // not already end in one.
    std::string cells = FormatDirEntry(e, "/");
    EXPECT_NE(cells.find("<TD>drws-</TD><TD ALIGN=\"right\"></TD>"), std::string::npos);
    EXPECT_NE(cells.find("HREF=\"/a%20b.txt\""), std::string::npos);
    EXPECT_NE(FormatDirEntry(e, "/x/").find("HREF=\"/x/a%20b.txt\""), std::string::npos);
    e.Name = "..";
    EXPECT_EQ(FormatDirEntry(e, "/"), "");
    e.Name = "v";
    e.VolumeID = true;
    EXPECT_EQ(FormatDirEntry(e, "/"), "");
}

TEST(BuiltInListing, FoldersFirstSortedWithATotal) {
    TempFolder temp;
    std::filesystem::create_directory(temp.Path("Zeta"));
    std::filesystem::create_directory(temp.Path("alpha"));
    WriteFile(temp.Path("b.txt"), 10);
    WriteFile(temp.Path("A.txt"), 5);
    // The leading dot alone makes this entry hidden: its flags are expected as "-rw-h" further
    // down.
    WriteFile(temp.Path(".hidden"), 1);
    ::chmod(temp.Path("b.txt").c_str(), 0444);
    std::string page = BuildDirList(temp.Folder(), "/sub/");
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(page.rfind("<HTML>\r\n<HEAD>\r\n<meta charset=\"utf-8\">\r\n<STYLE TYPE=\"text/css\">\r\n", 0), 0u);
    EXPECT_NE(page.find("<BODY><P>Directory of /sub/:</P><P CLASS=dirline>\r\n<TABLE>\r\n"
                        "<TR><TD><A HREF=\"/\">[To Parent Directrory]</A></TD></TR><TR><TD>d"),
              std::string::npos);
    size_t alpha = page.find(">alpha<"), zeta = page.find(">Zeta<"), hidden = page.find(">.hidden<"),
           a = page.find(">A.txt<"), b = page.find(">b.txt<");
    ASSERT_NE(alpha, std::string::npos);
    // Case is ignored within each group: by bytes "Zeta" would come before "alpha". Files follow
    // all folders, even one whose name starts with a dot.
    EXPECT_LT(alpha, zeta);
    EXPECT_LT(zeta, hidden);
    EXPECT_LT(hidden, a);
    EXPECT_LT(a, b);
    EXPECT_NE(page.find("<TD>-r---</TD><TD ALIGN=\"right\">10</TD>"), std::string::npos);
    EXPECT_NE(page.find("<TD>-rw-h</TD><TD ALIGN=\"right\">1</TD>"), std::string::npos);
    // Folders count as files in the total but add no bytes: 2 + 3 = 5 entries and 10 + 5 + 1 = 16
    // bytes.
    EXPECT_NE(page.find("<TR><TD COLSPAN=\"8\">Total: 5 file(s), 16 byte(s)</TD></TR></TABLE></P></BODY></HTML>\r\n"),
              std::string::npos);
    EXPECT_EQ(Count(page, "<TR><TD>"), 6u);  // the parent row and five entries
}

TEST(BuiltInListing, EmptyOrFilteredFolders) {
    TempFolder temp;
    std::string page = BuildDirList(temp.Folder(), "/");
    EXPECT_NE(page.find("<TABLE>\r\n<TR><TD>No file</TD></TR></TABLE>"), std::string::npos);
    EXPECT_EQ(page.find("Parent"), std::string::npos);
    WriteFile(temp.Path("a"), 1);
    std::filesystem::create_directory(temp.Path("d"));
    int offered = 0;
    // Hiding both entries gives the "No file" row, while the link to the parent stays. The count
    // of 2 also shows that "." and ".." are not offered to the callback.
    page = BuildDirList(temp.Folder(), "/x", [&offered](THttpDirEntry& e) {
        ++offered;
        e.Visible = false;
    });
    EXPECT_EQ(offered, 2);
    EXPECT_NE(page.find("<TR><TD>No file</TD></TR>"), std::string::npos);
    EXPECT_NE(page.find("HREF=\"/\">[To Parent"), std::string::npos);
    // The parent of "/x/y/" is "/x", without a closing slash. The hidden file's byte is missing
    // from the total, so only visible entries are summed.
    page = BuildDirList(temp.Folder(), "/x/y/", [](THttpDirEntry& e) { e.Visible = e.Name == "d"; });
    EXPECT_NE(page.find("HREF=\"/x\">[To Parent"), std::string::npos);
    EXPECT_NE(page.find("Total: 1 file(s), 0 byte(s)"), std::string::npos);
}

TEST(BuiltInListing, RequestAndFileTextsAreEscaped) {
    TempFolder temp;
    WriteFile(temp.Path("<img src=x onerror=alert(1)>"), 1);
    std::string page = BuildDirList(temp.Folder(), "/a\"><script>/");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // The same quote has two forms: "&#34;" in the heading and "&quot;" inside the HREF. The file
    // name is percent-encoded in the link and entity-escaped in the text.
    EXPECT_NE(page.find("Directory of /a&#34;&gt;&lt;script&gt;/:"), std::string::npos);
    EXPECT_NE(page.find("HREF=\"/a&quot;&gt;&lt;script&gt;/%3Cimg%20src%3Dx"), std::string::npos);
    EXPECT_NE(page.find(">&lt;img src=x onerror=alert(1)&gt;</A>"), std::string::npos);
}

TEST(BuiltInListing, Header) {
    // The text ends after its last field, without the blank line that closes an HTTP header block.
    EXPECT_EQ(DirListHeader("HTTP/1.1", 42),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 42\r\n"
              "Pragma: no-cache\r\n");
}
