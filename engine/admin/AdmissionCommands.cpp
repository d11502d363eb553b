// The words that read and change the admission lists of a server (FTP
// here, web servers through the same functions): the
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

// The list mode as sent; a text that is no number counts as 0.
int RequestedMode(AdminCommandContext& context) {
    long long mode = 0;
    // The range is tested before the cast, so an oversized number cannot be cut down to some other
    // valid-looking mode: 4294967297 would otherwise become 1 in a 32-bit int, and here it gives
    // 0.
    if (!ReadDecimal(context.request.GetValue(PLTypeList::filterMode), mode) || mode < -0x7fffffff ||
        mode > 0x7fffffff)
        mode = 0;
    return static_cast<int>(mode);
}

// Common ending of the three list getters. The whole list travels as one comma text under
// filterData, the same key the setters read their entries from.
void ReplyModeAndList(AdminCommandContext& context, int mode, const StringList& list) {
    context.reply.SetNumber(PLTypeList::filterMode, mode);
    context.reply.SetValue(PLTypeList::filterData, list.CommaText());
}

void ReplyTrue(AdminCommandContext& context) { context.reply.SetBool(PLTypeList::result, true); }

}  // namespace

// Replaces the whole address list and its mode. The result is true even when some patterns were
// refused; the caller learns of those only from filterData in the reply, so that value must stay
// with the result.
void SetIPRules(AdminCommandContext& context, admissionRules& rules) {
    const int mode = RequestedMode(context);
    // The same test that adding one entry applies, so every pattern that can
    // be added one by one survives a later replacement of the whole list.
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    StringList refused;
    // The first pass only collects the refused entries and leaves the rules alone.
    for (const auto& entry : entries)
        if (!IsValidIPFilterEntry(entry)) refused.Add(entry);
    rules.SetIPListMode(mode);
    // Clearing has to come before the adding, or the old entries would stay and mix with the new
    // ones.
    rules.ClearIPList();
    // The same test again picks the entries to add. Of three entries with one invalid, two are
    // added here and the third goes back in the reply.
    for (const auto& entry : entries)
        if (IsValidIPFilterEntry(entry)) rules.AddIPEntry(entry);
    ReplyTrue(context);
    context.reply.SetValue(PLTypeList::filterData, refused.CommaText());
}

// Works like SetIPRules, but without a test of the entries: each one is handed to AddCountry as
// sent, and nothing is reported back as refused. A request without entries leaves the list empty.
void SetCountryRules(AdminCommandContext& context, admissionRules& rules) {
    const int mode = RequestedMode(context);
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    rules.SetCountryListMode(mode);
    rules.ClearCountryList();
    for (const auto& entry : entries) rules.AddCountry(entry);
    ReplyTrue(context);
}

void SetHostRules(AdminCommandContext& context, admissionRules& rules) {
    const int mode = RequestedMode(context);
    std::vector<std::string> entries = context.request.GetList(PLTypeList::filterData);
    rules.SetDomainListMode(mode);
    rules.ClearDomainList();
    // As with countries, what AddDomainListEntry makes of an entry does not reach the reply.
    for (const auto& entry : entries) rules.AddDomainListEntry(entry);
    ReplyTrue(context);
}

void GetIPRules(AdminCommandContext& context, admissionRules& rules) {
    StringList list;
    rules.GetIPList(list);
    ReplyModeAndList(context, rules.GetIPListMode(), list);
}

void GetCountryRules(AdminCommandContext& context, admissionRules& rules) {
    StringList list;
    rules.GetCountryList(list);
    ReplyModeAndList(context, rules.GetCountryListMode(), list);
}

void GetHostRules(AdminCommandContext& context, admissionRules& rules) {
    StringList list;
    rules.GetDomainList(list);
    ReplyModeAndList(context, rules.GetDomainListMode(), list);
}

// Answers under result, while SetCountrySwitch reads its value under countryResolutionEnabled; the
// two words do not share a key.
void GetCountrySwitch(AdminCommandContext& context, admissionRules& rules) {
    context.reply.SetBool(PLTypeList::result, rules.GetCountryResolutionEnabled());
}

void GetHostSwitch(AdminCommandContext& context, admissionRules& rules) {
    context.reply.SetBool(PLTypeList::result, rules.GetReverseDNSCheckEnabled());
}

// Sets the switch alone. The list and its mode are separate settings with their own words.
void SetCountrySwitch(AdminCommandContext& context, admissionRules& rules) {
    rules.SetCountryResolutionEnabled(context.request.GetBool(PLTypeList::countryResolutionEnabled));
    ReplyTrue(context);
}

void SetHostSwitch(AdminCommandContext& context, admissionRules& rules) {
    rules.SetReverseDNSCheckEnabled(context.request.GetBool(PLTypeList::domainResolutionEnabled));
    ReplyTrue(context);
}

// Unlike the country and host words, this one passes on the answer of AddIPEntry, so a refused
// pattern gives false.
void AddIPRule(AdminCommandContext& context, admissionRules& rules) {
    context.reply.SetBool(PLTypeList::result, rules.AddIPEntry(context.request.GetValue(PLTypeList::ip)));
}

void AddCountryRule(AdminCommandContext& context, admissionRules& rules) {
    rules.AddCountry(context.request.GetValue(PLTypeList::countryName));
    ReplyTrue(context);
}

void AddHostRule(AdminCommandContext& context, admissionRules& rules) {
    // The single host name arrives under filterData, the key that carries the whole list in
    // SetHostRules.
    rules.AddDomainListEntry(context.request.GetValue(PLTypeList::filterData));
    ReplyTrue(context);
}

// Empties the list without touching its mode; SetCountryRules is the word that sets both.
void ClearCountryRules(AdminCommandContext& context, admissionRules& rules) {
    rules.ClearCountryList();
    ReplyTrue(context);
}

void ClearHostRules(AdminCommandContext& context, admissionRules& rules) {
    rules.ClearDomainList();
    ReplyTrue(context);
}

namespace {

// Accounts must be set, since it is dereferenced here. The reference is meant for the one command
// being handled and should not be kept.
admissionRules& FtpRules(AdminCommandContext& context) { return *RequestedFtpServer(context).Accounts; }

}  // namespace

// These handlers only choose the rules. FtpRules runs before the shared function's body, so the
// server is found before any list is changed.
void HandleSetFtpIPFilterModeData(AdminCommandContext& context) { SetIPRules(context, FtpRules(context)); }
void HandleSetFtpCountryFilterModeData(AdminCommandContext& context) { SetCountryRules(context, FtpRules(context)); }
void HandleSetFtpDomainFilterModeData(AdminCommandContext& context) { SetHostRules(context, FtpRules(context)); }
void HandleGetFtpIPFilterModeData(AdminCommandContext& context) { GetIPRules(context, FtpRules(context)); }
void HandleGetFtpCountryFilterModeData(AdminCommandContext& context) { GetCountryRules(context, FtpRules(context)); }
void HandleGetFtpDomainFilterModeData(AdminCommandContext& context) { GetHostRules(context, FtpRules(context)); }
// The two words ending in Enabled read a switch; the two beginning with Enable, below, write it.
void HandleFtpCountryFilterEnabled(AdminCommandContext& context) { GetCountrySwitch(context, FtpRules(context)); }
void HandleFtpDomainFilterEnabled(AdminCommandContext& context) { GetHostSwitch(context, FtpRules(context)); }
void HandleEnableFtpCountryResolution(AdminCommandContext& context) { SetCountrySwitch(context, FtpRules(context)); }
void HandleEnableFtpDomainResolution(AdminCommandContext& context) { SetHostSwitch(context, FtpRules(context)); }
void HandleAddFtpFilterIP(AdminCommandContext& context) { AddIPRule(context, FtpRules(context)); }
void HandleAddFtpFilterCountry(AdminCommandContext& context) { AddCountryRule(context, FtpRules(context)); }
void HandleAddFtpFilterDomain(AdminCommandContext& context) { AddHostRule(context, FtpRules(context)); }
// Only countries and hosts have a clearing word here; the address list is emptied by SetIPRules
// with no entries.
void HandleClearFtpFilterCountryList(AdminCommandContext& context) { ClearCountryRules(context, FtpRules(context)); }
void HandleClearFtpFilterDomainList(AdminCommandContext& context) { ClearHostRules(context, FtpRules(context)); }

}  // namespace tellar
