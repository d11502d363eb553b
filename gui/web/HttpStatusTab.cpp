/*
 * Shows the state of a server's plain and secure listeners and sends the requests that refresh,
 * restart, start and stop them. Start and restart of either listener end in one routine, which
 * asks the engine for the state before and after the restart and shows what the second answer
 * says. Those requests and the refresh run inside the host's RunHandler, while the stop buttons
 * call the client directly and handle a failed request themselves. The running flags and the
 * client count hold the last state known here, and the displays are updated along with them in
 * most paths.
 */
#include "gui/web/HttpStatusTab.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/widgets/PageWidgets.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Indexed by secure ? 1 : 0 and by the literal 0 and 1 in the stop handlers. The words go to the
// engine as serverType, so neither their order nor their spelling can change on this side alone.
const char* kServerType[] = {"unsecure", "secure"};

}  // namespace

// The widget is its own sheet: counts from row 0, the two listener groups in rows 2 and 3, the
// buttons in row 4, and row 5 taking the spare height. The host and client are held by reference
// and must outlive the tab.
HttpStatusTab::HttpStatusTab(TabHost& host, AdminClient& client, const QString& serverName)
    : host_(host), client_(client), serverName_(serverName) {
    QWidget* sheet = this;
    auto* grid = new QGridLayout(sheet);
    counts.Build(sheet, grid, 0, QStringLiteral("Transferred data:"), QStringLiteral("TransferredHTTPKBDisplayLabel"),
                 QStringLiteral("none"));
    // The public label pointers are second names for widgets that counts built, so they can be
    // read only after Build; likewise the two buttons further down only after BuildButtons.
    ClientCountLabel = counts.clients;
    TransferredHTTPKBDisplayLabel = counts.transferred;
    auto* plainGroup = new QGroupBox(QStringLiteral("HTTP"), sheet);
    auto* plainRow = new QHBoxLayout(plainGroup);
    plainListener.Build(plainGroup, plainRow, "", "RestartWebServerBitBtn", "StartWebServerBitBtn",
                        "StopWebServerBitBtn");
    auto* secureGroup = new QGroupBox(QStringLiteral("HTTPS"), sheet);
    auto* secureRow = new QHBoxLayout(secureGroup);
    secureListener.Build(secureGroup, secureRow, "Secure", "RestartSecureWebServerBitBtn",
                         "StartSecureWebServerBitBtn", "StopSecureWebServerBitBtn");
    grid->addWidget(plainGroup, 2, 0, 1, 2);
    grid->addWidget(secureGroup, 3, 0, 1, 2);
    grid->addLayout(counts.BuildButtons(sheet, QStringLiteral("Remove Listener Server")), 4, 0, 1, 2);
    RefreshStatusBitBtn = counts.refresh;
    DeleteServerButton = counts.remove;
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    connect(plainListener.restartButton, &QPushButton::clicked, this, &HttpStatusTab::RestartWebServerBitBtnClick);
    // Start shares the restart slot. That slot passes always as true, so the request is sent even
    // when the listener is stopped.
    connect(plainListener.startButton, &QPushButton::clicked, this, &HttpStatusTab::RestartWebServerBitBtnClick);
    connect(plainListener.stopButton, &QPushButton::clicked, this, &HttpStatusTab::StopWebServerBitBtnClick);
    connect(secureListener.restartButton, &QPushButton::clicked, this,
            &HttpStatusTab::RestartSecureWebServerBitBtnClick);
    connect(secureListener.startButton, &QPushButton::clicked, this,
            &HttpStatusTab::StartSecureWebServerBitBtnClick);
    connect(secureListener.stopButton, &QPushButton::clicked, this, &HttpStatusTab::StopSecureWebServerBitBtnClick);
    // Goes to the host's refresh, not to this tab's method of the same name, which fills only this
    // page.
    connect(RefreshStatusBitBtn, &QPushButton::clicked, this, [this] { host_.RefreshStatusBitBtnClick(); });
    connect(DeleteServerButton, &QPushButton::clicked, this, &HttpStatusTab::DeleteServerButtonClick);
}

// Fetches both listener states and the counts in one request. It returns false without asking
// while the host is suspended.
bool HttpStatusTab::RefreshStatusBitBtnClick() {
    if (host_.Suspended()) return false;
    bool shown = false;
    host_.RunHandler([this, &shown] {
        PLData request(PLTypeList::GET_HTTP_STATUS, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        serverRunning = IsTrueValue(reply.GetValue(PLTypeList::serverRunning));
        secureServerRunning = IsTrueValue(reply.GetValue(PLTypeList::secureServerRunning));
        serverRunning ? plainListener.ShowRunning() : plainListener.ShowStopped();
        secureServerRunning ? secureListener.ShowRunning() : secureListener.ShowStopped();
        clientCount = counts.Show(reply);
        // Set as the last step, so a handler that ends early leaves the result false.
        shown = true;
    });
    return shown;
}

// A name made of blanks alone counts as no certificate. It sends through SendOrLose, so it has to
// be called from inside a RunHandler, as RestartListener does.
bool HttpStatusTab::CertificateFileSet() {
    PLData request(PLTypeList::GET_HTTP_ENCRYPTION_SETTINGS, true);
    request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    PLData reply("", false);
    host_.SendOrLose(request, reply);
    return !QString::fromStdString(reply.GetValue(PLTypeList::certFile)).trimmed().isEmpty();
}

// The one path for starting and restarting either listener. secure picks the display, the reply
// field, the flag and the serverType word together, so that one listener's answer never lands in
// the other's display.
void HttpStatusTab::RestartListener(bool secure, bool always) {
    ListenerDisplay& display = secure ? secureListener : plainListener;
    const char* runningField = secure ? PLTypeList::secureServerRunning : PLTypeList::serverRunning;
    host_.RunHandler([&] {
        PLData before(PLTypeList::HTTP_SERVER_ACTIVE, true);
        before.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData beforeReply("", false);
        host_.SendOrLose(before, beforeReply);
        // Leaves before the display is touched. When Apply passes always as false and the listener
        // is stopped, it stays stopped and no restart is sent; with always true this first answer
        // decides nothing.
        if (!always && !IsTrueValue(beforeReply.GetValue(runningField))) return;
        display.ShowRestarting();
        PLData request(PLTypeList::RESTART_HTTP_SERVER, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        request.SetValue(PLTypeList::serverType, kServerType[secure ? 1 : 0]);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // The reply to the restart is not read. Whether the listener came up is taken from this
        // second query, which also catches one that was accepted but does not run.
        PLData after(PLTypeList::HTTP_SERVER_ACTIVE, true);
        after.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData afterReply("", false);
        host_.SendOrLose(after, afterReply);
        const bool running = IsTrueValue(afterReply.GetValue(runningField));
        (secure ? secureServerRunning : serverRunning) = running;
        if (running) {
            display.ShowRunning();
            return;
        }
        display.ShowStopped();
        // The secure test comes first, so a plain listener never costs the extra encryption
        // request.
        if (secure && !CertificateFileSet()) {
            // Without a certificate the secure listener cannot start at all:
            // say that rather than guess at the port.
            ShowInfoMessage(QStringLiteral("The secure listener cannot start: no certificate file set. Set the "
                                           "certificate and private key files on the SSL/TLS Encryption tab."));
            return;
        }
        // The engine's answer says only that the listener is not running, so the text offers
        // likely causes, not a definite one.
        ShowInfoMessage(secure ? QStringLiteral("Possibly the secure listening port is allocated by another server or "
                                                "the certificate file is corrupt. You may try to select another port "
                                                "from Options and/or replace the cert/private key files.")
                               : QStringLiteral("Possibly the listening port is allocated by another server. Please "
                                                "select another port from Options."));
    });
}

void HttpStatusTab::RestartWebServer(bool always) { RestartListener(false, always); }
void HttpStatusTab::RestartSecureWebServer(bool always) { RestartListener(true, always); }
// The buttons pass true: a click is an explicit order and works on a stopped listener as well.
void HttpStatusTab::RestartWebServerBitBtnClick() { RestartWebServer(true); }
void HttpStatusTab::RestartSecureWebServerBitBtnClick() { RestartSecureWebServer(true); }
void HttpStatusTab::StartSecureWebServerBitBtnClick() { RestartSecureWebServer(true); }

// Shows the stopping state before the request goes out. It does not use RunHandler, because a
// failure has to give the Stop and Restart buttons back.
void HttpStatusTab::StopWebServerBitBtnClick() {
    plainListener.ShowStopping();
    PLData request(PLTypeList::STOP_HTTP_SERVER, true);
    request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    request.SetValue(PLTypeList::serverType, kServerType[0]);
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) {
        plainListener.EnableStopAndRestart();
        return;
    }
    // A request that went through is taken as stopped without a further query, unlike after a
    // restart.
    serverRunning = false;
    plainListener.ShowStopped();
}

// Differs from the plain listener on success: the display stays in its stopping state and
// secureServerRunning keeps its value until a refresh or restart sets them.
void HttpStatusTab::StopSecureWebServerBitBtnClick() {
    secureListener.ShowStopping();
    PLData request(PLTypeList::STOP_HTTP_SERVER, true);
    request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    request.SetValue(PLTypeList::serverType, kServerType[1]);
    PLData reply("", false);
    // Images and Start wait for the next status refresh.
    if (!client_.SendRequest(request, reply)) secureListener.EnableStopAndRestart();
}

void HttpStatusTab::DeleteServerButtonClick() { host_.DeleteServer(); }

}  // namespace tellar
