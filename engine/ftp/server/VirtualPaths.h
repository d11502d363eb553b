// The virtual folder tree a client sees and its mapping onto physical paths.
//
// A virtual path uses "\" as separator ("/" from a client is turned into "\"
// first); "\" alone is the root, which is the account's home folder. A path
// component that begins with ">" is an alias marker: ">name" or, when several
// aliases share the name, ">name:id"; it stands for that virtual folder's
// physical folder. ".." never climbs above the root, and a leading "\\" or
// "//" is simply an absolute virtual path.
//
// Physical paths are Linux paths with "/"; folders carry a trailing "/".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/shared/AliasData.h"

namespace tellar {

// The physical folder (with its trailing "/") of the account's alias with
// this name and id text; the empty text when there is none.
using AliasResolver = std::function<std::string(const std::string& aliasName, const std::string& idText)>;

// Answers for ResolveVirtualFolders.
constexpr int kNoAliasMarker = 0;
constexpr int kUnknownAlias = 1;
constexpr int kAliasResolved = 2;

// Position of the first alias marker (a ">" that starts a component) of a
// virtual path, or npos.
size_t FindAliasMarker(const std::string& virtualPath);

// The virtual path with "." dropped and ".." applied (never above the root),
// relative to the root: no leading "\", the root itself is the empty text; a
// trailing "\" is kept when the path ends with one or with "." or "..".
std::string NormalizeVirtualPath(const std::string& virtualPath);

// Replaces the first alias marker of a root-relative virtual path, and the
// rest after it, by the alias's physical path. kAliasResolved: path now holds
// that physical path (trailing "/" only when the marker text ended with "\").
// kUnknownAlias: no such alias (path is then of no use). kNoAliasMarker: path
// is unchanged.
int ResolveVirtualFolders(std::string& path, const AliasResolver& resolver);

// The physical path of what a client names: fileName (may be empty) taken
// from the virtual folder (the connection's current folder), inside the
// account's home folder or one of its aliases. Never fails: a name that does
// not exist still gives a path, which the caller tests.
std::string BuildFilePath(const std::string& homeDir, const std::string& folder, const std::string& fileName,
                          const AliasResolver& resolver);

// The current virtual folder after a change to newValue (the rule of every
// change the engine makes): "." keeps the folder, a value holding an alias
// marker restarts at that marker, an absolute value replaces the folder and a
// relative one is joined to it. The result always ends with "\".
std::string NextVirtualDirectory(const std::string& current, const std::string& newValue);

// The virtual form of a physical folder: under the home folder "\sub\", under
// an alias "\>name\sub\" (">name:id" from id 2 on). A folder inside the home
// folder always takes the home form. A folder under neither gives "\".
std::string VirtualFolderOf(const std::string& physicalFolder, const std::string& homeDir,
                            const std::vector<aliasData>& aliases);

}  // namespace tellar
