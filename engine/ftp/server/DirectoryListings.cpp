/*
 * Turns a resolved path into the text of an NLST, LIST or MLSD listing. BuildListing writes the
 * matching virtual folders first, then searches the physical folder, drops the links the account
 * can't reach and formats the remaining records one by one. The records carry the facts read by
 * the search to the formatters, which ask the listing account for rights. KeepReachableLinks has
 * to run before the formatters, because it sets the RightsFolder they use for links to files.
 */
#include "engine/ftp/server/DirectoryListings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

// The physical folder an entry of listingFolder stands for, with its
// trailing "/": "." the folder itself, ".." its parent.
std::string EntryFolder(const std::string& listingFolder, const std::string& name) {
    const std::string folder = WithTrailingSlash(listingFolder);
    if (name == ".") return folder;
    if (name == "..") {
        const std::string parent = ParentFolder(folder, '/');
        // The root has no parent, so its ".." is the root itself.
        return parent.empty() ? std::string("/") : parent;
    }
    return WithTrailingSlash(JoinPath(folder, name, '/'));
}

bool CanGet(const FtpListingAccount& a, const std::string& p) { return HasRightIn(a.RightsAt(p), FtpFlag::Get); }
bool CanPut(const FtpListingAccount& a, const std::string& p) { return HasRightIn(a.RightsAt(p), FtpFlag::Put); }

std::string FactTime(const SystemTime& t) {
    char text[32];
    // Fourteen digits without separators: 5 March 2024, 07:08:09 becomes "20240305070809".
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

bool IsProgramExtension(const std::string& name) {
    const std::string ext = UpperAscii(ExtensionOf(name));
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT" || ext == ".SCR" || ext == ".PIF";
}

std::string AliasLabel(const std::string& name, int32_t id) {
    // Ids 0 and 1 show the bare name; a higher id is appended to tell equal names apart: "docs"
    // with id 2 becomes "docs:2".
    return id < 2 ? name : name + ":" + std::to_string(id);
}

// The record a search yields for an alias line: the alias folder's facts.
FtpSearchRecord AliasRecord(const std::string& physicalFolder, const std::string& label) {
    FtpSearchRecord record = RecordOfPath(physicalFolder, ">" + label);
    // Set by hand because RecordOfPath clears the facts when the folder can't be read; the alias
    // must still be listed as a folder.
    record.Facts.isFolder = true;
    record.Facts.size = 0;
    return record;
}

}  // namespace

FtpRights FtpListingAccount::RightsAt(const std::string& folder) const {
    if (!Accounts) return 0;
    // The slash is added before the lookup so that "/srv/a" and "/srv/a/" share one cached
    // decision.
    const std::string key = WithTrailingSlash(folder);
    auto found = decided_.find(key);
    if (found != decided_.end()) return found->second;
    const FtpRights rights = Accounts->RightsAt(UserName, key);
    // The decision stays for the life of this object, so a change of rights in the store shows
    // only through a new account object. The map is written from a const method without a lock:
    // don't share one object between threads.
    decided_.emplace(key, rights);
    return rights;
}

// ---- the folder search ------------------------------------------------------------

FtpSearchRecord RecordOfPath(const std::string& path, const std::string& name) {
    FtpSearchRecord record;
    record.Name = name;
    record.ShownName = name;
    if (ReadFileFacts(WithoutTrailingSlash(path), record.Facts) != 0) {
        // A failed read may not leave half-filled facts behind, so they are reset; HasFacts tells
        // the formatters that the times mean nothing.
        record.Facts = FileFacts{};
        record.HasFacts = false;
    }
    if (record.Facts.isFolder) record.Facts.size = 0;
    return record;
}

std::vector<FtpSearchRecord> SearchFolder(const std::string& folder, const std::string& mask) {
    std::vector<FtpSearchRecord> found;
    const std::string dir = WithTrailingSlash(folder);
    DirectoryScanner scanner;
    bool any = scanner.FindFirst(dir, mask);
    // FindFirst also returns false when the folder is readable but nothing matches. Then Error()
    // is 0 and the search goes on, so that "." and ".." can still be added below.
    if (!any && scanner.Error() != 0) return found;  // no such folder, or unreadable
    for (; any; any = scanner.FindNext()) {
        FtpSearchRecord record;
        record.Name = scanner.Entry().name;
        record.ShownName = record.Name;
        record.Facts = scanner.Entry().facts;
        if (!IsFileOrFolder(record.Facts)) continue;
        if (record.Facts.isFolder) record.Facts.size = 0;  // a folder's search size
        found.push_back(std::move(record));
    }
    // Names compare byte by byte, so "B" comes before "a". The dots are inserted after the sort,
    // since a name such as "-x" would otherwise come before them.
    std::sort(found.begin(), found.end(),
              [](const FtpSearchRecord& a, const FtpSearchRecord& b) { return a.Name < b.Name; });
    if (dir != "/") {
        std::vector<FtpSearchRecord> dots;
        if (MatchMask(".", mask, true)) dots.push_back(RecordOfPath(dir, "."));
        if (MatchMask("..", mask, true)) dots.push_back(RecordOfPath(EntryFolder(dir, ".."), ".."));
        found.insert(found.begin(), dots.begin(), dots.end());
    }
    return found;
}

std::string LinkRightsFolder(const FtpListingAccount& account, const std::string& path, const FileFacts& facts) {
    const std::string target = LinkTargetOrSelf(WithoutTrailingSlash(path));
    if (target.empty() || !account.Accounts) return std::string();
    // A link to the file "/data/x/a.txt" is judged at "/data/x/", a link to the folder "/data/x"
    // at "/data/x/" itself.
    const std::string folder = WithTrailingSlash(facts.isFolder ? target : FolderOfPath(target, '/'));
    return account.Accounts->IsGrantedFolder(account.UserName, folder) ? folder : std::string();
}

void KeepReachableLinks(const FtpListingAccount& account, const std::string& folder,
                        std::vector<FtpSearchRecord>& records) {
    std::vector<FtpSearchRecord> kept;
    kept.reserve(records.size());
    for (FtpSearchRecord& record : records) {
        if (record.Facts.isSymlink && !IsDots(record.Name)) {
            const std::string rights = LinkRightsFolder(account, JoinPath(folder, record.Name, '/'), record.Facts);
            if (rights.empty()) continue;
            // A link to a folder gets no RightsFolder: the formatters take a folder's rights at
            // its own path in the listing.
            if (!record.IsFolder()) record.RightsFolder = rights;
        }
        kept.push_back(std::move(record));
    }
    // The kept records were moved out of the old vector, so it is replaced as a whole; the order
    // of the search is preserved.
    records = std::move(kept);
}

std::vector<FtpSearchRecord> SearchPattern(const std::string& pattern) {
    if (pattern.empty()) return {};
    if (pattern.back() == '/') return SearchFolder(pattern, "*.*");
    return SearchFolder(FolderOfPath(pattern, '/'), LastPathComponent(pattern, '/'));
}

int CurrentLocalYear() { return DateTimeToSystemTime(NowLocal()).wYear; }

// ---- LIST lines ---------------------------------------------------------------------

std::string FormatUnixLine(const FtpSearchRecord& record, const std::string& displayName,
                           const std::string& sourcePath, const FtpListingAccount& account,
                           const std::string& listingFolder, bool mayGet, bool mayPut, bool aliasRoot,
                           int currentYear) {
    // Alias names arrive with a leading ">", so a single character holds no label and doesn't
    // count as a display name.
    const bool hasDisplay = displayName.size() > 1;
    std::string perm = "-rw-rw-rw-";
    bool r = mayGet, w = mayPut;
    const bool folder = record.IsFolder() || hasDisplay;
    // A link to a file is judged where the file really lies, which replaces the rights of the
    // listed folder passed in by the caller.
    if (!folder && !record.RightsFolder.empty()) {
        r = CanGet(account, record.RightsFolder);
        w = CanPut(account, record.RightsFolder);
    }
    if (folder) {
        perm[0] = 'd';
        // For an alias the caller has already passed the rights of the alias's own folder. Other
        // folders are looked up here, because their rights may differ from those of the folder
        // that lists them.
        if (!hasDisplay) {
            // Seen by the client, the parent of an alias folder is the account's home, not the
            // physical parent on disk.
            const std::string itself = aliasRoot && record.Name == ".." ? WithTrailingSlash(account.HomeDir)
                                                                        : EntryFolder(listingFolder, record.Name);
            r = CanGet(account, itself);
            w = CanPut(account, itself);
        }
    }
    // Each right is shown alike for owner, group and others: a folder with Get but no Put reads
    // "dr--r--r--".
    if (!r) perm[1] = perm[4] = perm[7] = '-';
    if (!w) perm[2] = perm[5] = perm[8] = '-';
    // Goes by the extension alone, whatever the file's mode on disk: a readable and writable
    // "setup.exe" shows "-rwxrwxrwx".
    if (!folder && IsProgramExtension(record.Name)) perm[3] = perm[6] = perm[9] = 'x';

    SystemTime when;
    // Aliases, and dots that stand for "/", take their time from sourcePath; other entries use the
    // time the search already read.
    if (hasDisplay || (IsDots(record.Name) && WithTrailingSlash(sourcePath) == "/"))
        when = UtcToLocal(FileModifiedTime(sourcePath));
    else
        when = UnixToLocal(record.Facts.modifiedSec);

    const std::string size = hasDisplay && perm[0] == 'd' ? std::string("0") : std::to_string(record.Facts.size);
    char sizeText[48];
    // The size is right-aligned in 11 columns, so 1234 gets seven blanks in front.
    std::snprintf(sizeText, sizeof sizeText, "%11s ", size.c_str());
    char dayText[32];
    std::snprintf(dayText, sizeof dayText, "%s %2.2d ", ShortMonthName(when.wMonth).c_str(), when.wDay);
    char timeText[32];
    // Both forms fill six characters, "14:05 " or " 2023 ", which keeps the names aligned. An
    // entry from an earlier year shows the year in place of the time.
    if (when.wYear == currentYear)
        std::snprintf(timeText, sizeof timeText, "%2.2d:%2.2d ", when.wHour, when.wMinute);
    else
        std::snprintf(timeText, sizeof timeText, "%5d ", when.wYear);
    return perm + "   1 ftp      ftp  " + sizeText + dayText + timeText + (hasDisplay ? displayName : record.ShownName) +
           "\r\n";
}

// ---- MLSD and MLST facts --------------------------------------------------------------

std::string FactPermissions(FtpRights rights, bool folderLike, bool folderFlag) {
    auto has = [rights](FtpFlag flag) { return HasRightIn(rights, flag); };
    std::string letters;
    // Get has no letter for a folder: with only Get and List a folder that can be entered gives
    // "el", while a file with the same rights gives "r".
    if (folderLike) {
        if (has(FtpFlag::Dele)) letters += 'f';  // renamed away: the delete right
        if (has(FtpFlag::Rmd)) letters += 'd';
        if (folderFlag) letters += 'e';
        if (has(FtpFlag::List)) letters += 'l';
        if (has(FtpFlag::Put)) letters += 'c';
        if (has(FtpFlag::MkDir)) letters += 'm';
        if (has(FtpFlag::Dele)) letters += 'p';
        return letters;
    }
    const bool put = has(FtpFlag::Put);
    const bool dele = has(FtpFlag::Dele);
    if (dele) letters += 'f';
    // A file may be deleted: the delete right of its folder.
    if (dele) letters += 'd';
    if (has(FtpFlag::Get)) letters += 'r';
    if (put) letters += 'w';
    // Appending takes both rights: Put alone gives "w", Put with Dele gives "fdwa".
    if (put && dele) letters += 'a';
    return letters;
}

std::string FormatFactLine(const FtpSearchRecord& record, const std::string& displayName, bool folderFlag,
                           const std::string& listingPath, const FtpListingAccount& account, bool aliasRoot) {
    const bool hasDisplay = !displayName.empty();
    const std::string size = hasDisplay ? std::string("0") : std::to_string(record.Facts.size);
    // The rights of a folder entry are the folder's own; a file's are those
    // of the folder that holds it, shared by every file of the listing.
    std::string rights;
    // For an alias, listingPath is the alias's physical folder, so it is judged by its own rights.
    if (hasDisplay) {
        rights = listingPath;
    } else if (folderFlag) {
        rights = aliasRoot && record.Name == ".." ? WithTrailingSlash(account.HomeDir)
                                                   : EntryFolder(FolderOfPath(listingPath, '/'), record.Name);
    } else {
        rights = record.RightsFolder.empty() ? FolderOfPath(listingPath, '/') : record.RightsFolder;
    }
    const std::string letters = FactPermissions(account.RightsAt(rights), hasDisplay || folderFlag, folderFlag);
    // The type fact leads: some clients guess the listing format from a
    // line's first letter and take "s..." or "p..." for a Unix special file.
    std::string line;
    // A file line needs at most 72 characters besides the size digits and the name, so 96 leaves
    // room for the size without growing the string.
    line.reserve(96 + record.ShownName.size() + displayName.size());
    if (hasDisplay) {
        line = "type=dir;size=0;perm=" + letters + ";";
    } else if (folderFlag) {
        const char* type = record.Name == "." ? "cdir" : record.Name == ".." ? "pdir" : "dir";
        line = std::string("type=") + type + ";size=0;perm=" + letters + ";";
    } else {
        line = "type=file;size=" + size + ";perm=" + letters + ";";
    }
    // The record holds the facts of the entry it stands for (the search's,
    // or those of the path itself): its times are not read again.
    const FileFacts& facts = record.Facts;
    // With unreadable facts an empty time is written rather than the cleared seconds, which would
    // read as a real date in 1970.
    const SystemTime created = record.HasFacts ? FileTimeOf(facts.createdSec, facts.createdNsec) : SystemTime{};
    const SystemTime modified = record.HasFacts ? FileTimeOf(facts.modifiedSec, facts.modifiedNsec) : SystemTime{};
    // The blank after the last ";" ends the facts; what follows it is the name, which may itself
    // hold blanks or semicolons.
    line += "create=" + FactTime(created) + ";modify=" + FactTime(modified) + "; ";
    line += hasDisplay ? displayName : record.ShownName;
    return line;
}

// ---- the listing ------------------------------------------------------------------------

void BuildListing(const FtpListingAccount& given, const std::string& params, const std::string& physicalPath,
                  int listKind, bool allowed, std::string& out) {
    if (!allowed || physicalPath.empty()) throw FtpServerException("No permission");
    // The rights decisions of this listing are its own.
    FtpListingAccount account;
    // Copied field by field on purpose: copying the whole struct would bring along the rights
    // already cached in the caller's object.
    account.Accounts = given.Accounts;
    account.UserName = given.UserName;
    account.HomeDir = given.HomeDir;
    ftpPermissions* store = account.Accounts;
    const std::string& user = account.UserName;
    const std::string& a = params;
    std::string p = physicalPath;
    const std::string p1 = WithTrailingSlash(p);
    const std::string h = WithTrailingSlash(account.HomeDir);
    const bool isHome = p1 == h;
    const bool isAliasRoot = store && !store->PhysicalToVirtualPath(user, p1).empty();
    // The folder that is listed or searched: for "/home/u/" it is that path, for "/home/u/>doc*"
    // it is "/home/u/", which lets an alias pattern typed at home be recognised.
    const std::string f = p.back() == '/' ? p1 : FolderOfPath(WithoutTrailingSlash(p), '/');
    const bool parentIsHome = f == h;
    const size_t marker = a.find('>');
    const bool hasMarker = marker != std::string::npos;
    const std::string aliasPattern = hasMarker ? a.substr(marker + 1) : std::string();
    // The caller's string may already hold text, so the check at the end compares against this
    // length instead of testing for an empty string.
    const size_t before = out.size();
    const int year = CurrentLocalYear();
    bool wroteAlias = false;

    // Virtual folders first.
    if ((parentIsHome && hasMarker) || isHome || isAliasRoot) {
        int32_t count = 0;
        std::vector<std::string> names, paths;
        std::vector<int32_t> ids;
        if (store) store->GetAliasArrays(user, count, names, ids, paths);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string label = AliasLabel(names[i], ids[i]);
            // A listing of the home folder itself shows every alias. Elsewhere the label must
            // match the pattern after ">", so an alias root listed without a marker shows none.
            if (!isHome && !(hasMarker && MatchWildcard(aliasPattern, label))) continue;
            const std::string shown = ">" + label;
            std::string line;
            if (listKind == 1) {
                // The alias's folder serves as source and as listed folder, so the time and the
                // rights of the line are its own.
                line = FormatUnixLine(AliasRecord(paths[i], label), shown, paths[i], account, paths[i],
                                      CanGet(account, WithTrailingSlash(paths[i])), CanPut(account, WithTrailingSlash(paths[i])),
                                      false, year);
            } else if (listKind == 0) {
                line = shown + "\r\n";
            } else {
                line = FormatFactLine(AliasRecord(paths[i], label), shown, true, paths[i], account, false) + "\r\n";
            }
            if (!line.empty()) {
                out += line;
                wroteAlias = true;
            }
        }
    }

    // The physical entries, unless the argument names aliases only.
    const bool aliasesOnly = hasMarker && a.find('\\', 1) == std::string::npos;
    // The search for "\" starts at index 1, so a leading one doesn't count: "\>docs" names aliases
    // only and skips this block, while "\>docs\sub" goes on to the physical search.
    if (!aliasesOnly) {
        const bool singleName = p.back() != '/';
        const bool quotaChoice = store && store->GetQuotaChoice();
        // Has to come before v and the search, since both must work with the name this call leaves
        // in p.
        if (singleName && quotaChoice) ResolveDecoratedFile(p, true, true);
        const std::string v = singleName ? FolderOfPath(p, '/') : p;
        const bool folderIsAliasRoot = store && !store->PhysicalToVirtualPath(user, WithTrailingSlash(v)).empty();
        const bool mayGet = CanGet(account, WithTrailingSlash(v));
        const bool mayPut = CanPut(account, WithTrailingSlash(v));
        std::vector<FtpSearchRecord> found = SearchPattern(p);
        // Filtering before the test for an empty result makes a name that matches only an
        // unreachable link fail just like a name that doesn't exist.
        KeepReachableLinks(account, v, found);
        // Only a name or mask raises. An empty folder is no error, and neither is a mask that has
        // already produced an alias line.
        if (found.empty() && singleName && !wroteAlias) throw FtpServerException("No matching files or folders");

        // An alias root shows both dots even when a mask such as "*.txt" kept them out of the
        // search. Looking at the front is enough, because SearchFolder puts "." first.
        if (folderIsAliasRoot && (found.empty() || found.front().Name != ".")) {
            FtpSearchRecord dot = RecordOfPath(v, ".");
            dot.Facts.isFolder = true;
            dot.Facts.size = 0;
            // ".." is described by the account's home folder, where the client lands when it
            // leaves an alias.
            FtpSearchRecord dotdot = RecordOfPath(account.HomeDir, "..");
            dotdot.Facts.isFolder = true;
            dotdot.Facts.size = 0;
            if (listKind == 1) {
                out += FormatUnixLine(dot, "", v, account, v, mayGet, mayPut, true, year);
                out += FormatUnixLine(dotdot, "", account.HomeDir, account, v, mayGet, mayPut, true, year);
            } else if (listKind == 0) {
                out += ".\r\n..\r\n";
            } else {
                out += FormatFactLine(dot, "", true, p, account, folderIsAliasRoot) + "\r\n";
                out += FormatFactLine(dotdot, "", true, p, account, false) + "\r\n";
            }
        }

        StringList users;
        // Read once before the loop; the names serve to check the decoration of each entry.
        if (quotaChoice) users = store->GetUserNames();
        for (FtpSearchRecord& record : found) {
            if (quotaChoice && !IsDots(record.Name)) {
                const std::string tag = DecorationOf(record.Name);
                // The tag must name a known user, so a file that merely looks decorated keeps its
                // full name. Only ShownName changes: Name stays the name on disk, which the paths
                // below are built from.
                if (!tag.empty() && ListContains(tag, users)) record.ShownName = UndecoratedName(record.Name);
            }
            if (listKind == 1)
                out += FormatUnixLine(record, "", JoinPath(v, record.Name, '/'), account, v, mayGet, mayPut,
                                      folderIsAliasRoot, year);
            else if (listKind == 0)
                out += record.ShownName + "\r\n";
            else
                out += FormatFactLine(record, "", record.IsFolder(), p, account, folderIsAliasRoot) + "\r\n";
        }
    }

    // Reached without any output for an empty folder that yields no dots or an alias pattern that
    // matches nothing; "docs\>x*" is reported as ">x*".
    if (out.size() == before)
        out += "\"" + BackslashesToSlashes(LastPathComponent(a, '\\')) + "\" not found.\r\n";
}

}  // namespace tellar
