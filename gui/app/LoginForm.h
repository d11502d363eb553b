// The login window: the engine's address and ports, the administrator's name
// and password, kept in the section "Login Info" of "PLServerGUI.ini" (the
// password only in the desktop keyring, and only when asked to). Connecting
// hides it and runs one session of the main window; when that window is gone
// the login window closes and the program ends.
#pragma once

#include <QPointer>
#include <QWidget>

#include "gui/client/ConnectionSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tellar {

class AdminClient;

class TPLGUIMainForm;

class TLoginForm : public QWidget {
    Q_OBJECT
public:
    // The session's requests go through client.
    explicit TLoginForm(AdminClient& client);
    ~TLoginForm() override;

    QGroupBox* AdminServerInfoGroupBox;
    QLineEdit* IPLabeledEdit;
    QLineEdit* PortLabeledEdit;
    QLineEdit* SecurePortLabeledEdit;
    QLineEdit* UsernameLabeledEdit;
    QLineEdit* PasswordLabeledEdit;
    QCheckBox* RememberPasswordCheckBox;
    QCheckBox* SecureConnectionCheckBox;
    QPushButton* HelpBitBtn;
    QPushButton* ConnectBitBtn;
    QPushButton* CancelBitBtn;
    QLabel* RootPasswordLabel;

    ConnectionSettings& Connection() { return connection_; }

    void LoadLoginInfo();
    void SaveLoginInfo();

    static QString HelpText();
    static QString RootPasswordText();

public slots:
    void ConnectBitBtnClick();
    void CancelBitBtnClick();
    void HelpBitBtnClick();

signals:
    // The window closed: the program's one session is over.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    AdminClient& client_;
    void EndSession();
    QString KeyringKey() const;
    bool PortKeyAllowed(QLineEdit* edit, QKeyEvent* key) const;

    ConnectionSettings connection_;
    QPointer<TPLGUIMainForm> mainForm_;
    bool connecting_ = false;
    bool closed_ = false;
    // What the keyring holds for this window, to touch it only on a change.
    QString storedKey_;
    QString storedPassword_;
    bool stored_ = false;
};

}  // namespace tellar
