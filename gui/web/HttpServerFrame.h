// The page of one HTTP server: its tabs and tree nodes, the domain list above
// them, its guards, and the status refresh the poll runs.
#pragma once

#include "gui/server/ServerFrame.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;

namespace tellar {

class HttpDomainBar;
class HttpOptionsTab;
class HttpStatusTab;
class THttpPathsPage;
class TUsersPage;
class SettingsPages;

class THttpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    THttpServerFrame(QWidget* ownerSheet, const QString& name, PageHost& main, AdminClient& client);

    void BeginClose() override;
    void RefreshStatusBitBtnClick() override;
    void AutoRefresh() override;

    QTabWidget* PageControlHTTP() const { return PageControl(); }

    // Domain bar above the tabs; a change of its selection switches the
    // domain tabs to the domain selected.
    HttpDomainBar* DomainBar() const { return domainBar_; }
    void DomainsListViewChange();

    // Paths and Users tabs.
    THttpPathsPage* pathsPage = nullptr;
    TUsersPage* usersPage = nullptr;

    // Status tab.
    HttpStatusTab* StatusTab() const { return statusTab_; }

    // Options tab.
    HttpOptionsTab* OptionsTab() const { return optionsTab_; }

    QString selectedDomain;
    bool domainSwitchBusy = false;
    bool treesBusy = false;
    bool folderRightsBusy = false;
    bool userSettingsBusy = false;
    // The settings tabs (filters, encryption and the rest).
    SettingsPages* settingsPages = nullptr;

protected:
    QWidget* MakeSheet(const char* sheetName) override;
    void TabShown(QWidget* sheet) override;
    QString RequestDomain() const override { return selectedDomain; }

private:

    HttpDomainBar* domainBar_ = nullptr;
    HttpStatusTab* statusTab_ = nullptr;
    HttpOptionsTab* optionsTab_ = nullptr;
};

}  // namespace tellar
