// The words that read and set how one web domain presents its content: the
// default documents, the look of generated folder listings, the error pages,
// the MIME table and the compression table with its size limit.
#include <cstdint>

#include "common/PLData.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/site/HttpDomainParameters.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

// The compression size limit is stored in bytes but travels in units of this size. The get handler
// divides by it and the set handler multiplies.
constexpr int64_t kMebibyte = 1048576;

// Colours are stored with their "#" and travel without it.
std::string WithoutHash(const std::string& colour) { return colour.empty() ? colour : colour.substr(1); }

// Table rows are "extensions*value": a "*" inside a field would move the
// split point of the stored row.
StringList TableField(const PLData& request, const char* field) {
    // Copies one list of the request in its order, keeping duplicates. Order matters because two
    // such lists are matched by position into rows. The caller stores nothing until this returns,
    // so a refused item leaves the old table as it was.
    StringList items;
    for (const auto& item : request.GetList(field)) {
        if (item.find('*') != std::string::npos) throw AdminRefusal(kInvalidInput);
        items.Add(item);
    }
    return items;
}

// Refuses the request unless every entry is a whole number from 0 to 9. An empty entry is refused
// because ReadDecimal does not accept it, while an empty list passes.
void RefuseUnlessLevels(const StringList& levels) {
    for (size_t i = 0; i < levels.Count(); ++i) {
        long long level = 0;
        if (!ReadDecimal(levels[i], level) || level < 0 || level > 9) throw AdminRefusal(kInvalidInput);
    }
}

}  // namespace

// The common entry of the handlers that act on one domain. It finds the server through the
// administrator's assignments and returns it with the domain and the domain's name. Failure leaves
// by an exception, so callers can use all three parts without testing them.
RequestedWebDomain RequestedHttpDomain(AdminCommandContext& context) {
    std::string domainName;
    // The last argument is filled in by the lookup. That name, not the text of the request,
    // fetches the domain below and later serves the handlers when they clear cached listings.
    httpServer* server = context.server.FindHttpDomainForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                               context.request.GetValue(PLTypeList::domainName),
                                                               context.userName, context.password, domainName);
    if (!server) throw AdminRefusal(kNotYours);
    auto domain = server->Permissions().GetDomain(domainName);
    // The domain is fetched in a second step, which can still come back empty. It gives the same
    // refusal as a failed lookup, so the client cannot tell the two cases apart.
    if (!domain) throw AdminRefusal(kNotYours);
    return {*server, domain, domainName};
}

void HandleGetHttpDefaultPages(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    context.reply.SetValue(PLTypeList::defaultPages, found.domain->GetDefaultPages().CommaText());
}

void HandleSetHttpDefaultPages(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // The text is handed over as it came, and SetDefaultPages decides whether it is acceptable.
    // Its answer becomes the result.
    const bool set = found.domain->SetDefaultPages(context.request.GetValue(PLTypeList::defaultPages));
    context.reply.SetBool(PLTypeList::result, set);
}

void HandleGetHttpDefaultPageOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // The preferences are copied once and the whole reply is built from that copy, so the handler
    // does not go back to the domain for each field.
    const HTMLPreferences look = found.domain->Parameters().GetHTMLPreferences();
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::defaultHTMLPageMessage, look.Header);
    reply.SetValue(PLTypeList::defaultHTMLPageMessageFooter, look.Footer);
    reply.SetValue(PLTypeList::defaultHTMLPageTITLE, look.Title);
    reply.SetValue(PLTypeList::defaultHTMLPageBackgroundColor, WithoutHash(look.BackgroundColor));
    reply.SetValue(PLTypeList::defaultHTMLPageTopPanelColor, WithoutHash(look.TopPanelColor));
    reply.SetValue(PLTypeList::defaultHTMLPageOddRowColor, WithoutHash(look.OddRowColor));
    reply.SetValue(PLTypeList::defaultHTMLPageEvenRowColor, WithoutHash(look.EvenRowColor));
    reply.SetValue(PLTypeList::defaultHTMLPageLinkColor, WithoutHash(look.LinkColor));
    reply.SetValue(PLTypeList::defaultHTMLPageActiveLinkColor, WithoutHash(look.ActiveLinkColor));
    reply.SetValue(PLTypeList::defaultHTMLPageVisitedLinkColor, WithoutHash(look.VisitedLinkColor));
    reply.SetValue(PLTypeList::defaultHTMLPagePlainTextColor, WithoutHash(look.PlainTextColor));
    reply.SetValue(PLTypeList::defaultHTMLPageFontFace, look.FontFace);
    reply.SetNumber(PLTypeList::defaultHTMLPageFontSize, look.FontSize);
}

// Replaces the whole look of the listings. It starts from a new object and not from the present
// preferences, so a client must send every field, including those it does not want to change.
void HandleSetHttpDefaultPageOptions(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const PLData& request = context.request;
    HTMLPreferences look;
    look.Header = request.GetValue(PLTypeList::defaultHTMLPageMessage);
    look.Footer = request.GetValue(PLTypeList::defaultHTMLPageMessageFooter);
    look.Title = request.GetValue(PLTypeList::defaultHTMLPageTITLE);
    look.FontFace = request.GetValue(PLTypeList::defaultHTMLPageFontFace);
    // Puts back the "#" that WithoutHash takes off: "FF0000" is stored as "#FF0000". An empty
    // colour is stored as a bare "#", which reads back as empty.
    look.BackgroundColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageBackgroundColor);
    look.TopPanelColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageTopPanelColor);
    look.OddRowColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageOddRowColor);
    look.EvenRowColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageEvenRowColor);
    look.LinkColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageLinkColor);
    look.ActiveLinkColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageActiveLinkColor);
    look.VisitedLinkColor = "#" + request.GetValue(PLTypeList::defaultHTMLPageVisitedLinkColor);
    look.PlainTextColor = "#" + request.GetValue(PLTypeList::defaultHTMLPagePlainTextColor);
    long long size = 2;
    // A font size that cannot be used does not refuse the request but becomes 2. The reset is
    // needed because ReadDecimal has already overwritten size when the number is readable but too
    // large: "3000000000" exceeds 2147483647 and ends up as 2.
    if (!ReadDecimal(request.GetValue(PLTypeList::defaultHTMLPageFontSize), size) || size < INT32_MIN ||
        size > INT32_MAX)
        size = 2;
    look.FontSize = static_cast<int32_t>(size);
    found.domain->Parameters().SetHTMLPreferences(look);
    StringList domains;
    domains.Add(found.domainName);
    // Cached listings still carry the old colours and texts, for every user of the domain. They
    // are dropped after the new look is stored, so that a listing rebuilt from then on picks it
    // up.
    found.server.Cache().InvalidateUserListings(found.server.Name, domains, "<All Users>");
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpErrorPages(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const httpDomainParameters& p = found.domain->Parameters();
    context.reply.SetValue(PLTypeList::Error401Page, p.GetError401Answer());
    context.reply.SetValue(PLTypeList::Error403Page, p.GetError403Answer());
    context.reply.SetValue(PLTypeList::Error404Page, p.GetError404Answer());
    context.reply.SetValue(PLTypeList::Error500Page, p.GetError500Answer());
    context.reply.SetValue(PLTypeList::Error501Page, p.GetError501Answer());
}

void HandleSetHttpErrorPages(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    const PLData& request = context.request;
    // The order in this array, 401, 403, 404, 500, 501, must match the indexes used by the setters
    // below. Gathering the paths first lets one loop check them all.
    const std::string pages[] = {request.GetValue(PLTypeList::Error401Page), request.GetValue(PLTypeList::Error403Page),
                                 request.GetValue(PLTypeList::Error404Page), request.GetValue(PLTypeList::Error500Page),
                                 request.GetValue(PLTypeList::Error501Page)};
    // An empty path is accepted without a permission test and is stored as empty. One path outside
    // the administrator's folders refuses all five before any is set.
    for (const auto& page : pages)
        if (!page.empty() && !AdminMayUsePath(context, page)) throw AdminRefusal(kInvalidInput);
    httpDomainParameters& p = found.domain->Parameters();
    p.SetError401Answer(pages[0]);
    p.SetError403Answer(pages[1]);
    p.SetError404Answer(pages[2]);
    p.SetError500Answer(pages[3]);
    p.SetError501Answer(pages[4]);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpMimeTypes(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    StringList extensions, types;
    // Fills two lists in step: the extensions at one position belong to the content type at the
    // same position.
    found.domain->Parameters().GetMIMETypes(extensions, types);
    context.reply.SetValue(PLTypeList::mimeExtension, extensions.CommaText());
    context.reply.SetValue(PLTypeList::mimeContentTypes, types.CommaText());
}

void HandleSetHttpMimeTypes(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    // Both fields are read and checked before SetMIMETypes runs, so a bad content type does not
    // leave new extensions beside old types. The lists replace the table as a whole.
    StringList extensions = TableField(context.request, PLTypeList::mimeExtension);
    StringList types = TableField(context.request, PLTypeList::mimeContentTypes);
    found.domain->Parameters().SetMIMETypes(extensions, types);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetHttpCompressionTypes(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    StringList extensions, levels;
    const httpDomainParameters& p = found.domain->Parameters();
    p.GetCompressionTypes(extensions, levels);
    context.reply.SetValue(PLTypeList::compressionExtensions, extensions.CommaText());
    context.reply.SetValue(PLTypeList::compressionLevels, levels.CommaText());
    const int64_t bytes = p.GetCompressionMaxSize();
    // The division drops the remainder, so 1572864 bytes are reported as 1. A negative stored size
    // is reported as 0; the test comes before the cast, which would otherwise turn it into a huge
    // unsigned number.
    context.reply.SetValue(PLTypeList::compressionMaxSize,
                           std::to_string(bytes < 0 ? 0 : static_cast<uint64_t>(bytes) / kMebibyte));
}

// Checks both lists and the size before the first setter, so a refusal for any of them keeps the
// old table and the old limit.
void HandleSetHttpCompressionTypes(AdminCommandContext& context) {
    RequestedWebDomain found = RequestedHttpDomain(context);
    StringList extensions = TableField(context.request, PLTypeList::compressionExtensions);
    StringList levels = TableField(context.request, PLTypeList::compressionLevels);
    RefuseUnlessLevels(levels);
    long long mebibytes = 2;
    // An empty or unreadable size becomes 2, so a client may leave the field out. A readable size
    // that is out of range is refused by the next test instead.
    if (!ReadDecimal(context.request.GetValue(PLTypeList::compressionMaxSize), mebibytes)) mebibytes = 2;
    // Dividing the maximum instead of multiplying the input keeps the test itself from
    // overflowing. The largest size accepted is 8796093022207, whose product with 1048576 still
    // fits in int64_t.
    if (mebibytes < 0 || mebibytes > INT64_MAX / kMebibyte) throw AdminRefusal(kInvalidInput);
    httpDomainParameters& p = found.domain->Parameters();
    p.SetCompressionTypes(extensions, levels);
    // The size is stored in bytes: a request for 5 becomes 5242880, which
    // HandleGetHttpCompressionTypes reports as 5 again.
    p.SetCompressionMaxSize(static_cast<int64_t>(mebibytes) * kMebibyte);
    context.reply.SetBool(PLTypeList::result, true);
}

}  // namespace tellar
