// The GET and HEAD handlers of a web listener: what a request receives once
// its connection has picked the domain, read the credentials and mapped the
// path. They apply the account's and the address's request limits (503),
// look the document up in the shared cache, redirect folder URLs without
// their trailing "/", check protected folders (401) and folder rights (with
// a second try as "Guest"), choose the default document, apply the
// upload/download ratio, and open the cache entry the answer is sent from.
// Both run on the worker loop of their connection.
#include <cmath>
#include <mutex>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/http/HttpMTServer.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/ListingIcons.h"
#include "engine/web/server/WebPathMapper.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kGuest = httpDomainPermissions::kGuest;

// The page of the 503 answer, made once for the process.
const std::string& Page503() {
    static const std::string page = [] {
        std::string text =
            std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
                "<TITLE>503 No more users can be served with this username/IP</TITLE></HEAD><BODY><FONT "
            "FACE=\"Verdana\"><H1>503 Not Allowed Now</H1><BR>This server could not accept and serve your request "
            "because of the number of simultaneous requests limit for your username/IP as set by the "
            "administrator.<P><BR><HR><I><B>Morvane Tellar HTTP Server</B><BR><A "
            "HREF=\"https://tellar.example/\">tellar.example</A></I><HR></FONT></BODY></HTML>";
        if (text.size() < 513) text.append(513 - text.size(), ' ');
        return text;
    }();
    return page;
}

void WriteRequestLine(httpServerClientClass& c, const char* method) {
    auto domain = c.Domain();
    if (!domain || domain->GetHTTPLogMode() != 1) return;
    domain->WriteLogLine("< HTTP " + std::string(method) + c.Req().Path + " [" + c.WebReq().LocalAddress + " <- " +
                             c.GetPeerAddr() + " (" + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")]",
                         c.DomainName);
}

// The 503 answer with its page (a HEAD gets the header alone).
void Send503(httpServerClientClass& c) {
    c.KeepAlive = false;
    const std::string& page = Page503();
    c.SendResponseHeader(c.Req().Version + " 503 Server cannot accept\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nContent-Type: " + kHtmlContentType +
                         "\r\nConnection: close\r\n" + c.ServerLine() + THttpMTConnection::DateLine() + "\r\n");
    c.WebReq().LogStatus = "503";
    c.ScriptKind = 0;
    c.Req().DocStream = std::make_unique<MemoryStream>(page);
    c.BytesToSend = c.RequestKind == 1 ? 0 : page.size();
    c.SendStream();
}

// The folder part of a document path: the path itself when it names a
// folder, else up to and including its last "/" (a view of the path).
std::string_view ContainingFolder(std::string_view path) {
    if (path.empty() || path.back() == '/') return path;
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(0, slash + 1);
}

// The user's rights on the document's folder (Guest's when the user has
// none) and the folder's check: a protected folder asks for the listed
// accounts' passwords (hg401), an open one for an entry of the user or
// Guest (hg403). False with flags set when refused; rights may stay empty
// for a request that passed a protected folder without an entry of its own.
// The folder is the document's, canonical as the mapper made it: its
// governing folders are found once for all the checks.
bool FolderAccess(httpServerClientClass& c, const httpDomainPermissions& domain, std::string_view folder,
                  std::optional<perDirectoryPermissions>& rights, THttpGetFlag& flags) {
    const auto* table = c.SiteFolders();
    const auto governing = table ? httpDomainPermissions::FindGoverningFolders(*table, folder)
                                 : domain.FindGoverningFolders(std::string(folder));
    rights = domain.GetVerifiedPermissions(governing, c.UserName);
    const bool guest = SameText(c.UserName, kGuest);
    if (!rights && !guest) rights = domain.GetVerifiedPermissions(governing, kGuest);
    if (domain.GetRequireAuthorization(governing)) {
        if (domain.CheckAuthorization(c.UserName, c.WebReq().UserPassword, governing)) return true;
        flags = hg401;
        return false;
    }
    const bool walkUp = rights && rights->Inherit != 0;
    if (rights &&
        (domain.HasFolder(governing, c.UserName, walkUp) || (!guest && domain.HasFolder(governing, kGuest, walkUp))))
        return true;
    flags = hg403;
    return false;
}

}  // namespace

void httpServerThread::RedirectToFolder(const std::string& urlPath, httpServerClientClass& c, THttpGetFlag& flags) {
    std::string location = urlPath;
    EnsureLeadingSlash(location);
    c.SendResponseHeader(c.Req().Version + " 302 Redirecting..\r\nLocation: " + location +
                         "\r\nContent-Length: 0\r\nConnection: " + (c.KeepAlive ? "keep-alive" : "close") + "\r\n" +
                         c.ServerLine() + THttpMTConnection::DateLine() + "\r\n");
    c.WebReq().LogStatus = "302";
    flags = hgWillSendMySelf;
    c.ScriptKind = 0;
    c.Req().DocStream = std::make_unique<MemoryStream>();
    c.BytesToSend = 0;
    c.SendStream();
}

void httpServerThread::GetCachedDocument(httpServerClientClass& c, const std::vector<std::string>* aliasFolders,
                                         bool skipScriptTest, int validation, bool isFile, bool isFolder) {
    c.CacheState = 0;
    c.WebReq().CacheEntry.reset();
    // A script's output is never cached.
    if (!skipScriptTest) {
        c.ScriptKindChecked = true;
        if (c.DetectScriptKind()) return;
    }
    // A HEAD of a file reads only its size and date: it fills no entry.
    if (isFile && c.RequestKind == 1) return;
    serverCache* cache = Cache();
    auto domain = c.Domain();
    if (!cache || !domain) return;
    // A listing's entry is one per server, domain, user and parameters.
    auto listingTail = [&] {
        std::string tail = "<" + serverName_ + "|" + c.DomainName + "|" + c.UserName + "|HTTPDirList";
        if (!c.Req().Params.empty()) tail += "|" + c.Req().Params;
        tail += ">";
        return tail;
    };
    // A file's entry is one per file, for every server, host and user: its
    // key is the request's as it stands.
    std::string& requestKey = c.WebReq().CacheKey;
    std::string listingKey;
    if (requestKey.empty() || requestKey == "/")
        listingKey = "/" + listingTail();
    else if (!isFile && (isFolder || requestKey.back() == '/'))
        listingKey = JoinPath(requestKey, listingTail());
    const std::string& key = listingKey.empty() ? requestKey : listingKey;
    std::shared_ptr<fileCache> entry;
    SystemTime fileTime{};
    const bool beyondHome =
        aliasFolders != nullptr && !SameWithTrailingSlash(c.Req().Document, domain->GetHomeFolder());
    const int opened =
        cache->OpenEntry(key, validation, isFile, isFolder, entry, fileTime, beyondHome, aliasFolders, false);
    if (!entry || opened == serverCache::kOpenBypass) return;
    if (!listingKey.empty()) requestKey = std::move(listingKey);
    c.WebReq().CacheEntry = std::move(entry);
    c.CacheState = opened == serverCache::kOpenRead ? -1 : 1;
    fileTime.wMilliseconds = 0;  // answers compare whole seconds
    c.CachedEntryDate = SystemTimeToDateTime(fileTime);
}

void httpServerThread::OnGetDocumentHandler(httpServerClientClass& client, THttpGetFlag& flags) {
    AnswerDocumentRequest(client, flags, false);
}

void httpServerThread::OnHeadDocumentHandler(httpServerClientClass& client, THttpGetFlag& flags) {
    AnswerDocumentRequest(client, flags, true);
}

// GET and HEAD, step by step: the listing icons, the request's admission,
// what the path names, the folder redirect, the rights (again as Guest when
// the user has none of their own), then the folder's or the file's answer.
void httpServerThread::AnswerDocumentRequest(httpServerClientClass& c, THttpGetFlag& flags, bool head) {
    WriteRequestLine(c, head ? "HEAD " : "GET ");
    if (AnswerListingIcon(c, flags)) return;
    auto domain = c.Domain();
    if (!AdmitDocumentRequest(c, domain, flags)) return;
    const documentTarget target = LocateDocument(c);
    if (target.isFolder && (c.Req().Path.empty() || c.Req().Path.back() != '/')) {
        RedirectToFolder(c.Req().Path + "/", c, flags);
        return;
    }
    c.WebReq().CacheKey = c.Req().Document;
    // A view of the document's path: the handlers below change neither.
    const std::string_view folder = ContainingFolder(c.Req().Document);
    std::optional<perDirectoryPermissions> rights;
    if (!FolderAccess(c, *domain, folder, rights, flags)) return;
    if (!rights) {
        if (SameText(c.UserName, kGuest)) {
            flags = hg403;
            return;
        }
        // Rights of nobody in particular: the request goes on as "Guest".
        c.UserName = kGuest;
        c.WebReq().UserPassword.clear();
        AnswerDocumentRequest(c, flags, head);
        return;
    }
    if (target.isFolder) {
        AnswerFolder(c, *domain, *rights, head, flags);
    } else if (target.isFile) {
        AnswerFile(c, *domain, folder, *rights, target, flags);
    } else {
        // Neither: whatever the cache kept of exactly this path goes.
        if (serverCache* cache = Cache()) cache->InvalidatePath(c.Req().Document);
        flags = hg404;
    }
}

bool httpServerThread::AnswerListingIcon(httpServerClientClass& c, THttpGetFlag& flags) {
    // The listing icons are the engine's own, under "/icons/" for every
    // domain, free for everyone.
    const std::string icon = ListingIconFile(c.Req().Path);
    if (icon.empty()) return false;
    c.Req().Document = icon;
    c.EngineDocument = true;
    c.WebReq().CacheKey = icon;
    c.ScriptKindChecked = true;  // the engine's own images
    GetCachedDocument(c, nullptr, true, serverCache::kStateUnknown, true, false);
    flags = hgSendDoc;
    return true;
}

bool httpServerThread::AdmitDocumentRequest(httpServerClientClass& c, const Domain& domain, THttpGetFlag& flags) {
    if (!domain || c.WebReq().Mapping.Status != 0) {
        flags = c.WebReq().Mapping.Status == 403 ? hg403 : hg404;
        return false;
    }
    if (!domain->CheckConnectionLimits(c.UserName, c.GetPeerAddr())) {
        Send503(c);
        flags = hgWillSendMySelf;
        return false;
    }
    return true;
}

httpServerThread::documentTarget httpServerThread::LocateDocument(httpServerClientClass& c) {
    serverCache* cache = Cache();
    documentTarget target;
    target.validation = serverCache::kStateUnknown;
    // A path that ends in "/" names a folder: a plain file there is not
    // what it asks for.
    const bool namesFolder = !c.Req().Document.empty() && c.Req().Document.back() == '/';
    // Kept only when the lookup may take it for a file's path.
    const std::string asked = namesFolder ? c.Req().Document : std::string();
    if (cache) {
        target.validation = cache->LookupPath(c.Req().Document, target.isFolder, target.isFile, target.size);
    } else {
        target.isFolder = IsDirectory(c.Req().Document);
        target.isFile = !target.isFolder && IsRegularFile(c.Req().Document);
        if (target.isFolder) EnsureTrailingSeparator(c.Req().Document);
        if (target.isFile) target.size = static_cast<int64_t>(FileSizeOfPath(c.Req().Document));
    }
    if (target.isFile && namesFolder) {
        target.isFile = false;
        c.Req().Document = asked;
    }
    if (!target.isFolder && !target.isFile) {
        if (cache) cache->InvalidateFolderListing(serverName_, c.DomainName, c.Req().Document);
        // A script named by the front of the path, the rest its path info.
        if (c.FindScriptWithPathInfo()) {
            target.isFile = true;
            target.validation = serverCache::kStateUnknown;
        }
    }
    return target;
}

// A folder: a file manager command (not for HEAD, which changes nothing and
// gets the folder's answer), else its default page (with the right to
// download), else its listing (with the right to list).
void httpServerThread::AnswerFolder(httpServerClientClass& c, const httpDomainPermissions& domain,
                                    const perDirectoryPermissions& rights, bool head, THttpGetFlag& flags) {
    if (!head && c.Req().Params.size() > 7 && SameText(c.Req().Params.substr(0, 8), "command=")) {
        AnswerFileManagerCommand(c, flags);
        return;
    }
    if (rights.Download && ServeDefaultPage(c, domain, flags)) return;
    if (rights.List)
        SendDirectoryListing(c, flags, false, rights, "");
    else
        flags = hg403;
}

bool httpServerThread::ServeDefaultPage(httpServerClientClass& c, const httpDomainPermissions& domain,
                                        THttpGetFlag& flags) {
    serverCache* cache = Cache();
    for (const std::string& page : domain.GetDefaultPages()) {
        if (page.empty() || page.find('/') != std::string::npos || page == "..") continue;
        std::string candidate = JoinPath(c.Req().Document, page);
        bool pageFolder = false, pageFile = false;
        int64_t pageSize = 0;
        int pageValidation = serverCache::kStateUnknown;
        if (cache) {
            pageValidation = cache->LookupPath(candidate, pageFolder, pageFile, pageSize);
        } else {
            pageFile = IsRegularFile(candidate);
        }
        if (!pageFile) continue;
        // A page that leads out of the folder (a link) is not taken; the
        // one taken is served from its canonical form, the path checked.
        candidate = CanonicalWebPath(candidate);
        if (!PathInsideFolder(candidate, c.Req().Document)) continue;
        c.Req().Document = candidate;
        c.WebReq().CacheKey = candidate;
        c.Req().Path = JoinUrlPath(c.Req().Path, page);
        GetCachedDocument(c, nullptr, false, pageValidation, true, false);
        flags = hgSendDoc;
        return true;
    }
    return false;
}

// A file: the right to download, the upload/download ratio (the parent
// folder's listing tells a user beyond it), then its cache entry.
void httpServerThread::AnswerFile(httpServerClientClass& c, const httpDomainPermissions& domain,
                                  std::string_view folder, const perDirectoryPermissions& rights,
                                  const documentTarget& target, THttpGetFlag& flags) {
    if (!rights.Download) {
        flags = hg403;
        return;
    }
    if (!WithinRatio(c, domain, folder, target.size)) {
        std::string parent = c.Req().Path;
        StripTrailingSlash(parent);
        RedirectToFolder(UrlParent(parent) + "/", c, flags);
        return;
    }
    GetCachedDocument(c, nullptr, false, target.validation, true, false);
    flags = hgSendDoc;
}

bool httpServerThread::WithinRatio(httpServerClientClass& c, const httpDomainPermissions& domain,
                                   std::string_view folder, int64_t size) {
    const double ratio = domain.GetUDRatio(c.UserName);
    if (ratio == 0.0) return true;
    // The domain's own icons folder is free.
    if (SameText(folder, JoinPath(domain.GetHomeFolder(), "icons/"))) return true;
    const uint64_t uploaded = static_cast<uint64_t>(domain.GetUploadBytes(c.UserName));
    const uint64_t downloaded = static_cast<uint64_t>(domain.GetDownloadBytes(c.UserName));
    double credit = 0;
    if (uploaded != 0)
        credit = std::trunc(static_cast<double>(uploaded) / ratio -
                            (static_cast<double>(downloaded) + static_cast<double>(size)));
    return credit > 0;
}

}  // namespace tellar
