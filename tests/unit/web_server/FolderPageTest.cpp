// The folder listing page: its text routines, the controls the rights
// allow, the look, the order of the rows, and that no name or path can turn
// into markup or script in any of the places it is written to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>

#include "TempFolder.h"
#include "engine/web/server/WebSrvDir.h"

using namespace tellar;

namespace {

// An mtime of 0 leaves the file with the current time. The stream is a temporary that closes at
// the end of its statement, so the data is written before utime sets the time and cannot change it
// afterwards.
void Touch(const std::string& path, size_t size, time_t mtime = 0) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    if (mtime) {
        utimbuf t{mtime, mtime};
        ::utime(path.c_str(), &t);
    }
}

perDirectoryPermissions All() {
    perDirectoryPermissions r;
    r.Upload = r.Delete = r.Download = r.Mkdir = r.Rmdir = r.Inherit = r.List = 1;
    return r;
}

HTMLPreferences Look() {
    HTMLPreferences look;
    look.Title = "Folder Listing..";
    look.BackgroundColor = "#E2E2E2";
    look.TopPanelColor = "#E2E2E2";
    look.OddRowColor = "#C5C5C5";
    look.EvenRowColor = "#C0C0C0";
    look.LinkColor = "#0977C8";
    look.ActiveLinkColor = "#0000FF";
    look.VisitedLinkColor = "#000080";
    look.PlainTextColor = "#000000";
    look.FontFace = "verdana";
    look.FontSize = 3;
    return look;
}

// BuildHTMLFolder takes everything it shows from one input record and the folder on disk, so the
// tests need no server. Each test starts from an input with all rights and a complete look, then
// changes the few fields it is about.
class FolderPage : public ::testing::Test {
protected:
    // The URL path and the folder on disk are independent here. A test can show its folder under
    // "/" or under a path full of markup without having to create a folder of that name.
    folderPageInput Input(const std::string& url = "/docs/") {
        folderPageInput in;
        in.UrlPath = url;
        in.Document = dir_.Folder();
        in.Rights = All();
        in.Look = Look();
        return in;
    }
    // The rows of entries, in page order: the text of each name cell.
    static std::vector<std::string> Names(const std::string& page) {
        std::vector<std::string> names;
        // The 16-wide icon cell marks the start of an entry's row; from there the match runs on to
        // the first FONT element, which holds the name. "." does not match a line break, so both
        // must be on one line. Names are returned still escaped, as in "&gt;music".
        std::regex cell(R"(<tr><td bgcolor="[^"]*" width="16">.*?<FONT face="[^"]*" size="[^"]*">(.*?)</FONT>)");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), cell); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1]);
        return names;
    }
    TempFolder dir_;
};

}  // namespace

TEST(FolderPageText, SmallRoutines) {
    // A unit is kept up to 10240 of it, and the next larger one starts just above. 10240 bytes
    // stay bytes, while 10241 become 10KB; 10485761 is 10 x 1024 x 1024 + 1 and gives 10MB.
    EXPECT_EQ(SizeText(false, 10240), "10240B");
    EXPECT_EQ(SizeText(false, 10241), "10KB");
    EXPECT_EQ(SizeText(false, 10485761), "10MB");
    EXPECT_EQ(SizeText(false, 10737418241ULL), "10GB");
    EXPECT_EQ(SizeText(true, 5), "<folder>");
    const std::string sixty = std::string(30, 'a') + std::string(30, 'b');
    // The two dots count towards the limit: 46 - 2 leaves 44, which is 22 characters from each
    // end. With a limit of 2 or less there is room for dots only.
    EXPECT_EQ(Shorten(sixty, 46), std::string(22, 'a') + ".." + std::string(22, 'b'));
    EXPECT_EQ(Shorten("abc", 2), "..");
    EXPECT_EQ(Shorten("abc", 1), ".");
    EXPECT_EQ(Shorten("abc", 0), "");
    // A character of several bytes is never cut in two.
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";
    // The limit counts characters, not bytes: four letters, two dots and four letters make 10,
    // although they take 18 bytes.
    EXPECT_EQ(Shorten(wide, 10), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9..\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(StripSlashes("/a/b//"), "/a/b");
    // Decoding ends at the first "&", and "+" turns into a space just as "%20" does.
    EXPECT_EQ(DecodePath("/a%20b+c&x=1"), "/a b c");
    EXPECT_EQ(IconPath(kAttrFolder, "x"), "/icons/folder.gif");
    EXPECT_EQ(IconPath(0, "x"), "/icons/folder.gif");
    EXPECT_EQ(IconPath(kAttrArchive, "/a/b.Jpeg"), "/icons/image.gif");
    EXPECT_EQ(IconPath(kAttrArchive, "/a/b.mp3"), "/icons/sound.gif");
    EXPECT_EQ(IconPath(kAttrArchive, "/a/b.txt"), "/icons/text.gif");
    EXPECT_EQ(IconPath(kAttrArchive, "/a/b.avi"), "/icons/movie.gif");
    EXPECT_EQ(IconPath(kAttrArchive, "/a/b.unknown"), "/icons/binary.gif");
    // A leading ">" marks an alias, and it decides the type text before the folder attribute does.
    EXPECT_EQ(TypeText(">music", kAttrFolder), "Virtual Folder");
    EXPECT_EQ(TypeText("/a/b.pdf", kAttrArchive), "PDF File");
    EXPECT_EQ(SortOrderOfQuery("sortType=SIZE"), shtml_FileSize);
    // The value must reach to the end of the query. "size&x=1" matches no sort word and falls back
    // to sorting by name.
    EXPECT_EQ(SortOrderOfQuery("sortType=size&x=1"), shtml_FileName);
    EXPECT_EQ(SortOrderOfQuery("sorttype=datetime"), shtml_FileTime);
    EXPECT_EQ(SortOrderOfQuery("sortType=type"), shtml_FileType);
}

TEST(FolderPageText, EscapesForEachPlace) {
    // One name with a character for every rule: quotes, markup, a backslash, a two-byte letter, a
    // four-byte emoji and finally \xFF, a byte that is not valid UTF-8.
    const std::string name = "a'b\"c<d>&e f\\g\xC3\xA9\xF0\x9F\x98\x80\xFF";
    EXPECT_EQ(HtmlEscape(name), "a&#39;b&#34;c&lt;d&gt;&amp;e f\\g&#233;&#128512;&yuml;");
    EXPECT_EQ(JsEscape(name), "a\\x27b\\x22c\\x3Cd\\x3E\\x26e f\\x5Cg\\u00E9\\uD83D\\uDE00\\xFF");
    // Slashes stay, since they separate the parts of the path. A "%" is encoded as "%25", so a
    // name that looks encoded already is not decoded into something else.
    EXPECT_EQ(EncodeUrlPath("/a b/%/x'\"<"), "/a%20b/%25/x%27%22%3C");
    EXPECT_EQ(SpacesToNbsp("a b"), "a&nbsp;b");
}

TEST_F(FolderPage, ControlsFollowTheRights) {
    Touch(dir_.Path("file.txt"), 10);
    ::mkdir(dir_.Path("sub").c_str(), 0755);
    auto in = Input();
    std::string page = BuildHTMLFolder(in);
    EXPECT_NE(page.find("NAME=\"upfile\""), std::string::npos);
    EXPECT_NE(page.find("value=\"Create Folder\""), std::string::npos);
    EXPECT_NE(page.find("METHOD=POST ENCTYPE=\"multipart/form-data\" action=\"/docs/\""), std::string::npos);
    EXPECT_NE(page.find("command=delete&amp;filename="), std::string::npos);
    EXPECT_NE(page.find("command=rmdir&amp;filename="), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"/docs/file.txt\">"), std::string::npos);

    // The braces set every right to zero, so List, turned on next, is the only one left.
    in.Rights = perDirectoryPermissions{};
    in.Rights->List = 1;
    page = BuildHTMLFolder(in);
    EXPECT_EQ(page.find("upfile"), std::string::npos);
    EXPECT_EQ(page.find("Create Folder\""), std::string::npos);
    EXPECT_EQ(page.find("command="), std::string::npos);
    // Without Download a file is not linked; a folder always is.
    EXPECT_EQ(page.find("<A HREF=\"/docs/file.txt\">"), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"/docs/sub/\">"), std::string::npos);

    // An input with no rights record at all must show no command links either.
    in.Rights.reset();
    EXPECT_EQ(BuildHTMLFolder(in).find("command="), std::string::npos);

    in.Rights = perDirectoryPermissions{};
    in.Rights->Upload = 1;
    page = BuildHTMLFolder(in);
    EXPECT_NE(page.find("upfile"), std::string::npos);
    EXPECT_EQ(page.find("Create Folder\""), std::string::npos);
}

TEST_F(FolderPage, LookAndLines) {
    Touch(dir_.Path("a"), 1);
    Touch(dir_.Path("b"), 1);
    auto in = Input("/");
    // A lone "#" is no usable colour. The rows then take the built-in pair checked below, with the
    // odd colour first on the page.
    in.Look.OddRowColor = "#";
    in.Look.EvenRowColor = "#";
    // Size 0 is written as it is in one FONT element, while the one right after BODY shows 3 for
    // the same look.
    in.Look.FontSize = 0;
    in.Look.Header = "<b>Welcome</b>";
    in.Look.Footer = "Bye";
    in.MessageHtml = "Done";
    const std::string page = BuildHTMLFolder(in);
    EXPECT_NE(page.find("<BODY bgcolor=\"#E2E2E2\" link=\"#0977C8\" alink=\"#0000FF\" vlink=\"#000080\">"
                        "<FONT face=\"verdana\" size=\"3\" color=\"#000000\">"),
              std::string::npos);
    EXPECT_NE(page.find("<FONT size=\"0\" face=\"verdana\" color=\"#000000\">"), std::string::npos);
    const size_t odd = page.find("<td bgcolor=\"#D6DEF6\"");
    const size_t even = page.find("<td bgcolor=\"#C6D6EF\"");
    ASSERT_NE(odd, std::string::npos);
    ASSERT_NE(even, std::string::npos);
    EXPECT_LT(odd, even);
    EXPECT_NE(page.find("\r\n<b>Welcome</b>\r\n<BR>Done\r\n"), std::string::npos);
    EXPECT_NE(page.find("<TR><TD><BR>\r\nBye\r\n</TD></TR>\r\n"), std::string::npos);
    EXPECT_NE(page.find("<H2>Folder Listing.. : /</H2>"), std::string::npos);
    // The root has no parent link; every line ends with CR LF.
    EXPECT_EQ(page.find("Parent Folder"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
    EXPECT_EQ(page.find("\r\n\r\n"), std::string::npos);
    in.UrlPath = "/a/";
    EXPECT_NE(BuildHTMLFolder(in).find("<A HREF=\"/a/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"/icons/folder.gif\">"
                                       "Parent Folder</A>"),
              std::string::npos);
}

TEST_F(FolderPage, OrderAndHiddenEntries) {
    // Sizes and times are chosen so that each sort order gives a different sequence. By size the
    // files run 5, 999, 1000; by name "Big" comes before "c", so case is ignored; by time
    // small.bin, made just now, is the newest.
    Touch(dir_.Path("small.bin"), 999);
    Touch(dir_.Path("Big.bin"), 1000, 1000000000);
    Touch(dir_.Path("c.txt"), 5, 900000000);
    Touch(dir_.Path(".hidden"), 5);
    ::mkdir(dir_.Path("zfolder").c_str(), 0755);
    ::mkfifo(dir_.Path("pipe").c_str(), 0600);
    TempFolder other;
    auto in = Input();
    in.Aliases.push_back({other.Folder(), "music", 1});
    // Two aliases share the name "music". The one with number 2 is shown as "music:2", which keeps
    // their links apart.
    in.Aliases.push_back({other.Folder(), "music", 2});
    in.Sort = shtml_FileName;
    // Aliases come first, then folders, then files, and this grouping holds when sorting by size
    // too. The hidden file and the pipe are missing from the list.
    EXPECT_EQ(Names(BuildHTMLFolder(in)),
              (std::vector<std::string>{"&gt;music", "&gt;music:2", "zfolder", "Big.bin", "c.txt", "small.bin"}));
    in.Sort = shtml_FileSize;
    EXPECT_EQ(Names(BuildHTMLFolder(in)),
              (std::vector<std::string>{"&gt;music", "&gt;music:2", "zfolder", "c.txt", "small.bin", "Big.bin"}));
    in.Sort = shtml_FileTime;
    const auto byTime = Names(BuildHTMLFolder(in));
    // Positions 0 to 2 belong to the two aliases and the folder, so the files start at 3.
    EXPECT_EQ(byTime[3], "c.txt");
    EXPECT_EQ(byTime[4], "Big.bin");
    const std::string page = BuildHTMLFolder(in);
    EXPECT_NE(page.find("Virtual&nbsp;Folder"), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"/docs/%3Emusic%3A2/\">"), std::string::npos);
}

TEST_F(FolderPage, DecoratedNamesShowUndecorated) {
    Touch(dir_.Path("report@sales.pdf"), 3);
    Touch(dir_.Path("report@nobody.pdf"), 3);
    auto in = Input();
    in.QuotaChoice = true;
    in.UserNames.Add("Sales");
    const auto names = Names(BuildHTMLFolder(in));
    // "Sales" matches the "@sales" of the file regardless of case, so that part is hidden; nobody
    // is not a known user, so the other name stays whole. The order follows the stored names: in
    // the shown ones "." would sort before "@".
    EXPECT_EQ(names, (std::vector<std::string>{"report@nobody.pdf", "report.pdf"}));
}

TEST_F(FolderPage, HostileNamesStayText) {
    // Each name tries to leave its place: the HTML text, the href
    // attribute, the JavaScript string of the rename and delete links.
    const std::vector<std::string> names = {
        "<img src=x onerror=alert(1)>", "x\"onmouseover=\"alert(1)", "a');alert(1);x", "b\\');alert(2);x",
        "%27);alert(3);x", "&lt;script&gt;", "c&d#e?f"};
    for (const std::string& n : names) Touch(dir_.Path(n), 1);
    ::mkdir(dir_.Path("d');alert(4);x").c_str(), 0755);
    // The URL path is hostile as well, because it is written into the heading, the form action and
    // every link.
    auto in = Input("/x\"y'<z>/");
    in.MessageHtml = "ok";
    const std::string page = BuildHTMLFolder(in);
    // Markup only where the page puts it.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<z>"), std::string::npos);
    EXPECT_EQ(page.find("\"onmouseover"), std::string::npos);
    // No quote of a name ends a JavaScript string or an attribute.
    std::regex js(R"re(javascript:[a-zA-Z]+\((.*?)\)")re");
    size_t links = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), js); it != std::sregex_iterator(); ++it) {
        ++links;
        const std::string args = (*it)[1];
        // Arguments are quoted strings separated by commas, or the type number.
        EXPECT_TRUE(std::regex_match(args, std::regex(R"(('[^'\\]*(\\(x[0-9A-F]{2}|u[0-9A-F]{4})[^'\\]*)*'|[12])(,('[^'\\]*(\\(x[0-9A-F]{2}|u[0-9A-F]{4})[^'\\]*)*'|[12]))*)")))
            << args;
    }
    // Each of the 7 files and the one folder has two script links, and the page has one more: 2 x
    // 8 + 1 = 17. The exact count matters, since a link broken by a name might not match the
    // pattern and would then go unchecked.
    EXPECT_EQ(links, 2 * (names.size() + 1) + 1);
    // Links are percent-encoded: the name's own bytes never reach the URL.
    EXPECT_NE(page.find("<A HREF=\"/x%22y%27%3Cz%3E/c%26d%23e%3Ff\">"), std::string::npos);
    // The name contains a literal "%27". Its "%" is encoded again, so a browser that decodes the
    // link once gets "%27" back and not a quote.
    EXPECT_NE(page.find("<A HREF=\"/x%22y%27%3Cz%3E/%2527%29%3Balert%283%29%3Bx\">"), std::string::npos);
    // Every double-quoted attribute value is free of "<".
    std::regex attr(R"(=\"([^\"]*)\")");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), attr); it != std::sregex_iterator(); ++it)
        EXPECT_EQ(std::string((*it)[1]).find('<'), std::string::npos) << (*it)[1];
}
