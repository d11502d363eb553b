/*
 * Puts together the page of one FTP server and passes show, refresh and close events on to its
 * tabs. MakeSheet supplies the Status, Options, Log and Actions tabs, while the constructor fills
 * the Paths and Users sheets with helpers that share accountSelection. TabShown hands a sheet that
 * comes into view to the object that fills it, and AutoRefresh fetches again for the log and the
 * actions alone.
 */
#include "gui/ftp/FtpServerFrame.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTextEdit>

#include "gui/ftp/FtpOptionsTab.h"
#include "gui/ftp/FtpPathsPage.h"
#include "gui/ftp/FtpStatusTab.h"
#include "gui/app/PageHost.h"
#include "gui/server/ActionsTab.h"
#include "gui/server/LogTab.h"
#include "gui/server/SettingsPages.h"
#include "gui/server/UsersPage.h"

namespace tellar {

namespace {

using A = ServerFrame::Audience;

// The first string of a row is its key: MakeSheet, TabShown and the Sheet() calls use the same
// text, so a name changed here has to change there too.
const ServerFrame::TabInfo kFtpTabs[] = {
    {"TabSheetStatusFTP", "Status", "Status", A::Super},
    {"TabSheetPathsFTP", "Paths", "Paths", A::All},
    {"TabSheetUsersFTP", "Users", "Users", A::All},
    {"TabSheetOptionsFTP", "Options", "Options", A::Super},
    {"TabSheetFilterFTP", "Filter", "Filter", A::Super},
    {"TabSheetLogFTP", "Log", "Log", A::Super},
    {"TabSheetUserActionsFTP", "Actions", "Actions", A::Super},
    {"TabSheetMessagesFTP", "Messages", "Messages", A::Super},
    {"TabSheetCompressionFTP", "MODE Z Compression", "Compression", A::Super},
    {"TabSheetEncryptionFTP", "SSL/TLS Encryption", "Encryption", A::Super},
};

}  // namespace

TFtpServerFrame::TFtpServerFrame(QWidget* ownerSheet, const QString& name, PageHost& main, AdminClient& client)
    : ServerFrame(ownerSheet, name, Kind::Ftp, main, client, "PageControlFTP") {
    // Comes first because the code below dereferences LogTab() and ActionsTab() and asks for
    // sheets by name.
    BuildSheets(kFtpTabs, int(std::size(kFtpTabs)));
    body_->hide();
    // The FTP live log's changes re-evaluate the Actions buttons as well.
    connect(LogTab()->LogView, &QTextEdit::textChanged, ActionsTab(), &ServerActionsTab::ListViewReportsChange);
    pathsPage = new TFtpPathsPage(*this, client_, pathsTreeBusy, accountSelection, [this] {
        // usersPage is still null while the Paths page is being built, so the callback tests it.
        if (usersPage) usersPage->RemoveGroupUserPopup->setEnabled(false);
    }, Sheet("TabSheetPathsFTP"));
    usersPage = new TUsersPage(*this, client_, serverName, false, usersTreeBusy, userSettingsBusy, &accountSelection,
                               Sheet("TabSheetUsersFTP"));
    settingsPages = new SettingsPages(this);
    TightenSheets();
}

void TFtpServerFrame::BeginClose() {
    ServerFrame::BeginClose();
    // The Paths page holds this flag by reference and sees the change at once.
    pathsTreeBusy = true;
    usersTreeBusy = true;
    userSettingsBusy = true;
}

void TFtpServerFrame::AutoRefresh() {
    if (suspended) return;
    if (ShownSheet() == LogTab()) LogTab()->FetchLiveLog();
    if (ShownSheet() == Sheet("TabSheetUserActionsFTP") && ActionsTab()->ActionsAutoRefreshCheckBox->isChecked())
        ActionsTab()->RefillActions();
}

void TFtpServerFrame::RefreshStatusBitBtnClick() {
    // On false clientCount may date from an earlier round, so the main window is told nothing.
    if (StatusTab()->RefreshStatusBitBtnClick()) main_.SetSomeServerHasUsers(StatusTab()->clientCount != 0);
}

void TFtpServerFrame::TabSheetPathsFTPShow() { pathsPage->TabSheetPathsFTPShow(); }

void TFtpServerFrame::TabShown(QWidget* sheet) {
    // The settings pages are asked first, even while suspended; the pointer is null until the
    // constructor has nearly finished.
    if (settingsPages && settingsPages->TabShown(sheet)) return;
    // A tab that is not made yet is a null pointer, so a null sheet would match it in the
    // comparisons below.
    if (suspended || !sheet) return;
    if (sheet == StatusTab()) RefreshStatusBitBtnClick();
    if (sheet == OptionsTab()) OptionsTab()->TabSheetOptionsFTPShow();
    if (sheet == Sheet("TabSheetPathsFTP")) pathsPage->TabSheetPathsFTPShow();
    if (sheet == Sheet("TabSheetUsersFTP")) usersPage->TabSheetUsersShow();
    if (sheet == LogTab()) LogTab()->TabSheetLogShow();
    if (sheet == ActionsTab()) ActionsTab()->TabSheetUserActionsShow();
}

QWidget* TFtpServerFrame::MakeSheet(const char* sheetName) {
    const QLatin1String name(sheetName);
    if (name == QLatin1String("TabSheetStatusFTP"))
        return statusTab_ = new FtpStatusTab(*this, client_, serverName, main_.Window(), [this] {
                   if (ActionsTab()) ActionsTab()->ListViewReports->clear();
               });
    // StatusTab() is looked up when the restart runs, not when the Options tab is made.
    if (name == QLatin1String("TabSheetOptionsFTP"))
        return optionsTab_ = new FtpOptionsTab(*this, [this] { StatusTab()->RestartServer(); });
    if (name == QLatin1String("TabSheetLogFTP")) return MakeLogTab();
    if (name == QLatin1String("TabSheetUserActionsFTP")) return MakeActionsTab();
    return ServerFrame::MakeSheet(sheetName);
}

}  // namespace tellar
