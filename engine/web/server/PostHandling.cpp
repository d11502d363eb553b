// The POST event of the web listeners: decides, before any of the body has
// been read, whether the body is taken as a script's input or as a file
// upload into the folder the POST names, and otherwise answers with the
// folder's listing and the reason, or refuses.
#include <algorithm>

#include "common/TextHelpers.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/ClientUploads.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/WebSrvDir.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/DateTime.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr int64_t kMiB = 1048576;

// The kind of script a POST target is (0: none, a static file).
int ScriptKindOfTarget(httpServerClientClass& c, const std::string& target) {
    const std::string document = c.Req().Document;
    c.Req().Document = target;
    const bool script = c.DetectScriptKind();
    c.Req().Document = document;
    return script ? c.ScriptKind : 0;
}

// One POST being decided: its connection, its domain, and how a refusal
// is given.
struct postDecision {
    httpServerClientClass& c;
    std::shared_ptr<httpDomainPermissions> domain;
    THttpGetFlag& flags;
    // A client that waits for "100 Continue" sends no body after a refusal:
    // the connection cannot go on after the answer.
    bool expectsContinue = false;

    void Refuse(THttpGetFlag refusal) {
        if (expectsContinue) c.KeepAlive = false;
        flags = refusal;
    }
    // The user's rights on a path, Guest's when the user has none.
    std::optional<perDirectoryPermissions> RightsFor(const std::string& path) const {
        auto rights = domain->GetVerifiedPermissions(path, c.UserName);
        if (!rights && !SameText(c.UserName, httpDomainPermissions::kGuest))
            rights = domain->GetVerifiedPermissions(path, httpDomainPermissions::kGuest);
        return rights;
    }
};

// What a POST names: the document (a folder with its trailing "/"), the
// folder whose protection applies, and the script it would run (a file, or
// a folder's default page; empty: none, the POST is an upload).
struct postTarget {
    std::string document;
    bool folder = false;
    std::string protectedFolder;
    std::string script;
};

// False (refused with 404) when the POST names nothing that exists.
bool LocatePostTarget(postDecision& post, postTarget& target) {
    httpServerClientClass& c = post.c;
    // A script's path may go on behind its name (its path info).
    if (!IsExistingFolder(c.Req().Document) && !IsRegularFile(c.Req().Document)) c.FindScriptWithPathInfo();
    target.document = c.Req().Document;
    target.folder = IsExistingFolder(target.document);
    if (!target.folder && !IsRegularFile(target.document)) {
        post.Refuse(hg404);
        return false;
    }
    target.protectedFolder = target.folder ? WithTrailingSlash(target.document) : FolderOfPath(target.document);
    // A default document of the folder is the POST's target when it is a
    // script; otherwise the POST is an upload into the folder.
    target.script = target.folder ? std::string() : target.document;
    if (target.folder) {
        target.document = WithTrailingSlash(target.document);
        const StringList pages = post.domain->GetDefaultPages();
        for (size_t i = 0; i < pages.Count() && target.script.empty(); ++i)
            if (!pages[i].empty() && pages[i].find('/') == std::string::npos &&
                IsRegularFile(target.document + pages[i]))
                target.script = target.document + pages[i];
        c.Req().Document = target.document;
    }
    return true;
}

// The account's and the address's request limits: false after the 503.
bool WithinRequestLimits(postDecision& post) {
    httpServerClientClass& c = post.c;
    if (post.domain->CheckConnectionLimits(c.UserName, c.GetPeerAddr())) return true;
    c.KeepAlive = false;
    c.WebReq().LogStatus = "503";
    c.SendHeader(c.Req().Version +
                 " 503 Server cannot accept\r\nContent-Length: 0\r\nContent-Type: " + kHtmlContentType + "\r\n" +
                 "Connection: close\r\nServer: " + httpServerClientClass::kServerName + "\r\n\r\n");
    c.Req().DocStream.reset();
    post.flags = hgWillSendMySelf;
    c.SendStream();
    return false;
}

// A script's body: its input, up to the domain's limit; running it takes
// the same right as a GET of it. False when refused or answered.
bool AcceptScriptBody(postDecision& post, const std::string& script, int kind, int64_t length, postedBody& body) {
    httpServerClientClass& c = post.c;
    const auto runRights = post.RightsFor(script);
    if (!runRights || !runRights->Download) {
        post.Refuse(hg403);
        return false;
    }
    const auto limit = static_cast<uint64_t>(std::max<int32_t>(post.domain->Parameters().GetMaxPostSize(), 0)) *
                       static_cast<uint64_t>(kMiB);
    if (static_cast<uint64_t>(length) > limit) {
        post.flags = hgWillSendMySelf;
        c.AnswerPayloadTooLarge();
        return false;
    }
    c.Req().Document = script;
    c.ScriptKind = kind;
    body.ScriptKind = kind;
    body.Limit = limit;
    return true;
}

// An upload into the folder the POST named: the right, the quota and a
// good file name, else the folder's listing with the reason (401 without
// the right to list it). False when refused or answered.
bool AcceptUpload(httpServerThread& listener, postDecision& post, const postTarget& target, int64_t length,
                  std::shared_ptr<postedBody>& body) {
    httpServerClientClass& c = post.c;
    const std::string uploadFolder = target.folder ? target.document : FolderOfPath(target.document);
    body->Folder = uploadFolder;
    body->UrlFolder = c.WebReq().Mapping.UrlPath;
    body->Rights = post.RightsFor(uploadFolder);
    c.Req().Document = uploadFolder;
    std::string reason;
    bool reserved = false;
    if (!body->Rights || !body->Rights->Upload) {
        reason = "You do not have permission to upload a file to this folder.";
    } else if (!post.domain->ReserveQuota(c.UserName, length, reserved)) {
        reason = "You do not have enough quota remaining to upload a file to this folder.";
    } else if (!PrepareUpload(c, *body)) {
        reason = "File Upload Error: Invalid file name.";
    }
    body->Reserved = reserved ? length : 0;
    if (reason.empty()) return true;
    body.reset();  // gives a reservation back
    if (serverCache* cache = listener.Cache())
        cache->InvalidateFolderListing(listener.ServerName(), c.DomainName, uploadFolder);
    auto rights = post.RightsFor(uploadFolder);
    if (!rights || !rights->List) {
        post.Refuse(hg401);
        return false;
    }
    if (post.expectsContinue) c.KeepAlive = false;
    listener.SendDirectoryListing(c, post.flags, true, rights, HtmlEscape(reason));
    if (post.flags == hgSendStream) {
        post.flags = hgWillSendMySelf;
        c.SendStream();
    }
    return false;
}

}  // namespace

// POST, step by step: what it names, the folder's protection, the request
// limits, then the body taken as a script's input or as an upload.
void httpServerThread::OnPostDocumentHandler(httpServerClientClass& c, THttpGetFlag& flags) {
    // A file left open by an earlier request is closed (and removed).
    c.WebReq().Posted.reset();
    c.WebReq().ScriptBody.clear();
    c.ScriptKind = 0;
    auto domain = c.Domain();
    if (!domain) {
        flags = hg404;
        return;
    }
    if (domain->GetHTTPLogMode() == 1)
        domain->WriteLogLine("< HTTP POST " + c.Req().Path + " [" + c.Socket().LocalAddress() + " <- " +
                                 c.GetPeerAddr() + " (" + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")]",
                             c.DomainName);
    postDecision post{c, domain, flags, c.ExpectsContinue};
    if (c.WebReq().Mapping.Status != 0) {
        post.Refuse(c.WebReq().Mapping.Status == 403 ? hg403 : hg404);
        return;
    }
    postTarget target;
    if (!LocatePostTarget(post, target)) return;
    if (domain->GetRequireAuthorization(target.protectedFolder) &&
        !domain->CheckAuthorization(c.UserName, c.WebReq().UserPassword, target.protectedFolder)) {
        post.Refuse(hg401);
        return;
    }
    if (!WithinRequestLimits(post)) return;
    const int64_t length = c.ComputeBodyLength();
    auto body = std::make_shared<postedBody>();
    body->Domain = domain;
    body->User = c.UserName;
    const int kind = target.script.empty() ? 0 : ScriptKindOfTarget(c, target.script);
    const bool accepted = kind >= 2 ? AcceptScriptBody(post, target.script, kind, length, *body)
                                    : AcceptUpload(*this, post, target, length, body);
    if (!accepted) return;
    c.WebReq().Posted = body;
    c.ReceivedBodyBytes = 0;
    // The connection asks for the body ("100 Continue") and starts reading
    // it (its posted-data event), at once when there is none.
    flags = hgAcceptData;
}

}  // namespace tellar
