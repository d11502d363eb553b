/*
 * Tests whether a folder lies under a home folder and builds numbered aliases. AppendAlias gets
 * the name from AliasNameOfFolder and the number from the entries already in the table.
 */
#include "engine/shared/AliasData.h"

#include "platform/TextCase.h"

namespace tellar {

namespace {

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

bool IsInsideFolder(const std::string& folder, const std::string& home) {
    if (home.empty()) return true;
    return WithTrailingSlash(folder).starts_with(WithTrailingSlash(home));
}

std::string AliasNameOfFolder(const std::string& path) {
    std::string t = path;
    // The size test spares "/"; "/srv/data/" loses its slash and yields "data".
    if (t.size() > 1 && t.back() == '/') t.pop_back();
    if (t.empty() || t == "/") return "root";
    size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

void AppendAlias(std::vector<aliasData>& table, const std::string& path) {
    aliasData alias;
    alias.PhysicalPath = path;
    alias.AliasName = AliasNameOfFolder(path);
    alias.Id = 1;
    // With "Docs" and "docs" held, a new "DOCS" gets Id 3.
    for (const auto& held : table)
        if (SameText(held.AliasName, alias.AliasName)) ++alias.Id;
    table.push_back(std::move(alias));
}

}  // namespace tellar
