/*
 * Shows whether one FTP server runs and lets the user restart, start, stop or remove it. The
 * requests run inside host_.RunHandler, and their outcome ends in ShowRunningState or
 * ShowStoppedState, which keep serverRunning, the listener display and the labels in step.
 * startWanted tells a server stopped on purpose from one that should be up; a refresh looks up a
 * reason in the log only for the second. Restart and stop first ask the engine how many users are
 * connected and need consent when there are some.
 */
#include "gui/ftp/FtpStatusTab.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/widgets/PageWidgets.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Empty text or text that is not a number gives 0, which the callers take as nobody connected; "
// 12 " gives 12.
long long ReadCount(const std::string& text) { return QString::fromStdString(text).trimmed().toLongLong(); }

}  // namespace

FtpStatusTab::FtpStatusTab(TabHost& host, AdminClient& client, const QString& serverName, QWidget* dialogParent,
                           std::function<void()> stopped)
    : host_(host), client_(client), serverName_(serverName), dialogParent_(dialogParent), stopped_(std::move(stopped)) {
    QWidget* sheet = this;
    auto* grid = new QGridLayout(sheet);
    StatusLabel = NamedLabel(sheet, "StatusLabel", "Stopped");
    grid->addWidget(new QLabel(QStringLiteral("Status:"), sheet), 0, 0);
    auto* stateRow = new QHBoxLayout;
    grid->addLayout(stateRow, 0, 1);
    // The counts start at grid row 1, below the state; the reason label takes row 3 and the
    // buttons row 4, so a further count row would need those moved down.
    counts.Build(sheet, grid, 1, QStringLiteral("Transferred data since start:"),
                 QStringLiteral("TransferredFTPKBDisplayLabel"), QStringLiteral("0 KB"));
    ClientCountLabel = counts.clients;
    TransferredFTPKBDisplayLabel = counts.transferred;
    // Why a server that should run does not, as the engine's log says.
    StatusReasonLabel = NamedLabel(sheet, "StatusReasonLabel", "");
    StatusReasonLabel->setWordWrap(true);
    StatusReasonLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    grid->addWidget(StatusReasonLabel, 3, 0, 1, 2);
    QHBoxLayout* buttons = counts.BuildButtons(sheet, QStringLiteral("Remove FTP Server"));
    RefreshStatusBitBtn = counts.refresh;
    DeleteServerButton = counts.remove;
    grid->addLayout(buttons, 4, 0, 1, 2);
    listener.Build(sheet, stateRow, "", "RestartBitBtn", "StartBitBtn", "StopBitBtn");
    // The images stand first, then the state text; the buttons go below.
    stateRow->insertWidget(2, StatusLabel);
    stateRow->addStretch(1);
    // The listener put its buttons into the state row. removeWidget only takes a button out of
    // that layout, and the rising index then places Restart, Start and Stop at 0, 1 and 2, ahead
    // of the buttons already in the lower row.
    int at = 0;
    for (QPushButton* button : {listener.restartButton, listener.startButton, listener.stopButton}) {
        stateRow->removeWidget(button);
        buttons->insertWidget(at++, button);
    }
    // The empty row 5 takes the spare height and keeps the rows above it together at the top.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    connect(listener.restartButton, &QPushButton::clicked, this, &FtpStatusTab::RestartBitBtnClick);
    // Start shares the Restart handler: both send the restart request and then ask whether the
    // server is active.
    connect(listener.startButton, &QPushButton::clicked, this, &FtpStatusTab::RestartBitBtnClick);
    connect(listener.stopButton, &QPushButton::clicked, this, &FtpStatusTab::StopBitBtnClick);
    // Goes through the host and not straight to this tab's own refresh, so that the frame can also
    // report the client count to the main window.
    connect(RefreshStatusBitBtn, &QPushButton::clicked, this, [this] { host_.RefreshStatusBitBtnClick(); });
    connect(DeleteServerButton, &QPushButton::clicked, this, &FtpStatusTab::DeleteServerButtonClick);
}

void FtpStatusTab::ShowRunningState() {
    serverRunning = true;
    // A server found running counts as wanted, so if a later refresh finds it down, the reason is
    // looked up even though nobody pressed Start here.
    startWanted = true;
    listener.ShowRunning();
    StatusLabel->setText(QStringLiteral("Running"));
    StatusReasonLabel->clear();
    TransferredFTPKBDisplayLabel->setText(QStringLiteral("0KB UL, 0KB DL"));
}

// Leaves startWanted and StatusReasonLabel alone, since only the caller knows whether the stop was
// intended.
void FtpStatusTab::ShowStoppedState() {
    serverRunning = false;
    listener.ShowStopped();
    // Runs each time the stopped state is shown, not just on the change to it, so the callback
    // must bear being repeated. It is called without a test and must not be empty.
    stopped_();
    StatusLabel->setText(QStringLiteral("Stopped"));
    TransferredFTPKBDisplayLabel->setText(QStringLiteral("0KB UL, 0KB DL"));
}

QString FtpStatusTab::StartFailureText() {
    // The screen log from its start: its last "cannot start" line after the
    // last start says why.
    PLData request = host_.ServerRequest(PLTypeList::GET_FTP_LOG_TEXT);
    request.SetValue(PLTypeList::lastReadTime, "0");
    PLData reply("", false);
    host_.SendOrLose(request, reply);
    QString reason;
    // The lines are read oldest first and the last match wins. "!Cannot start: port in use" sets
    // the reason without its mark; a later "!Server started" clears it again, and the general text
    // below is used. In the opposite order the reason stays.
    for (const QString& line : CommaTextItems(reply.GetValue(PLTypeList::logLines))) {
        if (!line.startsWith('!')) continue;
        if (line.contains(QLatin1String("cannot start"), Qt::CaseInsensitive))
            reason = line.mid(1).trimmed();
        else if (line.contains(QLatin1String("server started"), Qt::CaseInsensitive))
            reason.clear();
    }
    if (reason.isEmpty())
        reason = QStringLiteral("Possibly the port is allocated by another server. Please select another port from "
                                "Options.");
    return reason;
}

bool FtpStatusTab::RefreshStatusBitBtnClick() {
    if (host_.Suspended()) return false;
    bool shown = false;
    // shown and clientCount are set last, so a handler left early returns false and keeps the old
    // count.
    host_.RunHandler([this, &shown] {
        PLData request(PLTypeList::GET_FTP_STATUS, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        if (IsTrueValue(reply.GetValue(PLTypeList::serverRunning))) {
            ShowRunningState();
        } else {
            ShowStoppedState();
            // A server meant to run says why it does not: asked when its
            // status tab is looked at, not at every round of the poll.
            if (startWanted && host_.IsShown(this)) StatusReasonLabel->setText(StartFailureText());
        }
        // Has to follow the state methods, because both reset the transferred text to zeros.
        clientCount = counts.Show(reply);
        shown = true;
    });
    return shown;
}

// Asks the engine afresh, as clientCount is only as recent as the last refresh and the answer
// decides whether the user is asked for consent.
long long FtpStatusTab::ConnectedUsers() {
    PLData request(PLTypeList::GET_FTP_USER_COUNT, true);
    request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    PLData reply("", false);
    host_.SendOrLose(request, reply);
    return ReadCount(reply.GetValue(PLTypeList::userCount));
}

void FtpStatusTab::RestartServer() {
    host_.RunHandler([this] {
        const long long users = ConnectedUsers();
        if (users != 0 &&
            !AskYesNo(dialogParent_,
                      "The changes you have made requires the restarting of server which requires the disconnection "
                      "of the connected " +
                          QString::number(users) + " users. Do you accept to restart?",
                      QStringLiteral("Really Restart FTP Server?")))
            return;
        listener.ShowRestarting();
        // Set after consent but before the request, so a restart that fails still counts as wanted
        // and gets its reason shown.
        startWanted = true;
        PLData request(PLTypeList::RESTART_FTP_SERVER, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        // The reply is not read: whether the server came up is learned from a later request, such
        // as the one in RestartBitBtnClick.
        host_.SendOrLose(request, reply);
    });
}

void FtpStatusTab::RestartBitBtnClick() {
    RestartServer();
    // A handler of its own, so it also runs after a declined question and then shows the state the
    // engine reports.
    host_.RunHandler([this] {
        PLData request(PLTypeList::FTP_SERVER_ACTIVE, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowRunningState();
        } else {
            ShowStoppedState();
            StatusReasonLabel->setText(StartFailureText());
            ShowInfoMessage(
                QStringLiteral("Possibly the port is allocated by another server. Please select another port from "
                               "Options."));
        }
    });
}

void FtpStatusTab::StopBitBtnClick() {
    host_.RunHandler([this] {
        const long long users = ConnectedUsers();
        if (users != 0 &&
            !AskYesNo(dialogParent_,
                      "Do you really want to stop the server, killing the " + QString::number(users) +
                          " connected users?",
                      QStringLiteral("Server stopping confirmation")))
            return;
        listener.ShowStopping();
        // Cleared before the request, so that a refresh finding the server down does not look for
        // a failure. The reason label is emptied here because ShowStoppedState does not touch it.
        startWanted = false;
        StatusReasonLabel->clear();
        PLData request(PLTypeList::STOP_FTP_SERVER, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        // Sent directly and not through SendOrLose, so that the buttons can be enabled again
        // before the lost connection is handled.
        if (!client_.SendRequest(request, reply)) {
            listener.EnableStopAndRestart();
            host_.ConnectionLost();
        }
        ShowStoppedState();
    });
}

void FtpStatusTab::DeleteServerButtonClick() { host_.DeleteServer(); }

}  // namespace tellar
