// The account import and export dialog: the users of one group of an FTP
// server (no domain) or of a web domain as text, one "name password" line per
// user, fetched from the engine when shown and sent back by "Apply && Save";
// the text can be saved to and loaded from a file on this computer.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace tellar {

class AdminClient;

class TImportExportUsersForm : public QDialog {
    Q_OBJECT
public:
    TImportExportUsersForm(QWidget* owner, AdminClient& client, const QString& domainName, const QString& groupName,
                           const QString& serverName);
    ~TImportExportUsersForm() override;

    void ApplySaveUsersBitBtnClick();
    void SaveToFileBitBtnClick();
    void LoadFromFileBitBtnClick();
    // The file name suggested for an export.
    QString SuggestedFileName() const;

    QPlainTextEdit* Memo;
    QPushButton* LoadFromFileBitBtn;
    QPushButton* SaveToFileBitBtn;
    QPushButton* ApplySaveUsersBitBtn;
    QPushButton* CancelBitBtn;

    // The file dialogs ("" when cancelled); tests answer them.
    std::function<QString(const QString& suggested)> chooseSaveFile;
    std::function<QString()> chooseOpenFile;

protected:
    void showEvent(QShowEvent* event) override;

private:
    AdminClient& client_;
    void Export();
    // After a failed request: the dialog closes; the handler ends quietly.
    [[noreturn]] void ConnectionLost();

    QString domainName_;
    QString groupName_;
    QString serverName_;
    bool exported_ = false;
};

// The dialog while it is shown, else null.
TImportExportUsersForm* OpenImportExportDialog();

}  // namespace tellar
