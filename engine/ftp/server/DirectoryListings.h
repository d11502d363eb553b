// What the FTP server writes for a folder listing: the names of NLST, the
// Unix-style lines of LIST and the fact lines of MLSD and MLST.
//
// A listing shows the account's virtual folders (">" + alias label) and the
// entries the folder search finds. Rights of the listing account decide the
// permission text of every line; uploads that carry a quota decoration are
// shown under their plain names when the server's quota choice is on.
//
// Physical paths are Linux paths with "/"; the client's argument uses "\"
// (a "/" from the client is turned into "\" before it gets here).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ftp/accounts/FtpPath.h"
#include "platform/DirectoryScanner.h"

namespace tellar {

class ftpPermissions;

// The account a listing is built for: its store, name and physical home
// folder (with its trailing "/").
struct FtpListingAccount {
    ftpPermissions* Accounts = nullptr;
    std::string UserName;
    std::string HomeDir;

    // The account's rights at a physical folder (with or without its
    // trailing "/"). Decided once per folder for the life of this object
    // (BuildListing makes one per listing), however many lines ask: the
    // files of a folder share its decision, a folder entry has its own. No
    // store: no rights.
    FtpRights RightsAt(const std::string& folder) const;

private:
    mutable std::unordered_map<std::string, FtpRights> decided_;
};

// One entry found by the folder search. Name is the entry's own name;
// ShownName what a listing shows (the plain name of a decorated upload).
// RightsFolder is set for a link to a file: the folder of the file it leads
// to, whose rights judge it (RETR's and STOR's rule); otherwise the listed
// folder's rights do.
// HasFacts is false when the entry's facts could not be read.
struct FtpSearchRecord {
    std::string Name;
    std::string ShownName;
    FileFacts Facts;
    std::string RightsFolder;
    bool HasFacts = true;
    bool IsFolder() const { return Facts.isFolder; }
};

// The folder search: the regular files and folders of folder whose names
// match mask, sorted by name (devices, pipes, sockets and dangling links
// are no files of an account's: every file command refuses them). Like a
// Windows search, a folder other than "/" also yields "." (the folder
// itself) and ".." (its parent) first when the mask matches those names.
std::vector<FtpSearchRecord> SearchFolder(const std::string& folder, const std::string& mask);
// The search of a pattern: a path ending in "/" lists that folder ("*.*");
// otherwise its last component is the mask in its folder.
std::vector<FtpSearchRecord> SearchPattern(const std::string& pattern);
// A record that describes the path itself (its facts), named name.
FtpSearchRecord RecordOfPath(const std::string& path, const std::string& name);

// The physical folder whose rights judge the entry at path that is a link
// (facts: of what it leads to): for a folder the folder it leads to, for a
// file that file's folder, with its trailing "/". Empty when the link
// leads nowhere or out of every folder granted to the account: such an
// entry is none of the account's, and listings leave it out.
std::string LinkRightsFolder(const FtpListingAccount& account, const std::string& path, const FileFacts& facts);
// Leaves out of records (found in folder) the links LinkRightsFolder
// refuses and sets the RightsFolder of the links to files it keeps.
void KeepReachableLinks(const FtpListingAccount& account, const std::string& folder,
                        std::vector<FtpSearchRecord>& records);

// One LIST line, CR LF ended. displayName (an alias, more than one
// character) replaces the record's name; sourcePath is the alias's folder
// or, for "." and "..", the path the entry stands for; listingFolder is the
// folder listed, mayGet and mayPut its rights; aliasRoot tells that the
// listed folder is the physical folder of an alias. currentYear decides
// between the time and the year column.
std::string FormatUnixLine(const FtpSearchRecord& record, const std::string& displayName,
                           const std::string& sourcePath, const FtpListingAccount& account,
                           const std::string& listingFolder, bool mayGet, bool mayPut, bool aliasRoot,
                           int currentYear);

// One MLSD/MLST fact line without CR LF. displayName (an alias) replaces
// the record's name; listingPath is the searched pattern (or the alias's
// folder); folderFlag says the entry is a folder.
std::string FormatFactLine(const FtpSearchRecord& record, const std::string& displayName, bool folderFlag,
                           const std::string& listingPath, const FtpListingAccount& account, bool aliasRoot);

// The facts' permission letters of an entry: rights are those of the
// folder itself for a folder (folderLike), of the folder that holds it for a
// file; folderFlag adds "e" (the folder can be entered).
std::string FactPermissions(FtpRights rights, bool folderLike, bool folderFlag);

// Appends the listing to out. params is the client's argument ("\"
// separated), physicalPath what the virtual path resolution made of it,
// listKind 0 NLST, 1 LIST, 2 MLSD. Raises FtpServerException with "No
// permission" when allowed is false and "No matching files or folders" when a
// single name or mask finds nothing.
void BuildListing(const FtpListingAccount& account, const std::string& params, const std::string& physicalPath,
                  int listKind, bool allowed, std::string& out);

// The local year now.
int CurrentLocalYear();

}  // namespace tellar
