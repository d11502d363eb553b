/*
 * Renders one folder as a complete HTML page whose upload, create, rename, delete and download
 * controls depend on the user's rights. BuildHTMLFolder writes the head, the panel and the column
 * headings, then CollectEntries gathers virtual folders and scanned entries, SortEntries orders
 * them, and each becomes one table row. Output goes through pageWriter, which remembers a failed
 * write and skips further lines until Retry lets the closing tags be attempted. Names are escaped
 * as late as possible, once for each place they go to, so the routines expect decoded, unescaped
 * text and must not be applied twice. No request state is kept between calls.
 */
#include "engine/web/server/WebSrvDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "common/TextHelpers.h"
#include "engine/web/http/HttpHelpers.h"
#include "platform/DateTime.h"
#include "platform/DirectoryScanner.h"
#include "platform/Streams.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The text cut into characters: each well-formed UTF-8 sequence is one,
// every other byte one.
std::vector<std::string_view> Characters(std::string_view text) {
    // The views point into text and are valid only as long as its storage is. Bytes below 0x80
    // skip the decoder, and a byte that starts no well-formed sequence counts as one character, so
    // the loop advances on malformed input too.
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t n = static_cast<unsigned char>(text[i]) >= 0x80 ? Utf8Sequence(text, i, code) : 0;
        const size_t length = n ? n : 1;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// One row of the listing before it is turned into HTML. Attributes stays 0 for a virtual folder
// whose target could not be read as a folder; a scanned entry has at least one bit set.
struct listedEntry {
    std::string Name;   // full physical path, or the marker of a virtual folder
    std::string Path;   // what the date falls back to
    uint32_t Attributes = 0;
    uint64_t Size = 0;
    int64_t Modified = 0;  // seconds since 1970, 0 when unknown
    int Group = 2;         // 0 virtual folders, 1 folders, 2 files
    bool Virtual = false;
};

// Zero counts as a folder so that a virtual folder with an unreadable target still gets the folder
// icon and a link ending in "/".
bool IsFolderLike(uint32_t attributes) { return attributes == 0 || (attributes & (kAttrFolder | kAttrVolume)); }

// Sets exactly one of folder, archive (a regular file) or system (anything else, such as a socket
// or device), then adds the independent bits. A regular file ".x" with mode 0444 gives 0x20 + 0x01
// + 0x02 = 0x23.
uint32_t AttributesOf(const FileFacts& facts, const std::string& name) {
    uint32_t a = 0;
    if (facts.isFolder) a |= kAttrFolder;
    else if (IsRegularFileMode(facts.mode)) a |= kAttrArchive;
    else a |= kAttrSystem;
    // Looks at the owner's write bit only, which says nothing about whether the server process
    // itself may write the file.
    if (!(facts.mode & S_IWUSR)) a |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= kAttrHidden;
    return a;
}

// Gives the date and time, or the date alone when the time is exactly midnight. Text under 20
// bytes is padded with plain blanks, which the caller turns into "&nbsp;"; an unknown time (0)
// therefore yields 20 blanks rather than an empty cell.
std::string DateText(int64_t seconds) {
    std::string text;
    if (seconds != 0) {
        const std::string time = FormatUnixSeconds(seconds, true, "%H:%M:%S");
        text = FormatUnixSeconds(seconds, true, "%Y-%m-%d");
        if (time != "00:00:00") text += " " + time;
    }
    text = SpacesToNbsp(HtmlEscape(text));
    if (text.size() < 20) text.append(20 - text.size(), ' ');
    return text;
}

// The name a row shows (Part of the quota accounting: decorated names).
std::string DisplayName(const listedEntry& e, const folderPageInput& in) {
    if (e.Virtual) return e.Name;
    std::string display = LastPathComponent(e.Name);
    if (!in.QuotaChoice) return display;
    const size_t at = display.rfind('@');
    if (at == std::string::npos) return display;
    const size_t dot = display.rfind('.');
    // A dot before the "@" belongs to the name, not to an extension: in "a.b@user1" the tag runs
    // to the end and "a.b" remains.
    const bool extension = dot != std::string::npos && dot > at;
    const std::string tag = extension ? display.substr(at + 1, dot - at - 1) : display.substr(at + 1);
    bool user = false;
    for (size_t i = 0; i < in.UserNames.Count() && !user; ++i) user = SameText(in.UserNames[i], tag);
    if (tag.empty() || !user) return display;
    return display.substr(0, at) + (extension ? display.substr(dot) : std::string());
}

// Folds ASCII letters only and returns -1, 0 or 1; names that differ just in case compare equal
// here and are separated by the caller's tie-break.
int CompareNoCase(const std::string& a, const std::string& b) {
    const std::string la = LowerAscii(a), lb = LowerAscii(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Orders by group first, so virtual folders stay above folders and folders above files whatever
// the sort key. With shtml_None the entries keep the order in which they were collected.
void SortEntries(std::vector<listedEntry>& entries, THTMLSortSets sort) {
    if (sort == shtml_None) return;
    std::stable_sort(entries.begin(), entries.end(), [sort](const listedEntry& a, const listedEntry& b) {
        if (a.Group != b.Group) return a.Group < b.Group;
        int c = 0;
        switch (sort) {
            case shtml_FileSize: c = a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0; break;
            case shtml_FileTime: c = a.Modified < b.Modified ? -1 : a.Modified > b.Modified ? 1 : 0; break;
            case shtml_FileType:
                c = CompareNoCase(TypeText(a.Name, a.Attributes), TypeText(b.Name, b.Attributes));
                break;
            default: c = CompareNoCase(LastPathComponent(a.Name), LastPathComponent(b.Name)); break;
        }
        if (c != 0) return c < 0;
        // Equal keys fall back to the full name compared by bytes, which gives files of the same
        // size or type a repeatable order.
        return a.Name < b.Name;
    });
}

std::vector<listedEntry> CollectEntries(const folderPageInput& in) {
    std::vector<listedEntry> entries;
    for (const aliasData& alias : in.Aliases) {
        listedEntry e;
        e.Virtual = true;
        e.Group = 0;
        e.Path = WithoutTrailingSlash(alias.PhysicalPath);
        // The leading ">" is what TypeText recognises as a virtual folder, and it becomes part of
        // the row's link as well.
        e.Name = ">" + alias.Label();
        FileFacts facts;
        // A target that is missing or is not a folder does not drop the alias; it is listed with
        // attributes, size and time left at 0.
        if (ReadTargetFacts(e.Path, facts) == 0 && facts.isFolder) {
            e.Attributes = kAttrFolder;
            e.Size = facts.size;
            e.Modified = facts.modifiedSec;
        }
        entries.push_back(std::move(e));
    }
    DirectoryScanner scanner;
    // The checked folder itself, never one a link put on its way leads to.
    for (bool found = scanner.FindFirst(in.Document, "*", true, true); found; found = scanner.FindNext()) {
        const ScanEntry& s = scanner.Entry();
        const uint32_t attributes = AttributesOf(s.facts, s.name);
        // Applies whatever AttributeMask says, so dot names and entries that are neither folder
        // nor regular file never reach the page.
        if (attributes & (kAttrHidden | kAttrSystem)) continue;
        // Drops an entry carrying a bit the mask lacks; the archive bit is exempt. With mask 0x3E
        // a read-only file (0x21) leaves 0x01 and is skipped, while the default mask 63 lets both
        // through.
        if ((attributes & ~in.AttributeMask & ~kAttrArchive) != 0) continue;
        // The path is made by plain joining, which is why Document must end with "/". The check
        // runs for symbolic links alone.
        if (s.facts.isSymlink && in.LinkLeadsInside && !in.LinkLeadsInside(in.Document + s.name)) continue;
        listedEntry e;
        e.Name = in.Document + s.name;
        e.Path = e.Name;
        e.Attributes = attributes;
        // Real folders get size 0, so a sort by size treats them as equal and lists them by name.
        e.Size = s.facts.isFolder ? 0 : s.facts.size;
        e.Modified = s.facts.modifiedSec;
        e.Group = s.facts.isFolder ? 1 : 2;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Writes lines to a stream it does not own, which must outlive it. The first failure is remembered
// and turns later calls into no-ops, so callers need not test each line.
class pageWriter {
public:
    explicit pageWriter(Stream& out) : out_(out) {}
    // False once a write has failed.
    bool Line(const std::string& text) {
        if (failed_) return false;
        const std::string line = text + "\r\n";
        try {
            // A short write counts as a failure just like an exception, since the page would have
            // a gap if later lines followed it.
            if (out_.Write(line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size()))
                failed_ = true;
        } catch (const std::exception&) {
            failed_ = true;
        }
        return !failed_;
    }
    bool Failed() const { return failed_; }
    // The closing lines are attempted after a failure too.
    void Retry() { failed_ = false; }

private:
    Stream& out_;
    bool failed_ = false;
};

// Escaping turns a double quote in the value into a reference, so the value cannot end the
// attribute early.
std::string Quoted(const std::string& value) { return "\"" + HtmlEscape(value) + "\""; }

// A lone "#" is how a colour setting says that none was chosen; other values, the empty string
// included, pass through unchanged.
std::string OrDefault(const std::string& colour, const char* fallback) { return colour == "#" ? fallback : colour; }

// The scripts percent-encode the file name and the typed answer in the browser, so the page hands
// them the name unencoded and a URL that ends just where the name belongs. A cancelled or empty
// prompt does nothing. The text also ends with the closing HEAD tag, so it has to come last in the
// head.
const char* kScripts =
    "<script language=\"javascript\"> function confirmDelete(delurl, filename) { "
    "if (confirm(\"Are you sure you want to remove \" + filename)) { "
    "window.location.replace(delurl + encodeURIComponent(filename)); } } </script> "
    "<script language=\"javascript\"> function createDirectoryWindow(mainurl) { "
    "var answer = prompt(\"Enter new folder name\", \"New Folder\"); "
    "if (answer != null && answer != \"\") { window.location.replace(mainurl + encodeURIComponent(answer)); } } "
    "</script> "
    "<script language=\"javascript\"> function renameFileDirectoryWindow(mainurl, mainurl2, type, filename) { "
    "var answer = prompt(type == 1 ? \"Enter new file name\" : \"Enter new folder name\", filename); "
    "if (answer != null && answer != \"\") { "
    "window.location.replace(mainurl + encodeURIComponent(filename) + mainurl2 + encodeURIComponent(answer)); } } "
    "</script></HEAD>";

}  // namespace

// ---------------------------------------------------------------- text routines

std::string SpacesToNbsp(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "&nbsp;";
        else
            out += c;
    }
    return out;
}

std::string HtmlEscape(std::string_view text) { return TextToHtmlText(text); }

std::string JsEscape(std::string_view text) {
    std::string out;
    // Writes four hexadecimal digits, highest first, so it takes one UTF-16 unit; larger code
    // points must be split before the call.
    auto unit = [&out](uint32_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsAlnum(c) || c == ' ' || c == '(' || c == ')' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
            continue;
        }
        uint32_t code = 0;
        const size_t n = c >= 0x80 ? Utf8Sequence(text, i, code) : 0;
        if (n) {
            // JavaScript strings hold UTF-16, so these need a surrogate pair: 0x1F600 less 0x10000
            // is 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
            if (code >= 0x10000) {
                code -= 0x10000;
                unit(0xD800 + (code >> 10));
                unit(0xDC00 + (code & 0x3FF));
            } else {
                unit(code);
            }
            // The loop header adds the last step, so only the remaining bytes of the sequence are
            // skipped here.
            i += n - 1;
            continue;
        }
        // Quotes, backslash, "&", "<" and control bytes end up here. A "'" becomes "\x27", which
        // can end neither the script string nor the attribute around it.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Expects decoded text: "%" itself becomes "%25", so encoding twice would change the path. "?" and
// "#" are escaped as well, which keeps a file name from starting a query or fragment, while "/"
// stays a separator. ">music" becomes "%3Emusic".
std::string EncodeUrlPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Removes backslashes too. The root "/" becomes an empty string, which lets callers add "/" and a
// name without doubling the slash.
std::string StripSlashes(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// Counts characters rather than bytes, so a cut never falls inside a well-formed UTF-8 sequence.
// For n = 46 the head and tail are 22 each, and with ".." the result is 46; for n = 5 they are 1
// and 2.
std::string Shorten(const std::string& text, int n) {
    const auto chars = Characters(text);
    if (n < 0) n = 0;
    if (chars.size() <= static_cast<size_t>(n)) return text;
    // Needed before the unsigned arithmetic below: n = 0 or 1 would make the head length -1, which
    // wraps to a huge size_t.
    if (n <= 2) return std::string("..").substr(0, static_cast<size_t>(n));
    const size_t head = static_cast<size_t>(n / 2 - 1);
    const size_t tail = static_cast<size_t>(n - n / 2 - 1);
    std::string out;
    for (size_t i = 0; i < head; ++i) out += chars[i];
    out += "..";
    for (size_t i = chars.size() - tail; i < chars.size(); ++i) out += chars[i];
    return out;
}

// A unit is kept up to 10240 of it, then the next one takes over with the fraction cut off: 10240
// gives "10240B" and 10241 gives "10KB".
std::string SizeText(bool isFolder, uint64_t size) {
    if (isFolder) return "<folder>";
    if (size <= 10240) return std::to_string(size) + "B";
    if (size <= 10485760ULL) return std::to_string(size / 1024) + "KB";
    if (size <= 10737418240ULL) return std::to_string(size / 1048576) + "MB";
    return std::to_string(size / 1073741824ULL) + "GB";
}

// Decodes in one pass, so "%2541" becomes "%41" and no further. Only a literal "&" ends the text;
// "%26" is decoded to "&" and kept. An incomplete or non-hexadecimal escape is copied as it
// stands: "a%20b+c%4&x" gives "a b c%4".
std::string DecodePath(std::string_view path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '&') break;
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < path.size() && IsXDigit(path[i + 1]) && IsXDigit(path[i + 2])) {
            out += static_cast<char>(XDigit(path[i + 1]) * 16 + XDigit(path[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string IconPath(uint32_t attributes, const std::string& name) {
    static const char* const kText[] = {".DOC", ".INI", ".TXT", ".ASP", ".HTM", ".HTML", ".DHTML",
                                        ".PHP", ".PL",  ".PY",  ".PS",  ".PHP3", ".TEXT"};
    static const char* const kBinary[] = {".EXE", ".DRV", ".VXD", ".BAT", ".COM", ".ISO", ".RAR", ".ZIP", ".SYS"};
    static const char* const kMovie[] = {".MPG", ".MPEG", ".MOV", ".FLI", ".FLC", ".PPT", ".WMV", ".AVI"};
    static const char* const kSound[] = {".WAV", ".MP2", ".MP3", ".WMA", ".MID", ".AU", ".MIDI"};
    static const char* const kImage[] = {".JPG", ".JPEG", ".BMP", ".GIF", ".PCX", ".PIC", ".TGA", ".TIF", ".TIFF",
                                         ".PNG"};
    // Stays in force for a file whose extension is in none of the lists, including a file without
    // one.
    std::string picture = "binary.gif";
    if (IsFolderLike(attributes)) {
        picture = "folder.gif";
    } else {
        // The lists hold upper-case extensions with their dot, so the name's extension is brought
        // to that form before the exact comparison.
        const std::string ext = UpperAscii(ExtensionOf(name));
        auto in = [&ext](const auto& list) {
            return std::any_of(std::begin(list), std::end(list), [&ext](const char* e) { return ext == e; });
        };
        if (in(kText))
            picture = "text.gif";
        else if (in(kBinary))
            picture = "binary.gif";
        else if (in(kMovie))
            picture = "movie.gif";
        else if (in(kSound))
            picture = "sound.gif";
        else if (in(kImage))
            picture = "image.gif";
    }
    return "/icons/" + picture;
}

std::string TypeText(const std::string& name, uint32_t attributes) {
    // Has to come before the folder test, which would also be true for a virtual folder. Scanned
    // entries arrive with their full path, so a file name that begins with ">" is not mistaken for
    // one.
    if (!name.empty() && name[0] == '>') return "Virtual Folder";
    if (IsFolderLike(attributes)) return "File Folder";
    const std::string ext = ExtensionOf(name);
    // An extension of just "." has no letters to show and is treated as none.
    if (ext.size() <= 1) return "File";
    return UpperAscii(ext.substr(1)) + " File";
}

THTMLSortSets SortOrderOfQuery(const std::string& params) {
    // The whole query must match, so "sortType=size&x=1" sorts by name. The heading links send
    // exactly these values; "sortType=name" needs no test because it is the fallback.
    if (SameText(params, "sortType=size")) return shtml_FileSize;
    if (SameText(params, "sortType=dateTime")) return shtml_FileTime;
    if (SameText(params, "sortType=type")) return shtml_FileType;
    return shtml_FileName;
}

// ---------------------------------------------------------------- the page

std::string BuildHTMLFolder(const folderPageInput& input) {
    MemoryStream out;
    BuildHTMLFolder(out, input);
    return out.Data();
}

void BuildHTMLFolder(MemoryStream& out, const folderPageInput& in) {
    // Emptying the data and returning to the start belong together: a reused stream would
    // otherwise keep its old write position.
    out.Data().clear();
    out.Seek(0, SeekOrigin::Begin);
    pageWriter w(out);
    const HTMLPreferences& look = in.Look;
    // When no rights are given, a default-constructed permissions object stands in, so the initial
    // values of that type decide which controls appear.
    const perDirectoryPermissions rights = in.Rights.value_or(perDirectoryPermissions{});
    const std::string size = std::to_string(look.FontSize);
    const std::string face = HtmlEscape(look.FontFace);
    const std::string plain = HtmlEscape(look.PlainTextColor);
    const std::string fontTag = "<FONT face=" + (look.FontFace.empty() ? std::string("\"Verdana\"") : Quoted(look.FontFace)) +
                                " size=\"" + (look.FontSize >= 1 ? size : std::string("3")) + "\" color=" +
                                (look.PlainTextColor.size() >= 2 ? Quoted(look.PlainTextColor) : "\"#000000\"") + ">";
    const std::string rowFont = "<FONT size=\"" + size + "\" face=\"" + face + "\" color=\"" + plain + "\">";
    const std::string cellFont = "<FONT face=\"" + face + "\" size=\"" + size + "\">";
    std::string linkColours;
    // The test for more than one character treats both an empty setting and a lone "#" as unset,
    // leaving the browser's own link colour.
    if (look.LinkColor.size() > 1) linkColours += "link=" + Quoted(look.LinkColor) + " ";
    if (look.ActiveLinkColor.size() > 1) linkColours += "alink=" + Quoted(look.ActiveLinkColor) + " ";
    if (look.VisitedLinkColor.size() > 1) linkColours += "vlink=" + Quoted(look.VisitedLinkColor);

    // The folder's URL, encoded again, with its trailing "/".
    std::string url = EncodeUrlPath(in.UrlPath.empty() ? std::string("/") : in.UrlPath);
    // An empty path was replaced by "/" above, so back() is valid here. The links below append a
    // query or a name directly and depend on this trailing slash.
    if (url.back() != '/') url += '/';
    const std::string shownPath = HtmlEscape(in.UrlPath);

    w.Line(std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>" + look.Title + " : " + shownPath + "</TITLE>" + kScripts);
    w.Line("<BODY bgcolor=" + Quoted(OrDefault(look.BackgroundColor, "#C0C0C0")) + " " + linkColours + ">" + fontTag);
    w.Line("<TABLE border=\"0\" width=\"100%\">");

    // The top panel.
    const std::string panelColour = Quoted(OrDefault(look.TopPanelColor, "#C0C0C0"));
    // Posts back to the folder's own URL. The text ends by closing a table cell that it does not
    // open, so it fits only behind the opening TD the panel variants put before it.
    const std::string uploadForm =
        "<FORM style=\"LEFT: 1px; FLOAT: left; POSITION: relative; TOP: 1px; HEIGHT: 0em\"  METHOD=POST "
        "ENCTYPE=\"multipart/form-data\" action=\"" +
        url +
        "\"><TABLE height=18 cellSpacing=0 cellPadding=0 align=left bgColor=" + panelColour +
        "> <TBODY> <TR> <TD style=\"HEIGHT: 29px\" vAlign=top align=left><INPUT TYPE=FILE NAME=\"upfile\" "
        "STYLE=\"HEIGHT: 23px\" SIZE=18 ></TD></TD> <TD style=\"WIDTH: 88px; HEIGHT: 29px\" vAlign=top "
        "align=left><INPUT TYPE=SUBMIT VALUE=\"Upload\"> </TD>  </TR></TBODY></TABLE> </FORM> </TD>";
    // JsEscape covers the URL alone; the query after it is a fixed text already written for an
    // attribute, with "&amp;" that the browser turns into "&" before the script runs. It ends with
    // "filename=", where the script appends the encoded answer.
    const std::string folderButton = "<TD vAlign=top align=left><INPUT onclick=\"javascript:createDirectoryWindow('" +
                                     JsEscape(url) +
                                     "?command=mkdir&amp;filename=')\" type=button value=\"Create Folder\" "
                                     "style=\"WIDTH: 126px; HEIGHT: 24px\">  ";
    const std::string panelTable = "<TABLE height=18 cellSpacing=0 cellPadding=0 width=\"100%\" align=left bgColor=" +
                                   panelColour + "> <TBODY> <TR> ";
    // Stays empty when the user may neither create folders nor upload, and the whole panel row is
    // then left out.
    std::string panel;
    if (rights.Mkdir && rights.Upload) {
        panel = panelTable + "<TD style=\"WIDTH: 400px; HEIGHT: 29px\" vAlign=top align=left>" + uploadForm +
                "<TD style=\"HEIGHT: 29px\" vAlign=top align=left>  <FORM style=\"LEFT: 1px; FLOAT: left; WIDTH: "
                "120px; POSITION: relative; TOP: 1px; HEIGHT: 0em; TEXT-ALIGN: left\">  <TABLE height=\"100%\" "
                "cellSpacing=0 cellPadding=0 width=\"100%\" border=0> <TBODY>  <TR align=left>  " +
                folderButton + "</TD></TR></TBODY></TABLE></FORM></TD></TR></TBODY></TABLE> <br>";
    } else if (rights.Mkdir) {
        panel = panelTable +
                "<TD style=\"WIDTH: 50%; HEIGHT: 29px\" vAlign=top align=left> <FORM style=\"LEFT: 1px; FLOAT: "
                "left; POSITION: relative; TOP: 1px; HEIGHT: 0em; TEXT-ALIGN: left\"> <TABLE height=\"100%\" "
                "cellSpacing=0 cellPadding=0 width=\"100%\" border=0> <TBODY> <TR align=left> " +
                folderButton + "</TD></TR></TBODY></TABLE></FORM></TD></TR></TBODY></TABLE><br>";
    } else if (rights.Upload) {
        panel = panelTable + "<TD style=\"WIDTH: 400px; HEIGHT: 29px\" vAlign=top align=left>" + uploadForm +
                "</TR></TBODY></TABLE><br>";
    }

    w.Line("<TR><TD>" + fontTag);
    if (!look.Header.empty()) w.Line(look.Header);
    if (!in.MessageHtml.empty()) w.Line("<BR>" + in.MessageHtml);
    w.Line("</FONT></TD></TR>");
    w.Line("<TR><TD>" + fontTag);
    w.Line("<H2>" + look.Title + " : " + shownPath + "</H2>");
    w.Line("</FONT></TD></TR>");
    if (!panel.empty()) {
        w.Line("<TR><TD>");
        w.Line(panel);
        w.Line("</TD></TR>");
    }
    // The root has no parent to offer. For "/docs/" the link is "/docs/..", which resolves to "/".
    if ((in.Display & dhtml_Parent) && in.UrlPath != "/" && !in.UrlPath.empty()) {
        w.Line("<TR><TD>");
        w.Line(fontTag + "<A HREF=\"" + StripSlashes(url) +
               "/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"/icons/folder.gif\">Parent Folder</A></FONT>");
        w.Line("</TD></TR>");
    }
    w.Line("<TR><TD>");
    w.Line("<TABLE border=\"0\" width=\"100%\" id=\"folderListingTable\" cellspacing=\"0\" cellpadding=\"0\" "
           "align=\"left\">");
    // Completes an anchor whose opening tag and URL the caller has written. The HREF value has no
    // quotes, which works because EncodeUrlPath leaves no blank, quote or ">" in the URL.
    auto heading = [&](const char* key, const char* label) {
        return std::string("?sortType=") + key + "><FONT face=\"" + face + "\" size=\"" + size + "\">" + label +
               "</FONT></A></td>";
    };
    w.Line("<tr><td width=\"16\"></td><td><A HREF=" + url + heading("name", "Name"));
    w.Line("<td width=\"40\"></td>");
    w.Line("<td width=\"100\"><A HREF=" + url + heading("size", "Size") + "<td width=\"220\"><A HREF=" + url +
           heading("dateTime", "Date/Time"));
    w.Line("<td width=\"150\"><A HREF=" + url + heading("type", "Type") + "</tr>");

    std::vector<listedEntry> entries = CollectEntries(in);
    SortEntries(entries, in.Sort);
    const std::string oddColour = Quoted(OrDefault(look.OddRowColor, "#D6DEF6"));
    const std::string evenColour = Quoted(OrDefault(look.EvenRowColor, "#C6D6EF"));
    const std::string base = StripSlashes(url);
    bool odd = true;
    for (const listedEntry& e : entries) {
        const std::string td = "<td bgcolor=" + (odd ? oddColour : evenColour);
        odd = !odd;
        const bool folder = e.Virtual || IsFolderLike(e.Attributes);
        const std::string display = DisplayName(e, in);
        // Built from the displayed name, so a removed user tag is missing from the link too.
        // Folder links end in "/" to make them folder requests: ">music" under the root gives
        // "/%3Emusic/".
        const std::string href = base + "/" + EncodeUrlPath(display) + (IsFolderLike(e.Attributes) ? "/" : "");
        const std::string icon = IconPath(e.Attributes, e.Name);
        // The order matters: shortening first counts real characters and cannot cut a reference in
        // half, and blanks are replaced last because escaping would otherwise turn the "&" of
        // "&nbsp;" into text.
        const std::string shown = SpacesToNbsp(HtmlEscape(Shorten(display, 46)));
        std::string cells;
        // Folders are linked whatever the rights, so the user can still browse; a file is linked
        // only with the download right.
        if (folder || rights.Download) {
            cells = td + " width=\"16\"><A HREF=\"" + href + "\"><IMG ALIGN=absbottom BORDER=0 SRC=\"" + icon +
                    "\"></A></td>" + td + "><A HREF=\"" + href + "\">" + cellFont + shown + "</FONT></A></td>";
        } else {
            cells = td + " width=\"16\"><IMG ALIGN=absbottom BORDER=0 SRC=\"" + icon + "\"></td>" + td + ">" +
                    cellFont + shown + "</FONT></td>";
        }
        std::string action;
        const std::string jsName = JsEscape(display);
        // Virtual folders offer no rename or delete. The blanks only make action non-empty, which
        // gives these rows the same type column width as rows that have links.
        if (e.Virtual) {
            if (rights.Delete) action += " ";
            if (rights.Rmdir || rights.Delete) action += " ";
        } else if (!folder && rights.Delete) {
            // For files the delete right governs renaming as well. The 1 makes the script ask for
            // a file name, and its second argument is put between the encoded old and new names.
            action = "<A HREF=\"javascript:renameFileDirectoryWindow('" + JsEscape(url) +
                     "?command=rename&amp;filename=','&amp;newfilename=',1,'" + jsName + "')\">" + cellFont +
                     "R</FONT></A>&nbsp;<A HREF=\"javascript:confirmDelete('" + JsEscape(base) +
                     "/?command=delete&amp;filename=','" + jsName + "')\">" + cellFont + "X</FONT></A>";
        } else if (folder && rights.Rmdir) {
            // Folders need the rmdir right for both links; the 2 selects the prompt for a folder
            // name.
            action = "<A HREF=\"javascript:renameFileDirectoryWindow('" + JsEscape(url) +
                     "?command=rename&amp;filename=','&amp;newfilename=',2,'" + jsName + "')\">" + cellFont +
                     "R</FONT></A>&nbsp;<A HREF=\"javascript:confirmDelete('" + JsEscape(base) +
                     "/?command=rmdir&amp;filename=','" + jsName + "')\">" + cellFont + "X</FONT></A>";
        }
        const std::string type = TypeText(e.Name, e.Attributes);
        const bool noAction = action.empty();
        // Without action links the type column is wider and holds 18 characters instead of 14.
        const std::string typeCell =
            noAction ? td + " width=\"190\">" + rowFont + SpacesToNbsp(HtmlEscape(Shorten(type, 18))) + "</FONT></td>"
                     : td + " width=\"150\">" + rowFont + SpacesToNbsp(HtmlEscape(Shorten(type, 14))) + "</FONT></td>";
        // The result covers earlier failures too: if a line before the table failed, the first row
        // already reports false and the loop ends. "<folder>" from SizeText needs the escaping
        // here, while DateText has escaped its own text and only its padding blanks are still to
        // be replaced.
        const bool writeFailed =
            !w.Line("<tr>" + cells + td + " width=\"40\">" + action + "</td>" + td + " width=\"100\">" + rowFont +
                    SpacesToNbsp(HtmlEscape(SizeText(folder, e.Size))) + "</FONT></td>" + td + " width=\"220\">" +
                    rowFont + SpacesToNbsp(DateText(e.Modified)) + "</FONT></td>" + typeCell + "</tr>");
        if (writeFailed) break;
    }
    // Without this the remembered failure would suppress the closing tags, and a page cut short in
    // its rows would also leave its tables open.
    w.Retry();
    w.Line("</TABLE>");
    w.Line("</TD></TR>");
    if (!look.Footer.empty()) {
        w.Line("<TR><TD><BR>");
        w.Line(look.Footer);
        w.Line("</TD></TR>");
    }
    // Closes the outer table and the FONT element opened on the BODY line.
    w.Line("</TABLE></FONT></BODY></HTML>");
}

}  // namespace tellar
