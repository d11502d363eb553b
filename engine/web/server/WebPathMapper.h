// The one mapping of a request path to a file of a virtual domain, used both
// for the rights check and for the file operation, so that both always see
// the same file.
//
// The raw path (still URL-encoded, without its query) is split on "/"; each
// segment is percent-decoded once. A segment that then holds NUL, a control
// byte, "/" or "\" is refused, as is a malformed "%" escape. "." and ".."
// are resolved at the URL level; climbing above "/" is refused. A first
// segment that begins with ">" names a virtual folder: ">" + an alias name
// (its number 1), else ">" + name + ":" + its number; the rest is joined
// with that folder, any other path with the home folder. In a later segment
// ">" is an ordinary character of a file name. The joined
// path is made canonical (symbolic links of its existing part resolved) and
// must lie, by whole components, inside one of the domain's folders.
//
// A folder the caller resolved already (see webPathSite::ResolvedBases)
// is not resolved again: the path is its canonical form joined with the
// segments, walked once without following any link (WalkWithoutLinks). A
// link anywhere on that path (the folder's own included), anything unusual,
// or a system that cannot walk so resolves the whole path instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace tellar {

struct webPathMapping {
    // 0: mapped; else the HTTP status of the refusal (400 a malformed or
    // climbing path, 403 a path outside the domain's folders, 404 an unknown
    // virtual folder or a domain without a home folder).
    int Status = 0;
    // The canonical physical path; a folder request (a path that ends with
    // "/", or "/" itself) keeps its trailing "/".
    std::string Physical;
    // The decoded URL path after "." and ".." were resolved, beginning with
    // "/" (a folder keeps its trailing "/").
    std::string UrlPath;
    // The virtual folder the path went through ("" for the home folder).
    std::string AliasName;
};

struct webPathSite {
    // The physical folder "/" maps to; empty when the domain has none.
    std::string HomeFolder;
    // Every folder of the domain (the home folder is always counted too).
    std::vector<std::string> Folders;
    // The canonical forms of HomeFolder and of every folder, when the caller
    // keeps them resolved; when empty the mapper resolves them itself.
    std::vector<std::string> CanonicalFolders;
    // Folders (the home folder and others) with their canonical forms and
    // the identity of the folder each named when it was resolved, all as
    // the caller keeps them; Written and Canonical end with "/". A path
    // joined with a folder written exactly so starts from its canonical form;
    // a folder written through a link must still lead to that identity.
    struct ResolvedBase {
        std::string Written;
        std::string Canonical;
        EntryIdentity Identity;
    };
    std::vector<ResolvedBase> ResolvedBases;
    // The physical folder of a virtual folder (name, number); empty when
    // there is none.
    std::function<std::string(const std::string& aliasName, int number)> AliasFolder;
};

webPathMapping MapWebPath(const std::string& rawPath, const webPathSite& site);
// The same into a mapping the caller keeps from request to request: its
// strings keep their room, and the mapper's own work needs no allocation
// for a path below a resolved base.
void MapWebPath(const std::string& rawPath, const webPathSite& site, webPathMapping& into);

// Whether a canonical path lies, by whole components, inside one of the
// site's folders (the mapper's last test).
bool InsideSiteFolders(const webPathSite& site, const std::string& canonicalPath);

// Whether path lies inside folder by whole components (both absolute; a
// trailing "/" on either is ignored).
bool PathInsideFolder(const std::string& path, const std::string& folder);

// Whether two paths are the same with a trailing "/" on each (a missing one
// added, "" is "/"), compared without making either.
bool SameWithTrailingSlash(std::string_view a, std::string_view b);

// The canonical form of an absolute path: symbolic links of the part that
// exists resolved, "." and ".." removed; a trailing "/" is kept.
std::string CanonicalWebPath(const std::string& path);

}  // namespace tellar
