// Folder listings of the web listeners: the page of a folder through the
// shared cache (one entry per server, domain, user and query), with the
// upload/download ratio line, and the web file manager's answers.
#include <cmath>
#include <cstdlib>

#include "common/LogHelpers.h"
#include "common/TextHelpers.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/server/FileManagerCommands.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/WebPathMapper.h"
#include "engine/web/server/WebSrvDir.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/Streams.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// The host and port of an absolute URL ("http://a.b:81/x" gives "a.b:81");
// empty when it has none.
std::string AuthorityOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const size_t from = scheme + 3;
    const size_t end = url.find_first_of("/?#", from);
    std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return authority;
}

// Host names compared without the default port of the scheme.
std::string WithoutDefaultPort(std::string authority, bool tls) {
    const std::string port = tls ? ":443" : ":80";
    if (authority.size() > port.size() && authority.ends_with(port)) authority.resize(authority.size() - port.size());
    return LowerAscii(authority);
}

// A command sent by a page of another site: the browser says so
// ("Sec-Fetch-Site": a sibling under the same registrable domain is another
// site too), or its Origin (else its Referer) names another host than the
// request's Host. A request with none of the three (a script, curl) is the
// user's own.
bool FromAnotherSite(const httpServerClientClass& c, bool tls) {
    const std::string fetchSite = LowerAscii(c.RequestHeaderValue("Sec-Fetch-Site"));
    if (fetchSite == "cross-site" || fetchSite == "same-site") return true;
    std::string source = c.RequestHeaderValue("Origin");
    if (source == "null") return true;  // an opaque origin: no page of ours
    if (source.empty()) source = c.Req().RequestReferer;
    if (source.empty()) return false;
    const std::string authority = AuthorityOf(source);
    if (authority.empty()) return true;
    return WithoutDefaultPort(authority, tls) != WithoutDefaultPort(c.Req().RequestHost, tls);
}


}  // namespace

void httpServerThread::SendDirectoryListing(httpServerClientClass& c, THttpGetFlag& flags, bool bypassCache,
                                              const std::optional<perDirectoryPermissions>& rights,
                                              const std::string& messageHtml) {
    c.ScriptKind = 1;
    auto domain = c.Domain();
    const std::string folder = WithTrailingSlash(c.Req().Document);
    auto page = std::make_unique<MemoryStream>();

    folderPageInput in;
    in.UrlPath = c.WebReq().Mapping.UrlPath.empty() ? std::string("/") : c.WebReq().Mapping.UrlPath;
    if (in.UrlPath.back() != '/') in.UrlPath += '/';
    in.Document = folder;
    in.Rights = rights;
    in.MessageHtml = messageHtml;
    // Paths of requests are canonical: the home folder is compared so too.
    const std::string home =
        domain && !domain->GetHomeFolder().empty() ? CanonicalWebPath(WithTrailingSlash(domain->GetHomeFolder())) : "";
    if (domain && !home.empty() && folder == home) in.Aliases = domain->GetAliasList();

    // The cache: one entry per server, domain, user and query (the listing
    // is complete in memory, so the entry is read or filled here at once).
    c.CacheState = 0;
    c.WebReq().CacheEntry.reset();
    serverCache* cache = bypassCache ? nullptr : Cache();
    std::vector<std::string> depends;
    for (const aliasData& alias : in.Aliases) depends.push_back(alias.PhysicalPath);
    if (cache) {
        c.WebReq().CacheKey = folder;
        // A folder is never a script: no script test.
        GetCachedDocument(c, &depends, true, serverCache::kStateUnknown, false, true);
    }
    std::shared_ptr<fileCache> entry = std::move(c.WebReq().CacheEntry);
    const int state = entry ? c.CacheState : 0;
    c.CacheState = 0;
    c.WebReq().CacheEntry.reset();
    if (state == -1) {
        std::string& bytes = page->Data();
        bytes.resize(static_cast<size_t>(std::max<int64_t>(entry->StreamSize(), 0)));
        bytes.resize(entry->ReadAt(0, bytes.data(), bytes.size()));
        cache->EndRead(entry);
    } else {
        in.Sort = SortOrderOfQuery(c.Req().Params);
        in.LinkLeadsInside = [&c](const std::string& path) { return c.LeadsInsideSite(path); };
        if (domain) {
            in.Look = domain->Parameters().GetHTMLPreferences();
            in.UserNames = domain->GetUserNames();
            in.QuotaChoice = domain->GetQuotaChoice();
            const double ratio = domain->GetUDRatio(c.UserName);
            if (ratio != 0.0) {
                const auto up = static_cast<uint64_t>(std::max<int64_t>(domain->GetUploadBytes(c.UserName), 0));
                const auto down = static_cast<uint64_t>(std::max<int64_t>(domain->GetDownloadBytes(c.UserName), 0));
                double credit = up == 0 ? 0.0 : std::trunc(static_cast<double>(up) / ratio - static_cast<double>(down));
                if (credit < 0) credit = 0;
                const StringList ratios = RatioList();
                const int index = RatioIndex(ratio);
                const std::string ratioText = index >= 0 && static_cast<size_t>(index) < ratios.Count()
                                                  ? ratios[static_cast<size_t>(index)]
                                                  : std::string("0");
                if (!in.MessageHtml.empty()) in.MessageHtml += "<BR>";
                // The link is relative: the page holds nothing of the
                // request's Host.
                in.MessageHtml += "User " + HtmlEscape(c.UserName) + " is set an U/D ratio of " + ratioText +
                                  " and has uploaded " + FormatByteSize(false, up) + " and downloaded " +
                                  FormatByteSize(false, down) + ".<BR>Your download credit: " +
                                  FormatByteSize(false, static_cast<uint64_t>(credit)) + ". <A HREF=\"" +
                                  EncodeUrlPath(in.UrlPath) + "\">Recalculate</A>";
            }
        }
        BuildHTMLFolder(*page, in);
        if (state == 1) {
            const std::string& bytes = page->Data();
            const bool stored = entry->SetStreamSize(static_cast<int64_t>(bytes.size())) &&
                                entry->WriteAt(0, bytes.data(), bytes.size());
            const auto size = static_cast<int64_t>(bytes.size());
            cache->EndWrite(entry, !stored, size, 0);
            if (stored) cache->UpdateEntrySize(entry);
        }
    }
    entry.reset();

    // Gzip: the "FOLDER" row of the domain's compression table, for a client
    // that takes gzip and a page within the domain's limit.
    // The answer depends on Accept-Encoding whenever the table and the limit
    // let the page be compressed, whatever this client takes.
    int level = 0;
    {
        const std::string text = c.GetCompressionLevel(".FOLDER");
        char* end = nullptr;
        const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
        level = end && *end == '\0' ? static_cast<int>(value) : 0;
    }
    const int64_t limit = domain ? domain->Parameters().GetCompressionMaxSize() : 0;
    if (level > 0 && page->Size() > limit) level = 0;
    const bool negotiated = level > 0;
    if (level > 0 && c.GzipLevel >= 0 && c.CacheState == 0 &&
        c.CompressStreamRange(page->Data(), 0, page->Size()) > 0) {
        page = std::make_unique<MemoryStream>(std::move(c.WebReq().CompressedData));
        c.FreeCompressedData();
    } else {
        level = 0;
    }
    c.GzipLevel = level;

    const std::string size = std::to_string(page->Size());
    std::string header = c.Req().Version + " 200 OK\r\nContent-Type: " + kHtmlContentType +
                         "\r\nContent-Length: " + size + "\r\n" +
                         httpServerClientClass::EncodingLines(negotiated, level > 0);
    // Answers that carry a command's or an upload's result are never kept.
    if (bypassCache) header += "Cache-Control: no-store\r\n";
    header += c.ConnectionLine() + httpServerClientClass::DateLine() + "\r\n";
    c.WebReq().LogStatus = "200";
    c.BytesToSend = static_cast<uint64_t>(page->Size());
    c.SendResponseHeader(header);
    page->Seek(0, SeekOrigin::Begin);
    c.Req().DocStream = std::move(page);
    flags = hgSendStream;
}

void httpServerThread::AnswerFileManagerCommand(httpServerClientClass& c, THttpGetFlag& flags) {
    if (FromAnotherSite(c, IsTls())) {
        flags = hg403;
        return;
    }
    fileManagerContext context;
    context.Domain = c.Domain();
    context.ServerName = ServerName();
    context.DomainName = c.DomainName;
    context.UserName = c.UserName;
    context.Document = WithTrailingSlash(c.Req().Document);
    context.UrlPath = c.WebReq().Mapping.UrlPath.empty() ? std::string("/") : c.WebReq().Mapping.UrlPath;
    if (context.UrlPath.back() != '/') context.UrlPath += '/';
    context.Params = c.Req().Params;
    context.Cache = Cache();
    context.WouldRunAsScript = [this](const std::string& path) { return WouldRunAsScript(path); };
    context.TouchesScriptFolder = [this](const std::string& path, bool inside) {
        return TouchesScriptFolder(path, inside);
    };
    const fileManagerOutcome outcome = RunFileManagerCommand(context);
    c.Req().Document = context.Document;
    SendDirectoryListing(c, flags, true, outcome.Rights, HtmlEscape(outcome.Message));
}

}  // namespace tellar
