#include "engine/web/server/WebPathMapper.h"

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
bool DecodeSegment(const std::string& raw, std::string& out) {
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

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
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

bool PathInsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty()) return false;
    return WithSlash(path).starts_with(WithSlash(folder));
}

webPathMapping MapWebPath(const std::string& rawPath, const webPathSite& site) {
    webPathMapping result;
    std::vector<std::string> segments;
    bool trailingSlash = rawPath.empty() || rawPath.back() == '/';
    size_t from = 0;
    std::string decoded;
    while (from <= rawPath.size()) {
        size_t slash = rawPath.find('/', from);
        if (slash == std::string::npos) slash = rawPath.size();
        const std::string raw = rawPath.substr(from, slash - from);
        from = slash + 1;
        if (raw.empty()) continue;
        if (!DecodeSegment(raw, decoded)) {
            result.Status = 400;
            return result;
        }
        const bool last = from > rawPath.size();
        if (decoded == ".") {
            if (last) trailingSlash = true;
            continue;
        }
        if (decoded == "..") {
            if (segments.empty()) {
                result.Status = 400;
                return result;
            }
            segments.pop_back();
            if (last) trailingSlash = true;
            continue;
        }
        segments.push_back(decoded);
    }
    if (segments.empty()) trailingSlash = true;

    // A virtual folder only as the first segment.
    std::string base = site.HomeFolder;
    size_t first = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].empty() || segments[i][0] != '>') continue;
        if (i != 0) {
            result.Status = 400;
            return result;
        }
        std::string name = segments[0].substr(1);
        int number = 1;
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            const std::string digits = name.substr(colon + 1);
            name.resize(colon);
            number = 0;
            for (char d : digits) {
                if (d < '0' || d > '9' || number > 100000) {
                    number = -1;
                    break;
                }
                number = number * 10 + (d - '0');
            }
            if (digits.empty()) number = -1;
        }
        if (name.empty() || number < 1 || !site.AliasFolder) {
            result.Status = 404;
            return result;
        }
        base = site.AliasFolder(name, number);
        if (base.empty()) {
            result.Status = 404;
            return result;
        }
        result.AliasName = segments[0].substr(1);
        first = 1;
    }
    if (base.empty()) {
        result.Status = 404;
        return result;
    }

    std::string url = "/";
    std::string joined = WithSlash(base);
    for (size_t i = 0; i < segments.size(); ++i) {
        url += segments[i];
        if (i + 1 < segments.size()) url += '/';
        if (i < first) continue;
        joined += segments[i];
        if (i + 1 < segments.size()) joined += '/';
    }
    if (trailingSlash) {
        if (url.back() != '/') url += '/';
        if (joined.back() != '/') joined += '/';
    }
    result.UrlPath = url;
    result.Physical = CanonicalWebPath(joined);

    // Inside one of the domain's folders, each taken in its canonical form.
    bool inside = false;
    auto covers = [&](const std::string& folder) {
        return !folder.empty() && PathInsideFolder(result.Physical, CanonicalWebPath(WithSlash(folder)));
    };
    if (!site.CanonicalFolders.empty()) {
        for (size_t i = 0; !inside && i < site.CanonicalFolders.size(); ++i)
            inside = !site.CanonicalFolders[i].empty() && PathInsideFolder(result.Physical, site.CanonicalFolders[i]);
    } else {
        inside = covers(site.HomeFolder);
        for (size_t i = 0; !inside && i < site.Folders.size(); ++i) inside = covers(site.Folders[i]);
    }
    if (!inside) {
        result.Status = 403;
        result.Physical.clear();
    }
    return result;
}

}  // namespace tellar
