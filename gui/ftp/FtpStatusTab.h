// The FTP frame's Status tab: state, connected users, transferred data, and
// restarting, starting, stopping and removing the server.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "gui/server/TabHost.h"
#include "gui/widgets/ListenerDisplay.h"

class QLabel;
class QPushButton;

namespace tellar {

class AdminClient;

class FtpStatusTab : public QWidget {
    Q_OBJECT
public:
    // host removes the server, ends a lost connection and tells whether
    // this tab is shown; dialogParent owns the question boxes; stopped
    // runs whenever the server is shown stopped.
    FtpStatusTab(TabHost& host, AdminClient& client, const QString& serverName, QWidget* dialogParent,
                 std::function<void()> stopped);

    // The status refresh; true when the engine's status was shown.
    bool RefreshStatusBitBtnClick();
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
    // Last status the engine reported.
    bool serverRunning = false;
    long long clientCount = 0;

private:
    // GET_FTP_USER_COUNT; a failure ends in ConnectionLost.
    long long ConnectedUsers();
    // The engine's reason a start failed, from the server's log text.
    QString StartFailureText();
    void ShowRunningState();
    void ShowStoppedState();

    TabHost& host_;
    AdminClient& client_;
    const QString serverName_;
    QWidget* dialogParent_;
    std::function<void()> stopped_;
};

}  // namespace tellar
