/*
 * Turns the backslash paths of a client into Linux paths and back. BuildFilePath joins a name to
 * the current folder, folds "." and ".." with NormalizeVirtualPath and only then lets
 * ResolveVirtualFolders replace an alias marker, so that ".." works on the virtual tree and not on
 * the alias's physical folder. NextVirtualDirectory works out a new current folder as text, and
 * VirtualFolderOf goes the other way, from a physical folder to its virtual form.
 */
#include "engine/ftp/server/VirtualPaths.h"

#include "common/TextHelpers.h"
#include "platform/Numbers.h"

namespace tellar {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string AliasLabel(const aliasData& alias) {
    // An id below 2 is left out; ResolveVirtualFolders reads a marker without an id as id 1.
    return alias.Id >= 2 ? alias.AliasName + ":" + std::to_string(alias.Id) : alias.AliasName;
}

}  // namespace

size_t FindAliasMarker(const std::string& virtualPath) {
    for (size_t at = virtualPath.find('>'); at != std::string::npos; at = virtualPath.find('>', at + 1)) {
        // In "a>b\>pub" the ">" at 1 is part of a name and the one at 4 is the marker.
        if (at == 0 || virtualPath[at - 1] == '\\') return at;
    }
    return std::string::npos;
}

std::string NormalizeVirtualPath(const std::string& virtualPath) {
    std::vector<std::string> parts;
    std::string last;
    size_t start = 0;
    while (start <= virtualPath.size()) {
        size_t end = virtualPath.find('\\', start);
        if (end == std::string::npos) end = virtualPath.size();
        std::string part = virtualPath.substr(start, end - start);
        if (part == "..") {
            // "\a\..\..\b" gives "b": the second ".." finds nothing to remove. An alias marker is
            // removed like any other part.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        last = part;
        start = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    bool trailing = !virtualPath.empty() && (virtualPath.back() == '\\' || last == "." || last == "..");
    // The root stays the empty text: "a\.." gives "", while "a\b\.." gives "a\".
    if (trailing && !out.empty()) out += '\\';
    return out;
}

int ResolveVirtualFolders(std::string& path, const AliasResolver& resolver) {
    size_t at = FindAliasMarker(path);
    if (at == std::string::npos) return kNoAliasMarker;
    std::string marker = path.substr(at);
    bool endsWithSeparator = marker.back() == '\\';
    size_t componentEnd = marker.find('\\');
    std::string component = marker.substr(1, componentEnd == std::string::npos ? std::string::npos : componentEnd - 1);
    std::string rest = componentEnd == std::string::npos ? std::string() : marker.substr(componentEnd + 1);

    std::string aliasName = component;
    // ">pub:2\docs\x" splits into the name "pub", the id text "2" and the rest "docs\x". An id
    // that is not a number from 1 to INT32_MAX, as in ">pub:0", leaves "1".
    std::string idText = "1";
    size_t colon = component.find(':');
    if (colon != std::string::npos) {
        aliasName = component.substr(0, colon);
        std::optional<int64_t> id = ParseInt64(component.substr(colon + 1));
        if (id && *id >= 1 && *id <= INT32_MAX) idText = std::to_string(*id);
    }

    std::string folder = resolver ? resolver(aliasName, idText) : std::string();
    if (folder.empty()) return kUnknownAlias;
    std::string physical = JoinPath(folder, BackslashesToSlashes(rest), '/');
    // The size test keeps a physical path that is just "/".
    if (!endsWithSeparator && physical.size() > 1 && physical.back() == '/') physical.pop_back();
    path = physical;
    return kAliasResolved;
}

std::string BuildFilePath(const std::string& homeDir, const std::string& folder, const std::string& fileName,
                          const AliasResolver& resolver) {
    std::string name = SlashesToBackslashes(fileName);
    std::string virtualPath = !name.empty() && name.front() == '\\' ? name : JoinPath(folder, name, '\\');
    std::string relative = NormalizeVirtualPath(virtualPath);
    if (FindAliasMarker(relative) != std::string::npos) {
        std::string resolved = relative;
        // An unknown alias falls through, and its marker then counts as a plain folder name under
        // the home folder.
        if (ResolveVirtualFolders(resolved, resolver) == kAliasResolved) return resolved;
    }
    if (homeDir.empty()) return std::string();
    return JoinPath(homeDir, BackslashesToSlashes(relative), '/');
}

std::string NextVirtualDirectory(const std::string& current, const std::string& newValue) {
    std::string value = SlashesToBackslashes(newValue);
    if (value == ".") value = current;
    EnsureTrailingBackslash(value);
    size_t marker = FindAliasMarker(value);
    if (marker != std::string::npos) return "\\" + value.substr(marker);
    if (value.front() == '\\' || value == "..\\") {
        EnsureLeadingBackslash(value);
        return value;
    }
    // A ".." inside a longer value stays in the result; BuildFilePath folds it when the folder is
    // used.
    std::string joined = JoinPath(current, value, '\\');
    EnsureTrailingBackslash(joined);
    return joined;
}

std::string VirtualFolderOf(const std::string& physicalFolder, const std::string& homeDir,
                            const std::vector<aliasData>& aliases) {
    std::string folder = physicalFolder;
    // With "/" at the end of both texts a prefix match covers whole folders: "/srv/ab/" is not
    // under "/srv/a/".
    EnsureTrailingSeparator(folder, '/');
    std::string home = homeDir;
    if (!home.empty()) EnsureTrailingSeparator(home, '/');

    std::string inside;
    if (!home.empty() && StartsWith(folder, home)) {
        inside = folder.substr(home.size() - 1);  // keeps the home folder's final "/"
    } else {
        bool matched = false;
        // The first alias that holds the folder wins, so with nested aliases the order of the list
        // decides.
        for (const aliasData& alias : aliases) {
            std::string aliasPath = alias.PhysicalPath;
            EnsureTrailingSeparator(aliasPath, '/');
            if (!StartsWith(folder, aliasPath)) continue;
            inside = JoinPath("/>" + AliasLabel(alias), folder.substr(aliasPath.size() - 1), '/');
            matched = true;
            break;
        }
        if (!matched) inside = "/";
    }
    std::string result = SlashesToBackslashes(inside);
    EnsureLeadingBackslash(result);
    EnsureTrailingBackslash(result);
    return result;
}

}  // namespace tellar
