/*
 * Runs the file manager commands a web request carries in its parameters: rename, remove folder,
 * create folder and delete file. RunFileManagerCommand parses the parameters, maps the name to a
 * physical path, looks up the rights on it and hands name and rights to one command, whose message
 * it returns with those rights. Each command maps the name again itself, tests the rights before
 * it changes the disk, and clears the cache for its paths only after the change. WebPathSiteOf
 * builds the view of the domain's folders that the mapping works on.
 */
#include "engine/web/server/FileManagerCommands.h"

#include <cerrno>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/WebSrvDir.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* kRenameBadParameters = "Rename folder operation failed due to bad parameter definition";
// Also the answer to a delete without a usable name, and to any command but rename when no rights
// were found.
const char* kRemoveBadParameters = "Remove folder operation failed due to bad parameter definition";
const char* kCreateBadParameters = "Create folder operation failed due to bad parameter definition";

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

bool StartsNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

// The physical path of a URL path of the domain, through the canonical
// mapper; empty when it is refused.
std::string MapUrl(const fileManagerContext& c, const std::string& urlPath) {
    if (!c.Domain) return "";
    const webPathMapping m = MapWebPath(EncodeUrlPath(urlPath), WebPathSiteOf(c.Domain));
    if (m.Status != 0) return "";
    return WithoutTrailingSlash(m.Physical);
}

// A command's name: one path component of the request's folder.
std::string MapName(const fileManagerContext& c, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "";
    // UrlPath must end in "/", as the name is appended to it directly.
    return MapUrl(c, c.UrlPath + name);
}

// An empty path has no rights, so a refused name gets no further than this. Guest's entry counts
// only when the user has none; the two are never merged.
std::optional<perDirectoryPermissions> RightsOf(const fileManagerContext& c, const std::string& path) {
    if (!c.Domain || path.empty()) return std::nullopt;
    auto rights = c.Domain->GetVerifiedPermissions(path, c.UserName);
    if (!rights && !SameText(c.UserName, httpDomainPermissions::kGuest))
        rights = c.Domain->GetVerifiedPermissions(path, httpDomainPermissions::kGuest);
    return rights;
}

void Invalidate(const fileManagerContext& c, const std::string& path) {
    if (c.Cache && !path.empty()) c.Cache->InvalidatePath(path);
}

bool IsFolderPath(const std::string& path) {
    FileFacts facts;
    return ReadTargetFacts(path, facts) == 0 && facts.isFolder;
}

// Looks at the entry itself, so a link counts whatever it points to, while IsFolderPath asks about
// the link's target.
bool IsEntry(const std::string& path) {
    FileFacts facts;
    return ReadFileFacts(path, facts) == 0;
}

}  // namespace

webPathSite WebPathSiteOf(const std::shared_ptr<httpDomainPermissions>& domain) {
    if (!domain) return webPathSite();
    return WebPathSiteOf(domain, *domain->GetResolvedFolders());
}

webPathSite WebPathSiteOf(const std::shared_ptr<httpDomainPermissions>& domain,
                          const httpDomainPermissions::ResolvedFolders& resolved) {
    webPathSite site;
    if (!domain) return site;
    // One consistent view of the folders, resolved once for every request.
    site.HomeFolder = resolved.home;
    site.Folders.reserve(resolved.folders.size());
    site.CanonicalFolders.reserve(resolved.folders.size() + 1);
    // The home comes first when it was resolved, so the two lists do not run in step: Folders[0]
    // then belongs to CanonicalFolders[1].
    if (!resolved.homeResolved.empty()) site.CanonicalFolders.push_back(resolved.homeResolved);
    if (resolved.homeIdentity) site.ResolvedBases.push_back({resolved.home, resolved.homeResolved, *resolved.homeIdentity});
    for (const auto& folder : resolved.folders) {
        site.Folders.push_back(folder.written);
        site.CanonicalFolders.push_back(folder.resolved);
        if (folder.identity) site.ResolvedBases.push_back({folder.written, folder.resolved, *folder.identity});
    }
    // The shared pointer is captured by value, so the domain stays alive as long as this function
    // does.
    site.AliasFolder = [domain](const std::string& name, int number) {
        return domain->AliasToPhysicalPath(name, number);
    };
    return site;
}

// Takes the parameters by position: the command, then fileName, then newFileName.
// "command=rename&fileName=a%26b&newFileName=c" gives Name "a&b" and NewName "c", because the
// split at "&" comes before the decoding.
fileManagerQuery ParseFileManagerQuery(const std::string& params) {
    fileManagerQuery q;
    q.Command = params;
    std::string part1, part2;
    const size_t amp = params.find('&');
    if (amp != std::string::npos) {
        q.Command = params.substr(0, amp);
        if (params.back() != '&') part1 = params.substr(amp + 1);
        const size_t amp2 = part1.find('&');
        if (amp2 != std::string::npos && part1.back() != '&') {
            part2 = part1.substr(amp2 + 1);
            part1.resize(amp2);
        }
    }
    q.NameGiven = StartsNoCase(part1, "fileName=");
    q.NewNameGiven = q.NameGiven && StartsNoCase(part2, "newFileName=");
    // Each value is decoded exactly once.
    if (q.NameGiven) q.Name = UrlDecode(part1.substr(part1.find('=') + 1));
    if (q.NewNameGiven) q.NewName = UrlDecode(part2.substr(part2.find('=') + 1));
    return q;
}

fileManagerOutcome RunFileManagerCommand(const fileManagerContext& c) {
    fileManagerOutcome out;
    const fileManagerQuery q = ParseFileManagerQuery(c.Params);
    // A name NUL or a line break cannot be in a file name of ours.
    const bool nameUsable = q.Name.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
    // An unusable or refused name leaves the target empty, hence no rights and a bad-parameters
    // message. Without fileName the target is the request's own document, and the rights returned
    // are those on it.
    const std::string target = q.NameGiven ? (nameUsable ? MapName(c, q.Name) : std::string())
                                           : c.Document;
    out.Rights = RightsOf(c, target);
    const bool nameGiven = q.NameGiven && !target.empty();
    if (SameText(q.Command, "command=rename")) {
        out.Message = nameGiven && q.NewNameGiven && out.Rights
                          ? httpServerThread::RenameObjectCommand(q.Name, q.NewName, out.Rights, c)
                          : kRenameBadParameters;
    } else if (SameText(q.Command, "command=rmdir") || !out.Rights) {
        // This branch also takes every other command but rename when there are no rights, so the
        // two below can count on having them.
        out.Message = nameGiven && out.Rights ? httpServerThread::RemoveFolderCommand(q.Name, c, out.Rights)
                                              : kRemoveBadParameters;
    } else if (SameText(q.Command, "command=mkdir")) {
        out.Message = nameGiven ? httpServerThread::MakeFolderCommand(q.Name, c, out.Rights) : kCreateBadParameters;
    } else if (SameText(q.Command, "command=delete")) {
        out.Message = nameGiven ? httpServerThread::DeleteFileCommand(q.Name, c, out.Rights) : kRemoveBadParameters;
    }
    // Done whether the command succeeded or not; an unknown command with rights also gets here,
    // with no message set.
    if (c.Cache) c.Cache->InvalidateFolderListing(c.ServerName, c.DomainName, c.Document);
    return out;
}

// ---------------------------------------------------------------- the commands

std::string httpServerThread::DeleteFileCommand(const std::string& name, const fileManagerContext& c,
                                                const TargetRights& rights) {
    if (!rights || !rights->Delete) return "No permission to delete files.";
    std::string path = MapName(c, name);
    if (path.empty()) return kRemoveBadParameters;
    std::string owner;
    if (c.Domain->GetQuotaChoice()) {
        // Here the stored file name carries a tag: the path is resolved to the stored name, and
        // its tag is matched against the user names. A tag that fits no user leaves the owner
        // empty, and then no usage is changed.
        ResolveDecoratedFile(path, true, false);
        const std::string tag = DecorationOf(path);
        const StringList users = c.Domain->GetUserNames();
        for (size_t i = 0; i < users.Count() && owner.empty(); ++i)
            if (!tag.empty() && SameText(users[i], tag)) owner = users[i];
    } else {
        owner = c.UserName;
    }
    FileFacts facts;
    if (ReadFileFacts(path, facts) != 0 || facts.isFolder) return "No such file exists.";
    // The size must be known before the file goes. A link counts as 0, so removing one credits
    // nothing.
    const uint64_t size = facts.isSymlink ? 0 : facts.size;
    if (RemoveFileWithoutLinks(path) != 0) return "File cannot be removed from this folder.";
    Invalidate(c, path);
    // Credited only after the removal succeeded: deleting a file of 5000 bytes adds -5000 to the
    // owner's usage.
    if (!owner.empty() && size > 0) c.Domain->AddUsage(owner, -static_cast<int64_t>(size));
    return "File " + Quote(name) + " deleted.";
}

// Renames an object or moves it within the domain. The new name may lead to another folder, so
// rights are tested twice: on the source and on the folder that is to receive it.
std::string httpServerThread::RenameObjectCommand(const std::string& name, const std::string& newName,
                                                  const TargetRights& rights, const fileManagerContext& c) {
    std::string source = MapName(c, name);
    if (source.empty()) return kRenameBadParameters;
    const bool isFolder = IsFolderPath(source);
    // A folder needs Rmdir here and Mkdir at the destination; a file needs Delete here and Upload
    // there.
    if (!rights || !(isFolder ? rights->Rmdir : rights->Delete))
        return "You do not have the permission to rename this object.";
    const bool quota = c.Domain->GetQuotaChoice();
    std::string storedNewName = newName;
    if (quota) {
        ResolveDecoratedFile(source, true, true);
        const std::string tag = DecorationOf(source);
        if (!tag.empty()) {
            // Only the last component of a new path carries the tag.
            const size_t slash = storedNewName.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : storedNewName.substr(0, slash + 1);
            const std::string file = slash == std::string::npos ? storedNewName : storedNewName.substr(slash + 1);
            // The source's tag goes onto the new name, so the file still counts as its owner's:
            // "old/b.txt" becomes "old/" plus the decorated "b.txt".
            storedNewName = folder + DecorateFileName(file, tag);
        }
    }
    // From the folder "/docs/", "b.txt" becomes "/docs/b.txt", while "/pub/b.txt" is taken as it
    // stands.
    const std::string destinationUrl = storedNewName.empty() || storedNewName[0] != '/' ? c.UrlPath + storedNewName
                                                                                        : storedNewName;
    // RunFileManagerCommand tests only the first name for NUL and line breaks, so the new one is
    // tested here. An unusable one gives an empty path and so no destination rights.
    const std::string destination = storedNewName.find_first_of(std::string("\0\r\n", 3)) == std::string::npos
                                        ? MapUrl(c, destinationUrl)
                                        : std::string();
    const auto destinationRights = destination.empty() ? std::nullopt : RightsOf(c, FolderOfPath(destination));
    if (!destinationRights || !(isFolder ? destinationRights->Mkdir : destinationRights->Upload))
        return "You do not have the permission to write to the destination folder.";
    // Nothing may become something the server would run: no file a script,
    // nothing moved into a folder of programs or modules, and no such
    // folder made, moved or renamed.
    if ((!isFolder && c.WouldRunAsScript && c.WouldRunAsScript(destination)) ||
        (c.TouchesScriptFolder &&
         (c.TouchesScriptFolder(destination, true) || (isFolder && c.TouchesScriptFolder(source, false)))))
        return "You do not have the permission to write to the destination folder.";
    if (IsEntry(destination) || DecoratedFileExists(destination, quota)) return Quote(newName) + ": file already exists.";
    if (!IsEntry(source)) return Quote(newName) + ": no such file or folder.";
    // Nothing is ever replaced, also not what appeared since the test above.
    const int renamed = RenameWithoutLinks(source, destination, false);
    if (renamed == EEXIST) return Quote(newName) + ": file already exists.";
    if (renamed != 0) return "File " + Quote(name) + " can't be renamed.";
    Invalidate(c, source);
    Invalidate(c, destination);
    // The caller clears only the listing of the request's own folder, and a move may have put the
    // object into another one.
    if (c.Cache) c.Cache->InvalidateFolderListing(c.ServerName, c.DomainName, FolderOfPath(destination));
    return "Object " + Quote(name) + " renamed to " + Quote(newName) + ".";
}

std::string httpServerThread::MakeFolderCommand(const std::string& name, const fileManagerContext& c,
                                                const TargetRights& rights) {
    // The rights are those RunFileManagerCommand found for the path to be made, which need not
    // exist yet.
    if (!rights || !rights->Mkdir) return "You do not have the permission to create a directory within this folder.";
    const std::string path = MapName(c, name);
    if (path.empty()) return kCreateBadParameters;
    // The second argument is true for a path about to come into being, as here and for a rename's
    // destination, and false for a rename's source.
    if (c.TouchesScriptFolder && c.TouchesScriptFolder(path, true))
        return "You do not have the permission to create a directory within this folder.";
    if (IsEntry(path)) return Quote(name) + ": file or folder already exists.";
    // Success is reported only when the folder is found on the disk afterwards as well.
    if (MakeFolderWithoutLinks(path) != 0 || !IsFolderPath(path)) return Quote(name) + ": can''t create folder.";
    Invalidate(c, FolderOfPath(path));
    return Quote(name) + ": folder created.";
}

std::string httpServerThread::RemoveFolderCommand(const std::string& name, const fileManagerContext& c,
                                                  const TargetRights& rights) {
    if (!rights || !rights->Rmdir) return "You do not have the permission to delete a directory within this folder.";
    const std::string path = MapName(c, name);
    if (path.empty()) return kRemoveBadParameters;
    if (!IsFolderPath(path)) return Quote(name) + ": no such folder.";
    RemoveFolderWithoutLinks(path);
    // The disk decides the outcome, not the result of the call: a folder that is still there was
    // not removed, and its cache entries stay.
    if (IsFolderPath(path)) return Quote(name) + ": can't remove folder.";
    Invalidate(c, path);
    return Quote(name) + ": folder removed.";
}

}  // namespace tellar
