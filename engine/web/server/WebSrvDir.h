// The HTML page that lists one served folder: the three small scripts of the
// web file manager, the top panel with the upload form and the create-folder
// button the user's rights allow, the header text, the result message, the
// heading, the parent link, the table of entries (the home folder's virtual
// folders first, then folders, then files) with icons, names, rename and
// delete links, sizes, dates and types, and the footer text, in the domain's
// colours and font.
//
// Every text taken from a name or a path is written for the place it goes
// to: HTML text, a double-quoted attribute, a JavaScript string inside an
// attribute, or a URL (each path segment percent-encoded), so a file named
// with quotes, "<" or "&" shows as it is and never becomes markup or
// script. The message and the header and footer texts are HTML already
// (callers escape what they put into a message).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared/AliasData.h"
#include "engine/web/site/HttpDomainParameters.h"
#include "engine/web/site/HttpPerUserPermissions.h"
#include "platform/StringList.h"

namespace tellar {

class MemoryStream;

enum THTMLSortSets { shtml_None = 0, shtml_FileName = 1, shtml_FileSize = 2, shtml_FileTime = 3, shtml_FileType = 4 };

enum THTMLDisplaySets { dhtml_Parent = 1, dhtml_SubFolders = 2, dhtml_LongDate = 4, dhtml_HideSpecialFiles = 8 };
using THTMLDisplaySet = unsigned;

// Attribute bits of a listed entry, in the classic order.
enum : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrFolder = 0x10,
    kAttrArchive = 0x20,
};
// Read-only, hidden, system, folder and archive.
inline constexpr uint32_t kListedAttributes = 63;

// What the page is built from.
struct folderPageInput {
    // The folder's URL path as decoded ("/", "/docs/", "/>music/"); it is
    // encoded again for every link.
    std::string UrlPath;
    // The physical folder, with its trailing "/".
    std::string Document;
    uint32_t AttributeMask = kListedAttributes;
    THTMLDisplaySet Display = dhtml_Parent | dhtml_SubFolders | dhtml_LongDate;
    THTMLSortSets Sort = shtml_FileName;
    // The domain's virtual folders: given only for the home folder.
    std::vector<aliasData> Aliases;
    // The user's rights there; none: the page of a user without rights.
    std::optional<perDirectoryPermissions> Rights;
    // HTML shown under the header text; empty for none.
    std::string MessageHtml;
    // Whether a link found in the folder (its physical path) leads inside
    // the domain's folders; a link it refuses is left out (a request for it
    // is refused). None: every link is listed.
    std::function<bool(const std::string& path)> LinkLeadsInside;
    // The domain's user names and quota choice (decorated names).
    StringList UserNames;
    bool QuotaChoice = false;
    HTMLPreferences Look;
};

// Writes the page into out (emptied first); every line ends with CR LF. A
// write failure stops the rows; the closing lines are still attempted.
void BuildHTMLFolder(MemoryStream& out, const folderPageInput& input);
std::string BuildHTMLFolder(const folderPageInput& input);

// ---- the text routines of the page (byte-wise)

// Every blank becomes "&nbsp;".
std::string SpacesToNbsp(std::string_view text);
// Text for HTML text and double-quoted attribute values: "&", "<", ">",
// double quote and "'" become references; a UTF-8 sequence its numeric
// reference.
std::string HtmlEscape(std::string_view text);
// A JavaScript string literal's content (between single quotes) that may
// itself stand inside a double-quoted attribute: ASCII letters, digits,
// blank, "(", ")", ".", "-" and "_" stay; a UTF-8 sequence becomes its
// "\u" escape (two for a character beyond the first plane); every other
// byte "\x" and two hexadecimal digits.
std::string JsEscape(std::string_view text);
// A decoded URL path encoded again: each byte that is not a letter, a
// digit, "-", ".", "_", "~" or "/" becomes "%" and two hexadecimal digits.
std::string EncodeUrlPath(std::string_view path);
// Trailing "/" characters removed.
std::string StripSlashes(std::string text);
// Text longer than n: its first (n div 2 - 1) characters, "..", its last
// (n - n div 2 - 1) characters.
std::string Shorten(const std::string& text, int n);
// "<folder>", or the size with "B", "KB", "MB" or "GB".
std::string SizeText(bool isFolder, uint64_t size);
// A URL path with "+" as blank and "%" escapes decoded, up to the first "&".
std::string DecodePath(std::string_view path);
// "/icons/" + the picture of the entry.
std::string IconPath(uint32_t attributes, const std::string& name);
// "Virtual Folder" for a marker name, else the type a file manager shows:
// "File Folder", the extension in upper case + " File", or "File".
std::string TypeText(const std::string& name, uint32_t attributes);
// The sort order a listing query asks for ("sortType=size" ... compared
// whole, letter case ignored); by name otherwise.
THTMLSortSets SortOrderOfQuery(const std::string& params);

}  // namespace tellar
