// The page of one HTTP server: its tabs and tree nodes, the domain list above
// them, its guards, and the status refresh the poll runs.
#pragma once

#include "gui/ListenerDisplay.h"
#include "gui/ServerFrame.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tellar {

class SettingsPages;

class THttpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    THttpServerFrame(QWidget* ownerSheet, const QString& name, TPLGUIMainForm* main);

    void BeginClose() override;
    void RefreshStatusBitBtnClick() override;
    void AutoRefresh() override;

    QTabWidget* PageControlHTTP() const { return PageControl(); }
    QListWidget* DomainsListView;

    // Status tab.
    void RestartWebServerBitBtnClick();
    void StopWebServerBitBtnClick();
    void RestartSecureWebServerBitBtnClick();
    void StartSecureWebServerBitBtnClick();
    void StopSecureWebServerBitBtnClick();
    void DeleteServerButtonClick();
    // With always false a listener is restarted only when it runs (the
    // options page's Apply); a failed request ends the operation quietly.
    void RestartWebServer(bool always);
    void RestartSecureWebServer(bool always);
    QLabel* ClientCountLabel;
    QLabel* TransferredHTTPKBDisplayLabel;
    ListenerDisplay plainListener;
    ListenerDisplay secureListener;
    QPushButton* RefreshStatusBitBtn;
    QPushButton* DeleteServerButton;
    QLabel* SelectedDomainLabel;

    QString selectedDomain;
    bool domainSwitchBusy = false;
    bool treesBusy = false;
    bool folderRightsBusy = false;
    bool userSettingsBusy = false;
    // Last status the engine reported.
    bool serverRunning = false;
    bool secureServerRunning = false;
    long long clientCount = 0;

    // The settings tabs (filters, encryption and the rest).
    SettingsPages* settingsPages = nullptr;

protected:
    void TabShown(QWidget* sheet) override;
    QString RequestDomain() const override { return selectedDomain; }

private:
    void DomainSelected();
    void BuildStatusTab();
    void RestartListener(bool secure, bool always);
};

}  // namespace tellar
