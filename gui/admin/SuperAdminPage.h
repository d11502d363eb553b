// The "Super Admin Settings" tab's group "Admin Server Settings": the address
// and the two ports of the engine's administration listeners, moved with
// "Apply IP/ports" (the program follows to the new address, proves it, and
// goes back to the old one when it cannot reach it), and the TLS settings of
// the secure listener.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tellar {

class AdminClient;

class PageHost;

class TSuperAdminPage : public QObject {
    Q_OBJECT
public:
    // reload reads the engine's settings into the main window again and
    // shows this tab (after a move of the listener was rolled back).
    TSuperAdminPage(QWidget* sheet, PageHost& main, AdminClient& client, std::function<void()> reload);

    // The tab was shown: the TLS settings are read.
    void Show();
    void AdminServerSubmitBitBtnClick();
    void ApplyAndSaveEncryptionBitBtnClick();
    void CertFileBrowseBitBtnClick();
    void PrivateKeyBrowseBitBtnClick();
    // The certificate dialog for the administration server, then the TLS fields again.
    void GenerateCertificateBitBtnClick();
    // How long the engine is given to move its listeners (milliseconds).
    static int restartWait;

    QGroupBox* AdminServerGroup;
    QLineEdit* AdminServerIPLabeledEdit;
    QLineEdit* AdminServerPortLabeledEdit;
    QLineEdit* AdminServerSecurePortLabeledEdit;
    QPushButton* AdminServerSubmitBitBtn;
    QLineEdit* CertFileLabeledEdit;
    QPushButton* CertFileBrowseBitBtn;
    QLineEdit* PrivateKeyLabeledEdit;
    QPushButton* PrivateKeyBrowseBitBtn;
    QLineEdit* PassPhraseLabeledEdit;
    QLineEdit* AcceptedHostsLabeledEdit;
    QPushButton* ApplyAndSaveEncryptionBitBtn;
    QPushButton* GenerateCertificateBitBtn;
    // The listener address the engine last reported (a rollback restores it).
    QString loadedAdminIP;

private:
    bool CheckConnection();

    PageHost& main_;
    AdminClient& client_;
    std::function<void()> reload_;
};

}  // namespace tellar
