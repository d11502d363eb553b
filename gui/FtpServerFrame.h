// The page of one FTP server: its tabs and tree nodes, its guards, and the
// status refresh the poll runs over every server page.
#pragma once

#include "gui/ListenerDisplay.h"
#include "gui/ServerFrame.h"

class QLabel;
class QPushButton;

namespace tellar {

class SettingsPages;

class TFtpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    TFtpServerFrame(QWidget* ownerSheet, const QString& name, TPLGUIMainForm* main);

    void BeginClose() override;
    void RefreshStatusBitBtnClick() override;
    void AutoRefresh() override;
    // The Paths tab's show handler (the main window runs it on page change).
    void TabSheetPathsFTPShow();

    QTabWidget* PageControlFTP() const { return PageControl(); }

    // Status tab.
    void RestartBitBtnClick();
    void StopBitBtnClick();
    void DeleteServerButtonClick();
    // The restart the options page uses too: asks about connected users,
    // then restarts; a failed request ends it quietly.
    void RestartServer();
    QLabel* StatusLabel;
    QLabel* ClientCountLabel;
    QLabel* TransferredFTPKBDisplayLabel;
    ListenerDisplay listener;
    QPushButton* RefreshStatusBitBtn;
    QPushButton* DeleteServerButton;

    bool pathsTreeBusy = false;
    bool usersTreeBusy = false;
    bool userSettingsBusy = false;
    // Last status the engine reported.
    bool serverRunning = false;
    long long clientCount = 0;

    // The settings tabs (filters, encryption and the rest).
    SettingsPages* settingsPages = nullptr;

protected:
    void TabShown(QWidget* sheet) override;

private:
    void BuildStatusTab();
    // GET_FTP_USER_COUNT; a failure ends in ConnectionLost.
    long long ConnectedUsers();
    void ShowRunningState();
    void ShowStoppedState();
};

}  // namespace tellar
