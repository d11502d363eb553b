/*
 * Edits where the engine's admin server listens and which certificate it uses, over the same
 * connection that such a change can cut off. The certificate fields are a plain round trip: Show
 * loads them and the apply button sends them back. Changing the address or ports takes more steps:
 * AdminServerSubmitBitBtnClick sends the request, points the client at the new place, waits, then
 * probes with CheckConnection, and goes back to a copy of the old settings if a probe fails.
 * loadedAdminIP holds the listening address to put back in that case.
 */
#include "gui/admin/SuperAdminPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/client/ConnectionLost.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/app/PageHost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

// Milliseconds that AdminServerSubmitBitBtnClick waits between moving the client and the first
// probe. One value serves all instances and can be changed at run time.
int TSuperAdminPage::restartWait = 2000;

namespace {

// Takes the settings as a whole, so that a move or a rollback switches address, ports, mode and
// login together.
void Reconnect(AdminClient& client, const ConnectionSettings& settings) {
    client.Reconnect(settings.ip, settings.port, settings.securePort, settings.secure, settings.userName,
                               settings.password);
}

}  // namespace

// Keeps reload to call after a rollback. The fields start empty here; Show fills only the
// certificate part, not the address and ports.
TSuperAdminPage::TSuperAdminPage(QWidget* sheet, PageHost& main, AdminClient& client, std::function<void()> reload)
    : QObject(sheet), main_(main), client_(client), reload_(std::move(reload)) {
    AdminServerGroup = new QGroupBox(QStringLiteral("Admin Server Settings"), sheet);
    AdminServerGroup->setObjectName("AdminServerGroup");
    auto* grid = new QGridLayout(AdminServerGroup);
    const QString hint = QStringLiteral("Port of the adapter that listens for the admin (controller) server");
    AdminServerIPLabeledEdit = AddressEdit(AdminServerGroup, "AdminServerIPLabeledEdit");
    AdminServerIPLabeledEdit->setToolTip(QStringLiteral("IP of the adapter that listens for the admin (controller) server"));
    AdminServerPortLabeledEdit = DigitEdit(AdminServerGroup, "AdminServerPortLabeledEdit");
    AdminServerPortLabeledEdit->setToolTip(hint);
    AdminServerSecurePortLabeledEdit = new QLineEdit(AdminServerGroup);
    AdminServerSecurePortLabeledEdit->setObjectName("AdminServerSecurePortLabeledEdit");
    AdminServerSecurePortLabeledEdit->setToolTip(hint);
    AdminServerSubmitBitBtn = NamedButton(AdminServerGroup, "AdminServerSubmitBitBtn", "Apply IP/ports");
    AdminServerSubmitBitBtn->setToolTip(QStringLiteral("Apply the admin server IP/port changes"));
    grid->addWidget(new QLabel(QStringLiteral("Listening IP"), AdminServerGroup), 0, 0);
    grid->addWidget(AdminServerIPLabeledEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port"), AdminServerGroup), 0, 2);
    grid->addWidget(AdminServerPortLabeledEdit, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("SSL Port"), AdminServerGroup), 0, 4);
    grid->addWidget(AdminServerSecurePortLabeledEdit, 0, 5);
    grid->addWidget(AdminServerSubmitBitBtn, 0, 6);

    CertFileLabeledEdit = new QLineEdit(AdminServerGroup);
    CertFileLabeledEdit->setObjectName("CertFileLabeledEdit");
    CertFileBrowseBitBtn = NamedButton(AdminServerGroup, "CertFileBrowseBitBtn", "...");
    PrivateKeyLabeledEdit = new QLineEdit(AdminServerGroup);
    PrivateKeyLabeledEdit->setObjectName("PrivateKeyLabeledEdit");
    PrivateKeyBrowseBitBtn = NamedButton(AdminServerGroup, "PrivateKeyBrowseBitBtn", "...");
    PassPhraseLabeledEdit = new QLineEdit(AdminServerGroup);
    PassPhraseLabeledEdit->setObjectName("PassPhraseLabeledEdit");
    PassPhraseLabeledEdit->setEchoMode(QLineEdit::Password);
    AcceptedHostsLabeledEdit = new QLineEdit(AdminServerGroup);
    AcceptedHostsLabeledEdit->setObjectName("AcceptedHostsLabeledEdit");
    ApplyAndSaveEncryptionBitBtn = NamedButton(AdminServerGroup, "ApplyAndSaveEncryptionBitBtn", "Apply Certificate");
    grid->addWidget(new QLabel(QStringLiteral("Certificate File"), AdminServerGroup), 1, 0);
    // The path fields span columns 1 to 5, which puts their browse buttons in column 6 under the
    // button for the address and ports.
    grid->addWidget(CertFileLabeledEdit, 1, 1, 1, 5);
    grid->addWidget(CertFileBrowseBitBtn, 1, 6);
    grid->addWidget(new QLabel(QStringLiteral("Private Key"), AdminServerGroup), 2, 0);
    grid->addWidget(PrivateKeyLabeledEdit, 2, 1, 1, 5);
    grid->addWidget(PrivateKeyBrowseBitBtn, 2, 6);
    grid->addWidget(new QLabel(QStringLiteral("Pass Phrase"), AdminServerGroup), 3, 0);
    grid->addWidget(PassPhraseLabeledEdit, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Accepted Hosts"), AdminServerGroup), 3, 3);
    grid->addWidget(AcceptedHostsLabeledEdit, 3, 4, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Note: Certificate files are in .pem format. There must be a certificate "
                                              "to\nhave SSL working. Separate accepted hosts with semicolon. "),
                               AdminServerGroup),
                    4, 0, 1, 5);
    grid->addWidget(ApplyAndSaveEncryptionBitBtn, 4, 5, 1, 2);
    GenerateCertificateBitBtn = NamedButton(AdminServerGroup, "GenerateCertificateBitBtn", "Generate Certificate");
    grid->addWidget(GenerateCertificateBitBtn, 5, 5, 1, 2);
    // Extra width goes to columns 1 and 5 in a ratio of 2 to 1; the other columns have no stretch
    // of their own.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(5, 1);

    connect(AdminServerSubmitBitBtn, &QPushButton::clicked, this, &TSuperAdminPage::AdminServerSubmitBitBtnClick);
    connect(ApplyAndSaveEncryptionBitBtn, &QPushButton::clicked, this,
            &TSuperAdminPage::ApplyAndSaveEncryptionBitBtnClick);
    connect(CertFileBrowseBitBtn, &QPushButton::clicked, this, &TSuperAdminPage::CertFileBrowseBitBtnClick);
    connect(PrivateKeyBrowseBitBtn, &QPushButton::clicked, this, &TSuperAdminPage::PrivateKeyBrowseBitBtnClick);
    connect(GenerateCertificateBitBtn, &QPushButton::clicked, this, &TSuperAdminPage::GenerateCertificateBitBtnClick);
}

// Overwrites the four certificate fields with the engine's values, including edits not yet
// applied. A ConnectionLostError raised on the way ends the load quietly.
void TSuperAdminPage::Show() {
    try {
        PLData request(PLTypeList::GET_ADMIN_ENCRYPTION_SETTINGS, true);
        PLData reply("", false);
        if (!client_.SendRequest(request, reply)) main_.ConnectionLost();
        // A reply of another kind carries no settings, so the fields are left alone instead of
        // being blanked.
        if (reply.Word() != PLTypeList::GET_ADMIN_ENCRYPTION_SETTINGS) return;
        CertFileLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::certFile)));
        PrivateKeyLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::privateKey)));
        PassPhraseLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::passphrase)));
        AcceptedHostsLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::acceptedHosts)));
    } catch (const ConnectionLostError&) {
    }
}

// Sends all four values together, so a field the user did not touch goes back as Show loaded it.
void TSuperAdminPage::ApplyAndSaveEncryptionBitBtnClick() {
    try {
        PLData request(PLTypeList::SET_ADMIN_ENCRYPTION_SETTINGS, true);
        request.SetValue(PLTypeList::certFile, CertFileLabeledEdit->text().toStdString());
        request.SetValue(PLTypeList::privateKey, PrivateKeyLabeledEdit->text().toStdString());
        request.SetValue(PLTypeList::passphrase, PassPhraseLabeledEdit->text().toStdString());
        request.SetValue(PLTypeList::acceptedHosts, AcceptedHostsLabeledEdit->text().toStdString());
        PLData reply("", false);
        if (!client_.SendRequest(request, reply)) main_.ConnectionLost();
        main_.ShowEngineAnswer(ApplyAndSaveEncryptionBitBtn->text(), reply);
    } catch (const ConnectionLostError&) {
    }
}

// The chosen path only lands in the field; the engine gets it when the certificate is applied. An
// empty result keeps the present path.
void TSuperAdminPage::CertFileBrowseBitBtnClick() {
    const QString chosen = SelectRemotePath(client_, false, true);
    if (!chosen.isEmpty()) CertFileLabeledEdit->setText(chosen);
}

void TSuperAdminPage::PrivateKeyBrowseBitBtnClick() {
    const QString chosen = SelectRemotePath(client_, false, true);
    if (!chosen.isEmpty()) PrivateKeyLabeledEdit->setText(chosen);
}

// The fields are loaded again however the dialog ended, so they show what the engine holds now.
void TSuperAdminPage::GenerateCertificateBitBtnClick() {
    RunCertificateDialog(client_, false, QString());
    Show();
}

// True only if the request got through and the engine answered with a true result; the reply is
// not read after a failed request.
bool TSuperAdminPage::CheckConnection() {
    PLData request(PLTypeList::CHECK_CONNECTION, true);
    PLData reply("", false);
    return client_.SendRequest(request, reply) && IsTrueValue(reply.GetValue(PLTypeList::result));
}

// Moves the admin server and then the client after it. The plain port is probed first in every
// case, and the secure port only if the session was secure, so a secure session needs two
// successful probes and a plain one needs one. Only then does the new address count as loaded.
void TSuperAdminPage::AdminServerSubmitBitBtnClick() {
    const ConnectionSettings* connection = client_.Connection();
    if (!connection) return;
    PLData request(PLTypeList::CHANGE_ADMIN_SETTINGS, true);
    request.SetValue(PLTypeList::ip, AdminServerIPLabeledEdit->text().toStdString());
    request.SetValue(PLTypeList::listeningPort, AdminServerPortLabeledEdit->text().toStdString());
    request.SetValue(PLTypeList::secureServerPort, AdminServerSecurePortLabeledEdit->text().toStdString());
    PLData reply("", false);
    // Nothing has been switched at this point, so a failed request needs no rollback and the typed
    // values stay.
    if (!client_.SendRequest(request, reply)) return;
    // The pointer leads to settings held by the client, which the reconnects below may change; the
    // copy keeps the values to return to.
    const ConnectionSettings old = *connection;
    bool flagCleared = false;
    auto rollBack = [&] {
        ConnectionSettings back = old;
        (void)flagCleared;
        // The address comes from loadedAdminIP and not from old.ip, because the address the client
        // connects to can differ from the one the server listens on, for example when it listens
        // on 0.0.0.0.
        AdminServerIPLabeledEdit->setText(loadedAdminIP);
        AdminServerPortLabeledEdit->setText(QString::fromStdString(old.port));
        AdminServerSecurePortLabeledEdit->setText(QString::fromStdString(old.securePort));
        Reconnect(client_, back);
        reload_();
    };
    if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
        ShowErrorMessage(QStringLiteral("Unable to change admin server settings!"));
        rollBack();
        return;
    }
    ConnectionSettings moved = old;
    const std::string ip = AdminServerIPLabeledEdit->text().toStdString();
    if (ip != "0.0.0.0") moved.ip = ip;
    moved.port = AdminServerPortLabeledEdit->text().toStdString();
    moved.securePort = AdminServerSecurePortLabeledEdit->text().toStdString();
    Reconnect(client_, moved);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // A local event loop keeps timers, sockets and painting going during the wait. Leaving out
        // user input prevents a second click from starting this method again halfway through.
        QEventLoop wait;
        QTimer::singleShot(restartWait, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Override cursors are stacked, so each set needs its restore or the wait cursor would stay.
    QApplication::restoreOverrideCursor();

    // The mode is saved before it is cleared for the plain probe; without it the secure probe
    // below could not be chosen.
    const bool secure = moved.secure;
    moved.secure = false;
    flagCleared = true;
    Reconnect(client_, moved);
    if (!CheckConnection()) {
        ShowErrorMessage(QStringLiteral("Unable to connect to the new HTTP port! Rolling back to the old settings..."));
        rollBack();
        return;
    }
    // Setting the mode again also leaves a secure session secure once the change has succeeded.
    if (secure) {
        moved.secure = true;
        Reconnect(client_, moved);
        if (!CheckConnection()) {
            ShowErrorMessage(QStringLiteral("Unable to connect to the new HTTPS port! Rolling back to the old "
                                            "settings...\r\nThis might have been caused by bad or mission certificate."));
            rollBack();
            return;
        }
    }
    // Updated only after the probes, so a later rollback puts back an address that has worked.
    loadedAdminIP = AdminServerIPLabeledEdit->text();
}

}  // namespace tellar
