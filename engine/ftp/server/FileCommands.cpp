// The file and folder commands of the program's FTP server component: DELE,
// RNFR, RNTO, MKD, RMD, MDTM and the folder change behind CWD and CDUP. Each
// resolves the client's name in the virtual tree, lets the server thread's
// handler decide (rights, cache invalidation), acts on the disk and answers.
//
// With the server's quota choice on, uploads carry their uploader's name as
// a decoration: DELE gives the uploader's usage back and RNTO keeps the
// decoration on the new name.
#include "engine/ftp/server/FtpServerComponent.h"

#include <cerrno>
#include <cstdio>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "engine/ftp/protocol/FtpDateTime.h"
#include "engine/ftp/server/FtpListingCache.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/shared/ServerCache.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"

namespace tellar {

namespace {

// Bytes in one MB for the quota text in the DELE refusal. The integer division there rounds down,
// so 1572864 bytes left are shown as 1 MB.
constexpr int64_t kMiB = 1048576;

// The trailing slash goes first, so a folder path such as /pub/docs/ gives docs and not an empty
// name.
std::string Name(const std::string& path) { return LastPathComponent(WithoutTrailingSlash(path), '/'); }

// The result keeps its closing slash, so FolderOf of /pub/docs/ is /pub/. That matches the
// slash-ended folder form under which listings are cached.
std::string FolderOf(const std::string& path) { return FolderOfPath(WithoutTrailingSlash(path), '/'); }

bool Exists(const std::string& path) { return IsExistingFile(path) || IsExistingFolder(path); }

bool QuotaChoice(ftpPermissions* store) { return store && store->GetQuotaChoice(); }

// The tag of a decorated name when it names an existing user, else "".
std::string UploaderOf(ftpPermissions* store, const std::string& path) {
    // Without an account store there are no users to compare with, so no file has a known
    // uploader.
    if (!store) return std::string();
    const std::string tag = DecorationOf(path);
    // A tag that matches no current user counts as an ordinary part of the file name. Callers then
    // see an empty uploader and neither credit usage nor move the decoration.
    return !tag.empty() && ListContains(tag, store->GetUserNames()) ? tag : std::string();
}

// Entries of the shared cache that a change on disk has made stale.
void Invalidate(TFtpCtrlSocket& client, std::initializer_list<std::string> paths) {
    // The cache is reached through the client's session. A client without a session, or a session
    // without a server thread, has nothing to invalidate, and the disk change stands on its own.
    ftpServerClientClass* session = FtpSessionOf(client);
    serverCache* cache = session ? FtpSessionCache(*session) : nullptr;
    if (!cache) return;
    for (const std::string& path : paths)
        if (!path.empty()) cache->InvalidatePath(path);
}

// A plain ASCII range test, independent of the locale and well defined for char values that are
// negative.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- DELE ------------------------------------------------------------------------

void TFTPServer::CommandDELE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::DELE;
    ftpPermissions* store = AccountsOf(client);
    // The checked form (the folder resolved, the entry itself) is judged
    // and acted on by a walk without links.
    const std::string built = BuildFilePath(client, client.Directory(), params);
    // The built form is kept beside the checked one because the cache may hold entries under
    // either when a link lies on the way.
    std::string path = CheckedPathOf(built, false);
    const bool quotaChoice = QuotaChoice(store);
    // Resolving comes before the handler, so that the rights check, the size and the removal all
    // concern the same entry.
    if (quotaChoice) ResolveDecoratedFile(path, true, true);
    bool allowed = true;
    // The flag starts as true and the handler refuses by clearing it. Its verdict is read before
    // the empty-parameter test, so a refused client gets the permission answer even when it sent
    // no name.
    TriggerValidateDele(client, path, allowed);
    if (!allowed) {
        if (store && store->HasMaximumQuota(client.UserName))
            answer = "550 No permission to delete files. You have " +
                     std::to_string(store->GetQuotaLeft(client.UserName) / kMiB) + " MB of quota left.";
        else
            answer = "550 No permission to delete files.";
        return;
    }
    if (params.empty()) {
        answer = "501 Syntax error in parameter.";
        return;
    }
    if (IsExistingFile(path)) {
        // The size has to be read before the removal, because afterwards there is no file left to
        // measure and the usage could not be corrected.
        const int64_t size = static_cast<int64_t>(FileSizeOfPath(path));
        if (RemoveFileWithoutLinks(path) == 0) {
            // The bytes go back to the uploader, not to whoever deletes. If bob deletes a 5 MiB
            // file decorated for ann, ann's usage changes by -5242880 and bob's stays as it was. A
            // file without a known uploader changes nobody's usage. With the choice off, the
            // deleting user is credited.
            if (quotaChoice) {
                const std::string uploader = UploaderOf(store, path);
                if (!uploader.empty()) store->AddUsage(uploader, -size);
            } else if (store) {
                store->AddUsage(client.UserName, -size);
            }
            // The file's own content and the listing of its folder are both stale now, each under
            // the checked and the built path.
            Invalidate(client, {path, FolderOf(path), built, FolderOf(built)});
            answer = "250 File \"" + Name(path) + "\" deleted.";
            return;
        }
    }
    // A failed removal ends here as well as a missing file or a folder, so this answer does not
    // prove that the name is absent.
    answer = "591 No such file exists.";
}

// ---- RNFR and RNTO -------------------------------------------------------------------

void TFTPServer::CommandRNFR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RNFR;
    // A refused or failed RNFR leaves no source behind for a later RNTO.
    client.FromFileName.clear();
    ftpPermissions* store = AccountsOf(client);
    std::string path = CheckedPathOf(BuildFilePath(client, client.Directory(), params), false);
    if (QuotaChoice(store)) ResolveDecoratedFile(path, true, true);
    // The test runs on the resolved path and writes the answer itself when it refuses. The source
    // is already cleared at this point, so returning leaves none behind.
    if (RefusedAsSpecialFile(path, params, answer)) return;
    // The handler works on a copy, so the path tested and stored below is the one resolved here.
    std::string copy = path;
    bool allowed = true;
    TriggerValidateRnFr(client, copy, allowed);
    if (!allowed) {
        answer = "592 No permission to rename.";
    } else if (params.empty()) {
        answer = "501 Syntax error is parameter.";
    } else if (Exists(path)) {
        // This is the handover to RNTO: the checked path on disk, decoration included, not the
        // text the client sent.
        client.FromFileName = path;
        answer = "350 File/folder exists, ready for destination name.";
    } else {
        answer = "550 \"" + params + "\": no such file or folder.";
    }
}

// Needs the source that a successful RNFR stored in FromFileName. Only a completed rename clears
// it here, so after a refusal or a failed move the client can send RNTO again with another name
// without repeating RNFR.
void TFTPServer::CommandRNTO(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RNTO;
    ftpPermissions* store = AccountsOf(client);
    const std::string built = BuildFilePath(client, client.Directory(), params);
    const std::string path = CheckedPathOf(built, false);
    // Three names run side by side: target is the entry on disk, while shownTarget and shownSource
    // are what the success answer prints. They part only when a decoration is involved.
    std::string target = path;
    std::string shownTarget = path;
    std::string shownSource = client.FromFileName;
    if (QuotaChoice(store)) {
        const std::string uploader = UploaderOf(store, client.FromFileName);
        if (!uploader.empty()) {
            // The new name keeps the uploader's decoration.
            const std::string plain = WithoutTrailingSlash(path);
            // The folder part ends with a slash, so the decorated name can be appended directly.
            // For /pub/new.txt and uploader ann, target becomes /pub/ plus the decorated form of
            // new.txt, while shownTarget stays /pub/new.txt.
            target = FolderOfPath(plain, '/') + DecorateFileName(LastPathComponent(plain, '/'), uploader);
            shownSource = StripDecoration(WithoutTrailingSlash(client.FromFileName));
        }
    }
    // The handler judges the decorated target, again as a copy, so the rename below uses the name
    // built here.
    std::string copy = target;
    bool allowed = true;
    TriggerValidateRnTo(client, copy, allowed);
    if (!allowed) {
        answer = "501 Cannot RNTO.";
        return;
    }
    // A client may write a folder's new name with a closing slash. Without it, the existence tests
    // and the rename address the entry itself.
    target = WithoutTrailingSlash(target);
    shownTarget = WithoutTrailingSlash(shownTarget);
    // Refusals name the target as the client sees it, never its place on disk.
    const std::string shownVirtual =
        WithoutTrailingSlash(BackslashesToSlashes(ResolveVirtualPath(client.Directory(), params)));
    if (params.empty()) {
        answer = "501 Syntax error in parameter.";
        return;
    }
    // An existing folder is refused whatever the user's rights are. Only a file can be replaced.
    if (IsExistingFolder(target)) {
        answer = "553 \"" + shownVirtual + "\": folder already exists.";
        return;
    }
    if (RefusedAsSpecialFile(target, shownVirtual, answer, "553")) return;
    // Empty when no RNFR succeeded before. The existence test is repeated because the source may
    // have vanished between the two commands.
    const std::string source = WithoutTrailingSlash(client.FromFileName);
    if (source.empty() || !Exists(source)) {
        answer = "550 \"" + Name(source) + "\": no such file or folder.";
        return;
    }
    // Replacing destroys the old file, so it takes the delete right in the target's folder.
    // Without an account store the right is absent and an existing file stays.
    const bool mayReplace = store && store->CanDele(client.UserName, FolderOfPath(target, '/'));
    if (IsExistingFile(target) && !mayReplace) {
        answer = "553 \"" + shownVirtual + "\": no permission to overwrite.";
        return;
    }
    client.ToFileName = target;
    // The rename replaces an existing target in one step (a move that fails
    // leaves the old target in place); without the right to replace, it
    // cannot replace a file that appeared since.
    const int renamed = RenameWithoutLinks(source, target, mayReplace);
    // A file that appeared after the test above gets the same answer as one found by it.
    if (renamed == EEXIST && !mayReplace) {
        answer = "553 \"" + shownVirtual + "\": no permission to overwrite.";
    } else if (renamed == 0) {
        // The old path no longer names this entry, so a second RNTO must not start from it.
        client.FromFileName.clear();
        // Both folders changed their contents. The target's folder is also dropped in its
        // unresolved form, since a listing may be cached under that path.
        Invalidate(client, {source, FolderOf(source), target, FolderOf(target), FolderOf(built)});
        answer = "250 File/folder \"" + Name(shownSource) + "\" renamed to \"" + Name(shownTarget) + "\".";
    } else {
        answer = "450 File/folder \"" + Name(shownSource) + "\" can't be renamed.";
    }
}

// ---- MKD and RMD -----------------------------------------------------------------------

void TFTPServer::CommandMKD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MKD;
    std::string name;
    // Path building and the handler run inside the try block, so a standard exception from either
    // becomes a 550 answer instead of leaving the command.
    try {
        const std::string built = BuildFilePath(client, client.Directory(), params);
        std::string path = CheckedPathOf(built, false);
        bool allowed = true;
        TriggerMakeDirectory(client, path, allowed);
        name = Name(path);
        if (!allowed) {
            answer = "595 No permission to create folder.";
        } else if (params.empty()) {
            answer = "501 Syntax error in parameter.";
        } else if (Exists(path)) {
            answer = "550 \"" + name + "\": File/folder already exists.";
        } else {
            const std::string folder = WithoutTrailingSlash(path);
            // The call's own result is not used; the test that follows decides. A folder that
            // another session created at the same moment therefore counts as created. Mode 0755
            // gives the owner full access and others reading and entering, before the process mask
            // applies.
            MakeFolderWithoutLinks(folder, 0755);
            if (IsExistingFolder(folder)) {
                Invalidate(client, {FolderOf(folder), FolderOf(built)});
                answer = "257 \"" + QuoteFolderName(name) + "\": folder created.";
            } else {
                answer = "550 \"" + name + "\": can''t create folder.";
            }
        }
    } catch (const std::exception& e) {
        answer = std::string("550 \"") + e.what() + "\": can''t create folder.";
    }
}

// Success is judged by the folder's absence afterwards, not by what the removal returns. A folder
// still there for whatever cause gives 550 and leaves the cache alone.
void TFTPServer::CommandRMD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RMD;
    const std::string built = BuildFilePath(client, client.Directory(), params);
    std::string path = CheckedPathOf(built, false);
    bool allowed = true;
    TriggerValidateRmd(client, path, allowed);
    const std::string name = Name(path);
    if (!allowed) {
        answer = "593 No permission to delete folders.";
    } else if (params.empty()) {
        answer = "501 Syntax error in parameter.";
    } else if (!IsExistingFolder(path)) {
        answer = "550 \"" + name + "\": no such folder.";
    } else {
        const std::string folder = WithoutTrailingSlash(path);
        RemoveFolderWithoutLinks(folder);
        if (!Exists(folder)) {
            // The removed folder is named with its closing slash because its own listings are
            // cached under that form. Its parent's listing goes too.
            Invalidate(client, {folder + "/", FolderOf(folder), WithTrailingSlash(built), FolderOf(built)});
            answer = "250 \"" + name + "\": folder removed.";
        } else {
            answer = "550 \"" + name + "\": can't remove folder.";
        }
    }
}

// ---- the folder change behind CWD and CDUP ------------------------------------------------

void TFTPServer::CommandChangeDir(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    // Kept so that a refusal or an exception can put the client back where it was.
    const std::string old = client.Directory();
    try {
        // The virtual folder is handled with backslashes here and turned back to slashes for the
        // answer.
        const std::string argument = SlashesToBackslashes(params);
        std::string folder = BuildFilePath(client, old, argument);
        EnsureTrailingSeparator(folder, '/');
        // The change is made before the check because the handler is given the resulting virtual
        // folder. Each way out other than success must therefore restore the old one.
        client.SetDirectory(argument);
        bool allowed = true;
        TriggerChangeDirCheck(client, client.Directory(), folder, allowed);
        if (allowed) {
            std::string shown = BackslashesToSlashes(client.Directory());
            if (shown.empty()) shown = "/";
            answer = "250 CWD command successful. \"" + shown + "\" is current folder.";
        } else {
            client.SetDirectory(old);
            // The handler reports only yes or no, so the disk decides which answer fits: 594 for a
            // folder that exists, 599 for one that does not.
            answer = IsExistingFolder(folder) ? "594 No permission to change folder." : "599 No such directory.";
        }
    } catch (const std::exception& e) {
        // Restoring may throw as well. Catching that here lets the 501 answer below still be set.
        try {
            client.SetDirectory(old);
        } catch (...) {
            // The folder stays as the failed change left it.
        }
        answer = std::string("501 CWD failed. \"") + e.what() + "\"";
    }
}

// ---- MDTM --------------------------------------------------------------------------------

void TFTPServer::CommandMDTM(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MDTM;
    static const char* const kSyntax = "501 Syntax error in MDTM parameter.";
    try {
        const std::string& text = params;
        // Exactly 14 leading digits mean a time to set, as in "20240131120000 a.txt". Any other
        // count makes the whole text a name to query, so "2024report.txt" with its 4 digits is a
        // file name.
        size_t digits = 0;
        while (digits < text.size() && IsDigit(text[digits])) ++digits;
        FtpDateTime when = 0;
        bool universal = false;
        size_t nameStart = 0;
        if (digits == 14) {
            when = MDTM2Date(text.substr(0, 14));
            // Times are counted in days, and a stamp that converts to less than 10 is taken as
            // unusable.
            if (when < 10) {
                answer = kSyntax;
                return;
            }
            // Signs and digits directly after the stamp form the zone, given in minutes. For
            // "-300" the time moves by -300/1440 of a day, five hours back. Only the first four
            // characters are read, and an unreadable zone adds 0 but still selects the universal
            // form.
            size_t end = 14;
            while (end < text.size() && (text[end] == '+' || text[end] == '-' || IsDigit(text[end]))) ++end;
            const std::string zone = text.substr(14, end - 14);
            if (!zone.empty()) {
                universal = true;
                const std::optional<int64_t> minutes = ParseInt64(TrimSpaces(zone.substr(0, 4)));
                when += static_cast<double>(minutes ? *minutes : 0) / 1440.0;
            }
            nameStart = end;
        }
        while (nameStart < text.size() && text[nameStart] == ' ') ++nameStart;
        const std::string name = text.substr(nameStart);
        const std::string path = BuildFilePath(client, client.Directory(), name);
        // For a link, the rights are judged in the folder of its target, not in the folder that
        // holds the link.
        const std::string folder = FolderOf(LinkTargetOrSelf(path));
        if (params.empty()) {
            answer = kSyntax;
            return;
        }
        if (!Exists(path)) {
            answer = "550 \"" + Name(path) + "\": no such file or folder.";
            return;
        }
        ftpPermissions* store = AccountsOf(client);
        // No stamp was given. An accepted stamp is at least 10, and the lowest four-character
        // zone, -999, takes off less than one day, so a time to set cannot fall below 1.
        if (when < 1) {
            // The exception is caught at the end of this method and becomes a 550 answer.
            if (!(store && store->CanList(client.UserName, folder)))
                throw FtpServerException("No permission to read modified file date.");
            const SystemTime modified = FileModifiedTime(path);
            // Year 0 marks a time that could not be read. It leaves the stamp empty, which selects
            // the 550 answer.
            std::string stamp = modified.wYear == 0 ? std::string() : TimeDateStr(SystemTimeToDateTime(modified));
            // Drops a fraction of a second, so 20240131120000.123 becomes 20240131120000. Without
            // a dot the text stays whole.
            stamp = stamp.substr(0, stamp.find('.'));
            answer = stamp.empty() ? std::string("550 UTC File time retrieval failed.") : "213 " + stamp;
            return;
        }
        const std::string target = WithoutTrailingSlash(path);
        // The order matters: the file time is touched only after the root is ruled out and the
        // upload right is confirmed. A zone in the command selects the universal variant.
        const bool set = target != "/" && store && store->CanPut(client.UserName, folder) &&
                         (universal ? UpdateUFileAge(target, when) : UpdateFileAge(target, when));
        if (set) {
            // The folder's cached listing may still show the old date.
            Invalidate(client, {folder});
            answer = "253 Date/time changed OK.";
        } else {
            answer = "550 No permission for MDTM.";
        }
    } catch (const std::exception& e) {
        answer = std::string("550 Command failed: ") + e.what() + ".";
    }
}

}  // namespace tellar
