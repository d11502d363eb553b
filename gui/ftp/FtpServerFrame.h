// The page of one FTP server: its tabs and tree nodes, its guards, and the
// status refresh the poll runs over every server page.
#pragma once

#include "gui/widgets/ListenerDisplay.h"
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

class TFtpPathsPage;
class TUsersPage;
class SettingsPages;

class TFtpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    TFtpServerFrame(QWidget* ownerSheet, const QString& name, TPLGUIMainForm* main, AdminClient& client);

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
    // Under the state of a server that should run and does not: why.
    QLabel* StatusReasonLabel;
    // The server should run: it was added, started or restarted here, or
    // the engine last reported it running.
    bool startWanted = false;
    QLabel* ClientCountLabel;
    QLabel* TransferredFTPKBDisplayLabel;
    ListenerDisplay listener;
    StatusCounts counts;
    QPushButton* RefreshStatusBitBtn;
    QPushButton* DeleteServerButton;

    // Options tab.
    void TabSheetOptionsFTPShow();
    void ApplyAndSaveFTPOptionsBitBtnClick();
    void ManualPASVPortsCheckBoxClick();
    void PASVWANIPCheckBoxClick();
    void HelpPASVBitBtnClick();
    QLineEdit* IPEdit;
    QPushButton* DefaultIPBitBtn;
    QLineEdit* ListeningPortMaskEdit;
    QPushButton* ButtonDefaultPort;
    QSlider* TrackBar;
    QLabel* NumberOfConnectionsLabel;
    QCheckBox* quotaChoiceCheckBox;
    QCheckBox* MD5CheckBox;
    QCheckBox* DiableFXPCheckBox;
    QCheckBox* EnableAntiHammeringCheckBox;
    QCheckBox* ManualPASVPortsCheckBox;
    QPushButton* HelpPASVBitBtn;
    QGroupBox* PASVPortsGroupBox;
    QCheckBox* PASVWANIPCheckBox;
    QLineEdit* PASVIPEdit;
    QLineEdit* PortRangeBeginEdit;
    QLineEdit* PortRangeEndEdit;
    QPushButton* ApplyAndSaveFTPOptionsBitBtn;
    // Paths and Users tabs; the account selected last in either tree.
    TFtpPathsPage* pathsPage = nullptr;
    TUsersPage* usersPage = nullptr;
    QTreeWidgetItem* selectedAccountNode = nullptr;
    bool selectedIsGroup = false;
    // Before a tree is cleared: a selection in it is dropped.
    void ForgetSelectionIn(const QTreeWidget* tree);
    QTreeWidget* selectedAccountTree = nullptr;

    bool pathsTreeBusy = false;
    bool usersTreeBusy = false;
    bool userSettingsBusy = false;
    // Last status the engine reported.
    bool serverRunning = false;
    long long clientCount = 0;

    // The settings tabs (filters, encryption and the rest).
    SettingsPages* settingsPages = nullptr;

protected:
    QWidget* MakeSheet(const char* sheetName) override;
    void TabShown(QWidget* sheet) override;

private:
    void BuildStatusTab();
    void BuildOptionsTab();
    // GET_FTP_USER_COUNT; a failure ends in ConnectionLost.
    long long ConnectedUsers();
    // The engine's reason a start failed, from the server's log text.
    QString StartFailureText();
    void ShowRunningState();
    void ShowStoppedState();
};

}  // namespace tellar
