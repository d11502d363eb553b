/*
 * Decides whether a peer may connect by testing its address, country and host name against three
 * lists, and loads and saves those lists. Host names arrive already confirmed by the free
 * functions here, or as an "Error :" text; countries come from a lookup object that
 * CreateCountryLookup has to make first, since LookUpCountry answers "-" until then. Each list has
 * its own lock. Loading and saving open the settings file first and take the list's lock second,
 * and that order must hold everywhere to keep the two from deadlocking.
 */
#include "engine/shared/AdmissionRules.h"

#include <cstring>
#include <optional>

#include "common/AddressHelpers.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "platform/net/AddressText.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A settings file holds one value per line, so a text with a line break would not come back as it
// was written.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool AddressBytes(const std::string& address, bool& isIPv6, unsigned char bytes[16]) {
    return ParseIPText(UnmappedAddress(address), isIPv6, bytes);
}

}  // namespace

namespace {

// The label after the last dot of text, taken off its end; `left` turns
// false with the first label (a text without dots is one label).
std::string_view TakeLastLabel(std::string_view& text, bool& left) {
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        left = false;
        std::string_view label = text;
        text = std::string_view();
        return label;
    }
    // "shop.example" answers "example" and leaves "shop" for the next call. A text that ends in a
    // dot gives an empty label first.
    std::string_view label = text.substr(dot + 1);
    text = text.substr(0, dot);
    return label;
}

bool StartsWithText(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

bool EndsWithText(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && SameText(text.substr(text.size() - end.size()), end);
}

// Works through the pattern's pieces from the right. For "web*1" and the label "web01", "1" must
// end the label, then the remaining "web" must begin it. A lone "*" leaves two empty pieces, which
// fit any label.
bool LabelMatches(std::string_view label, std::string_view pattern) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) return SameText(label, pattern);
    std::string_view rest = pattern;
    for (size_t last = rest.rfind('*'); last != std::string_view::npos; last = rest.rfind('*')) {
        if (!EndsWithText(label, rest.substr(last + 1))) return false;
        rest = rest.substr(0, last);
    }
    return StartsWithText(label, rest);
}

}  // namespace

bool MatchHostPattern(std::string_view host, std::string_view pattern) {
    // Label by label from the right; a host shorter than the pattern meets
    // empty labels.
    bool hostLeft = true, patternLeft = true;
    while (patternLeft) {
        const std::string_view expected = TakeLastLabel(pattern, patternLeft);
        // With host "example.com" and pattern "*.example.com", the first two rounds compare "com"
        // and "example"; the third compares "*" with the empty label of the used-up host and
        // passes.
        const std::string_view label = hostLeft ? TakeLastLabel(host, hostLeft) : std::string_view();
        if (!LabelMatches(label, expected)) return false;
    }
    return true;
}

// A text that does not parse equals nothing, not even the same text again.
bool SameAddress(const std::string& a, const std::string& b) {
    unsigned char x[16], y[16];
    bool xIsIPv6 = false, yIsIPv6 = false;
    if (!AddressBytes(a, xIsIPv6, x) || !AddressBytes(b, yIsIPv6, y)) return false;
    if (xIsIPv6 != yIsIPv6) return false;
    // An IPv4 address fills just the first 4 bytes; the rest of these buffers is never set, so
    // comparing all 16 would give random answers.
    return std::memcmp(x, y, xIsIPv6 ? 16 : 4) == 0;
}

// Both failure texts must keep beginning with "Error :", since IsHostAllowed recognises a failed
// lookup by those 7 characters.
std::string ConfirmedHostName(const std::string& peerAddress, const std::string& reverseName,
                              const std::vector<std::string>& forwardAddresses) {
    if (reverseName.empty()) return "Error : no host name for " + peerAddress;
    for (const std::string& address : forwardAddresses)
        if (SameAddress(address, peerAddress)) return reverseName;
    return "Error : host name " + reverseName + " does not resolve to " + peerAddress;
}

std::string ResolveConfirmedHostName(const std::string& peerAddress, HostNameResolver& resolver) {
    std::string name = resolver.ReverseLookup(peerAddress);
    // Without a name there is nothing to resolve forward, so the second lookup is spared.
    if (name.empty()) return ConfirmedHostName(peerAddress, name, {});
    return ConfirmedHostName(peerAddress, name, resolver.ForwardLookup(name));
}

// --- admissionRules --------------------------------------------------------------

admissionRules::admissionRules(std::string serverName, bool http, AdmissionKeys keys)
    : rulesServerName_(std::move(serverName)),
      rulesHttp_(http),
      keys_(std::move(keys)),
      lookupFactory_([] { return std::shared_ptr<CountryLookup>(MakeCountryLookup()); }) {}

bool admissionRules::IsConnectionAllowed(const std::string& address, const std::string& countryName,
                                         const std::string& hostName) {
    return IsIPAllowed(address) && IsCountryAllowed(countryName, address) && IsHostAllowed(hostName);
}

bool admissionRules::IsIPAllowed(const std::string& address) {
    // Pairs with the release store in RuleList::Changing. An empty list admits everyone in both
    // modes.
    if (ipList_.empty.load(std::memory_order_acquire)) return true;
    Lock hold(ipList_.lock);
    // The list may have been emptied between the flag's reading and the lock. Without this second
    // test, mode 0 would then refuse everyone.
    if (ipList_.items.Empty()) return true;
    // Once the list has an entry, an address that is not dotted IPv4 is refused in either mode.
    if (!IsDottedIPv4(address)) return false;
    // The first entry that covers the address settles it: admitted in mode 0, refused in any
    // other. An address that no entry covers gets the opposite answer below.
    for (const std::string& entry : ipList_.items)
        if (IPFilterEntryCovers(entry, address)) return ipList_.mode == 0;
    return ipList_.mode != 0;
}

bool admissionRules::IsCountryAllowed(const std::string& countryName, const std::string& address) {
    if (!GetCountryResolutionEnabled()) return true;
    // An address that is not public IPv4 is judged as "LAN Subnet" whatever country was passed in,
    // so a rule for such peers has to list exactly that name.
    std::string name = IsPublicIPv4(UnmappedAddress(address)) ? countryName : std::string("LAN Subnet");
    Lock hold(countryList_.lock);
    bool found = countryList_.items.IndexOf(name) >= 0;
    // "-" stands for an unknown country. It passes a refusing list and fails an admitting one,
    // even when "-" itself is listed. Unlike the address check, an empty list in mode 0 refuses
    // everyone here.
    if (countryList_.mode != 0) return name == "-" || !found;
    return name != "-" && found;
}

bool admissionRules::IsHostAllowed(const std::string& hostName) {
    if (!GetReverseDNSCheckEnabled()) return true;
    Lock hold(domainList_.lock);
    // A failed lookup matches no rule: it is admitted where the list refuses and refused where the
    // list admits. Testing it before the masks keeps a mask such as "*" from matching the error
    // text.
    if (hostName.compare(0, 7, "Error :") == 0) return domainList_.mode != 0;
    bool found = false;
    // The server's own matcher from AdmissionKeys decides; a server that names none gets file-mask
    // matching.
    for (const std::string& mask : domainList_.items)
        if (keys_.matchHost ? keys_.matchHost(hostName, mask) : MatchFileMask(hostName, mask)) {
            found = true;
            break;
        }
    return domainList_.mode != 0 ? !found : found;
}

std::string admissionRules::LookUpCountry(const std::string& address) {
    std::shared_ptr<CountryLookup> lookup;
    {
        Lock hold(lookupLock_);
        // The copied pointer lets the lookup run without the lock and keeps the object alive if
        // CreateCountryLookup replaces it meanwhile.
        lookup = countryLookup_;
    }
    if (!lookup) return "-";
    std::string name = lookup->LookUpFullName(address);
    return name.empty() ? std::string("-") : name;
}

// Changes nothing for lookups under way; the new factory is first used by the next
// CreateCountryLookup.
void admissionRules::SetCountryLookupFactory(CountryLookupFactory factory) {
    Lock hold(lookupLock_);
    lookupFactory_ = std::move(factory);
}

void admissionRules::CreateCountryLookup() {
    CountryLookupFactory factory;
    {
        Lock hold(lookupLock_);
        factory = lookupFactory_;
    }
    // Runs outside the lock, so other threads can go on using the previous object while the new
    // one is made. A missing factory or a null result leaves no lookup object.
    std::shared_ptr<CountryLookup> made = factory ? factory() : nullptr;
    Lock hold(lookupLock_);
    countryLookup_ = std::move(made);
}

bool admissionRules::AddIPEntry(const std::string& entry) {
    if (!IsValidIPFilterEntry(entry)) return false;
    Lock hold(ipList_.lock);
    // Declared after the lock and so destroyed before it: the empty flag is set while the list is
    // still locked, on every way out.
    const RuleList::Changing change{ipList_};
    if (ipList_.items.IndexOf(entry) < 0) ipList_.items.Add(entry);
    return true;
}

bool admissionRules::RemoveIPEntry(const std::string& entry) {
    if (!IsValidIPFilterEntry(entry)) return false;
    Lock hold(ipList_.lock);
    const RuleList::Changing change{ipList_};
    // Deleting moves later entries down, so the search starts over until no equal entry is left.
    for (long at; (at = ipList_.items.IndexOf(entry)) >= 0;) ipList_.items.Delete(at);
    return true;
}

// Adds to whatever the caller's list already holds; the caller clears it first if it wants these
// entries alone.
void admissionRules::GetIPList(StringList& list) const {
    Lock hold(ipList_.lock);
    for (const auto& e : ipList_.items) list.Add(e);
}

void admissionRules::ClearIPList() {
    Lock hold(ipList_.lock);
    const RuleList::Changing change{ipList_};
    ipList_.items.Clear();
}

void admissionRules::SetIPListMode(int mode) {
    Lock hold(ipList_.lock);
    // Needs no Changing guard, since the mode has no effect on whether the list is empty.
    ipList_.mode = mode;
}

int admissionRules::GetIPListMode() const {
    Lock hold(ipList_.lock);
    return ipList_.mode;
}

bool admissionRules::AddCountry(const std::string& countryName) {
    if (HasLineBreak(countryName)) return false;
    Lock hold(countryList_.lock);
    const RuleList::Changing change{countryList_};
    countryList_.items.Add(countryName);
    return true;
}

void admissionRules::GetCountryList(StringList& list) const {
    Lock hold(countryList_.lock);
    for (const auto& e : countryList_.items) list.Add(e);
}

void admissionRules::ClearCountryList() {
    Lock hold(countryList_.lock);
    const RuleList::Changing change{countryList_};
    countryList_.items.Clear();
}

void admissionRules::SetCountryListMode(int mode) {
    Lock hold(countryList_.lock);
    countryList_.mode = mode;
}

int admissionRules::GetCountryListMode() const {
    Lock hold(countryList_.lock);
    return countryList_.mode;
}

void admissionRules::SetCountryResolutionEnabled(bool enabled) {
    countryResolutionEnabled_.store(enabled, std::memory_order_release);
}

bool admissionRules::GetCountryResolutionEnabled() const {
    return countryResolutionEnabled_.load(std::memory_order_acquire);
}

bool admissionRules::AddDomainListEntry(const std::string& pattern) {
    if (pattern.empty() || HasLineBreak(pattern)) return false;
    Lock hold(domainList_.lock);
    const RuleList::Changing change{domainList_};
    // A repeated pattern answers false here, whereas AddIPEntry answers true for a repeated entry.
    if (domainList_.items.IndexOf(pattern) >= 0) return false;
    domainList_.items.Add(pattern);
    return true;
}

void admissionRules::GetDomainList(StringList& list) const {
    Lock hold(domainList_.lock);
    for (const auto& e : domainList_.items) list.Add(e);
}

void admissionRules::ClearDomainList() {
    Lock hold(domainList_.lock);
    const RuleList::Changing change{domainList_};
    domainList_.items.Clear();
}

void admissionRules::SetDomainListMode(int mode) {
    Lock hold(domainList_.lock);
    domainList_.mode = mode;
}

int admissionRules::GetDomainListMode() const {
    Lock hold(domainList_.lock);
    return domainList_.mode;
}

void admissionRules::SetReverseDNSCheckEnabled(bool enabled) {
    reverseDNSCheckEnabled_.store(enabled, std::memory_order_release);
}

bool admissionRules::GetReverseDNSCheckEnabled() const {
    return reverseDNSCheckEnabled_.load(std::memory_order_acquire);
}

// --- Settings file ---------------------------------------------------------------

void admissionRules::LoadList(RuleList& list, const std::string& section, const char* modeKey, const char* countKey,
                              const char* dataKey, const std::string& fallbackSection) {
    IniHandle ini(OpenServerIni(rulesServerName_, rulesHttp_, "Default"));
    // Without a settings file the list and its mode stay as they are.
    if (!ini) return;
    Lock hold(list.lock);  // always after the settings-file lock
    const RuleList::Changing change{list};
    std::string from = section;
    // Either key in the own section is enough to stay there; the fallback counts only when both
    // are missing.
    if (!fallbackSection.empty() && !ini->ValueExists(section, modeKey) && !ini->ValueExists(section, countKey))
        from = fallbackSection;
    // Missing keys mean mode 1 and no entries, which leaves a fresh list refusing nobody.
    list.mode = ini->ReadInteger(from, modeKey, 1);
    int count = ini->ReadInteger(from, countKey, 0);
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
        // The number follows the key directly, as in "IPListData0". A gap in the numbers does not
        // end the loop, so later entries are still read.
        std::string key = dataKey + std::to_string(i);
        if (!ini->ValueExists(from, key)) continue;  // a missing entry is no entry
        list.items.Add(ini->ReadString(from, key, ""));
    }
    // Only keys of the own section are ever deleted by a save.
    list.storedCount = from == section ? count : 0;
}

void admissionRules::SaveList(RuleList& list, const std::string& section, const char* modeKey, const char* countKey,
                              const char* dataKey) {
    IniHandle ini(OpenServerIni(rulesServerName_, rulesHttp_, "Default"));
    if (!ini) return;
    Lock hold(list.lock);  // always after the settings-file lock
    try {
        // Clears the old data keys first, so a list that got shorter leaves no stale entries
        // behind. With 3 stored entries, numbers 0 to 3 are deleted.
        for (int i = 0; i <= list.storedCount; ++i) ini->DeleteKey(section, dataKey + std::to_string(i));
        ini->WriteString(section, modeKey, std::to_string(list.mode));
        ini->WriteString(section, countKey, std::to_string(list.items.Count()));
        for (size_t i = 0; i < list.items.Count(); ++i)
            ini->WriteString(section, dataKey + std::to_string(i), list.items[i]);
        // What is on file now is what the next write has to replace.
        list.storedCount = static_cast<int>(list.items.Count());
        ini->UpdateFile();
    } catch (const IniError&) {
        // The file keeps its previous content; the next save tries again.
    }
}

// A settings file that does not open and a missing key both read as off; any number but 0 reads as
// on.
bool admissionRules::LoadSwitch(const std::string& section, const char* key) {
    IniHandle ini(OpenServerIni(rulesServerName_, rulesHttp_, "Default"));
    if (!ini) return false;
    return ini->ReadInteger(section, key, 0) != 0;
}

void admissionRules::SaveSwitch(const std::string& section, const char* key, bool on) {
    IniHandle ini(OpenServerIni(rulesServerName_, rulesHttp_, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(section, key, on ? "1" : "0");  // the list's save writes the file
    } catch (const IniError&) {
    }
}

void admissionRules::LoadIPList() {
    LoadList(ipList_, keys_.addressSection, "IPListMode", "IPListCount", "IPListData", "");
}

void admissionRules::LoadCountryList() {
    SetCountryResolutionEnabled(LoadSwitch(keys_.countrySection, "CountryResolutionEnabled"));
    LoadList(countryList_, keys_.countrySection, "CountryListMode", "CountryListCount", "CountryListData", "");
}

void admissionRules::LoadDomainListFilter() {
    // The switch has a section of its own and no fallback; only the list below can come from the
    // fallback section.
    SetReverseDNSCheckEnabled(LoadSwitch(keys_.hostSwitchSection, "ReverseDNSCheckEnabled"));
    LoadList(domainList_, keys_.hostSection, "DomainListMode", "DomainListCount", "DomainListData",
             keys_.hostFallbackSection);
}

void admissionRules::SaveIPList() {
    SaveList(ipList_, keys_.addressSection, "IPListMode", "IPListCount", "IPListData");
}

void admissionRules::SaveCountryList() {
    // The switch goes first because SaveSwitch does not call UpdateFile itself; the SaveList after
    // it does.
    SaveSwitch(keys_.countrySection, "CountryResolutionEnabled", GetCountryResolutionEnabled());
    SaveList(countryList_, keys_.countrySection, "CountryListMode", "CountryListCount", "CountryListData");
}

void admissionRules::SaveDomainListFilter() {
    SaveSwitch(keys_.hostSwitchSection, "ReverseDNSCheckEnabled", GetReverseDNSCheckEnabled());
    // Rules read from the fallback section are written to the own section here. The next load
    // finds the mode key there and no longer turns to the fallback.
    SaveList(domainList_, keys_.hostSection, "DomainListMode", "DomainListCount", "DomainListData");
}

}  // namespace tellar
