// The canonical path mapper: a small site (a home folder with a sub-folder,
// a virtual folder, a symbolic link that leads out of the site and one that
// stays inside) and the input as the raw request path.
//
// Checked: a refusal is one of 400, 403 and 404 and names no file; a mapped
// path lies by whole components inside one of the site's folders, is
// already canonical, ends with "/" exactly when its URL path does, and its
// URL path begins with "/" and holds no "." or ".." segment, no NUL and no
// "\"; a path through the virtual folder maps into it; the link out of the
// site never maps; a site whose folders were resolved once maps every path
// exactly as the site that resolves the whole path.
#include "FuzzInput.h"

#include "engine/web/server/WebPathMapper.h"
#include "platform/FileSystem.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

struct Site {
    std::string base, home, alias, outside;
    webPathSite site, kept;

    Site() {
        char pattern[] = "/tmp/tellar-fuzz-paths-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) Fail("no temporary folder");
        base = made;
        home = base + "/home";
        alias = base + "/alias";
        outside = base + "/outside";
        namespace fs = std::filesystem;
        fs::create_directories(home + "/sub");
        fs::create_directories(alias + "/deep");
        fs::create_directories(outside);
        std::ofstream(home + "/index.html") << "x";
        std::ofstream(home + "/sub/a.txt") << "a";
        std::ofstream(alias + "/deep/b.txt") << "b";
        std::ofstream(outside + "/secret") << "s";
        fs::create_directory_symlink(outside, home + "/out");
        fs::create_directory_symlink(home + "/sub", home + "/in");
        site.HomeFolder = home;
        site.Folders = {home, alias};
        site.AliasFolder = [this](const std::string& name, int number) {
            return name == "pub" && number == 1 ? alias : std::string();
        };
        kept = site;
        for (const std::string& folder : site.Folders) {
            const std::string canonical = fs::canonical(folder).string() + "/";
            EntryIdentity identity;
            if (ReadEntryIdentity(canonical, false, identity) != 0) Fail("a site folder that cannot be read");
            kept.CanonicalFolders.push_back(canonical);
            kept.ResolvedBases.push_back({folder + "/", canonical, identity});
        }
    }
    ~Site() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Site s;
    FuzzInput in(data, size);
    const std::string raw = in.Rest();
    const webPathMapping m = MapWebPath(raw, s.site);
    const webPathMapping k = MapWebPath(raw, s.kept);
    Check(k.Status == m.Status && k.Physical == m.Physical && k.UrlPath == m.UrlPath,
          "the kept folders map differently", raw + " -> " + m.Physical + " / " + k.Physical);
    if (m.Status != 0) {
        Check(m.Status == 400 || m.Status == 403 || m.Status == 404, "a refusal that is not 400, 403 or 404", raw);
        Check(m.Physical.empty(), "a refusal that names a file", raw);
        return 0;
    }
    Check(!m.Physical.empty() && m.Physical[0] == '/', "a mapped path that is not absolute", raw);
    Check(PathInsideFolder(m.Physical, s.home) || PathInsideFolder(m.Physical, s.alias),
          "a mapped path outside the site's folders", raw + " -> " + m.Physical);
    Check(!PathInsideFolder(m.Physical, s.outside), "a path through the link out of the site", raw + " -> " + m.Physical);
    Check(CanonicalWebPath(m.Physical) == m.Physical, "a mapped path that is not canonical", raw + " -> " + m.Physical);
    Check(m.Physical.find('\0') == std::string::npos && m.UrlPath.find('\0') == std::string::npos, "a NUL in a mapping",
          raw);
    Check(!m.UrlPath.empty() && m.UrlPath[0] == '/', "a URL path without its leading /", raw + " -> " + m.UrlPath);
    Check(m.UrlPath.find('\\') == std::string::npos, "a \\ in the URL path", raw + " -> " + m.UrlPath);
    const std::string wrapped = m.UrlPath + (m.UrlPath.back() == '/' ? "" : "/");
    Check(wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos &&
              wrapped.find("//") == std::string::npos,
          "a URL path with an empty, . or .. segment", raw + " -> " + m.UrlPath);
    Check((m.UrlPath.back() == '/') == (m.Physical.back() == '/'), "the folder slash differs between URL and file",
          raw + " -> " + m.UrlPath + " / " + m.Physical);
    if (!m.AliasName.empty())
        Check(PathInsideFolder(m.Physical, s.alias), "a virtual folder path outside its folder", raw + " -> " + m.Physical);
    return 0;
}
