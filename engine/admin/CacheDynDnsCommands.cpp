// The engine-wide words for the dynamic-DNS host names the engine keeps
// current and for the content cache shared by every server. All are for
// super administrators (checked by the request frame).
#include <cstdint>
#include <string>

#include "common/PLData.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminDynDns.h"
#include "engine/admin/AdminHost.h"
#include "engine/shared/ServerCache.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr uint64_t kMiB = 1048576;
// Taken when the size sent cannot be used. A size of 0 counts as usable and is passed on.
constexpr int64_t kDefaultCacheMiB = 128;

// A host name the update services can take: dot-separated labels of
// letters, digits and inner "-", 1 to 63 bytes each, at most 253 in all;
// "*." may lead (a wildcard host).
bool IsDynDnsHostName(const std::string& text) {
    // Only one leading "*." is taken off, and the length limit applies to the rest.
    // "*.example.com" is checked as "example.com"; "*.*.example.com" fails because "*" is not
    // allowed inside a label.
    std::string name = text.rfind("*.", 0) == 0 ? text.substr(2) : text;
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t end = name.find('.', start);
        std::string label = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The test for an empty label must come first, because front() and back() are undefined on
        // an empty string. It also refuses "a..b".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        // Only ASCII passes, whatever the locale: the bytes of an accented letter in UTF-8 are all
        // above 127 and are refused.
        for (unsigned char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        if (end == std::string::npos) return true;
        // After a trailing dot, start equals the length of the name. substr still accepts that and
        // gives an empty label, so "a.b." is refused in the next round.
        start = end + 1;
    }
}

bool IsConfigured(adminDynDns& hosts, const std::string& name) {
    // Held in a local so that the items stay alive for the whole loop.
    const StringList names = hosts.GetDomainNames();
    for (const std::string& held : names.Items())
        if (SameText(held, name)) return true;
    return false;
}

// The configured host of that name; otherwise the refusal of an object the
// administrator cannot reach.
std::string RequireHost(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::dynamicDNSDomainName);
    // The throw ends the command, so callers ask for the host before they read or change anything.
    // The name returned is spelled as in the request.
    if (!context.host.DynDnsHosts().HasDomain(name)) throw AdminRefusal(kNotYours);
    return name;
}

}  // namespace

void HandleGetDynamicDnsDomains(AdminCommandContext& context) {
    context.reply.SetValue(PLTypeList::dynamicDNSDomainList, context.host.DynDnsHosts().GetDomainNames().CommaText());
}

void HandleGetDynamicDnsParameters(AdminCommandContext& context) {
    const std::string name = RequireHost(context);
    adminDynDns& hosts = context.host.DynDnsHosts();
    // One copy supplies all the fields of the reply.
    const adminDynDns::Parameters parameters = hosts.GetParameters(name);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::userName, parameters.userName);
    // The update password never leaves the engine.
    reply.SetValue(PLTypeList::password, "");
    // An empty type is shown as "0", the same text the SET word stores for a type that is not a
    // number.
    reply.SetValue(PLTypeList::dynamicDNSType, parameters.serviceType.empty() ? "0" : parameters.serviceType);
    reply.SetBool(PLTypeList::autoDetectWANIP, parameters.autoDetect);
    reply.SetValue(PLTypeList::manualDYNDNSEnabled, parameters.manualAddress);
    // The stamp is reset before the status is read, and this order matters. The SET and status
    // words read the status without a reset.
    hosts.ResetStatusStamp(name);
    reply.SetValue(PLTypeList::dynDNSStatus, hosts.GetStatusSince(name));
}

// Builds a complete new set of parameters. Only the password falls back to the stored value; every
// other field is taken from the request, so a client has to send them all.
void HandleSetDynamicDnsParameters(AdminCommandContext& context) {
    const std::string name = RequireHost(context);
    adminDynDns& hosts = context.host.DynDnsHosts();
    const PLData& request = context.request;
    adminDynDns::Parameters parameters;
    parameters.userName = request.GetValue(PLTypeList::userName);
    parameters.password = request.GetValue(PLTypeList::password);
    // An empty password keeps the stored one (replies never carry it).
    if (parameters.password.empty()) parameters.password = hosts.GetParameters(name).password;
    parameters.serviceType = std::to_string(ParseInt64(request.GetValue(PLTypeList::dynamicDNSType)).value_or(0));
    parameters.autoDetect = IsTrueValue(request.GetValue(PLTypeList::autoDetectWANIP));
    parameters.manualAddress = request.GetValue(PLTypeList::manualDYNDNSEnabled);
    hosts.SetParameters(name, parameters);
    context.reply.SetValue(PLTypeList::dynDNSStatus, hosts.GetStatusSince(name));
}

void HandleAddDynDnsDomain(AdminCommandContext& context) {
    const std::string name = context.request.GetValue(PLTypeList::dynamicDNSDomainName);
    adminDynDns& hosts = context.host.DynDnsHosts();
    // A malformed name and one already configured get the same false, and nothing is added in
    // either case.
    if (!IsDynDnsHostName(name) || IsConfigured(hosts, name)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    hosts.AddDomain(name);
    // The answer comes from looking the name up again, so it is true only if the host is really
    // held after AddDomain.
    context.reply.SetBool(PLTypeList::result, hosts.HasDomain(name));
}

void HandleDeleteDynDnsDomain(AdminCommandContext& context) {
    // No check that the host exists: the reply is true for an unknown name too, unlike the words
    // that go through RequireHost.
    context.host.DynDnsHosts().RemoveDomain(context.request.GetValue(PLTypeList::dynamicDNSDomainName));
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetDynamicDnsStatus(AdminCommandContext& context) {
    const std::string name = RequireHost(context);
    context.reply.SetValue(PLTypeList::dynDNSStatus, context.host.DynDnsHosts().GetStatusSince(name));
}

void HandleClearCache(AdminCommandContext& context) {
    context.host.Cache().Clear();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetCacheData(AdminCommandContext& context) {
    StringList rows;
    std::string rate, total;
    // Fills all three values in one call; rate and total are already display text and go out
    // unchanged.
    context.host.Cache().GetDisplayData(rows, rate, total);
    context.reply.SetValue(PLTypeList::cacheData, rows.CommaText());
    context.reply.SetValue(PLTypeList::totalCacheHitRate, rate);
    context.reply.SetValue(PLTypeList::totalCacheSize, total);
}

void HandleSetCacheOptions(AdminCommandContext& context) {
    const PLData& request = context.request;
    serverCache& cache = context.host.Cache();
    const bool listings = IsTrueValue(request.GetValue(PLTypeList::directoryCacheEnabled));
    const bool files = IsTrueValue(request.GetValue(PLTypeList::fileCacheEnabled));
    cache.SetDirectoryCacheEnabled(listings);
    cache.SetFileCacheEnabled(files);
    // The host is given the same two flags, after the cache itself has taken them.
    context.host.ClearCache(listings, files);

    int64_t mode = ParseInt64(request.GetValue(PLTypeList::cacheMode)).value_or(0);
    // Modes 0 to 3 are kept and anything else becomes 0. The test is made in 64 bits, before the
    // narrowing to int.
    cache.SetMode(mode >= 0 && mode <= 3 ? static_cast<int>(mode) : 0);

    // Sizes are counted in 64 bits; a size that does not convert, is
    // negative or does not fit takes the default.
    int64_t mib = ParseInt64(request.GetValue(PLTypeList::cacheSize)).value_or(kDefaultCacheMiB);
    // The negative test comes first because the cast would turn -1 into a huge number. The largest
    // size accepted is 8796093022207, which keeps the product below within INT64_MAX.
    if (mib < 0 || static_cast<uint64_t>(mib) > (static_cast<uint64_t>(INT64_MAX) / kMiB)) mib = kDefaultCacheMiB;
    // A request of 64 becomes 67108864 bytes. The size is set through the host, while the mode and
    // switches go straight to the cache.
    context.host.SetCacheSize(static_cast<uint64_t>(mib) * kMiB);
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleGetCacheOptions(AdminCommandContext& context) {
    serverCache& cache = context.host.Cache();
    PLData& reply = context.reply;
    reply.SetBool(PLTypeList::directoryCacheEnabled, cache.GetDirectoryCacheEnabled());
    reply.SetBool(PLTypeList::fileCacheEnabled, cache.GetFileCacheEnabled());
    reply.SetNumber(PLTypeList::cacheMode, cache.GetMode());
    // Bytes are turned back into the unit of the SET word, rounding down: 134217728 is sent as
    // "128".
    reply.SetValue(PLTypeList::cacheSize, std::to_string(static_cast<uint64_t>(cache.GetMaxSize()) / kMiB));
}

}  // namespace tellar
