// The Actions tab of both server frames: the clients connected to the
// server, and disconnecting one, disconnecting and banning one, or
// disconnecting all.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "gui/server/TabHost.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace tellar {

class AdminClient;

class ServerActionsTab : public QWidget {
    Q_OBJECT
public:
    // host ends a lost connection; dialogParent owns the question boxes.
    ServerActionsTab(TabHost& host, AdminClient& client, const QString& serverName, bool ftp, QWidget* dialogParent);

    void TabSheetUserActionsShow();
    void DisconnectSelectedBitBtnClick();
    void DisconnectAndFilterBitBtnClick();
    void DisconnectAllUsersBitBtnClick();
    void ListViewReportsChange();
    // Refills the list; a failure or a refused reply keeps its rows.
    void RefillActions();
    QPushButton* DisconnectSelectedBitBtn = nullptr;
    QPushButton* DisconnectAndFilterBitBtn = nullptr;
    QPushButton* DisconnectAllUsersBitBtn = nullptr;
    QPushButton* RefreshActionsBitBtn = nullptr;
    QCheckBox* ActionsAutoRefreshCheckBox = nullptr;
    QTreeWidget* ListViewReports = nullptr;
    // Image index of an FTP row's activity code.
    static int ActionImageIndex(const std::string& activity);

private:
    void DisconnectSelected(const char* ftpWord, const char* httpWord);

    TabHost& host_;
    AdminClient& client_;
    const QString serverName_;
    const bool ftp_;
    QWidget* dialogParent_;
};

}  // namespace tellar
