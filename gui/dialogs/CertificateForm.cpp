/*
 * Collects the subject fields, key size and file paths for a self-signed certificate and sends
 * them to the engine as one request. The create button builds the request, sends it and reads the
 * result: success closes the dialog, while a refusal shows the engine's text and leaves the
 * entries in place for another try. When no usable reply comes back, ConnectionLost throws and the
 * same click handler catches, so the exception stays out of Qt's event loop. The browse buttons
 * only fill in the two path fields.
 */
#include "gui/dialogs/CertificateForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/PLData.h"
#include "gui/client/AdminClient.h"
#include "gui/client/ConnectionLost.h"
#include "gui/app/MainForm.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/RemoteFolderChoice.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Builds one captioned box with a line edit, adds it to the layout and returns the edit. The group
// box is the edit's parent and holds a horizontal row, which the constructor uses later to put a
// browse button beside the edit. A text in "after" is placed as a label behind the edit; null
// leaves it out.
QLineEdit* GroupEdit(QWidget* owner, QVBoxLayout* layout, const char* caption, const char* name, const char* hint,
                     const char* after = nullptr) {
    auto* group = new QGroupBox(QString::fromLatin1(caption), owner);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(6, 2, 6, 4);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    edit->setToolTip(QString::fromLatin1(hint));
    row->addWidget(edit, 1);
    if (after) row->addWidget(new QLabel(QString::fromLatin1(after), group));
    layout->addWidget(group);
    return edit;
}

}  // namespace

TCertificateForm::TCertificateForm(QWidget* owner, AdminClient& client, bool ftps, const QString& serverName)
    : QDialog(owner, Qt::Tool), client_(client), ftps_(ftps), serverName_(serverName) {
    setObjectName("CertificateForm");
    setWindowTitle(QStringLiteral("Self-sign an SSL Certificate"));
    resize(475, 545);
    auto* layout = new QVBoxLayout(this);
    for (const char* line : {"This form is required to creates a SSL certificate and private key",
                             "file needed for Sundel to accept SSL/TLS connections.",
                             "A real certificate would need to be signed by an authority (CA)."})
        layout->addWidget(new QLabel(QString::fromLatin1(line), this));

    auto* sizes = new QGroupBox(QStringLiteral("Key Size"), this);
    auto* sizeRow = new QHBoxLayout(sizes);
    RadioButton2048 = new QRadioButton(QStringLiteral("2048 bit"), sizes);
    RadioButton2048->setObjectName("RadioButton2048");
    RadioButton3072 = new QRadioButton(QStringLiteral("3072 bit"), sizes);
    RadioButton3072->setObjectName("RadioButton3072");
    RadioButton4096 = new QRadioButton(QStringLiteral("4096 bit"), sizes);
    RadioButton4096->setObjectName("RadioButton4096");
    // The three buttons share one parent, so Qt keeps them exclusive; with one checked from the
    // start, a size is chosen at all times.
    RadioButton2048->setChecked(true);
    sizeRow->addWidget(RadioButton2048);
    sizeRow->addWidget(RadioButton3072);
    sizeRow->addWidget(RadioButton4096);
    sizeRow->addStretch(1);
    layout->addWidget(sizes);

    CountryCodeEdit =
        GroupEdit(this, layout, "Country Code", "CountryCodeEdit", "For example enter US for the USA", "(2-digit)");
    CountryCodeEdit->setMaximumWidth(60);
    StateEdit = GroupEdit(this, layout, "Full State or Province", "StateEdit", "Enter full state name here");
    CityEdit = GroupEdit(this, layout, "City (Locality)", "CityEdit", "Enter full city name here");
    EmailEdit = GroupEdit(this, layout, "Contact Email", "EmailEdit",
                          "Enter the email of the contact person responsible for the SSL site here");
    OrganizationEdit =
        GroupEdit(this, layout, "Organization", "OrganizationEdit", "Enter the owner organization name here");
    OrganizationUnitEdit = GroupEdit(this, layout, "Organization Unit", "OrganizationUnitEdit",
                                     "Enter the owner unit of organization here");
    CommonNameEdit = GroupEdit(this, layout, "Common Name (server address)", "CommonNameEdit",
                               "Enter the full domain name of the site, for example www.example.com or "
                               "ftp.example.com");

    AssignCertToServerCheckBox = new QCheckBox(QStringLiteral("Assign this certificate to server"), this);
    AssignCertToServerCheckBox->setObjectName("AssignCertToServerCheckBox");
    AssignCertToServerCheckBox->setToolTip(
        QStringLiteral("Check if you want the server to auto use this created certificate"));
    layout->addWidget(AssignCertToServerCheckBox);

    CertFileEdit = GroupEdit(this, layout, "Certificate File", "CertFileEdit",
                             "The X509 certificate file name in file system of the engine computer");
    // The button's parent is the group box that GroupEdit made, and adding it to that box's row
    // puts it to the right of the edit. Private Key File below is built the same way.
    BrowseCertFileBitBtn = NamedButton(CertFileEdit->parentWidget(), "BrowseCertFileBitBtn", "...");
    BrowseCertFileBitBtn->setToolTip(QStringLiteral("Browse the remote file system for cert file (*.pem)"));
    CertFileEdit->parentWidget()->layout()->addWidget(BrowseCertFileBitBtn);
    PrivateKeyFileEdit = GroupEdit(this, layout, "Private Key File", "PrivateKeyFileEdit",
                                   "The private key file name in file system of the engine computer");
    BrowsePrivateKeyFileBitBtn = NamedButton(PrivateKeyFileEdit->parentWidget(), "BrowsePrivateKeyFileBitBtn", "...");
    BrowsePrivateKeyFileBitBtn->setToolTip(
        QStringLiteral("Browse the remote file system for private key file (*.pem)"));
    PrivateKeyFileEdit->parentWidget()->layout()->addWidget(BrowsePrivateKeyFileBitBtn);

    auto* buttons = new QHBoxLayout;
    CreateBitBtn = NamedButton(this, "CreateBitBtn", "Create self-signed certificate");
    CreateBitBtn->setToolTip(QStringLiteral("Create the SSL certificate"));
    BitBtn1 = NamedButton(this, "BitBtn1", "Cancel");
    buttons->addStretch(1);
    buttons->addWidget(CreateBitBtn);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);

    connect(CreateBitBtn, &QPushButton::clicked, this, &TCertificateForm::CreateBitBtnClick);
    // Cancel sends nothing to the engine; it only ends the modal loop that RunCertificateDialog is
    // waiting in.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    connect(BrowseCertFileBitBtn, &QPushButton::clicked, this, &TCertificateForm::BrowseCertFileBitBtnClick);
    connect(BrowsePrivateKeyFileBitBtn, &QPushButton::clicked, this,
            &TCertificateForm::BrowsePrivateKeyFileBitBtnClick);
}

// Tests the two larger sizes and takes 2048 as the remaining case, so the request carries a size
// even if neither of them is checked.
QString TCertificateForm::KeySizeText() const {
    if (RadioButton4096->isChecked()) return QStringLiteral("4096");
    if (RadioButton3072->isChecked()) return QStringLiteral("3072");
    return QStringLiteral("2048");
}

void TCertificateForm::ConnectionLost() {
    // A request is also refused when another one is still in flight. That is no lost connection,
    // so with a busy client the dialog stays open and the main window's flag is left alone; only
    // the exception below is raised.
    if (!client_.IsBusy()) {
        if (PLGUIMainForm) PLGUIMainForm->closeWithoutQuery = true;
        // Closing before the throw is fine: reject() hides the dialog and asks its loop to end,
        // but the object lives on until RunCertificateDialog deletes it after exec() returns.
        reject();
    }
    // Thrown in both cases, so code after a call of this method never runs. Any caller must catch
    // it before control goes back to Qt, as CreateBitBtnClick does.
    throw ConnectionLostError();
}

void TCertificateForm::CreateBitBtnClick() {
    // The empty server name is tested first, so it decides alone: with no name the word is
    // CREATE_ADMIN_CERTIFICATE even if ftps_ is true. With a name, ftps_ true gives
    // CREATE_FTPS_CERTIFICATE and false gives CREATE_HTTPS_CERTIFICATE.
    const char* word = serverName_.isEmpty() ? PLTypeList::CREATE_ADMIN_CERTIFICATE
                       : ftps_               ? PLTypeList::CREATE_FTPS_CERTIFICATE
                                             : PLTypeList::CREATE_HTTPS_CERTIFICATE;
    PLData request(word, true);
    // The field is left out for the administration server, which the request word alone
    // identifies.
    if (!serverName_.isEmpty()) request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    // The texts go out as typed, empty ones included; the engine's reply decides whether they will
    // do.
    request.SetValue(PLTypeList::commonName, CommonNameEdit->text().toStdString());
    request.SetValue(PLTypeList::countryCode, CountryCodeEdit->text().toStdString());
    request.SetValue(PLTypeList::state, StateEdit->text().toStdString());
    request.SetValue(PLTypeList::city, CityEdit->text().toStdString());
    request.SetValue(PLTypeList::contactEmail, EmailEdit->text().toStdString());
    request.SetValue(PLTypeList::keySize, KeySizeText().toStdString());
    request.SetValue(PLTypeList::organization, OrganizationEdit->text().toStdString());
    request.SetValue(PLTypeList::organizationUnit, OrganizationUnitEdit->text().toStdString());
    request.SetValue(PLTypeList::certFile, CertFileEdit->text().toStdString());
    request.SetValue(PLTypeList::privateKey, PrivateKeyFileEdit->text().toStdString());
    request.SetValue(PLTypeList::assignCertToServer, BoolValue(AssignCertToServerCheckBox->isChecked()));
    try {
        PLData reply("", false);
        // On false the reply holds no result to read, and ConnectionLost leaves this block by its
        // exception, so the lines below see only a real reply.
        if (!client_.SendRequest(request, reply)) ConnectionLost();
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowInfoMessage(QStringLiteral("Certificate successfully created!"));
            accept();
            return;
        }
        // A refusal without an errorMessage field (a warning reply) says its own text.
        std::string why = reply.GetValue(PLTypeList::errorMessage);
        // Both conditions are needed: "notFound" is what the lookup gives for the absent field,
        // and only a warning reply has its text in warningMessage. Other replies keep what
        // errorMessage gave.
        if (why == "notFound" && reply.Word() == PLTypeList::WARNING_TYPE)
            why = reply.GetValue(PLTypeList::warningMessage);
        ShowErrorMessage(QString::fromStdString(why));
    } catch (const ConnectionLostError&) {
    }
}

void TCertificateForm::BrowseCertFileBitBtnClick() {
    const QString path = ChooseRemotePath(client_, true, true);
    // Only a path of three or more characters replaces the entry: "/srv/a.pem" is taken over,
    // while an empty result or a bare "/" leaves the earlier text as it was.
    if (path.size() > 2) CertFileEdit->setText(path);
}

void TCertificateForm::BrowsePrivateKeyFileBitBtnClick() {
    const QString path = ChooseRemotePath(client_, true, true);
    // Same length rule as for the certificate file, so a cancelled choice does not wipe a path
    // already entered.
    if (path.size() > 2) PrivateKeyFileEdit->setText(path);
}

// Blocks until the dialog closes and returns no result; the user has seen the outcome in the
// dialog's own messages.
void RunCertificateDialog(AdminClient& client, bool ftps, const QString& serverName) {
    auto* dialog = new TCertificateForm(nullptr, client, ftps, serverName);
    ProgramDialogs().certificateDialog = dialog;
    dialog->exec();
    // Cleared before the delete, so the program's record never points at a destroyed dialog.
    ProgramDialogs().certificateDialog = nullptr;
    delete dialog;
}

}  // namespace tellar
