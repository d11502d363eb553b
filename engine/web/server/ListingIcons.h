// The small images that folder listings show beside their entries: our own
// icons, kept in the program folder's "icons" folder and served under the
// built-in path "/icons/" for every domain (nothing is copied into a site).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tellar {

// Name and GIF bytes of each icon the listings refer to.
const std::vector<std::pair<std::string, std::string>>& ListingIcons();
// The program folder's "icons/".
std::string ListingIconsFolder();
// Writes every icon that is missing from that folder (made when absent).
void EnsureListingIcons();
// The file a request path "/icons/" + name is served from: a regular file
// directly in that folder; empty for any other path.
std::string ListingIconFile(const std::string& urlPath);

}  // namespace tellar
