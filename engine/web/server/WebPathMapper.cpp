#include "engine/web/server/WebPathMapper.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tellar {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One segment decoded once; false for a malformed escape or a byte that no
// file name segment may hold.
bool DecodeSegment(std::string_view raw, std::string& out) {
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return false;
            const int high = HexValue(raw[i + 1]);
            const int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') return false;
        out += c;
    }
    return true;
}

// The decoded segments of the path being mapped, in strings of the thread
// that keep their room from one request to the next: the first count are
// the segments.
struct Segments {
    std::vector<std::string> held;
    size_t count = 0;
    void Push(const std::string& segment) {
        if (count < held.size())
            held[count].assign(segment);
        else
            held.push_back(segment);
        ++count;
    }
    const std::string& operator[](size_t i) const { return held[i]; }
};

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The length of WithSlash(text), and its character at i (i below it).
size_t SlashedLength(std::string_view text) { return text.empty() || text.back() != '/' ? text.size() + 1 : text.size(); }
char SlashedAt(std::string_view text, size_t i) { return i < text.size() ? text[i] : '/'; }


// The folder of a virtual folder's label: the alias of that whole name
// (a folder's own name may hold ":"), else name ":" number; "" for none.
std::string VirtualFolder(const std::string& label, const webPathSite& site) {
    if (label.empty() || !site.AliasFolder) return "";
    std::string folder = site.AliasFolder(label, 1);
    if (!folder.empty()) return folder;
    const size_t colon = label.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == label.size()) return "";
    int number = 0;
    for (size_t i = colon + 1; i < label.size(); ++i) {
        const char d = label[i];
        if (d < '0' || d > '9' || number > 100000) return "";
        number = number * 10 + (d - '0');
    }
    if (number < 1) return "";
    return site.AliasFolder(label.substr(0, colon), number);
}

// The canonical form of the base folder joined with segments[first...],
// from the canonical form the caller kept for the base: what resolving the
// whole path gives, as long as the base is still the folder that was
// resolved and no existing segment is a symbolic link. None when that does
// not hold or an entry cannot be read (then the whole path is resolved).
// The segments hold no "", ".", ".." or "/".
bool CanonicalBelowKeptBase(const webPathSite& site, const std::string& base, const Segments& segments,
                            size_t first, std::string& path) {
    const webPathSite::ResolvedBase* kept = nullptr;
    for (const auto& candidate : site.ResolvedBases)
        if (SameWithTrailingSlash(candidate.Written, base)) {
            kept = &candidate;
            break;
        }
    if (!kept || kept->Canonical.empty() || kept->Canonical.front() != '/' || kept->Canonical.back() != '/')
        return false;
    // A folder written through a link: the written form still leads to the
    // folder resolved.
    EntryIdentity entry;
    if (kept->Written != kept->Canonical &&
        (ReadEntryIdentity(kept->Written, true, entry) != 0 || !SameEntry(entry, kept->Identity)))
        return false;
    size_t length = kept->Canonical.size();
    for (size_t i = first; i < segments.count; ++i) length += segments[i].size() + 1;
    path.reserve(length + 1);  // room for the slash of a folder
    path = kept->Canonical;
    if (path.size() > 1) path.pop_back();
    for (size_t i = first; i < segments.count; ++i) {
        if (path.back() != '/') path += '/';
        path += segments[i];
    }
    // One walk of the whole path that passes no link is its canonical form
    // (what follows a missing entry is taken as written); a link anywhere,
    // the folder's own path included, anything unusual, or a system that
    // cannot walk so resolves it whole.
    const int walked = WalkWithoutLinks(path);
    if (walked == 0 || walked == ENOENT) return true;
    path.clear();
    return false;
}

}  // namespace

std::string CanonicalWebPath(const std::string& path) {
    if (path.empty()) return path;
    const bool folder = path.back() == '/';
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    std::string text = ec ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    if (folder && (text.empty() || text.back() != '/')) text += '/';
    return text;
}

bool SameWithTrailingSlash(std::string_view a, std::string_view b) {
    const size_t length = SlashedLength(a);
    if (length != SlashedLength(b)) return false;
    const size_t common = std::min(a.size(), b.size());
    if (a.substr(0, common) != b.substr(0, common)) return false;
    for (size_t i = common; i < length; ++i)
        if (SlashedAt(a, i) != SlashedAt(b, i)) return false;
    return true;
}

bool PathInsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty()) return false;
    // WithSlash(path) starts with WithSlash(folder), without making either.
    const size_t length = SlashedLength(folder);
    if (SlashedLength(path) < length) return false;
    const size_t common = std::min(path.size(), folder.size());
    if (std::string_view(path).substr(0, common) != std::string_view(folder).substr(0, common)) return false;
    for (size_t i = common; i < length; ++i)
        if (SlashedAt(path, i) != SlashedAt(folder, i)) return false;
    return true;
}

webPathMapping MapWebPath(const std::string& rawPath, const webPathSite& site) {
    webPathMapping result;
    MapWebPath(rawPath, site, result);
    return result;
}

void MapWebPath(const std::string& rawPath, const webPathSite& site, webPathMapping& result) {
    result.Status = 0;
    result.Physical.clear();
    result.UrlPath.clear();
    result.AliasName.clear();
    thread_local Segments segments;
    thread_local std::string decoded, joined;
    segments.count = 0;
    bool trailingSlash = rawPath.empty() || rawPath.back() == '/';
    size_t from = 0;
    while (from <= rawPath.size()) {
        size_t slash = rawPath.find('/', from);
        if (slash == std::string::npos) slash = rawPath.size();
        const std::string_view raw = std::string_view(rawPath).substr(from, slash - from);
        from = slash + 1;
        if (raw.empty()) continue;
        if (!DecodeSegment(raw, decoded)) {
            result.Status = 400;
            return;
        }
        const bool last = from > rawPath.size();
        if (decoded == ".") {
            if (last) trailingSlash = true;
            continue;
        }
        if (decoded == "..") {
            if (segments.count == 0) {
                result.Status = 400;
                return;
            }
            --segments.count;
            if (last) trailingSlash = true;
            continue;
        }
        segments.Push(decoded);
    }
    if (segments.count == 0) trailingSlash = true;

    // A virtual folder only as the first segment; further on, ">" is a
    // character of a file name like any other.
    const std::string* base = &site.HomeFolder;
    std::string virtualBase;
    size_t first = 0;
    if (segments.count > 0 && !segments[0].empty() && segments[0][0] == '>') {
        const std::string label = segments[0].substr(1);
        virtualBase = VirtualFolder(label, site);
        if (virtualBase.empty()) {
            result.Status = 404;
            return;
        }
        base = &virtualBase;
        result.AliasName = label;
        first = 1;
    }
    if (base->empty()) {
        result.Status = 404;
        return;
    }

    std::string& url = result.UrlPath;
    url = "/";
    joined.assign(*base);
    if (joined.back() != '/') joined += '/';
    for (size_t i = 0; i < segments.count; ++i) {
        url += segments[i];
        if (i + 1 < segments.count) url += '/';
        if (i < first) continue;
        joined += segments[i];
        if (i + 1 < segments.count) joined += '/';
    }
    if (trailingSlash) {
        if (url.back() != '/') url += '/';
        if (joined.back() != '/') joined += '/';
    } else if (first == segments.count && joined.size() > 1) {
        // A virtual folder named alone ("/>pub"): its folder, written as the
        // URL is, without the slash (the folder answer redirects to "/>pub/").
        joined.pop_back();
    }
    if (CanonicalBelowKeptBase(site, *base, segments, first, result.Physical)) {
        if (joined.back() == '/' && result.Physical.back() != '/') result.Physical += '/';
    } else {
        result.Physical = CanonicalWebPath(joined);
    }

    if (!InsideSiteFolders(site, result.Physical)) {
        result.Status = 403;
        result.Physical.clear();
    }
}

bool InsideSiteFolders(const webPathSite& site, const std::string& canonicalPath) {
    // Each folder taken in its canonical form.
    auto covers = [&](const std::string& folder) {
        return !folder.empty() && PathInsideFolder(canonicalPath, CanonicalWebPath(WithSlash(folder)));
    };
    if (!site.CanonicalFolders.empty()) {
        for (const std::string& folder : site.CanonicalFolders)
            if (!folder.empty() && PathInsideFolder(canonicalPath, folder)) return true;
        return false;
    }
    if (covers(site.HomeFolder)) return true;
    for (const std::string& folder : site.Folders)
        if (covers(folder)) return true;
    return false;
}

}  // namespace tellar
