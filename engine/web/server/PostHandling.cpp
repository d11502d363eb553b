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
    const std::string document = c.Document;
    c.Document = target;
    const bool script = c.DetectScriptKind();
    c.Document = document;
    return script ? c.ScriptKind : 0;
}

}  // namespace

void httpConnectionHost::OnPostDocumentHandler(httpServerClientClass& c, THttpGetFlag& flags) {
    // A file left open by an earlier request is closed (and removed).
    c.Posted.reset();
    c.ScriptBody.clear();
    c.ScriptKind = 0;
    auto domain = c.Domain();
    if (!domain) {
        flags = hg404;
        return;
    }
    if (domain->GetHTTPLogMode() == 1)
        domain->WriteLogLine("< HTTP POST " + c.Path + " [" + c.Socket().LocalAddress() + " <- " + c.GetPeerAddr() +
                                 " (" + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")]",
                             c.DomainName);
    // A client that waits for "100 Continue" sends no body after a refusal:
    // the connection cannot go on after the answer.
    const bool expectsContinue = c.ExpectsContinue;
    auto refuse = [&](THttpGetFlag refusal) {
        if (expectsContinue) c.KeepAlive = false;
        flags = refusal;
    };
    if (c.Mapping.Status != 0) {
        refuse(c.Mapping.Status == 403 ? hg403 : hg404);
        return;
    }
    // A script's path may go on behind its name (its path info).
    if (!IsExistingFolder(c.Document) && !IsRegularFile(c.Document)) c.FindScriptWithPathInfo();
    std::string document = c.Document;
    const bool folder = IsExistingFolder(document);
    if (!folder && !IsRegularFile(document)) {
        refuse(hg404);
        return;
    }
    const std::string protectedFolder = folder ? WithTrailingSlash(document) : FolderOfPath(document);
    // A default document of the folder is the POST's target when it is a
    // script; otherwise the POST is an upload into the folder.
    std::string target = folder ? std::string() : document;
    if (folder) {
        document = WithTrailingSlash(document);
        const StringList pages = domain->GetDefaultPages();
        for (size_t i = 0; i < pages.Count() && target.empty(); ++i)
            if (!pages[i].empty() && pages[i].find('/') == std::string::npos && IsRegularFile(document + pages[i]))
                target = document + pages[i];
        c.Document = document;
    }
    if (domain->GetRequireAuthorization(protectedFolder) &&
        !domain->CheckAuthorization(c.UserName, c.UserPassword, protectedFolder)) {
        refuse(hg401);
        return;
    }
    auto rightsFor = [&](const std::string& path) {
        auto rights = domain->GetVerifiedPermissions(path, c.UserName);
        if (!rights && !SameText(c.UserName, httpDomainPermissions::kGuest))
            rights = domain->GetVerifiedPermissions(path, httpDomainPermissions::kGuest);
        return rights;
    };
    if (!domain->CheckConnectionLimits(c.UserName, c.GetPeerAddr())) {
        c.KeepAlive = false;
        c.LogStatus = "503";
        c.SendHeader(c.Version + " 503 Server cannot accept\r\nContent-Length: 0\r\nContent-Type: " +
                     kHtmlContentType + "\r\n" +
                     "Connection: close\r\nServer: " + httpServerClientClass::kServerName + "\r\n\r\n");
        c.DocStream.reset();
        flags = hgWillSendMySelf;
        c.SendStream();
        return;
    }
    const int64_t length = c.ComputeBodyLength();
    auto body = std::make_shared<postedBody>();
    body->Domain = domain;
    body->User = c.UserName;

    // A script: its body is its input, up to the domain's limit.
    const int kind = target.empty() ? 0 : ScriptKindOfTarget(c, target);
    if (kind >= 2) {
        // Running it takes the same right as a GET of it.
        const auto runRights = rightsFor(target);
        if (!runRights || !runRights->Download) {
            refuse(hg403);
            return;
        }
        const auto limit = static_cast<uint64_t>(std::max<int32_t>(domain->Parameters().GetMaxPostSize(), 0)) *
                           static_cast<uint64_t>(kMiB);
        if (static_cast<uint64_t>(length) > limit) {
            flags = hgWillSendMySelf;
            c.AnswerPayloadTooLarge();
            return;
        }
        c.Document = target;
        c.ScriptKind = kind;
        body->ScriptKind = kind;
        body->Limit = limit;
    } else {
        // An upload into the folder the POST named.
        const std::string uploadFolder = folder ? document : FolderOfPath(document);
        body->Folder = uploadFolder;
        body->UrlFolder = c.Mapping.UrlPath;
        body->Rights = rightsFor(uploadFolder);
        c.Document = uploadFolder;
        std::string reason;
        bool reserved = false;
        if (!body->Rights || !body->Rights->Upload) {
            reason = "You do not have permission to upload a file to this folder.";
        } else if (!domain->ReserveQuota(c.UserName, length, reserved)) {
            reason = "You do not have enough quota remaining to upload a file to this folder.";
        } else if (!PrepareUpload(c, *body)) {
            reason = "File Upload Error: Invalid file name.";
        }
        body->Reserved = reserved ? length : 0;
        if (!reason.empty()) {
            body.reset();  // gives a reservation back
            if (serverCache* cache = Cache())
                cache->InvalidateFolderListing(ServerName(), c.DomainName, uploadFolder);
            auto rights = rightsFor(uploadFolder);
            if (!rights || !rights->List) {
                refuse(hg401);
                return;
            }
            if (expectsContinue) c.KeepAlive = false;
            SendDirectoryListing(c, flags, true, rights, HtmlEscape(reason));
            if (flags == hgSendStream) {
                flags = hgWillSendMySelf;
                c.SendStream();
            }
            return;
        }
    }
    c.Posted = body;
    c.ReceivedBodyBytes = 0;
    c.OnPostedData = [](THttpMTConnection& sender, int error) {
        static_cast<httpServerClientClass&>(sender).ReceivePostedData(error);
    };
    c.ContinueBody();
    if (length == 0) {
        // No body will arrive to start the reading.
        std::weak_ptr<int> life = c.Alive();
        httpServerClientClass* connection = &c;
        c.Loop().Post([life, connection] {
            if (!life.expired() && connection->AcceptPostedData) connection->ReceivePostedData(0);
        });
    }
    flags = hgAcceptData;
}

}  // namespace tellar
