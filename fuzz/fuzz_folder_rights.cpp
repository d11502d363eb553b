// Folder rights lines: each line of the input is read as one folder entry, and
// the whole input as an account's folder file ("%R" in it stands for a real
// folder tree, so that rights questions reach folders on disk).
//
// Checked: an entry written back as a line reads back the same; the account
// keeps one entry per folder; its folder file written and read again holds
// the same entries; every virtual folder's label leads back to its physical
// folder; a folder's own entry answers the rights asked for that folder.
#include "FuzzInput.h"

#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPath.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/accounts/FtpUserGroupPermissions.h"
#include "platform/ProgramFolder.h"
#include "platform/StringList.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

struct Folders {
    std::string home;  // the program folder
    std::string tree;  // real folders: tree/, tree/a/, tree/a/b/
    Folders() {
        char pattern[] = "/tmp/tellar-fuzz-rights-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) Fail("no temporary folder");
        home = std::string(made) + "/";
        tree = home + "tree/";
        std::filesystem::create_directories(tree + "a/b");
        SetProgramFolder(home);
    }
};

const Folders& TheFolders() {
    static const Folders* folders = new Folders;
    return *folders;
}

std::string Replaced(std::string text, const std::string& token, const std::string& by) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
    return text;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::vector<std::string> LinesOf(const ftpUserGroupPermissions& account) {
    std::vector<std::string> lines;
    for (const auto& entry : account.FolderEntries()) lines.push_back(entry->ToLine());
    return lines;
}

void CheckLineRoundTrip(const std::string& line) {
    ftpPath entry;
    entry.FromLine(line);
    if (line.size() < 9) {
        Check(!entry.AnyFlag() && entry.GetPath().empty(), "a short line set something", line);
        return;
    }
    for (size_t k = 0; k < kFtpFlagLetters.size(); ++k)
        Check(entry.GetFlag(static_cast<FtpFlag>(k)) == (line[k] == kFtpFlagLetters[k]), "flag letter misread", line);
    Check(entry.GetPath().find('*') == std::string::npos, "path holds the end mark", line);
    ftpPath copy;
    copy.FromLine(entry.ToLine());
    Check(copy.ToLine() == entry.ToLine(), "entry changed on a write and read back", line);
    Check(copy.GetPath() == entry.GetPath(), "path changed on a write and read back", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& folders = TheFolders();
    FuzzInput in(data, size);
    const std::string text = Replaced(in.Rest(), "%R", folders.tree);

    StringList lines;
    lines.SetText(text);
    for (const std::string& line : lines) CheckLineRoundTrip(line);

    const std::string file = folders.home + "user - fz.fcf";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ftpPermissions store("Default");
    ftpUserGroupPermissions account(&store);
    account.Load("fz", 0);

    std::set<std::string> seen;
    for (const auto& entry : account.FolderEntries()) {
        Check(!entry->GetPath().empty(), "an entry without a folder", text);
        Check(seen.insert(WithSlash(entry->GetPath())).second, "two entries for one folder", entry->GetPath());
    }

    // The folder file written and read again.
    const std::vector<std::string> before = LinesOf(account);
    account.WriteFolderFile();
    ftpUserGroupPermissions reread(&store);
    reread.Load("fz", 0);
    Check(LinesOf(reread) == before, "folder file changed on a write and read back", text);

    for (const auto& alias : account.GetAliasList()) {
        Check(account.AliasToPhysicalPath(alias.AliasName, std::to_string(alias.Id)) == alias.PhysicalPath,
              "a virtual folder does not lead back to its folder", alias.Label());
        (void)account.PhysicalToVirtualPath(alias.PhysicalPath);
    }

    // The first entry that names a folder (as written or as it resolves on
    // disk) decides for that folder itself.
    static const char* const keys[] = {"get", "put", "list", "CWD", "mkDir", "dele", "rmd"};
    for (const std::string& folder : {folders.tree, folders.tree + "a/", folders.tree + "a/b/"}) {
        std::shared_ptr<ftpPath> own;
        for (const auto& entry : account.FolderEntries()) {
            std::error_code ec;
            const auto real = std::filesystem::canonical(WithSlash(entry->GetPath()), ec);
            if (WithSlash(entry->GetPath()) == folder || (!ec && WithSlash(real.string()) == folder)) {
                own = entry;
                break;
            }
        }
        for (const char* key : keys) {
            const bool right = account.HasRight(folder, key, false);
            if (own) Check(right == own->GetFlag(*FlagOfRightKey(key)), "own entry overruled", folder + " " + key);
        }
    }
    (void)account.HasRight(folders.tree + "a/b/../../", "get", false);
    FreeIniCache();
    return 0;
}
