// The web frame's Status tab: the plain and the secure listener each with
// its state and buttons, connected users, transferred data, and removing
// the server.
#pragma once

#include <QString>
#include <QWidget>

#include "gui/server/TabHost.h"
#include "gui/widgets/ListenerDisplay.h"

class QLabel;
class QPushButton;

namespace tellar {

class AdminClient;

class HttpStatusTab : public QWidget {
    Q_OBJECT
public:
    // host removes the server and ends a lost connection.
    HttpStatusTab(TabHost& host, AdminClient& client, const QString& serverName);

    // The status refresh; true when the engine's status was shown.
    bool RefreshStatusBitBtnClick();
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
    StatusCounts counts;
    QPushButton* RefreshStatusBitBtn;
    QPushButton* DeleteServerButton;

    // Last status the engine reported.
    bool serverRunning = false;
    bool secureServerRunning = false;
    long long clientCount = 0;

private:
    void RestartListener(bool secure, bool always);
    // GET_HTTP_ENCRYPTION_SETTINGS names a certificate file; a failure ends
    // in ConnectionLost.
    bool CertificateFileSet();

    TabHost& host_;
    AdminClient& client_;
    const QString serverName_;
};

}  // namespace tellar
