/*
 * Holds one web account in memory and moves it to and from its section of the accounts file. Load
 * collects the raw texts first and then passes them through the public setters, while Save and a
 * rename copy the fields with Snapshot and hand the copy to WriteKeys. The mutex is never held
 * here while the accounts file is open, so neither waits for the other. The setters change memory
 * only; apart from a rename, a change reaches the file through Save.
 */
#include "engine/web/site/HttpUserGroupPermissions.h"

#include <optional>

#include "common/AccountTexts.h"
#include "common/SettingsFiles.h"
#include "common/SettingsValues.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The position of a key is its identity: Load and WriteKeys both address the keys by index, so a
// key inserted in the middle shifts the meaning of all that follow. A key added at the end needs a
// case in Load and a line in WriteKeys.
const char* const kKeys[] = {"Group",         "Password",       "UD Ratio",       "Max Account Connections",
                             "Max IP Connections", "Idle Timeout", "Upload Bytes", "Download Bytes",
                             "Usage Quota",   "Maximum Quota",  "Max Download Rate", "Max Upload Rate"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Relaxed order is enough because no other data is published through these numbers; where several
// must agree, lock_ does that work.
constexpr auto kRelaxed = std::memory_order_relaxed;

// An overflow needs both operands to have the same sign, so the sign of b alone tells which limit
// was crossed: INT64_MAX - 10 plus 20 gives INT64_MAX.
int64_t SaturatedSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Replaces the value by next(value) in one atomic step.
template <class T, class Next>
void ChangeAtomically(std::atomic<T>& value, Next next) {
    T current = value.load(kRelaxed);
    // A failed exchange loads the present value into current, so next runs again on fresh data. It
    // may run several times and must have no side effects.
    while (!value.compare_exchange_weak(current, next(current), kRelaxed)) {
    }
}

}  // namespace

// A plain copy of what the file stores. The live connection counts are left out, so they do not
// survive a restart.
struct httpUserGroupPermissions::Values {
    std::string name, group, password;
    double udRatio = 0;
    int32_t maxAccount = 0, maxIP = 0, idle = 0;
    int64_t upload = 0, download = 0, usage = 0, maximum = 0, downloadRate = 0, uploadRate = 0;
};

httpUserGroupPermissions::httpUserGroupPermissions(httpDomainPermissions& owner) : owner_(owner) {}

void httpUserGroupPermissions::Init(const std::string& name, int kind) {
    // The order matters: SetGroup inside Load refuses unless the kind is already user, and Load
    // takes its section from the name.
    SetKind(kind);
    SetName(name);
    Load();
}

// --- Section ---------------------------------------------------------------------

void httpUserGroupPermissions::Load() {
    // An empty optional means a missing key, which gets its default below; a key present with
    // empty text still goes to the parser.
    std::optional<std::string> raw[kKeyCount];
    const std::string section = GetName();
    {
        IniHandle ini(OpenAccountsIni(owner_.ServerName(), true, owner_.DomainName()));
        // Without the file nothing is applied, not even the defaults.
        if (!ini) return;
        for (size_t k = 0; k < kKeyCount; ++k)
            if (ini->ValueExists(section, kKeys[k])) raw[k] = ini->ReadString(section, kKeys[k], "");
    }
    // Applied outside the settings lock, in reading order: the group rule
    // asks the domain for its groups.
    if (raw[0]) SetGroup(*raw[0]);
    // WriteKeys applies the same function when saving, so the round trip relies on a second pass
    // undoing the first.
    SetPassword(ScramblePassword(raw[1].value_or("")));
    // Logs the raw text, so it must stay limited to numeric keys; it is called for key 2 and keys
    // 6 to 11, not for the password.
    auto refused = [&](size_t k) {
        SystemLog(LogLevel::Warning, "Web accounts",
                  "account " + section + ": \"" + kKeys[k] + "\" is not a number (" + raw[k].value_or("") +
                      "); the value stays as it was");
    };
    // The ratio must come before keys 6 and 7. SetUDRatio zeroes both traffic counters, so a
    // stored upload count of 5000 applied earlier would be lost.
    if (auto ratio = ParseRatio(raw[2].value_or("0")))
        SetUDRatio(*ratio);
    else
        refused(2);
    SetMaxAccountConnections(ParseInt32Or(raw[3].value_or("0"), 0));
    SetMaxIPConnections(ParseInt32Or(raw[4].value_or("0"), 0));
    // The default for a missing key is 600, whereas an account that was never loaded holds 0.
    SetIdleTimeout(ParseInt32Or(raw[5].value_or("600"), 600));
    for (size_t k = 6; k < kKeyCount; ++k) {
        const std::optional<int64_t> value = ParseWholeBytes(raw[k].value_or("0"));
        if (!value) {
            refused(k);
            continue;
        }
        switch (k) {
            case 6: SetUploadBytes(*value); break;
            case 7: SetDownloadBytes(*value); break;
            case 8: SetUsageQuota(*value); break;
            case 9: SetMaximumQuota(*value); break;
            case 10: SetMaxDownloadRate(*value); break;
            case 11: SetMaxUploadRate(*value); break;
        }
    }
}

httpUserGroupPermissions::Values httpUserGroupPermissions::Snapshot() const {
    Lock hold(lock_);
    Values v;
    v.name = name_;
    // Reads kind_ and group_ directly because GetGroup would lock the same non-recursive mutex
    // again and deadlock.
    v.group = kind_.load(kRelaxed) == kUser ? group_ : std::string();
    v.password = password_;
    v.udRatio = udRatio_.load(kRelaxed);
    v.maxAccount = maxAccountConnections_.load(kRelaxed);
    v.maxIP = maxIPConnections_.load(kRelaxed);
    v.idle = idleTimeout_.load(kRelaxed);
    v.upload = uploadBytes_.load(kRelaxed);
    v.download = downloadBytes_.load(kRelaxed);
    v.usage = usageQuota_.load(kRelaxed);
    v.maximum = maximumQuota_.load(kRelaxed);
    v.downloadRate = maxDownloadRate_.load(kRelaxed);
    v.uploadRate = maxUploadRate_.load(kRelaxed);
    return v;
}

// The section is passed apart from the values because a rename writes under the name it was given,
// while v.name may already hold a later one. Both callers run this inside a try for IniError.
void httpUserGroupPermissions::WriteKeys(IniFile& ini, const std::string& section, const Values& v) {
    ini.WriteString(section, kKeys[0], v.group);
    ini.WriteString(section, kKeys[1], ScramblePassword(v.password));
    ini.WriteString(section, kKeys[2], FormatDouble(v.udRatio));
    ini.WriteString(section, kKeys[3], std::to_string(v.maxAccount));
    ini.WriteString(section, kKeys[4], std::to_string(v.maxIP));
    ini.WriteString(section, kKeys[5], std::to_string(v.idle));
    ini.WriteString(section, kKeys[6], std::to_string(v.upload));
    ini.WriteString(section, kKeys[7], std::to_string(v.download));
    ini.WriteString(section, kKeys[8], std::to_string(v.usage));
    ini.WriteString(section, kKeys[9], std::to_string(v.maximum));
    ini.WriteString(section, kKeys[10], std::to_string(v.downloadRate));
    ini.WriteString(section, kKeys[11], std::to_string(v.uploadRate));
}

void httpUserGroupPermissions::Save() {
    const Values v = Snapshot();
    if (v.name.empty()) return;
    IniHandle ini(OpenAccountsIni(owner_.ServerName(), true, owner_.DomainName()));
    if (!ini) return;
    try {
        WriteKeys(*ini.get(), v.name, v);
        ini->UpdateFile();
    } catch (const IniError&) {
        // The section stays as far as it was written; the next save retries.
    }
}

void httpUserGroupPermissions::EraseSection() {
    const std::string name = GetName();
    if (name.empty()) return;
    IniHandle ini(OpenAccountsIni(owner_.ServerName(), true, owner_.DomainName()));
    if (!ini) return;
    // release gives up ownership, so the open file passes to EraseIniSection and is not closed by
    // ini on return.
    EraseIniSection(name, ini.release());
}

// --- Fields ------------------------------------------------------------------------

std::string httpUserGroupPermissions::GetName() const {
    Lock hold(lock_);
    return name_;
}

bool httpUserGroupPermissions::SetName(const std::string& name) {
    if (!IsStorableWebAccountName(name)) return false;
    std::string old;
    {
        // Reading the old name and storing the new one in one hold means that of two racing
        // renames each erases the name it replaced itself.
        Lock hold(lock_);
        old = name_;
        name_ = name;
    }
    if (old.empty()) return true;
    // Called with lock_ released, so the domain can read this account's name without a deadlock. A
    // change of letter case also comes through here.
    owner_.ForgetAccountCopies();
    if (SameText(old, name)) return true;
    // The new section first, then the old one goes, in one write of the file.
    const Values v = Snapshot();
    IniHandle ini(OpenAccountsIni(owner_.ServerName(), true, owner_.DomainName()));
    // The result tells whether the name was accepted, not whether the file was written; the new
    // name already stands in memory.
    if (!ini) return true;
    try {
        WriteKeys(*ini.get(), name, v);
        ini->EraseSection(old);
        ini->UpdateFile();
    } catch (const IniError&) {
        // Nothing reached the disk; the next save writes the new section.
    }
    return true;
}

std::string httpUserGroupPermissions::GetPassword() const {
    Lock hold(lock_);
    return password_;
}

bool httpUserGroupPermissions::SetPassword(const std::string& password) {
    if (!IsStorablePassword(password)) return false;
    Lock hold(lock_);
    password_ = password;
    return true;
}

int httpUserGroupPermissions::GetKind() const { return kind_.load(kRelaxed); }

void httpUserGroupPermissions::SetKind(int kind) {
    // The lock is taken although kind_ is atomic, because GetGroup and Snapshot read it together
    // with group_.
    Lock hold(lock_);
    kind_.store(kind, kRelaxed);
}

std::string httpUserGroupPermissions::GetGroup() const {
    Lock hold(lock_);
    // A group account keeps its old group_ text, which shows again if the kind returns to user.
    return kind_.load(kRelaxed) == kUser ? group_ : std::string();
}

bool httpUserGroupPermissions::SetGroup(const std::string& groupName) {
    if (GetKind() != kUser) return false;
    // The domain is asked before lock_ is taken, for the same reason as in SetName.
    if (!owner_.GroupExists(groupName)) return false;
    {
        Lock hold(lock_);
        // An unchanged group returns early and spares the domain its copies. The comparison is
        // exact, so another letter case counts as a change.
        if (group_ == groupName) return true;
        group_ = groupName;
    }
    // The domain's lookups keep each user's group with its name.
    owner_.ForgetAccountCopies();
    return true;
}

double httpUserGroupPermissions::GetUDRatio() const { return udRatio_.load(kRelaxed); }

void httpUserGroupPermissions::SetUDRatio(double ratio) {
    // Keeps Snapshot from pairing the new ratio with the old totals. The lock-free getters and the
    // Add methods do not wait for it, so bytes added meanwhile may count after the reset.
    Lock hold(lock_);
    udRatio_.store(ratio, kRelaxed);
    uploadBytes_.store(0, kRelaxed);
    downloadBytes_.store(0, kRelaxed);
}

// Each setter stores the value as given, with no range check and no lock. Setting a counter this
// way replaces whatever concurrent additions had reached.
#define TELLAR_WEB_FIELD(Type, Get, Set, member)                                \
    Type httpUserGroupPermissions::Get() const { return member.load(kRelaxed); } \
    void httpUserGroupPermissions::Set(Type v) { member.store(v, kRelaxed); }

TELLAR_WEB_FIELD(int32_t, GetMaxAccountConnections, SetMaxAccountConnections, maxAccountConnections_)
TELLAR_WEB_FIELD(int32_t, GetMaxIPConnections, SetMaxIPConnections, maxIPConnections_)
TELLAR_WEB_FIELD(int32_t, GetIdleTimeout, SetIdleTimeout, idleTimeout_)
TELLAR_WEB_FIELD(int64_t, GetUploadBytes, SetUploadBytes, uploadBytes_)
TELLAR_WEB_FIELD(int64_t, GetDownloadBytes, SetDownloadBytes, downloadBytes_)
TELLAR_WEB_FIELD(int64_t, GetUsageQuota, SetUsageQuota, usageQuota_)
TELLAR_WEB_FIELD(int64_t, GetMaximumQuota, SetMaximumQuota, maximumQuota_)
TELLAR_WEB_FIELD(int64_t, GetMaxDownloadRate, SetMaxDownloadRate, maxDownloadRate_)
TELLAR_WEB_FIELD(int64_t, GetMaxUploadRate, SetMaxUploadRate, maxUploadRate_)

#undef TELLAR_WEB_FIELD

int32_t httpUserGroupPermissions::GetAccountConnections() const { return accountConnections_.load(kRelaxed); }

void httpUserGroupPermissions::IncAccountConnections() {
    ChangeAtomically(accountConnections_, [](int32_t n) { return n < INT32_MAX ? n + 1 : n; });
}

void httpUserGroupPermissions::DecAccountConnections() {
    // A surplus decrement at 0 leaves 0, so the count cannot turn negative and admit extra
    // connections later.
    ChangeAtomically(accountConnections_, [](int32_t n) { return n > 0 ? n - 1 : n; });
}

int32_t httpUserGroupPermissions::GetIPConnections(const std::string& address) const {
    return ipConnections_.Get(address);
}

void httpUserGroupPermissions::IncIPConnections(const std::string& address) { ipConnections_.Change(address, 1); }

void httpUserGroupPermissions::DecIPConnections(const std::string& address) { ipConnections_.Change(address, -1); }

StringList httpUserGroupPermissions::GetIPConnectionLines() const { return ipConnections_.Lines(); }

void httpUserGroupPermissions::AddUploadBytes(int64_t delta) {
    ChangeAtomically(uploadBytes_, [delta](int64_t n) { return SaturatedSum(n, delta); });
}

void httpUserGroupPermissions::AddDownloadBytes(int64_t delta) {
    ChangeAtomically(downloadBytes_, [delta](int64_t n) { return SaturatedSum(n, delta); });
}

// The limit comes from the caller, not from maximumQuota_, and 0 has no special meaning: it
// refuses every positive amount.
bool httpUserGroupPermissions::ReserveUsage(int64_t maximum, int64_t bytes) {
    if (bytes < 0) return false;
    // The check and the addition in one step: two uploads that race for the
    // last bytes of a quota never both get them.
    int64_t usage = usageQuota_.load(kRelaxed);
    for (;;) {
        int64_t left;
        // Comparing the room left avoids overflow in usage + bytes. With maximum 1000 and usage
        // 900, 100 bytes fit and 101 do not; a usage already above the maximum refuses even 0
        // bytes.
        if (__builtin_sub_overflow(maximum, usage, &left) || left < bytes) return false;
        // A failed exchange refreshes usage, and the loop then repeats the check against the new
        // value.
        if (usageQuota_.compare_exchange_weak(usage, usage + bytes, kRelaxed)) return true;
    }
}

// Checks no maximum, so the usage can pass the quota here. Usage 300 with a delta of -500 becomes
// 0.
void httpUserGroupPermissions::AddUsage(int64_t delta) {
    ChangeAtomically(usageQuota_, [delta](int64_t n) {
        const int64_t sum = SaturatedSum(n, delta);
        return sum < 0 ? int64_t{0} : sum;
    });
}

}  // namespace tellar
