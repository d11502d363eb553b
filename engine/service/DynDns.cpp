/*
 * Keeps host names at dynamic DNS services pointed at this machine's address by sending HTTP GET
 * requests, one at a time, through a single client. Checks of the WAN address and updates of one
 * host enter the queue jobs_; Pump runs the front job, StartUpdate sends the request, and
 * OnUpdateDone judges the reply and calls Pump again for the next one. The hosts share
 * currentWan_, previousWan_, the port in use and the flag of a failed last attempt, so the outcome
 * for one host affects what is done for the next. The constructor loads the hosts and settings,
 * and the destructor saves them.
 */
#include "engine/service/DynDns.h"

#include <algorithm>
#include <cmath>

#include "common/AddressHelpers.h"
#include "common/LogHelpers.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "platform/net/HttpClient.h"
#include "platform/Numbers.h"
#include "platform/SystemLog.h"

namespace tellar {

namespace {

const char* const kSection = "DynamicDNS";
// Also the text AddStatusLine looks for when it leaves out a repeated line.
const char* const kNoChange = ">No change in DNS status";
constexpr int64_t kDefaultConnectMs = 10000;
constexpr int64_t kDefaultReceiveMs = 5000;
// Compared with whole days by ">", so an update is due again from day 28 on.
constexpr double kUpdateAgeDays = 27;

// Hosts are numbered from 0, so the first one has the keys "Domain Name 0", "User Name 0" and so
// on.
std::string Key(const char* name, size_t i) { return std::string(name) + " " + std::to_string(i); }

// Every byte but letters, digits and - . _ ~ as "%" and two hexadecimal digits.
std::string Encoded(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 between 0 and 15 for bytes from 0x80 on: 0xC3 becomes "%C3".
    // A "&" or "=" in a password becomes "%26" or "%3D" and cannot end the query field it stands
    // in.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsAcceptableHostName(const std::string& name) {
    if (name.empty()) return false;
    // Refuses blanks, control characters, the comma and the quotation mark. Taken as unsigned,
    // bytes from 0x80 on pass; as signed values they would fall below ' ' and be refused.
    return std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return c <= ' ' || c == 0x7F || c == ',' || c == '"'; });
}

// The host part of a service address: the text after "://" up to the path.
std::string HostOfUrl(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find('/', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ServerAgent() { return "Morvane Tellar Web/FTP Server on Windows " + WindowsVersionName(); }

}  // namespace

dynDNSInfoList::dynDNSInfoList(EventLoop& loop) : client_(std::make_unique<HttpClient>(loop)) {
    // The client gets usable timeouts first, because LoadSettings changes nothing when the
    // settings cannot be opened.
    client_->SetUserAgent(kUserAgent);
    client_->SetConnectTimeout(std::chrono::milliseconds(kDefaultConnectMs));
    client_->SetReceiveTimeout(std::chrono::milliseconds(kDefaultReceiveMs));
    LoadSettings();
}

dynDNSInfoList::~dynDNSInfoList() {
    client_.reset();  // the callback of a request in flight never runs
    // Jobs still waiting are dropped without being sent; the hosts stay alive until they have been
    // saved.
    jobs_.clear();
    SaveSettings();
}

// --- settings ------------------------------------------------------------------

void dynDNSInfoList::ReadServiceSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    dynDnsUrl_ = ini->ReadString(kSection, "DynDNSUpdateURL", kDefaultDynDnsUrl);
    SetNoIpHost(ini->ReadString(kSection, "NoIPUpdateHost", kDefaultNoIpHost),
                ini->ReadString(kSection, "NoIPUpdatePort", kDefaultNoIpPort),
                ini->ReadString(kSection, "NoIPFallbackPort", kDefaultNoIpFallbackPort));
    SetTimeouts(ini->ReadInt64(kSection, "UpdateConnectTimeout", kDefaultConnectMs),
                ini->ReadInt64(kSection, "UpdateReceiveTimeout", kDefaultReceiveMs));
}

void dynDNSInfoList::SetNoIpHost(std::string host, std::string port, std::string fallbackPort) {
    noIpHost_ = std::move(host);
    // An empty port falls back to the default, so the update address always has one. The port in
    // use, portText_, is not changed here; LoadSettings sets it afterwards.
    noIpPort_ = port.empty() ? kDefaultNoIpPort : std::move(port);
    noIpFallbackPort_ = fallbackPort.empty() ? kDefaultNoIpFallbackPort : std::move(fallbackPort);
}

void dynDNSInfoList::SetTimeouts(int64_t connectMs, int64_t receiveMs) {
    // Accepts 1 to 600000 milliseconds (ten minutes). Zero, a negative value or a larger one gives
    // the default rather than the nearest limit: a connect timeout of 700000 becomes 10000.
    auto pick = [](int64_t value, int64_t fallback) {
        return std::chrono::milliseconds(value > 0 && value <= 600000 ? value : fallback);
    };
    client_->SetConnectTimeout(pick(connectMs, kDefaultConnectMs));
    client_->SetReceiveTimeout(pick(receiveMs, kDefaultReceiveMs));
}

void dynDNSInfoList::LoadSettings() {
    // Comes first because noIpPort_ is the default for the stored HTTPPort below.
    ReadServiceSettings();
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        currentWan_ = ini->ReadString(kSection, "LastWANIP", "");
        // With both addresses equal, the first check after a start counts as a change only when
        // the address differs from the one saved last time.
        previousWan_ = currentWan_;
        portText_ = ini->ReadString(kSection, "HTTPPort", noIpPort_);
        int64_t count = ini->ReadInt64(kSection, "DomainCount", 0);
        // Hosts are read while their keys are there: a count larger than
        // the section holds makes no empty hosts.
        for (int64_t n = 0; n < count; ++n) {
            size_t i = static_cast<size_t>(n);
            if (!ini->ValueExists(kSection, Key("Domain Name", i))) break;
            auto host = std::make_shared<dynDNSInfo>(ini->ReadString(kSection, Key("Domain Name", i), ""));
            host->UserName = ini->ReadString(kSection, Key("User Name", i), "");
            // SaveSettings passes the password through the same function, so ScramblePassword has
            // to undo itself; with any other kind of function stored passwords would no longer
            // read back.
            host->Password = ScramblePassword(ini->ReadString(kSection, Key("Password", i), ""));
            int64_t type = ini->ReadInt64(kSection, Key("Type", i), 0);
            // The range is tested before narrowing: 257 gives 0, where a bare cast would give 1
            // and so select the other service.
            host->ServiceType = static_cast<uint8_t>(type >= 0 && type <= 255 ? type : 0);
            host->AutoDetect = ini->ReadString(kSection, Key("Auto Detect IP", i), "0") == "1";
            host->ManualAddress = ini->ReadString(kSection, Key("Manual IP", i), "0.0.0.0");
            std::string last = ini->ReadString(kSection, Key("Last Update", i), "0.0");
            // Accepts a number written with a decimal comma: "45000,5" is read as 45000.5.
            std::replace(last.begin(), last.end(), ',', '.');
            double value = ParseDouble(last).value_or(0.0);
            // A NaN would make the age test in CheckHost false every time, so the host would never
            // count as due. With 0.0 it counts as very old and is updated at the next check.
            host->LastUpdate = std::isfinite(value) ? value : 0.0;
            // Added only once all its keys are read, so an exception halfway leaves out this host
            // and keeps the ones before it.
            hosts_.push_back(std::move(host));
        }
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Dynamic DNS", std::string("settings read only in part: ") + e.what());
    }
}

void dynDNSInfoList::SaveSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kSection, "DomainCount", std::to_string(hosts_.size()));
        // The port in use is saved, so a switch to the fallback port outlasts a restart.
        ini->WriteString(kSection, "HTTPPort", portText_);
        ini->WriteString(kSection, "LastWANIP", currentWan_);
        for (size_t i = 0; i < hosts_.size(); ++i) {
            const dynDNSInfo& host = *hosts_[i];
            ini->WriteString(kSection, Key("Domain Name", i), host.HostName);
            ini->WriteString(kSection, Key("User Name", i), host.UserName);
            ini->WriteString(kSection, Key("Password", i), ScramblePassword(host.Password));
            ini->WriteString(kSection, Key("Type", i), std::to_string(host.ServiceType));
            ini->WriteString(kSection, Key("Auto Detect IP", i), host.AutoDetect ? "1" : "0");
            ini->WriteString(kSection, Key("Manual IP", i), host.ManualAddress);
            ini->WriteString(kSection, Key("Last Update", i), FormatDouble(host.LastUpdate));
        }
        // A removed host's keys (its password among them) do not stay behind.
        for (size_t i = hosts_.size();; ++i) {
            bool any = false;
            for (const char* name : {"Domain Name", "User Name", "Password", "Type", "Auto Detect IP", "Manual IP",
                                     "Last Update"}) {
                if (ini->ValueExists(kSection, Key(name, i))) {
                    ini->DeleteKey(kSection, Key(name, i));
                    any = true;
                }
            }
            if (!any) break;
        }
        // Reached only when every write above went through; an exception skips it.
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Dynamic DNS", std::string("settings not saved: ") + e.what());
    }
}

// --- hosts -----------------------------------------------------------------------

std::shared_ptr<dynDNSInfo> dynDNSInfoList::Shared(const dynDNSInfo* host) const {
    // Serves two needs: it gives the owning pointer for a plain one, and it tells whether the host
    // is still in the list. Pump and OnUpdateDone use it to ignore a host removed while its job
    // was waiting or its request was under way.
    for (const auto& h : hosts_)
        if (h.get() == host) return h;
    return nullptr;
}

dynDNSInfo* dynDNSInfoList::FindDomain(const std::string& hostName) const {
    // The comparison is exact, including upper and lower case, and the first match wins. The
    // pointer is borrowed from the list and is good only until the host is removed.
    for (const auto& h : hosts_)
        if (h->HostName == hostName) return h.get();
    return nullptr;
}

void dynDNSInfoList::AddDomain(const std::string& hostName) {
    // A refused name is dropped without any report. An accepted host starts no request here; its
    // first one comes with SetDomainParameters or the next check.
    if (!IsAcceptableHostName(hostName)) return;
    hosts_.push_back(std::make_shared<dynDNSInfo>(hostName));
}

void dynDNSInfoList::RemoveDomain(const std::string& hostName) {
    auto it = std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& h) { return h->HostName == hostName; });
    if (it == hosts_.end()) return;
    // Jobs and the request in flight hold the host only weakly: once it is
    // out of the list nothing reaches it again.
    hosts_.erase(it);
}

StringList dynDNSInfoList::GetDomainNames() const {
    StringList names;
    for (const auto& h : hosts_) names.Add(h->HostName);
    return names;
}

std::string dynDNSInfoList::GetUserName(const std::string& hostName) const {
    const dynDNSInfo* h = FindDomain(hostName);
    // An unknown host and an empty user name give the same answer.
    return h ? h->UserName : "";
}

std::string dynDNSInfoList::GetPassword(const std::string& hostName) const {
    const dynDNSInfo* h = FindDomain(hostName);
    return h ? h->Password : "";
}

std::string dynDNSInfoList::GetManualAddress(const std::string& hostName) const {
    const dynDNSInfo* h = FindDomain(hostName);
    return h ? h->ManualAddress : "";
}

std::string dynDNSInfoList::GetServiceType(const std::string& hostName) const {
    const dynDNSInfo* h = FindDomain(hostName);
    // Here an unknown host can be told apart: it gives the empty text, while a known one gives a
    // number, "0" included.
    return h ? std::to_string(h->ServiceType) : "";
}

bool dynDNSInfoList::GetAutoDetect(const std::string& hostName) const {
    const dynDNSInfo* h = FindDomain(hostName);
    return h && h->AutoDetect;
}

void dynDNSInfoList::SetDomainParameters(const std::string& hostName, const std::string& userName,
                                         const std::string& manualAddress, bool autoDetect,
                                         const std::string& serviceType, const std::string& password) {
    dynDNSInfo* h = FindDomain(hostName);
    if (!h) return;
    // Tested before any field is assigned, so a refused call leaves the host wholly as it was.
    if (HoldsLineBreak(userName) || HoldsLineBreak(manualAddress) || HoldsLineBreak(password)) {
        AddStatusLine(h, ">Settings not changed: a value holds a line break.");
        return;
    }
    int64_t number = ParseInt64(serviceType).value_or(0);
    // The type is brought into range before the comparison: "300" becomes 0 and is no difference
    // for a host that already has type 0.
    auto type = static_cast<uint8_t>(number >= 0 && number <= 255 ? number : 0);
    // Has to be worked out before the assignments below, which would make both sides equal.
    bool differs = h->UserName != userName || h->Password != password || h->ManualAddress != manualAddress ||
                   h->ServiceType != type || h->AutoDetect != autoDetect;
    h->UserName = userName;
    h->Password = password;
    h->ManualAddress = manualAddress;
    h->ServiceType = type;
    h->AutoDetect = autoDetect;
    // Handing in the same values again sends no request to the service.
    if (!differs) return;
    if (autoDetect) UpdateAutomatic(*h);
    else UpdateManual(*h);
}

// --- status lines ----------------------------------------------------------------

void dynDNSInfoList::AddStatusLine(dynDNSInfo* host, const std::string& text) {
    // OnUpdateDone passes null for a host that was removed during its request, so the judging code
    // can report without testing for that.
    if (!host) return;
    StringList& lines = host->StatusLines;
    // The stored line carries a stamp in front of the text, hence the search instead of a
    // comparison. A run of checks without a change leaves one line, with the stamp of the first,
    // and does not push older messages out of the list.
    if (text == kNoChange && !lines.Empty() && lines[lines.Count() - 1].find(kNoChange) != std::string::npos) return;
    // The oldest line goes first, which keeps the list within kMaxStatusLines.
    if (lines.Count() >= kMaxStatusLines) lines.Delete(0);
    lines.Add(StampedLine(text));
}

std::string dynDNSInfoList::GetStatusSince(const std::string& hostName) {
    dynDNSInfo* h = FindDomain(hostName);
    if (!h) return "";
    // The old stamp must be read before it is replaced. It is kept per host and not per reader, so
    // two readers of the same host each get only what the other has not fetched.
    int64_t old = ParseInt64(h->StatusReadStamp).value_or(0);
    h->StatusReadStamp = LogStamp();
    long first = FindFirstNewerLine(h->StatusLines, 0, 0, old);
    if (first < 0) return "";
    StringList texts;
    for (size_t i = static_cast<size_t>(first); i < h->StatusLines.Count(); ++i) {
        const std::string& line = h->StatusLines[i];
        // The stamp ends at the first "*", so any further "*" belongs to the message and is kept.
        size_t star = line.find('*');
        texts.Add(star == std::string::npos ? line : line.substr(star + 1));
    }
    return texts.CommaText();
}

void dynDNSInfoList::ResetStatusStamp(const std::string& hostName) {
    // The next GetStatusSince then starts from stamp 0 instead of the last reading.
    if (dynDNSInfo* h = FindDomain(hostName)) h->StatusReadStamp = "0";
}

// --- checks and updates ------------------------------------------------------------

bool dynDNSInfoList::IsBusy() const { return client_->IsBusy() || !jobs_.empty(); }

void dynDNSInfoList::CheckAll(const std::string& address) {
    ++checks_;
    lastChecked_ = address;
    // A check that waits behind a request takes the newest address.
    for (Job& job : jobs_) {
        // While a request runs, addresses A, B and C reported one after another leave a single
        // waiting check, for C. A check that has started keeps its address, since some hosts may
        // already have been updated with it; a new one is queued behind it.
        if (job.check && !job.started) {
            job.address = address;
            return;
        }
    }
    Job job;
    job.check = true;
    job.address = address;
    jobs_.push_back(std::move(job));
    Pump();
}

void dynDNSInfoList::UpdateAutomatic(dynDNSInfo& host) { Queue(host, true); }

void dynDNSInfoList::UpdateManual(dynDNSInfo& host) { Queue(host, false); }

void dynDNSInfoList::Queue(dynDNSInfo& host, bool automatic) {
    std::shared_ptr<dynDNSInfo> shared = Shared(&host);
    // A host that is not in the list is ignored. The job keeps only a weak reference, so waiting
    // does not keep a removed host alive.
    if (!shared) return;
    Job job;
    job.host = shared;
    job.automatic = automatic;
    jobs_.push_back(std::move(job));
    Pump();
}

void dynDNSInfoList::Pump() {
    // Stops when a request is under way or nothing is left. Jobs that turn out to need no request
    // are finished within the loop, since no reply would come to start the next one.
    while (!client_->IsBusy() && !jobs_.empty()) {
        Job& job = jobs_.front();
        if (!job.check) {
            std::shared_ptr<dynDNSInfo> host = job.host.lock();
            // Copied before pop_front, which destroys the job that the reference points to.
            bool automatic = job.automatic;
            jobs_.pop_front();
            if (host && Shared(host.get())) StartUpdate(*host, automatic);
            continue;
        }
        if (!job.started) {
            job.started = true;
            // Set when the check starts and not when it is queued, so that updates ahead of it in
            // the queue still use the earlier address.
            currentWan_ = job.address;
            // The hosts are fixed at the start: one added later waits for the next check, and one
            // removed meanwhile is skipped below. Changes to the list between two replies
            // therefore cannot shift the position in job.next.
            for (const auto& h : hosts_) job.hosts.push_back(h);
        }
        bool sent = false;
        while (!sent && job.next < job.hosts.size()) {
            // The position moves on before the host is tried, so after a reply the check continues
            // with the following host and does not repeat this one.
            std::shared_ptr<dynDNSInfo> host = job.hosts[job.next++].lock();
            if (host && Shared(host.get())) sent = CheckHost(*host);
        }
        // The job stays at the front of the queue. With three hosts that all need an update, Pump
        // returns here three times and finishes the check on the call after the third reply.
        if (sent) return;  // the reply goes on with this check
        // Only after the last host, because each of them has to be compared with the same earlier
        // address. Set sooner, it would make the remaining hosts see no change.
        previousWan_ = currentWan_;
        jobs_.pop_front();
    }
}

bool dynDNSInfoList::CheckHost(dynDNSInfo& host) {
    // The absolute value makes a last update in the future, as after the clock was set back, age
    // like one in the past: 40 days ahead counts as 40. Cutting to whole days turns 27.9 into 27,
    // which is not yet due.
    double days = std::trunc(std::fabs(NowLocal() - host.LastUpdate));
    // The failure flag belongs to the whole list. After a failure the next host checked is updated
    // even with an unchanged address, until some update succeeds and clears the flag.
    if (days > kUpdateAgeDays || lastAttemptFailed_) return StartUpdate(host, host.AutoDetect);
    if (currentWan_ == previousWan_) {
        AddStatusLine(&host, kNoChange);
        return false;
    }
    if (host.AutoDetect) return StartUpdate(host, true);
    // A host with a fixed address has nothing to send when only the WAN address changed.
    return false;
}

// Answers true only when a request is under way, whose reply will call Pump. On false the caller
// has to go on by itself.
bool dynDNSInfoList::StartUpdate(dynDNSInfo& host, bool automatic) {
    const std::string address = automatic ? currentWan_ : host.ManualAddress;
    if (automatic && !previousWan_.empty() && previousWan_ != currentWan_)
        AddStatusLine(&host, ">Your IP has changed from " + previousWan_ + " to " + currentWan_);
    else
        AddStatusLine(&host, ">Your IP is initially set to " + address);
    AddStatusLine(&host, ">Updating dyndns (" + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")");
    // An incomplete account ends here with its status lines written but without setting the
    // failure flag, so it does not cause updates of other hosts.
    if (host.UserName.empty() || host.Password.empty() || host.HostName.empty()) return false;
    // An address that is not routable only changes the message; the request is sent all the same.
    AddStatusLine(&host, IsRoutableAddress(address) ? ">Connecting to server..."
                                                     : ">Seems that you are behind a NAT device, connecting to server...");
    if (automatic || host.ServiceType == 1) client_->SetUserAgent(ServerAgent());

    std::string url;
    if (host.ServiceType == 0) {
        url = dynDnsUrl_ + "/nic/update?system=dyndns&" + (automatic ? "wildcard" : "wildcards") +
              "=nochg&hostname=" + Encoded(host.HostName) + "&myip=" + Encoded(address);
        client_->SetCredentials(host.UserName, host.Password);
        requestHost_ = HostOfUrl(dynDnsUrl_);
    } else if (host.ServiceType == 1) {
        // This service takes its account in the query itself.
        url = "http://" + noIpHost_ + ":" + portText_ + "/ducupdate.php?username=" + Encoded(host.UserName) +
              "&pass=" + Encoded(host.Password) + "&h[]=" + Encoded(host.HostName) + "&ip=" + Encoded(address);
        // The client is shared by all hosts, so the account that an earlier request of the other
        // type left in it has to be cleared.
        client_->SetCredentials("", "");
        requestHost_ = noIpHost_;
    } else {
        // Types from 2 to 255 can be stored but have no service here, so nothing is sent.
        return false;
    }
    // Kept apart from the host, whose type may be changed or which may be removed before the reply
    // comes; the reply must be read in the format of the service that was asked.
    requestType_ = host.ServiceType;
    hostInProgress_ = Shared(&host);
    if (client_->Get(url, [this](const HttpReply& reply) { OnUpdateDone(reply); })) return true;
    // The request did not start, so the host is released here and the attempt counts as failed.
    hostInProgress_.reset();
    AddStatusLine(&host, ">An unknown error occured.");
    lastAttemptFailed_ = true;
    return false;
}

// Any port other than noIpPort_ leads back to noIpPort_, including a stored one that matches
// neither. Only addresses of type 1 contain this port.
void dynDNSInfoList::TogglePort() { portText_ = portText_ == noIpPort_ ? noIpFallbackPort_ : noIpPort_; }

void dynDNSInfoList::OnUpdateDone(const HttpReply& reply) {
    // The strong pointer keeps the host alive until the end of this method. The member is cleared
    // now because Pump below may set it for the next request.
    std::shared_ptr<dynDNSInfo> held = hostInProgress_.lock();
    hostInProgress_.reset();
    // A host removed meanwhile gets no lines; the outcome still counts.
    dynDNSInfo* host = held && Shared(held.get()) ? held.get() : nullptr;
    switch (reply.outcome) {
        case HttpReply::Outcome::Done:
            // A status of 2xx only means that the service answered; whether the update worked is
            // decided from the body.
            if (reply.status >= 200 && reply.status < 300) {
                if (requestType_ == 0) JudgeDynDnsBody(host, reply.body);
                else JudgeNoIpBody(host, reply.body);
            } else {
                AddStatusLine(host, ">An error occured.");
                AddStatusLine(host, "!Server returned:\r\n" + TrimBlanks(reply.headers));
                lastAttemptFailed_ = true;
            }
            // After a complete reply the fallback port is given up again, so the next request
            // tries the normal port first.
            if (portText_ == noIpFallbackPort_) portText_ = noIpPort_;
            break;
        case HttpReply::Outcome::HttpError:
            if (reply.body.find("badauth") != std::string::npos)
                AddStatusLine(host, ">The username or password specified are incorrect.");
            else if (reply.body.find("abuse") != std::string::npos)
                AddStatusLine(host, ">The hostname specified is blocked for update abuse.");
            else
                AddStatusLine(host, ">An unknown error occured.");
            AddStatusLine(host, "!Server returned: " + TrimBlanks(reply.body));
            lastAttemptFailed_ = true;
            break;
        case HttpReply::Outcome::HostUnreachable:
            AddStatusLine(host, ">Host " + requestHost_ +
                                    " is unreachable. Please check your Internet connection and try again later.");
            // The next attempt uses the other port. The request is not repeated here; the failure
            // flag makes the next check send again.
            TogglePort();
            lastAttemptFailed_ = true;
            break;
        case HttpReply::Outcome::TimedOut:
            AddStatusLine(host, ">Cannot reach host " + requestHost_ + " Connection timed out.");
            TogglePort();
            lastAttemptFailed_ = true;
            break;
        case HttpReply::Outcome::Failed:
            AddStatusLine(host, ">An unknown error occured.");
            AddStatusLine(host, "!Server returned: " + reply.error);
            lastAttemptFailed_ = true;
            break;
    }
    // Comes last, because the next host's check reads the failure flag and its address is built
    // from the port, both set above. The client must be idle again by now, or the queue would
    // stand still until another job is added.
    Pump();
}

void dynDNSInfoList::Succeeded(dynDNSInfo* host) {
    // Restarts the age count of CheckHost. An answer that nothing changed leads here too, as it
    // confirms the entry just as well.
    if (host) host->LastUpdate = NowLocal();
    lastAttemptFailed_ = false;
}

void dynDNSInfoList::JudgeDynDnsBody(dynDNSInfo* host, const std::string& body) {
    const std::string text = TrimBlanks(body);
    // The answer's code is its first word ("good 203.0.113.9").
    const std::string code = text.substr(0, text.find_first_of(" \t\r\n"));
    // The whole word has to match, so "goodbye" is no success. An empty body gives an empty code
    // and ends as an unknown error.
    if (code == "good") {
        AddStatusLine(host, ">IP updated.");
        Succeeded(host);
    } else if (code == "nochg") {
        AddStatusLine(host, ">IP has not changed.");
        Succeeded(host);
    } else {
        if (code == "nohost") AddStatusLine(host, ">The hostname specified does not exist.");
        else if (code == "badauth") AddStatusLine(host, ">The username or password specified are incorrect.");
        else if (code == "abuse") AddStatusLine(host, ">The hostname specified is blocked for update abuse.");
        else AddStatusLine(host, ">An unknown error occured.");
        lastAttemptFailed_ = true;
    }
    AddStatusLine(host, "<Server returned: " + text);
}

void dynDNSInfoList::JudgeNoIpBody(dynDNSInfo* host, const std::string& body) {
    const std::string line = body.substr(0, body.find('\n'));
    // The code follows the first colon of the first line: "myhost:12" gives "12". A line without a
    // colon is taken as the code itself.
    size_t colon = line.find(':');
    const std::string code = TrimBlanks(colon == std::string::npos ? line : line.substr(colon + 1));
    struct Row {
        const char* code;
        const char* text;
        // Decides between renewing the host's LastUpdate and setting the failure flag.
        bool ok;
    };
    static const Row rows[] = {
        {"0", ">IP has not changed.", true},
        {"1", ">IP updated.", true},
        {"11", ">Group DNS updated sucessfully.", true},
        {"12", ">Group DNS has not changed.", true},
        {"2", ">No Such Host.", false},
        {"3", ">The username or password specified are incorrect.", false},
        {"4", ">The username or password specified are incorrect.", false},
        {"5", ">Too many updates please wait for an hour.", false},
        {"6", ">Account Banned.", false},
        {"7", ">Invalid IP.", false},
        {"8", ">Host Disabled.", false},
        {"9", ">Host is a web direct, not a DNS entry.", false},
        {"10", ">Invalid Group.", false},
        {"13", ">Domain does not have update client support.", false},
    };
    const Row* found = nullptr;
    for (const Row& row : rows)
        if (code == row.code) found = &row;
    if (found) {
        AddStatusLine(host, found->text);
        if (found->ok) Succeeded(host);
        else lastAttemptFailed_ = true;
    } else {
        AddStatusLine(host, ">Update Error.");
        lastAttemptFailed_ = true;
    }
    AddStatusLine(host, "<Server returned: " + code);
}

}  // namespace tellar
