/*
 * Assembles the web server's page from a table of tabs and keeps the visible tab in step with the
 * selected domain. MakeSheet supplies the tabs that have their own classes, and the constructor
 * then puts the Paths and Users pages on their sheets. Choosing a domain records it, restarts the
 * log and reloads the visible tab if that tab depends on the domain; TabShown is the common route
 * by which a tab loads its data. Busy flags owned by the frame are shared with the pages and are
 * raised for good when closing begins.
 */
#include "gui/web/HttpServerFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QCheckBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/web/HttpOptionsTab.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/web/HttpPathsPage.h"
#include "gui/web/HttpStatusTab.h"
#include "gui/app/PageHost.h"
#include "gui/server/LogTab.h"
#include "gui/widgets/WindowServices.h"
#include "gui/server/ActionsTab.h"
#include "gui/server/LogTab.h"
#include "gui/server/SettingsPages.h"
#include "gui/server/UsersPage.h"

namespace tellar {

namespace {

using A = ServerFrame::Audience;

// The sheet names are keys, matched as text in MakeSheet, TabShown, AutoRefresh and kDomainSheets.
// Renaming one here without those places would cut the tab off from its loading code.
const ServerFrame::TabInfo kHttpTabs[] = {
    {"TabSheetStatusHTTP", "Status", "Status", A::Super},
    {"TabSheetPathsHTTP", "Paths", "Paths", A::All},
    {"TabSheetUsersHTTP", "Users", "Users", A::All},
    {"TabSheetOptionsHTTP", "Options", "Options", A::Super},
    {"TabSheetFilterHTTP", "Filter", "Filter", A::Super},
    {"TabSheetLogHTTP", "Log", "Log", A::All},
    {"TabSheetUserActionsHTTP", "Actions", "Actions", A::Super},
    {"TabSheetDefaultPagesHTTP", "Default Pages", "Default Pages", A::All},
    {"TabSheetErrorPagesHTTP", "Error Pages", "Error Pages", A::All},
    {"TabSheetMIMETypesHTTP", "MIME Types", "MIME Types", A::Super},
    {"TabSheetCompressionHTTP", "GZip Compression", "Compression", A::Super},
    {"TabSheetEncryptionHTTP", "SSL/TLS Encryption", "Encryption", A::Super},
    {"TabSheetCGIHTTP", "CGI", "CGI", A::Super},
    {"TabSheetISAPIHTTP", "ISAPI", "ISAPI", A::Super},
    {"TabSheetISAPIFiltersHTTP", "ISAPI Filters", nullptr, A::Nobody},
    {"TabSheetFolderListingPage", "Folder Listing", "Folder Listing", A::All},
};

// The tabs that show one domain's settings; the others are server-wide.
const char* const kDomainSheets[] = {
    "TabSheetOptionsHTTP",      "TabSheetFilterHTTP",       "TabSheetPathsHTTP",       "TabSheetUsersHTTP",
    "TabSheetLogHTTP",          "TabSheetDefaultPagesHTTP", "TabSheetErrorPagesHTTP",  "TabSheetMIMETypesHTTP",
    "TabSheetCompressionHTTP",  "TabSheetFolderListingPage",
};

}  // namespace

// The order matters: the sheets must exist before the Paths and Users pages can be placed on them.
THttpServerFrame::THttpServerFrame(QWidget* ownerSheet, const QString& name, PageHost& main,
                                   AdminClient& client)
    : ServerFrame(ownerSheet, name, Kind::Http, main, client, "PageControlHTTP") {
    BuildSheets(kHttpTabs, int(std::size(kHttpTabs)));
    // Stays up until the pages exist, so a selection made while the domain bar is being set up
    // cannot reach DomainsListViewChange's reload.
    domainSwitchBusy = true;
    // The callback forgets the recorded domain, so the next selection counts as a change even if
    // it is the same name.
    domainBar_ = new HttpDomainBar(*this, client_, main_.IsSuper(), [this] { selectedDomain.clear(); }, body_);
    connect(domainBar_->DomainsListView, &QListWidget::itemSelectionChanged, this,
            &THttpServerFrame::DomainsListViewChange);
    auto* band = new QVBoxLayout(body_);
    band->setContentsMargins(0, 0, 0, 0);
    band->addWidget(domainBar_);
    pathsPage = new THttpPathsPage(*this, client_, treesBusy, folderRightsBusy, Sheet("TabSheetPathsHTTP"));
    usersPage = new TUsersPage(*this, client_, serverName, true, treesBusy, userSettingsBusy, nullptr,
                               Sheet("TabSheetUsersHTTP"));
    settingsPages = new SettingsPages(this);
    domainSwitchBusy = false;
    TightenSheets();
}

// Switches the frame to another domain. An empty selection keeps the current one, and choosing the
// same domain again does nothing.
void THttpServerFrame::DomainsListViewChange() {
    if (domainSwitchBusy) return;
    const QList<QListWidgetItem*> selected = DomainBar()->DomainsListView->selectedItems();
    if (selected.isEmpty()) return;
    const QString domain = selected.first()->text();
    if (domain == selectedDomain) return;
    domainSwitchBusy = true;
    // Recorded before the reload, because the tabs' requests name the selected domain. The full
    // name is kept here, while the label gets a shortened one.
    selectedDomain = domain;
    DomainBar()->CurrentDomainLabel->setText(ShortenText(domain, 26, false));
    LogTab()->Restart();
    QWidget* shown = ShownSheet();
    // A server-wide tab such as Status is not in the list and is left alone. Hidden domain tabs
    // are not loaded here either; they load through TabShown.
    for (const char* name : kDomainSheets)
        if (shown && shown == Sheet(name)) {
            // The show handlers test domainSwitchBusy nowhere: reload now.
            TabShown(shown);
            break;
        }
    domainSwitchBusy = false;
}

// The flags are never lowered again in this class. A Hold created afterwards restores the raised
// value, so change handlers that test them keep returning without sending.
void THttpServerFrame::BeginClose() {
    ServerFrame::BeginClose();
    domainSwitchBusy = true;
    treesBusy = true;
    folderRightsBusy = true;
    userSettingsBusy = true;
}

// Refreshes just the visible tab, and of those the log or the actions list; the latter also needs
// its auto-refresh box ticked.
void THttpServerFrame::AutoRefresh() {
    if (suspended || selectedDomain.isEmpty()) return;
    if (ShownSheet() == LogTab()) LogTab()->FetchLiveLog();
    if (ShownSheet() == Sheet("TabSheetUserActionsHTTP") && ActionsTab()->ActionsAutoRefreshCheckBox->isChecked())
        ActionsTab()->RefillActions();
}

void THttpServerFrame::RefreshStatusBitBtnClick() {
    // The main window is told whether clients are connected, 3 giving true and 0 giving false, but
    // not when the refresh reports failure, as the count may then be out of date.
    if (StatusTab()->RefreshStatusBitBtnClick()) main_.SetSomeServerHasUsers(StatusTab()->clientCount != 0);
}

// The settings pages are asked first, and a true answer means they have dealt with the sheet.
// Otherwise the sheet is compared with each remaining tab and the matching one loads itself.
void THttpServerFrame::TabShown(QWidget* sheet) {
    if (settingsPages && settingsPages->TabShown(sheet)) return;
    if (suspended || !sheet) return;
    if (sheet == StatusTab()) RefreshStatusBitBtnClick();
    if (sheet == OptionsTab()) OptionsTab()->TabSheetOptionsHTTPShow();
    if (sheet == Sheet("TabSheetPathsHTTP")) pathsPage->TabSheetPathsHTTPShow();
    if (sheet == Sheet("TabSheetUsersHTTP")) usersPage->TabSheetUsersShow();
    if (sheet == LogTab()) LogTab()->TabSheetLogShow();
    if (sheet == ActionsTab()) ActionsTab()->TabSheetUserActionsShow();
}

// Returns the dedicated widget for four names and leaves the others to the base class. The status
// and options tabs are also stored, as the frame calls them later.
QWidget* THttpServerFrame::MakeSheet(const char* sheetName) {
    const QLatin1String name(sheetName);
    if (name == QLatin1String("TabSheetStatusHTTP")) return statusTab_ = new HttpStatusTab(*this, client_, serverName);
    if (name == QLatin1String("TabSheetOptionsHTTP"))
        return optionsTab_ = new HttpOptionsTab(*this, serverName, [this] {
                   // StatusTab() is looked up when the restart runs, not when the options tab is
                   // made, so the order in which the two sheets are created does not matter.
                   StatusTab()->RestartWebServer(false);
                   StatusTab()->RestartSecureWebServer(false);
               });
    if (name == QLatin1String("TabSheetLogHTTP")) return MakeLogTab();
    if (name == QLatin1String("TabSheetUserActionsHTTP")) return MakeActionsTab();
    return ServerFrame::MakeSheet(sheetName);
}

}  // namespace tellar
