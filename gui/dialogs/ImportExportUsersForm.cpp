/*
 * Moves the users of one group between the engine, a memo and a local text file. Showing the
 * dialog queues one export request whose reply fills the memo; applying sends the whole memo back,
 * and the engine's success closes the dialog. The file handlers touch just the memo, so a loaded
 * file reaches the engine only through Apply. Both requests choose web or FTP by whether the
 * domain name is empty, and both leave through ConnectionLost, which throws, when a request fails.
 */
#include "gui/dialogs/ImportExportUsersForm.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/AdminClient.h"
#include "gui/client/ConnectionLost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"
#include "platform/FileSystem.h"

namespace tellar {

namespace {

// Set by the constructor and cleared on finish or destruction, each time only if it still names
// that dialog, so an older dialog cannot wipe a newer one's entry.
TImportExportUsersForm* openDialog = nullptr;

const char kFileFilter[] = "Text files (*.txt)";

// The memo's lines joined with CR LF.
QString JoinedLines(const QPlainTextEdit* memo) {
    QStringList lines = memo->toPlainText().split('\n');
    // A final line break does not count as a further line: "a 1", "b 2" and a closing break split
    // into three items, and the empty third is dropped. An empty memo gives an empty text.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    return lines.join(QStringLiteral("\r\n"));
}

// A text with CR LF, LF or CR line ends as the memo's lines.
QString MemoText(const QString& text) {
    QString lines = text;
    // CR LF goes first: were lone CRs replaced before it, each CR LF would turn into two line ends
    // and show a blank line between users.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace('\r', '\n');
    // Drops one final line end, so a saved file, which ends in CR LF, does not load with an empty
    // last line.
    if (lines.endsWith('\n')) lines.chop(1);
    return lines;
}

}  // namespace

TImportExportUsersForm* OpenImportExportDialog() { return openDialog; }

TImportExportUsersForm::TImportExportUsersForm(QWidget* owner, AdminClient& client, const QString& domainName,
                                               const QString& groupName, const QString& serverName)
    : QDialog(owner), client_(client), domainName_(domainName), groupName_(groupName), serverName_(serverName) {
    setObjectName("ImportExportUsersForm");
    setWindowTitle(QStringLiteral("Import Export Users"));
    setWindowFlag(Qt::Tool);
    resize(423, 299);
    auto* layout = new QVBoxLayout(this);
    for (const char* text : {"This screen enables you to enter users' names and passwords in a bulk way,",
                             "for the selected server.",
                             "Make sure you enter one username and password per line, separated with a space."})
        layout->addWidget(new QLabel(QString::fromLatin1(text), this));
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    layout->addWidget(Memo, 1);
    auto* buttons = new QHBoxLayout;
    LoadFromFileBitBtn = NamedButton(this, "LoadFromFileBitBtn", "Load from File");
    LoadFromFileBitBtn->setToolTip(QStringLiteral("Load users/passwords from a local file"));
    SaveToFileBitBtn = NamedButton(this, "SaveToFileBitBtn", "Save to File");
    SaveToFileBitBtn->setToolTip(QStringLiteral("Save users/passwords to a local file"));
    ApplySaveUsersBitBtn = NamedButton(this, "ApplySaveUsersBitBtn", "Apply && Save");
    ApplySaveUsersBitBtn->setToolTip(QStringLiteral("Apply the users"));
    CancelBitBtn = NamedButton(this, "CancelBitBtn", "Cancel");
    for (QPushButton* button : {LoadFromFileBitBtn, SaveToFileBitBtn, ApplySaveUsersBitBtn, CancelBitBtn}) {
        // Without this, Enter could press one of these buttons, as Qt makes a dialog's push
        // buttons auto-default.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(LoadFromFileBitBtn, &QPushButton::clicked, this, &TImportExportUsersForm::LoadFromFileBitBtnClick);
    connect(SaveToFileBitBtn, &QPushButton::clicked, this, &TImportExportUsersForm::SaveToFileBitBtnClick);
    connect(ApplySaveUsersBitBtn, &QPushButton::clicked, this, &TImportExportUsersForm::ApplySaveUsersBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);

    chooseSaveFile = [this](const QString& suggested) {
        QFileDialog dialog(this, QStringLiteral("Enter file name to export the users"), QDir::homePath(),
                           QString::fromLatin1(kFileFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.setOption(QFileDialog::DontUseNativeDialog, false);
        dialog.setFilter(dialog.filter() | QDir::Hidden);
        dialog.selectFile(suggested);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                        : QString();
    };
    chooseOpenFile = [this] {
        QFileDialog dialog(this, QStringLiteral("Enter file name to import the users"), QDir::homePath(),
                           QString::fromLatin1(kFileFilter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.selectFile(QStringLiteral("ExportedSundelUsers.txt"));
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                        : QString();
    };
    openDialog = this;
    // The signal comes after accept, reject and the window's close button alike, so the pointer is
    // cleared as soon as the dialog closes, even if the object lives on.
    connect(this, &QDialog::finished, this, [this] {
        if (openDialog == this) openDialog = nullptr;
    });
}

// A dialog that goes without having finished is no longer the open one.
TImportExportUsersForm::~TImportExportUsersForm() {
    if (openDialog == this) openDialog = nullptr;
}

// Server "S1" and group "G" give "PLS-FTP-S1-G.txt"; with domain "*.d" the name is
// "PLS-HTTP-S1-_.d-G.txt".
QString TImportExportUsersForm::SuggestedFileName() const {
    if (domainName_.isEmpty()) return "PLS-FTP-" + serverName_ + "-" + groupName_ + ".txt";
    QString domain = domainName_;
    // A "*" is a wildcard to shells, and some file systems refuse it in a name.
    domain.replace('*', '_');
    return "PLS-HTTP-" + serverName_ + "-" + domain + "-" + groupName_ + ".txt";
}

void TImportExportUsersForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing the dialog again after hiding it must not fetch again, as that would overwrite what
    // was edited in the memo.
    if (exported_) return;
    exported_ = true;
    // Once the dialog's own loop runs.
    QTimer::singleShot(0, this, &TImportExportUsersForm::Export);
}

// Call it only inside a try that catches ConnectionLostError. The rejection is queued because the
// throw leaves at once; it runs when control is back in the event loop, after the caller's catch
// has ended the handler.
void TImportExportUsersForm::ConnectionLost() {
    QTimer::singleShot(0, this, &QDialog::reject);
    throw ConnectionLostError();
}

void TImportExportUsersForm::Export() {
    const bool web = !domainName_.isEmpty();
    try {
        PLData request(web ? PLTypeList::EXPORT_HTTP_USER_DATA : PLTypeList::EXPORT_FTP_USER_DATA, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        if (web) request.SetValue(PLTypeList::domainName, domainName_.toStdString());
        request.SetValue(PLTypeList::userOrGroupName, groupName_.toStdString());
        PLData reply("", false);
        if (!client_.SendRequest(request, reply)) ConnectionLost();
        Memo->setPlainText(MemoText(QString::fromStdString(reply.GetValue(PLTypeList::userDataList))));
        Memo->setFocus();
    } catch (const ConnectionLostError&) {
    }
}

void TImportExportUsersForm::ApplySaveUsersBitBtnClick() {
    const bool web = !domainName_.isEmpty();
    try {
        PLData request(web ? PLTypeList::IMPORT_HTTP_USER_DATA : PLTypeList::IMPORT_FTP_USER_DATA, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        if (web) request.SetValue(PLTypeList::domainName, domainName_.toStdString());
        request.SetValue(PLTypeList::userOrGroupName, groupName_.toStdString());
        request.SetValue(PLTypeList::userDataList, JoinedLines(Memo).toStdString());
        PLData reply("", false);
        if (!client_.SendRequest(request, reply)) ConnectionLost();
        // Only success closes the dialog from here; after a refusal it stays open with the memo as
        // it was, so the lines can be corrected and applied again.
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowInfoMessage(QStringLiteral("Users/passwords successfully imported!"));
            accept();
            return;
        }
        // A WARNING_TYPE reply has no result either: a refusal without text.
        const std::string message = reply.GetValue(PLTypeList::errorMessage);
        ShowErrorMessage(message == "notFound" ? QString() : QString::fromStdString(message));
    } catch (const ConnectionLostError&) {
    }
}

void TImportExportUsersForm::SaveToFileBitBtnClick() {
    const QString file = chooseSaveFile ? chooseSaveFile(SuggestedFileName()) : QString();
    if (file.isEmpty()) return;
    QString text = JoinedLines(Memo);
    // Ends the last line too, so "a 1" is written as five bytes; an empty memo gives an empty file
    // rather than one blank line.
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    // Passwords in clear: the file is the administrator's alone.
    const int error = WriteFileAtomic(QFile::encodeName(file).toStdString(), text.toStdString(), 0600);
    if (error != 0)
        ShowErrorMessage("Cannot write " + file + ": " + QString::fromLocal8Bit(std::strerror(error)));
}

void TImportExportUsersForm::LoadFromFileBitBtnClick() {
    const QString file = chooseOpenFile ? chooseOpenFile() : QString();
    if (file.isEmpty()) return;
    std::string data;
    const int error = ReadWholeFile(QFile::encodeName(file).toStdString(), data);
    // Leaves before the memo is touched, so a failed read loses no edits.
    if (error != 0) {
        ShowErrorMessage("Cannot read " + file + ": " + QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    // The bytes are read as UTF-8, matching toStdString in the save; the loaded text replaces the
    // memo instead of adding to it.
    Memo->setPlainText(MemoText(QString::fromStdString(data)));
}

}  // namespace tellar
