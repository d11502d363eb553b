// The words that read and change the admission lists of one FTP server: the
// address patterns, the countries and the host names, each with its mode, and
// the switches that put the country and host-name checks in force.
#include "common/PLData.h"
#include "engine/admin/SettingsCommands.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/shared/AdmissionRules.h"
#include "platform/StringList.h"

namespace tellar {

namespace {

// Returns the server's live store by reference. The server is looked up anew on each call, so
// handlers that need the store several times keep the reference.
ftpPermissions& RequestedRules(AdminCommandContext& context) { return *RequestedFtpServer(context).Accounts; }

// The list mode as sent; a text that is no number counts as 0.
int RequestedMode(AdminCommandContext& context) {
    long long mode = 0;
    // ReadDecimal's result is tested first, then the range, so that the cast below can't overflow:
    // "3000000000" reads as a number but is beyond 2147483647 and becomes 0. The lower bound is
    // -2147483647, one above the smallest int.
    if (!ReadDecimal(context.request.GetValue(PLTypeList::filterMode), mode) || mode < -0x7fffffff ||
        mode > 0x7fffffff)
        mode = 0;
    return static_cast<int>(mode);
}

// The common answer of the three reading words: the mode as a number and the list as one comma
// text.
void ReplyModeAndList(AdminCommandContext& context, int mode, const StringList& list) {
    context.reply.SetNumber(PLTypeList::filterMode, mode);
    context.reply.SetValue(PLTypeList::filterData, list.CommaText());
}

// Used where the store's call gives no result to report; the answer says that the request was
// carried out.
void ReplyTrue(AdminCommandContext& context) { context.reply.SetBool(PLTypeList::result, true); }

}  // namespace

// Replaces mode and list together. Entries that fail the pattern test are left out and sent back,
// so a request with three patterns of which one is malformed stores two, answers true and returns
// the third in filterData.
void HandleSetFtpIPFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    const int mode = RequestedMode(context);
    // The same test ADD_FTP_FILTER_IP applies, so every pattern that can be
    // added one by one survives a later replacement of the whole list.
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    StringList refused;
    // Collected before the list is cleared. The test is repeated in the loop below, so refused and
    // stored entries together make up the whole request.
    for (const auto& entry : entries)
        if (!IsValidIPFilterEntry(entry)) refused.Add(entry);
    rules.SetIPListMode(mode);
    rules.ClearIPList();
    for (const auto& entry : entries)
        if (IsValidIPFilterEntry(entry)) rules.AddIPEntry(entry);
    ReplyTrue(context);
    context.reply.SetValue(PLTypeList::filterData, refused.CommaText());
}

// Replaces the mode and the whole list; sending no entries leaves the list empty. Unlike the
// address patterns, entries are handed to the store without a test here, and none are reported
// back.
void HandleSetFtpCountryFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    const int mode = RequestedMode(context);
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    rules.SetCountryListMode(mode);
    rules.ClearCountryList();
    for (const auto& entry : entries) rules.AddCountry(entry);
    ReplyTrue(context);
}

// Works like the country word above: the old host names are cleared first, so entries missing from
// the request are gone afterwards.
void HandleSetFtpDomainFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    const int mode = RequestedMode(context);
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    rules.SetDomainListMode(mode);
    rules.ClearDomainList();
    for (const auto& entry : entries) rules.AddDomain(entry);
    ReplyTrue(context);
}

void HandleGetFtpIPFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    StringList list;
    // The store fills a list owned by the handler, which is then turned into text for the reply.
    rules.GetIPList(list);
    ReplyModeAndList(context, rules.GetIPListMode(), list);
}

void HandleGetFtpCountryFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    StringList list;
    rules.GetCountryList(list);
    ReplyModeAndList(context, rules.GetCountryListMode(), list);
}

void HandleGetFtpDomainFilterModeData(AdminCommandContext& context) {
    ftpPermissions& rules = RequestedRules(context);
    StringList list;
    rules.GetDomainList(list);
    ReplyModeAndList(context, rules.GetDomainListMode(), list);
}

void HandleFtpCountryFilterEnabled(AdminCommandContext& context) {
    // Reports the resolution switch, not the mode or the length of the list: a filled country list
    // still answers false while the switch is off.
    context.reply.SetBool(PLTypeList::result, RequestedRules(context).GetCountryResolutionEnabled());
}

void HandleFtpDomainFilterEnabled(AdminCommandContext& context) {
    // As with countries, the switch is what counts; here it is the reverse DNS check, through
    // which an address gets its host name.
    context.reply.SetBool(PLTypeList::result, RequestedRules(context).GetReverseDNSCheckEnabled());
}

void HandleEnableFtpCountryResolution(AdminCommandContext& context) {
    // Only the switch is set here. The list and its mode are not touched, so a list can be
    // prepared first and put in force later.
    RequestedRules(context).SetCountryResolutionEnabled(context.request.GetBool(PLTypeList::countryResolutionEnabled));
    ReplyTrue(context);
}

void HandleEnableFtpDomainResolution(AdminCommandContext& context) {
    RequestedRules(context).SetReverseDNSCheckEnabled(context.request.GetBool(PLTypeList::domainResolutionEnabled));
    ReplyTrue(context);
}

void HandleAddFtpFilterIP(AdminCommandContext& context) {
    // The one adding word here that passes on the store's result, so the client learns when a
    // pattern was not added.
    const bool added = RequestedRules(context).AddIPEntry(context.request.GetValue(PLTypeList::ip));
    context.reply.SetBool(PLTypeList::result, added);
}

void HandleAddFtpFilterCountry(AdminCommandContext& context) {
    RequestedRules(context).AddCountry(context.request.GetValue(PLTypeList::countryName));
    ReplyTrue(context);
}

void HandleAddFtpFilterDomain(AdminCommandContext& context) {
    // The single host name comes in filterData, the field that carries the whole list in the
    // replacing word.
    RequestedRules(context).AddDomain(context.request.GetValue(PLTypeList::filterData));
    ReplyTrue(context);
}

void HandleClearFtpFilterCountryList(AdminCommandContext& context) {
    // Clears the entries only; the mode and the switch are not written.
    RequestedRules(context).ClearCountryList();
    ReplyTrue(context);
}

void HandleClearFtpFilterDomainList(AdminCommandContext& context) {
    RequestedRules(context).ClearDomainList();
    ReplyTrue(context);
}

}  // namespace tellar
