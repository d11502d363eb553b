#include "engine/service/DynDns.h"

#include "common/SettingsFiles.h"
#include "platform/SystemLog.h"

namespace tellar {

namespace {
const char* const kSection = "DynamicDNS";
}

dynDNSInfoList::dynDNSInfoList() { LoadSettings(); }

dynDNSInfoList::~dynDNSInfoList() { SaveSettings(); }

void dynDNSInfoList::LoadSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    lastWanIp_ = ini->ReadString(kSection, "LastWANIP", "");
    httpPort_ = ini->ReadString(kSection, "HTTPPort", "8245");
    domainCount_ = ini->ReadString(kSection, "DomainCount", "0");
}

void dynDNSInfoList::SaveSettings() {
    IniHandle ini(OpenServerIni("Default", false, "Default"));
    if (!ini) return;
    try {
        ini->WriteString(kSection, "DomainCount", domainCount_);
        ini->WriteString(kSection, "HTTPPort", httpPort_);
        ini->WriteString(kSection, "LastWANIP", lastWanIp_);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        SystemLog(LogLevel::Error, "Dynamic DNS", std::string("settings not saved: ") + e.what());
    }
}

void dynDNSInfoList::CheckAll(const std::string& address) {
    lastChecked_ = address;
    ++checks_;
}

}  // namespace tellar
