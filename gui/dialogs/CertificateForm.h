// The certificate dialog: has the engine make a self-signed certificate and
// its private key as PEM files on the engine's computer, for an FTP server
// (FTPS), a web server (HTTPS) or, without a server name, the administration
// server, and optionally assign the new files to that server at once.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tellar {

class AdminClient;

class TCertificateForm : public QDialog {
    Q_OBJECT
public:
    // serverName empty: the administration server's certificate.
    TCertificateForm(QWidget* owner, AdminClient& client, bool ftps, const QString& serverName);

    void CreateBitBtnClick();
    void BrowseCertFileBitBtnClick();
    void BrowsePrivateKeyFileBitBtnClick();
    // After a failed request: the main window's next close ends the program,
    // the dialog closes, and ConnectionLostError is raised.
    [[noreturn]] void ConnectionLost();
    // "2048", "3072" or "4096" after the checked size.
    QString KeySizeText() const;

    QRadioButton* RadioButton2048;
    QRadioButton* RadioButton3072;
    QRadioButton* RadioButton4096;
    QLineEdit* CountryCodeEdit;
    QLineEdit* StateEdit;
    QLineEdit* CityEdit;
    QLineEdit* EmailEdit;
    QLineEdit* OrganizationEdit;
    QLineEdit* OrganizationUnitEdit;
    QLineEdit* CommonNameEdit;
    QCheckBox* AssignCertToServerCheckBox;
    QLineEdit* CertFileEdit;
    QPushButton* BrowseCertFileBitBtn;
    QLineEdit* PrivateKeyFileEdit;
    QPushButton* BrowsePrivateKeyFileBitBtn;
    QPushButton* CreateBitBtn;
    QPushButton* BitBtn1;

private:
    AdminClient& client_;
    bool ftps_;
    QString serverName_;
};

// Opens the dialog modally for the server, registered as the program's open
// certificate dialog while it exists.
void RunCertificateDialog(AdminClient& client, bool ftps, const QString& serverName);

}  // namespace tellar
