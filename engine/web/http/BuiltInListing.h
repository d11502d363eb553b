// The plain HTML folder listing an HTTP connection sends when its owner
// answers a folder request with the built-in listing: folders first, then
// files, each sorted by name ignoring letter case, with a parent link and a
// total row. Every text taken from the request or the disk is escaped.
//
// Entries on Linux: "read-only" is a file its owner may not write, "hidden"
// a name that starts with ".", "system file" an entry that is neither a
// regular file nor a folder (a device, pipe or socket); there are no volume
// labels. Dates are the local modification time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tellar {

// One entry of a listing.
struct THttpDirEntry {
    bool Visible = true;  // a filter clears it to leave the entry out
    std::string Name;
    int64_t Size = 0;
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    bool VolumeID = false;
    bool Directory = false;
    bool ReadOnly = false;
    bool SysFile = false;
    bool Hidden = false;
};

// Offered every entry before it is listed (the connection's
// OnFilterDirEntry).
using TDirEntryFilter = std::function<void(THttpDirEntry&)>;

// The table cells of one entry of the listing of the request path path:
// attribute text ("d" for a folder, "-r" read-only, "s" system, "h"
// hidden), size (empty for a folder), date "Nov 06, 1994", time
// "08:49:37" and the link to path + UrlEncode(name), each in its <TD>, then
// CR LF. The empty text for a volume label and for "." and "..".
std::string FormatDirEntry(const THttpDirEntry& entry, std::string_view path);

// The listing page of the folder document, shown for the request path path
// (as the request line gave it). Entries the filter hides are left out.
std::string BuildDirList(const std::string& document, std::string_view path, const TDirEntryFilter& filter = {});

// The header lines of the listing answer, each ended by CR LF, without the
// closing empty line: version + " 200 OK", "Content-Type: text/html; charset=utf-8",
// "Content-Length: " + pageLength, "Pragma: no-cache".
std::string DirListHeader(std::string_view version, size_t pageLength);

}  // namespace tellar
