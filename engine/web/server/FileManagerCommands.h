// The web file manager: rename, move, delete and create files and folders
// inside a domain's served folders through the queries of a folder URL
// ("command=" + "rename", "delete", "mkdir" or "rmdir", "&fileName=" + a
// name and, for rename, "&newFileName=" + the new name), as the links and
// scripts of the listing page send them. Each command answers a result text
// that the listing of the folder shows; the commands themselves are the
// listener's (httpServerThread::DeleteFileCommand and its siblings) and work
// on this context, so that they need no live connection.
//
// Names: the query values are percent-decoded once. A command's name is one
// path component of the request's folder; a new name may also be a path
// (relative to that folder, or from the domain's "/" when it begins with
// "/"). Every name goes through the canonical mapper, so a command reaches
// exactly the file whose rights were checked and never a file outside the
// domain's folders.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/web/server/WebPathMapper.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "engine/web/site/HttpPerUserPermissions.h"

namespace tellar {

class httpDomainPermissions;
class serverCache;

struct fileManagerContext {
    std::shared_ptr<httpDomainPermissions> Domain;
    std::string ServerName;
    std::string DomainName;
    std::string UserName;
    // The request's folder: its canonical physical path and its decoded URL
    // path, both with a trailing "/".
    std::string Document;
    std::string UrlPath;
    // The query as sent.
    std::string Params;
    // Entries of changed paths are dropped from it (may be null).
    serverCache* Cache = nullptr;
    // Whether a file at that physical path would run as a script; such a
    // file may not be created by a rename (null: nothing runs).
    std::function<bool(const std::string& physicalPath)> WouldRunAsScript;
    // Whether the path is a CGI or module folder or holds one, or (inside)
    // lies in one (null: there are none). Nothing is created, moved or
    // renamed into such a place, and such a folder is not moved or renamed.
    std::function<bool(const std::string& physicalPath, bool inside)> TouchesScriptFolder;
};

struct fileManagerOutcome {
    // The result text (plain text: the page escapes it).
    std::string Message;
    // The rights on the command's target, which the listing after it shows.
    std::optional<perDirectoryPermissions> Rights;
};

// The domain's folders for the canonical mapper: as they are now, or as the
// table taken from the domain holds them.
webPathSite WebPathSiteOf(const std::shared_ptr<httpDomainPermissions>& domain);
webPathSite WebPathSiteOf(const std::shared_ptr<httpDomainPermissions>& domain,
                          const httpDomainPermissions::ResolvedFolders& resolved);

// The parts of a command query, by position: the command word part
// ("command=" + word), the name and the new name (each decoded once).
struct fileManagerQuery {
    std::string Command;
    bool NameGiven = false;
    bool NewNameGiven = false;
    std::string Name;
    std::string NewName;
};
fileManagerQuery ParseFileManagerQuery(const std::string& params);

// Parses the query, finds the target's rights and runs the command.
fileManagerOutcome RunFileManagerCommand(const fileManagerContext& context);

}  // namespace tellar
