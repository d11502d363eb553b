// The page of one HTTP server: its tabs and tree nodes, the domain list above
// them, its guards, and the status refresh the poll runs.
#pragma once

#include "gui/ServerFrame.h"

class QLabel;
class QListWidget;

namespace tellar {

class THttpServerFrame : public ServerFrame {
    Q_OBJECT
public:
    THttpServerFrame(QWidget* ownerSheet, const QString& name, TPLGUIMainForm* main);

    void BeginClose() override;
    void RefreshStatusBitBtnClick() override;
    void AutoRefresh() override;

    QTabWidget* PageControlHTTP() const { return PageControl(); }
    QListWidget* DomainsListView;
    QLabel* SelectedDomainLabel;

    QString selectedDomain;
    int64_t lastLogStamp = 0;
    bool domainSwitchBusy = false;
    bool treesBusy = false;
    bool folderRightsBusy = false;
    bool userSettingsBusy = false;
    // Last status the engine reported.
    bool serverRunning = false;
    bool secureServerRunning = false;
    long long clientCount = 0;

protected:
    void TabShown(QWidget* sheet) override;

private:
    void DomainSelected();
};

}  // namespace tellar
