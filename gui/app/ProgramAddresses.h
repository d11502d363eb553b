// Outside addresses the program may open: its help page, the maker's web
// site, the two mail addresses and the update check's information and
// download addresses. Each is a key of the section "Addresses" of
// "PLServerGUI.ini", empty by default; an action whose address is empty says
// so instead of guessing one.
#pragma once

#include <QString>

namespace tellar {

namespace address {
constexpr const char* HelpPage = "HelpPage";
constexpr const char* WebSite = "WebSite";
constexpr const char* BugReportMail = "BugReportMail";
constexpr const char* FeedbackMail = "FeedbackMail";
constexpr const char* UpdateInfo = "UpdateInfo";
constexpr const char* Download = "Download";
}  // namespace address

QString ReadProgramAddress(const char* key);
// The box text for an action whose address is not configured.
QString NoAddressText(const QString& what, const char* key);

}  // namespace tellar
