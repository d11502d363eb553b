// The page of one FTP server: its tabs and tree nodes, its guards, and the
// status refresh the poll runs over every server page.
#pragma once

#include "gui/ServerFrame.h"

namespace tellar {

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

    int64_t lastLogStamp = 0;
    bool pathsTreeBusy = false;
    bool usersTreeBusy = false;
    bool userSettingsBusy = false;
    // Last status the engine reported.
    bool serverRunning = false;
    long long clientCount = 0;

protected:
    void TabShown(QWidget* sheet) override;
};

}  // namespace tellar
