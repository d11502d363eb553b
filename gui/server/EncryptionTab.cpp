/*
 * Builds the SSL/TLS page of a server frame and carries its fields between the screen and the
 * engine. TabSheetEncryptionShow fetches the settings and overwrites every field;
 * ApplyAndSaveEncryptionBitBtnClick sends them back in one request. The browse buttons only fill
 * in a path, so nothing they choose reaches the engine before a save. Web() picks the request
 * words and which of two optional controls exists; the other pointer stays null, and both load and
 * save test it.
 */
#include "gui/server/EncryptionTab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialogs/CertificateForm.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/server/ServerFrame.h"

namespace tellar {

namespace {

// Puts the caption in column 0 and the edit in column 1 of the row; column 2 stays free for a
// browse button. Label and edit are children of owner, which deletes them, so the returned pointer
// must not be deleted by the caller.
QLineEdit* LabeledEdit(QWidget* owner, QGridLayout* grid, int row, const char* caption, const char* name) {
    grid->addWidget(new QLabel(QString::fromLatin1(caption), owner), row, 0);
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    grid->addWidget(edit, row, 1);
    return edit;
}

}  // namespace

// Creates either EnableSSLCheckBox (FTP) or AcceptedHostsLabeledEdit (web), not both. Code that
// touches either one must test it for null first.
EncryptionTab::EncryptionTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    const bool web = Web();
    auto* layout = new QVBoxLayout(sheet);
    auto* group = new QGroupBox(QStringLiteral("SSL/TLS Settings"), sheet);
    auto* grid = new QGridLayout(group);
    CertFileLabeledEdit = LabeledEdit(group, grid, 0, "Certificate File", "CertFileLabeledEdit");
    CertFileBrowseBitBtn = NamedButton(group, "CertFileBrowseBitBtn", "...");
    grid->addWidget(CertFileBrowseBitBtn, 0, 2);
    PrivateKeyLabeledEdit = LabeledEdit(group, grid, 1, "Private Key", "PrivateKeyLabeledEdit");
    PrivateKeyBrowseBitBtn = NamedButton(group, "PrivateKeyBrowseBitBtn", "...");
    grid->addWidget(PrivateKeyBrowseBitBtn, 1, 2);
    PassPhraseLabeledEdit = LabeledEdit(group, grid, 2, "Pass Phrase", "PassPhraseLabeledEdit");
    PassPhraseLabeledEdit->setEchoMode(QLineEdit::Password);
    // A placeholder shows only while the field is empty, which is just the state in which a save
    // leaves the stored pass phrase alone.
    PassPhraseLabeledEdit->setPlaceholderText(QStringLiteral("(unchanged)"));
    // Rows 0 to 2 are taken above. Either branch below uses row 3, so the two notes land in rows 4
    // and 5 in both frames.
    int row = 3;
    if (web) {
        AcceptedHostsLabeledEdit = LabeledEdit(group, grid, row++, "Accepted Hosts", "AcceptedHostsLabeledEdit");
    } else {
        EnableSSLCheckBox = new QCheckBox(QStringLiteral("Enable SSL/TLS on this server"), group);
        EnableSSLCheckBox->setObjectName("EnableSSLCheckBox");
        grid->addWidget(EnableSSLCheckBox, row++, 1);
    }
    grid->addWidget(new QLabel(QStringLiteral("Note: Certificate files are in .pem format."), group), row++, 1);
    grid->addWidget(new QLabel(web ? QStringLiteral("Separate accepted hosts with semicolon.")
                                   : QStringLiteral("Verified certificates can be purchased from a CA."),
                               group),
                    row++, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    // The stretch takes the spare height, keeping the group at the top and the button row at the
    // bottom.
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    GenerateCertificateBitBtn = NamedButton(sheet, "GenerateCertificateBitBtn", "Generate certificate");
    GenerateCertificateBitBtn->setToolTip(QStringLiteral("Generate a self-signed certificate"));
    ApplyAndSaveEncryptionBitBtn = NamedButton(sheet, "ApplyAndSaveEncryptionBitBtn", "Save && Restart");
    ApplyAndSaveEncryptionBitBtn->setToolTip(web ? QStringLiteral("Set the SSL/TLS settings")
                                                 : QStringLiteral("Set SSL/TLS settings"));
    buttons->addWidget(GenerateCertificateBitBtn);
    buttons->addStretch(1);
    buttons->addWidget(ApplyAndSaveEncryptionBitBtn);
    layout->addLayout(buttons);

    connect(CertFileBrowseBitBtn, &QPushButton::clicked, this, &EncryptionTab::CertFileBrowseBitBtnClick);
    connect(PrivateKeyBrowseBitBtn, &QPushButton::clicked, this, &EncryptionTab::PrivateKeyBrowseBitBtnClick);
    connect(GenerateCertificateBitBtn, &QPushButton::clicked, this, &EncryptionTab::GenerateCertificateBitBtnClick);
    connect(ApplyAndSaveEncryptionBitBtn, &QPushButton::clicked, this,
            &EncryptionTab::ApplyAndSaveEncryptionBitBtnClick);
}

// Also the way to drop edits: each call replaces what was typed but not saved with the engine's
// values.
void EncryptionTab::TabSheetEncryptionShow() {
    Run([&] {
        PLData request =
            ServerOnly(Web() ? PLTypeList::GET_HTTP_ENCRYPTION_SETTINGS : PLTypeList::GET_FTP_ENCRYPTION_SETTINGS);
        PLData reply("", false);
        Send(request, reply);
        CertFileLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::certFile)));
        PrivateKeyLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::privateKey)));
        // Whatever the reply holds, the pass phrase is not shown.
        PassPhraseLabeledEdit->clear();
        if (EnableSSLCheckBox) EnableSSLCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::sslEnabled)));
        if (AcceptedHostsLabeledEdit)
            AcceptedHostsLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::acceptedHosts)));
    });
}

void EncryptionTab::ApplyAndSaveEncryptionBitBtnClick() {
    Run([&] {
        PLData request =
            ServerOnly(Web() ? PLTypeList::SET_HTTP_ENCRYPTION_SETTINGS : PLTypeList::SET_FTP_ENCRYPTION_SETTINGS);
        request.SetValue(PLTypeList::certFile, CertFileLabeledEdit->text().toStdString());
        request.SetValue(PLTypeList::privateKey, PrivateKeyLabeledEdit->text().toStdString());
        // Empty: the engine keeps the stored pass phrase.
        request.SetValue(PLTypeList::passphrase, PassPhraseLabeledEdit->text().toStdString());
        if (EnableSSLCheckBox) request.SetValue(PLTypeList::sslEnabled, BoolValue(EnableSSLCheckBox->isChecked()));
        if (AcceptedHostsLabeledEdit)
            request.SetValue(PLTypeList::acceptedHosts, AcceptedHostsLabeledEdit->text().toStdString());
        SendChange(request, ApplyAndSaveEncryptionBitBtn->text());
        // Back to the "(unchanged)" state: a second save without typing sends an empty pass phrase
        // and so keeps the one just set.
        PassPhraseLabeledEdit->clear();
    });
}

void EncryptionTab::CertFileBrowseBitBtnClick() {
    const QString path = ChooseRemotePath(Client(), true);
    // A result shorter than three characters, an empty one included, leaves the field as it was.
    if (path.size() >= 3) CertFileLabeledEdit->setText(path);
}

void EncryptionTab::PrivateKeyBrowseBitBtnClick() {
    const QString path = ChooseRemotePath(Client(), true);
    if (path.size() >= 3) PrivateKeyLabeledEdit->setText(path);
}

// Loads the page again once the dialog call returns, whatever its outcome, so the fields show the
// engine's current paths. Unsaved edits on the page are lost by this.
void EncryptionTab::GenerateCertificateBitBtnClick() {
    RunCertificateDialog(Client(), !Web(), frame_->serverName);
    TabSheetEncryptionShow();
}

}  // namespace tellar
