/*
 * Turns a folder on disk into an HTML page. BuildDirList scans the folder, converts each find with
 * EntryOf, lets the filter change or hide it, sorts folders and files apart and has FormatDirEntry
 * write the cells of each row. Links are built from the request path, not from the disk path, so
 * the page shows nothing of where the folder lies. DirListHeader needs the length of the finished
 * page and therefore comes after it.
 */
#include "engine/web/http/BuiltInListing.h"

#include "engine/web/http/HttpHelpers.h"
#include "platform/DateTime.h"
#include "platform/DirectoryScanner.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace tellar {

namespace {

THttpDirEntry EntryOf(const ScanEntry& found) {
    THttpDirEntry entry;
    entry.Name = found.name;
    entry.Directory = found.facts.isFolder;
    entry.Size = entry.Directory ? 0 : static_cast<int64_t>(found.facts.size);
    // Only the owner's write bit counts, whichever account the server runs under.
    entry.ReadOnly = (found.facts.mode & S_IWUSR) == 0;
    entry.Hidden = !found.name.empty() && found.name.front() == '.';
    entry.SysFile = !entry.Directory && !IsRegularFileMode(found.facts.mode);
    SystemTime t = UnixToLocal(found.facts.modifiedSec);
    entry.Year = t.wYear;
    entry.Month = t.wMonth;
    entry.Day = t.wDay;
    entry.Hour = t.wHour;
    entry.Minute = t.wMinute;
    entry.Second = t.wSecond;
    return entry;
}

void SortByName(std::vector<THttpDirEntry>& entries) {
    // The sort is stable, so names that compare equal, such as "Readme" and "README", stay in the
    // order the scan found them.
    std::stable_sort(entries.begin(), entries.end(), [](const THttpDirEntry& a, const THttpDirEntry& b) {
        return CompareText(a.Name, b.Name) < 0;
    });
}

// The parent of the request path: its folder part (a trailing "/" dropped
// first) without the trailing "/" unless it is the root; empty for the
// root and for a path without "/".
std::string ParentLink(std::string_view path) {
    if (path == "/") return std::string();
    std::string_view trimmed = path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    // "/a/b/" is trimmed to "/a/b", cut to "/a/" and answered as "/a"; "/a" gives "/", which keeps
    // its slash.
    std::string parent(trimmed.substr(0, slash + 1));
    if (parent != "/") parent.pop_back();
    return parent;
}

}  // namespace

std::string FormatDirEntry(const THttpDirEntry& entry, std::string_view path) {
    if (entry.VolumeID || entry.Name == "." || entry.Name == "..") return std::string();
    // Each attribute has a fixed place in these five characters: a hidden read-only folder gives
    // "dr--h".
    std::string attributes = "-rw--";
    std::string size;
    if (entry.Directory) attributes[0] = 'd';
    else size = std::to_string(entry.Size);
    if (entry.ReadOnly) attributes[2] = '-';
    if (entry.SysFile) attributes[3] = 's';
    if (entry.Hidden) attributes[4] = 'h';

    std::string link;
    // Both "/docs" and "/docs/" lead to "/docs/" plus the name. The path is taken as the request
    // gave it, and only the name is URL-encoded.
    if (path == "/") link = "/";
    else if (!path.empty() && path.back() == '/') link = std::string(path);
    else link = std::string(path) + "/";
    link += UrlEncode(entry.Name);

    char date[48];
    std::snprintf(date, sizeof date, "%s %02d, %04d", ShortMonthName(entry.Month).c_str(), entry.Day, entry.Year);
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", entry.Hour, entry.Minute, entry.Second);

    // The link and the visible name are escaped separately, since one stands inside a quoted
    // attribute and the other in the text.
    return "<TD>" + attributes + "</TD>" + "<TD ALIGN=\"right\">" + size + "</TD>" + "<TD WIDTH=\"10\"></TD>" +
           "<TD>" + date + "</TD>" + "<TD WIDTH=\"10\"></TD>" + "<TD>" + time + "</TD>" + "<TD WIDTH=\"10\"></TD>" +
           "<TD><A HREF=\"" + RemoveHtmlSpecialChars(link) + "\">" + TextToHtmlText(entry.Name) + "</A></TD>\r\n";
}

std::string BuildDirList(const std::string& document, std::string_view path, const TDirEntryFilter& filter) {
    std::vector<THttpDirEntry> folders;
    std::vector<THttpDirEntry> files;
    DirectoryScanner scanner;
    // If the scan finds nothing or cannot begin, both lists stay empty and the page says "No
    // file".
    for (bool found = scanner.FindFirst(document, "*"); found; found = scanner.FindNext()) {
        THttpDirEntry entry = EntryOf(scanner.Entry());
        if (entry.Name == "." || entry.Name == "..") continue;
        // The filter runs before grouping and sorting, so a name, size or folder flag it changes
        // is the one that counts.
        if (filter) filter(entry);
        if (!entry.Visible) continue;
        (entry.Directory ? folders : files).push_back(std::move(entry));
    }
    scanner.Close();
    SortByName(folders);
    SortByName(files);

    std::string page =
        std::string("<HTML>\r\n<HEAD>\r\n") + kHtmlCharsetMeta + "\r\n<STYLE TYPE=\"text/css\">\r\n"
        ".dirline { font-family: arial; font-size: normal; color: black }\r\n"
        "</STYLE>\r\n<TITLE>Directory List</TITLE>\r\n</HEAD>\r\n<BODY><P>Directory of ";
    page += TextToHtmlText(AbsolutisePath(path));
    page += ":</P><P CLASS=dirline>\r\n<TABLE>\r\n";

    std::string parent = ParentLink(path);
    // The root has no parent, so its page has no such row.
    if (!parent.empty())
        page += "<TR><TD><A HREF=\"" + RemoveHtmlSpecialChars(parent) + "\">[To Parent Directrory]</A></TD></TR>";

    if (folders.empty() && files.empty()) {
        page += "<TR><TD>No file</TD></TR>";
    } else {
        int64_t total = 0;
        for (const THttpDirEntry& entry : folders) page += "<TR>" + FormatDirEntry(entry, path) + "</TR>\r\n";
        for (const THttpDirEntry& entry : files) {
            page += "<TR>" + FormatDirEntry(entry, path) + "</TR>\r\n";
            total += entry.Size;
        }
        // The count includes folders but the bytes come from files alone: 2 folders and 3 files of
        // 100 bytes give "Total: 5 file(s), 300 byte(s)".
        page += "<TR><TD COLSPAN=\"8\">Total: " + std::to_string(folders.size() + files.size()) + " file(s), " +
                std::to_string(total) + " byte(s)</TD></TR>";
    }
    page += "</TABLE></P></BODY></HTML>\r\n";
    return page;
}

std::string DirListHeader(std::string_view version, size_t pageLength) {
    std::string out(version);
    out += std::string(" 200 OK\r\nContent-Type: ") + kHtmlContentType +
           "\r\nContent-Length: " + std::to_string(pageLength) +
           "\r\nPragma: no-cache\r\n";
    return out;
}

}  // namespace tellar
