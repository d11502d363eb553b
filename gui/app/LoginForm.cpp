/*
 * Edits the connection details, keeps them between runs and starts the one session they are for.
 * The fields are filled from the settings file and, when asked, from the keyring; connecting
 * copies them into connection_, hands that to the client and builds the main window. Its Closed
 * signal, or a failed start, leads through the event loop to EndSession, which deletes that
 * window, puts connection_ back into the fields and closes this one. closeEvent then saves and
 * emits finished(). The flags connecting_ and closed_ keep either step from happening twice.
 */
#include "gui/app/LoginForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include "gui/client/AdminClient.h"
#include "gui/app/MainForm.h"
#include "gui/client/PasswordStore.h"
#include "gui/app/ProgramApplication.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

const char* const kSection = "Login Info";

QLineEdit* AddLabeledEdit(QFormLayout* form, const char* name, const QString& label) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    auto* caption = new QLabel(label);
    caption->setFixedSize(110, 20);
    caption->setBuddy(edit);
    form->addRow(caption, edit);
    return edit;
}

// "1"/"0" flags: a number other than 0 is set; a value that does not convert
// gives the fallback.
bool ReadFlag(TMemIniFile* ini, const char* key, bool fallback) {
    return ini->ReadInteger(kSection, key, fallback ? 1 : 0) != 0;
}

}  // namespace

QString TLoginForm::RootPasswordText() {
    return QStringLiteral("Root has no password until one is set; until then it can log in only from this machine.");
}

QString TLoginForm::HelpText() {
    return QStringList{
        "Tellar Web/FTP Server consists of two modules:",
        "",
        "The background engine service and this detached GUI for remote administration.",
        "The service engine keeps running even you shut down the GUI and log off on Windows.",
        "",
        "FYI: The user \"Root\" has no password until one is set, and until then can log in only from this machine.",
    }
        .join("\r\n");
}

TLoginForm::TLoginForm(AdminClient& client) : client_(client) {
    setObjectName("LoginForm");
    setWindowTitle(QStringLiteral("Tellar Web/FTP Server GUI"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    AdminServerInfoGroupBox = new QGroupBox(QStringLiteral("Admin Server Settings"), this);
    AdminServerInfoGroupBox->setObjectName("AdminServerInfoGroupBox");
    auto* form = new QFormLayout(AdminServerInfoGroupBox);
    IPLabeledEdit = AddLabeledEdit(form, "IPLabeledEdit", QStringLiteral("IP Address"));
    PortLabeledEdit = AddLabeledEdit(form, "PortLabeledEdit", QStringLiteral("Port"));
    SecurePortLabeledEdit = AddLabeledEdit(form, "SecurePortLabeledEdit", QStringLiteral("SSL Port"));
    UsernameLabeledEdit = AddLabeledEdit(form, "UsernameLabeledEdit", QStringLiteral("Username"));
    PasswordLabeledEdit = AddLabeledEdit(form, "PasswordLabeledEdit", QStringLiteral("Password"));
    PasswordLabeledEdit->setEchoMode(QLineEdit::Password);
    RememberPasswordCheckBox = new QCheckBox(QStringLiteral("Remember password"));
    RememberPasswordCheckBox->setObjectName("RememberPasswordCheckBox");
    RememberPasswordCheckBox->setToolTip(QStringLiteral("Keep the password in the desktop keyring"));
    SecureConnectionCheckBox = new QCheckBox(QStringLiteral("Connect with SSL"));
    SecureConnectionCheckBox->setObjectName("SecureConnectionCheckBox");
    SecureConnectionCheckBox->setToolTip(
        QStringLiteral("Use the SSL port with encryption or connect to connect with cleartext"));
    form->addRow(RememberPasswordCheckBox);
    form->addRow(SecureConnectionCheckBox);

    // The validator also limits pasted text, which PortKeyAllowed lets through as a control key;
    // up to five digits pass, and so does an empty field.
    for (QLineEdit* port : {PortLabeledEdit, SecurePortLabeledEdit})
        port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), port));
    // Enter in one of these fields connects, and the two port fields refuse other characters, both
    // through eventFilter.
    for (QLineEdit* edit :
         {IPLabeledEdit, PortLabeledEdit, SecurePortLabeledEdit, UsernameLabeledEdit, PasswordLabeledEdit})
        edit->installEventFilter(this);

    RootPasswordLabel = new QLabel(RootPasswordText(), this);
    RootPasswordLabel->setObjectName("RootPasswordLabel");
    RootPasswordLabel->setWordWrap(true);

    HelpBitBtn = new QPushButton(QStringLiteral("&Help"), this);
    HelpBitBtn->setObjectName("HelpBitBtn");
    ConnectBitBtn = new QPushButton(QStringLiteral("Co&nnect"), this);
    ConnectBitBtn->setObjectName("ConnectBitBtn");
    ConnectBitBtn->setToolTip(QStringLiteral("Connect to the specified Pellifor Server admin server"));
    ConnectBitBtn->setDefault(true);
    CancelBitBtn = new QPushButton(QStringLiteral("&Close"), this);
    CancelBitBtn->setObjectName("CancelBitBtn");
    CancelBitBtn->setToolTip(QStringLiteral("Quit Pellifor Server Admin Remote Controller (does not stop the server)"));
    connect(HelpBitBtn, &QPushButton::clicked, this, &TLoginForm::HelpBitBtnClick);
    connect(ConnectBitBtn, &QPushButton::clicked, this, &TLoginForm::ConnectBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TLoginForm::CancelBitBtnClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(HelpBitBtn);
    buttons->addStretch();
    buttons->addWidget(ConnectBitBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(AdminServerInfoGroupBox);
    layout->addWidget(RootPasswordLabel);
    layout->addLayout(buttons);

    setTabOrder(IPLabeledEdit, PortLabeledEdit);
    setTabOrder(PortLabeledEdit, SecurePortLabeledEdit);
    setTabOrder(SecurePortLabeledEdit, UsernameLabeledEdit);
    setTabOrder(UsernameLabeledEdit, PasswordLabeledEdit);
    setTabOrder(PasswordLabeledEdit, RememberPasswordCheckBox);
    setTabOrder(RememberPasswordCheckBox, SecureConnectionCheckBox);
    setTabOrder(SecureConnectionCheckBox, HelpBitBtn);
    setTabOrder(HelpBitBtn, ConnectBitBtn);
    setTabOrder(ConnectBitBtn, CancelBitBtn);

    HideTaskbarWindow();
    LoadLoginInfo();
    adjustSize();
    // The layout's hint wins when it is larger: a hint of 340 by 210 gives a window of 340 by 223.
    setFixedSize(std::max(sizeHint().width(), 289), std::max(sizeHint().height(), 223));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// A session still open is ended here; mainForm_ is a QPointer, so it is null if that window is
// already gone. The settings are saved unless closeEvent has done it.
TLoginForm::~TLoginForm() {
    if (mainForm_) {
        if (PLGUIMainForm == mainForm_) PLGUIMainForm = nullptr;
        delete mainForm_;
    }
    if (!closed_) SaveLoginInfo();
}

// Names the keyring entry, with the default fields "Root@localhost:30000". The SSL port is no part
// of it, so changing that port keeps the entry.
QString TLoginForm::KeyringKey() const {
    return UsernameLabeledEdit->text() + "@" + IPLabeledEdit->text() + ":" + PortLabeledEdit->text();
}

void TLoginForm::LoadLoginInfo() {
    {
        IniHandle ini(OpenGUIIni());
        if (!ini) return;
        IPLabeledEdit->setText(QString::fromStdString(ini->ReadString(kSection, "IP", "localhost")));
        PortLabeledEdit->setText(QString::fromStdString(ini->ReadString(kSection, "Port", "30000")));
        UsernameLabeledEdit->setText(QString::fromStdString(ini->ReadString(kSection, "Username", "Root")));
        RememberPasswordCheckBox->setChecked(ReadFlag(ini.get(), "Remember Password", false));
        SecurePortLabeledEdit->setText(QString::fromStdString(ini->ReadString(kSection, "Secure Port", "30001")));
        SecureConnectionCheckBox->setChecked(ReadFlag(ini.get(), "Secure Connection", false));
    }
    PasswordLabeledEdit->clear();
    // KeyringKey reads the fields, so they have to be loaded first. What was found is noted in
    // storedKey_ and storedPassword_, so that an unchanged save later leaves the keyring alone.
    if (RememberPasswordCheckBox->isChecked()) {
        QString password;
        if (ProgramPasswordStore().Read(KeyringKey(), password)) {
            PasswordLabeledEdit->setText(password);
            storedKey_ = KeyringKey();
            storedPassword_ = password;
            stored_ = true;
        }
    }
}

void TLoginForm::SaveLoginInfo() {
    {
        IniHandle ini(OpenGUIIni());
        if (!ini) return;
        try {
            ini->WriteString(kSection, "IP", IPLabeledEdit->text().toStdString());
            ini->WriteString(kSection, "Port", PortLabeledEdit->text().toStdString());
            ini->WriteString(kSection, "Username", UsernameLabeledEdit->text().toStdString());
            ini->WriteString(kSection, "Remember Password", RememberPasswordCheckBox->isChecked() ? "1" : "0");
            ini->WriteString(kSection, "Secure Port", SecurePortLabeledEdit->text().toStdString());
            ini->WriteString(kSection, "Secure Connection", SecureConnectionCheckBox->isChecked() ? "1" : "0");
            // The password never goes into the file (an older file may hold one).
            ini->DeleteKey(kSection, "Password");
        } catch (const std::exception& e) {
            qWarning("Login settings not saved: %s", e.what());
        }
        WriteGUIIni(ini.get());
    }
    const QString key = KeyringKey();
    const QString password = PasswordLabeledEdit->text();
    if (RememberPasswordCheckBox->isChecked()) {
        // Saving happens on connecting and again on closing, so the same values can come by twice;
        // the keyring is then not touched.
        if (stored_ && storedKey_ == key && storedPassword_ == password) return;
        // A changed name, address or port means another key: going from "Root@localhost:30000" to
        // "Root@localhost:30100" removes the first entry before the second is written, so that the
        // old one does not stay behind.
        if (stored_ && storedKey_ != key) ProgramPasswordStore().Remove(storedKey_);
        // A failed write leaves stored_ false, and the next save tries again.
        stored_ = ProgramPasswordStore().Write(key, password);
        storedKey_ = key;
        storedPassword_ = password;
    } else if (stored_) {
        // Clearing the box removes the entry this window knows of, under the key it was stored
        // with and not the one the fields give now.
        ProgramPasswordStore().Remove(storedKey_);
        stored_ = false;
    }
}

// Starts the session. connecting_ is not lowered again, so one login window runs one session at
// most, and a second click or Enter returns here.
void TLoginForm::ConnectBitBtnClick() {
    if (connecting_ || closed_) return;
    connecting_ = true;
    hide();
    connection_.ip = IPLabeledEdit->text().trimmed().toStdString();
    connection_.port = PortLabeledEdit->text().toStdString();
    connection_.securePort = SecurePortLabeledEdit->text().toStdString();
    connection_.secure = SecureConnectionCheckBox->isChecked();
    connection_.userName = UsernameLabeledEdit->text().toStdString();
    connection_.password = PasswordLabeledEdit->text().toStdString();
    SaveLoginInfo();
    // The connection has to be set before the main window is made, because its constructor reads
    // the administrator's name from the client.
    client_.SetConnection(&connection_);
    SetMessageBoxOpen(false);

    auto* main = new TPLGUIMainForm(client_);
    mainForm_ = main;
    // Set before the first exchange, since dialogs opened during it register with the main window
    // through this pointer.
    PLGUIMainForm = main;
    // Closed is emitted from inside the main window's closeEvent; the queued call lets that
    // handler return before EndSession deletes the window.
    connect(main, &TPLGUIMainForm::Closed, this, &TLoginForm::EndSession, Qt::QueuedConnection);
    bool initialized = false;
    try {
        initialized = main->InitializeFromServer();
    } catch (const std::exception& e) {
        ProgramApplication::ReportEscapedError(QString::fromUtf8(e.what()));
    }
    // A start that failed or was closed meanwhile may reach EndSession twice, through Closed and
    // through this timer; the second call finds closed_ set.
    if (initialized && !main->IsClosed())
        main->ShowSession();
    else
        QTimer::singleShot(0, this, &TLoginForm::EndSession);
}

void TLoginForm::EndSession() {
    if (closed_) return;
    if (mainForm_) {
        PLGUIMainForm = nullptr;
        // The QPointer becomes null with the delete, and closeEvent, which refuses while a session
        // window exists, lets the close below through.
        delete mainForm_;
    }
    PLGUIMainForm = nullptr;
    // closeEvent saves what the fields show, so the values connection_ holds at the end of the
    // session, with the address trimmed, are what is kept.
    IPLabeledEdit->setText(QString::fromStdString(connection_.ip));
    PortLabeledEdit->setText(QString::fromStdString(connection_.port));
    UsernameLabeledEdit->setText(QString::fromStdString(connection_.userName));
    PasswordLabeledEdit->setText(QString::fromStdString(connection_.password));
    close();
}

void TLoginForm::CancelBitBtnClick() {
    SaveLoginInfo();
    close();
}

void TLoginForm::HelpBitBtnClick() { ShowInfoMessage(HelpText()); }

void TLoginForm::closeEvent(QCloseEvent* event) {
    if (connecting_ && mainForm_) {
        // The session runs; the login window only goes when it is over.
        event->ignore();
        return;
    }
    // Runs once; a later close event does not save or emit finished() again.
    if (!closed_) {
        SaveLoginInfo();
        closed_ = true;
        event->accept();
        emit finished();
    }
}

// Tells whether a key may reach a port field. A sixth digit is refused unless it replaces a
// selection: with "30000" and nothing selected a further 1 is dropped, with the text selected it
// takes its place.
bool TLoginForm::PortKeyAllowed(QLineEdit* edit, QKeyEvent* key) const {
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return true;  // navigation and editing keys
    if (!text.at(0).isDigit()) return false;
    return edit->hasSelectedText() || edit->text().size() < 5;
}

bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Deferred so that the key event is finished before the window hides and the session
        // starts.
        QTimer::singleShot(0, this, &TLoginForm::ConnectBitBtnClick);
        return true;
    }
    // Returning true swallows the key, hence the negation.
    if (watched == PortLabeledEdit || watched == SecurePortLabeledEdit)
        return !PortKeyAllowed(static_cast<QLineEdit*>(watched), key);
    return QWidget::eventFilter(watched, event);
}

}  // namespace tellar
