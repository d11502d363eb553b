// The SSL/TLS Encryption tab of both server frames: the certificate file,
// private key and pass phrase the server's TLS uses (paths on the engine's
// computer), whether the FTP server offers TLS, the accepted hosts of the web
// server's secure listener, and the certificate dialog. The pass phrase is
// never shown: the field starts empty and an empty field keeps the stored
// one. The requests name the server only.
#pragma once

#include "gui/server/SettingsTab.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tellar {

class EncryptionTab : public SettingsTab {
    Q_OBJECT
public:
    EncryptionTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetEncryptionShow();
    void ApplyAndSaveEncryptionBitBtnClick();
    void CertFileBrowseBitBtnClick();
    void PrivateKeyBrowseBitBtnClick();
    void GenerateCertificateBitBtnClick();

    QLineEdit* CertFileLabeledEdit;
    QPushButton* CertFileBrowseBitBtn;
    QLineEdit* PrivateKeyLabeledEdit;
    QPushButton* PrivateKeyBrowseBitBtn;
    QLineEdit* PassPhraseLabeledEdit;
    QCheckBox* EnableSSLCheckBox = nullptr;        // FTP frame
    QLineEdit* AcceptedHostsLabeledEdit = nullptr;  // web frame
    QPushButton* GenerateCertificateBitBtn;
    QPushButton* ApplyAndSaveEncryptionBitBtn;
};

}  // namespace tellar
