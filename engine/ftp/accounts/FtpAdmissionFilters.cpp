/*
 * Keeps the server's address, country and host-name filters in one settings section and adds a
 * mutex-guarded switch stored beside them. Reading or writing the address list also reads or
 * writes the switch, so the two travel together.
 */
#include "engine/ftp/accounts/FtpAdmissionFilters.h"

#include "common/SettingsFiles.h"

namespace tellar {

namespace {

const char* const kSection = "ServerData";

}  // namespace

ftpAdmissionFilters::ftpAdmissionFilters(std::string serverName)
    : admissionRules(std::move(serverName), false, AdmissionKeys{kSection, kSection, kSection, kSection, ""}) {}

void ftpAdmissionFilters::SetQuotaChoice(bool on) {
    std::lock_guard<std::mutex> hold(quotaLock_);
    quotaChoice_ = on;
}

bool ftpAdmissionFilters::GetQuotaChoice() const {
    std::lock_guard<std::mutex> hold(quotaLock_);
    return quotaChoice_;
}

void ftpAdmissionFilters::ReadIPList() {
    {
        IniHandle ini(OpenServerIni(RulesServerName(), false, "Default"));
        // A missing key reads as 0 and turns the switch off, while a file that does not open
        // leaves it unchanged.
        if (ini) SetQuotaChoice(ini->ReadInteger(kSection, "quotaChoice", 0) != 0);
    }
    LoadIPList();
}

void ftpAdmissionFilters::WriteIPList() {
    {
        IniHandle ini(OpenServerIni(RulesServerName(), false, "Default"));
        if (ini) {
            try {
                ini->WriteString(kSection, "quotaChoice", GetQuotaChoice() ? "1" : "0");
            } catch (const IniError&) {
            }
        }
    }
    SaveIPList();
}

}  // namespace tellar
