// One virtual folder of an FTP account or a web domain: a folder outside the home
// folder, named after its last path component and numbered when names repeat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tellar {

struct aliasData {
    std::string PhysicalPath;  // the entry's path as stored, with its trailing "/"
    std::string AliasName;     // last component; "root" for "/"
    int32_t Id = 1;            // 1 for the first alias of a name, 2 for the second ...

    // The alias as a client writes it: the name, with ":" + id from id 2 on.
    std::string Label() const { return Id == 1 ? AliasName : AliasName + ":" + std::to_string(Id); }
};

// Whole components: "/srv/ftp/x" lies inside "/srv/ftp/", "/srv/ftpdata/"
// does not. An empty home holds everything.
bool IsInsideFolder(const std::string& folder, const std::string& home);
// The alias of a folder: its last component, "root" for "/".
std::string AliasNameOfFolder(const std::string& path);
// Appends the alias of the folder to the table, numbered 1 + the aliases of
// that name (letter case ignored) already there.
void AppendAlias(std::vector<aliasData>& table, const std::string& path);

}  // namespace tellar
