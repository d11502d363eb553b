// The page of one FTP server: its tabs and tree nodes, its guards, and the
// status refresh the poll runs over every server page.
#pragma once

#include "gui/server/AccountSelection.h"
#include "gui/server/ServerFrame.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

class FtpOptionsTab;
class FtpStatusTab;
class TFtpPathsPage;
class TUsersPage;
class SettingsPages;

class TFtpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    TFtpServerFrame(QWidget* ownerSheet, const QString& name, PageHost& main, AdminClient& client);

    void BeginClose() override;
    void RefreshStatusBitBtnClick() override;
    void AutoRefresh() override;
    // The Paths tab's show handler (the main window runs it on page change).
    void TabSheetPathsFTPShow();

    QTabWidget* PageControlFTP() const { return PageControl(); }

    // Status tab.
    FtpStatusTab* StatusTab() const { return statusTab_; }

    // Options tab.
    FtpOptionsTab* OptionsTab() const { return optionsTab_; }

    // Paths and Users tabs; the account selected last in either tree.
    TFtpPathsPage* pathsPage = nullptr;
    TUsersPage* usersPage = nullptr;
    AccountSelection accountSelection;

    bool pathsTreeBusy = false;
    bool usersTreeBusy = false;
    bool userSettingsBusy = false;
    // The settings tabs (filters, encryption and the rest).
    SettingsPages* settingsPages = nullptr;

protected:
    QWidget* MakeSheet(const char* sheetName) override;
    void TabShown(QWidget* sheet) override;

private:

    FtpStatusTab* statusTab_ = nullptr;
    FtpOptionsTab* optionsTab_ = nullptr;
};

}  // namespace tellar
