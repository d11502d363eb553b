/*
 * Shows a server's log in a read-only view and edits how the engine keeps it, with the same code
 * for FTP and HTTP frames. The web flag picks one of two tables of request words, and the host
 * puts the server's name, and on the web the domain, into the request. Showing the tab loads the
 * settings, then fits the controls to the log format, then fetches log lines. A failed SendOrLose
 * leaves the running handler by an exception, while a failed live fetch just returns. lastLogStamp
 * links one fetch to the next, so lines already shown are not asked for again.
 */
#include "gui/server/LogTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "gui/widgets/PageWidgets.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/dialogs/LogFieldsForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// The request words of one kind of server. Both tables are filled by position and all members have
// the same type, so the compiler does not notice two words in the wrong order.
struct LogWords {
    const char* getSettings;
    const char* setSettings;
    // Sent with logFormat as "true" or "false"; the logFile of the reply goes into the path edit.
    const char* fileLocation;
    // Sent with the stamp of the last fetch; the reply carries the lines and the stamp for the
    // next one.
    const char* text;
    const char* clear;
    const char* getFields;
    const char* setFields;
};

const LogWords kFtpLogWords{PLTypeList::GET_FTP_LOG_SETTINGS, PLTypeList::SET_FTP_LOG_SETTINGS,
                            PLTypeList::GET_FTP_LOG_FILE_LOC, PLTypeList::GET_FTP_LOG_TEXT,
                            PLTypeList::CLEAR_FTP_SCREEN_LOGS, PLTypeList::GET_FTP_LOG_FIELDS,
                            PLTypeList::SET_FTP_LOG_FIELDS};
const LogWords kHttpLogWords{PLTypeList::GET_HTTP_LOG_SETTINGS, PLTypeList::SET_HTTP_LOG_SETTINGS,
                             PLTypeList::GET_HTTP_LOG_FILE_LOC, PLTypeList::GET_HTTP_LOG_TEXT,
                             PLTypeList::CLEAR_HTTP_SCREEN_LOGS, PLTypeList::GET_HTTP_LOG_FIELDS,
                             PLTypeList::SET_HTTP_LOG_FIELDS};

// Returns a reference to a constant of this file, so the lambdas below can look the words up at
// each use and need no copy.
const LogWords& WordsOf(bool web) {
    return web ? kHttpLogWords : kFtpLogWords;
}

// Makes a disabled edit for a rotation count of at most two digits, 0 to 99. The pattern also
// accepts an empty text, which is then saved as it stands and not turned into 0.
QLineEdit* RotationEdit(QWidget* owner, const char* name) {
    auto* edit = new QLineEdit(QStringLiteral("0"), owner);
    edit->setObjectName(name);
    edit->setMaxLength(2);
    edit->setMaximumWidth(40);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), edit));
    edit->setEnabled(false);
    return edit;
}

// The spelling in which this tab sends its flags.
std::string BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Builds the controls from top to bottom and connects them last, so setting the start values calls
// no handler. The check boxes and the controls of the log file start disabled; loading the
// settings or choosing a format enables what applies. Some object names differ between the FTP and
// the web tab, others are the same in both.
ServerLogTab::ServerLogTab(TabHost& host, AdminClient& client, bool web)
    : host_(host), client_(client), web_(web) {
    QWidget* sheet = this;
    auto* layout = new QVBoxLayout(sheet);
    LogView = new QTextEdit(sheet);
    LogView->setObjectName(web ? "HTTPServerRichEdit" : "ServerRichEdit");
    LogView->setReadOnly(true);
    LogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(LogView, 1);

    auto* viewButtons = new QHBoxLayout;
    ClearRawLogsButton = NamedButton(sheet, web ? "HTTPClearRawLogsBitBtn" : "ClearRawLogsBitBtn", "Clear Screen");
    CopyToClipboardButton = NamedButton(sheet, web ? "HTTPCopyToClipboardBitBtn" : "CopyToClipboardBitBtn", "Clipboard");
    viewButtons->addWidget(ClearRawLogsButton);
    viewButtons->addWidget(CopyToClipboardButton);
    viewButtons->addStretch(1);
    layout->addLayout(viewButtons);

    auto* settings = new QHBoxLayout;
    logFormat = new QComboBox(sheet);
    logFormat->setObjectName("logFormat");
    // The order is part of the protocol: the index is saved as the logFormat value and read back
    // as an index. The code also relies on 0 meaning no logging and 2 being the format with
    // selectable fields.
    logFormat->addItems({"No Logging", "Pellifor Server", "W3C Extended"});
    logFormat->setCurrentIndex(0);
    EnableScreenLogs = new QCheckBox(QStringLiteral("Screen logs"), sheet);
    EnableScreenLogs->setObjectName("EnableScreenLogs");
    EnableScreenLogs->setEnabled(false);
    EnableFileLogs = new QCheckBox(QStringLiteral("File logs"), sheet);
    EnableFileLogs->setObjectName("EnableFileLogs");
    EnableFileLogs->setEnabled(false);
    LogFieldsBitButton = NamedButton(sheet, "LogFieldsBitButton", "Set W3C Log Fields");
    settings->addWidget(logFormat);
    settings->addWidget(EnableScreenLogs);
    settings->addWidget(EnableFileLogs);
    settings->addWidget(LogFieldsBitButton);
    settings->addStretch(1);
    layout->addLayout(settings);

    LogFileGroupBox = new QGroupBox(web ? QStringLiteral("Log File Path") : QStringLiteral("Log File"), sheet);
    LogFileGroupBox->setObjectName("LogFileGroupBox");
    // On the web only the box itself starts enabled; the controls in it are disabled one by one
    // below for both kinds.
    if (!web) LogFileGroupBox->setEnabled(false);
    auto* file = new QHBoxLayout(LogFileGroupBox);
    LogFileEdit = new QLineEdit(LogFileGroupBox);
    LogFileEdit->setObjectName("LogFileEdit");
    LogFileEdit->setEnabled(false);
    BrowseLogFileBitBtn = NamedButton(LogFileGroupBox, "BrowseLogFileBitBtn", "...");
    BrowseLogFileBitBtn->setEnabled(false);
    logFileRotationDateDay = RotationEdit(LogFileGroupBox, "logFileRotationDateDay");
    logFileRotationDateHour = RotationEdit(LogFileGroupBox, "logFileRotationDateHour");
    const char* rotateTexts[] = {"Rotate every", "days", "hours"};
    for (int i = 0; i < 3; ++i) {
        RotateLabels[i] = new QLabel(QString::fromLatin1(rotateTexts[i]), LogFileGroupBox);
        RotateLabels[i]->setEnabled(false);
    }
    file->addWidget(LogFileEdit, 1);
    file->addWidget(BrowseLogFileBitBtn);
    file->addWidget(RotateLabels[0]);
    file->addWidget(logFileRotationDateDay);
    file->addWidget(RotateLabels[1]);
    file->addWidget(logFileRotationDateHour);
    file->addWidget(RotateLabels[2]);
    layout->addWidget(LogFileGroupBox);

    auto* save = new QHBoxLayout;
    // The doubled ampersand shows as a single one; one alone would turn the next character into a
    // keyboard shortcut.
    RawLogsApplySaveButton =
        NamedButton(sheet, web ? "HTTPRawLogsApplySaveBitBtn" : "RawLogsApplySaveBitBtn", "Save && Apply");
    save->addStretch(1);
    save->addWidget(RawLogsApplySaveButton);
    layout->addLayout(save);

    connect(ClearRawLogsButton, &QPushButton::clicked, this, &ServerLogTab::ClearRawLogsBitBtnClick);
    connect(CopyToClipboardButton, &QPushButton::clicked, this, &ServerLogTab::CopyToClipboardBitBtnClick);
    // activated comes only from a choice by the user. Setting the index from code, as the load
    // does, sends no request, so the load calls logFormatChange itself.
    connect(logFormat, &QComboBox::activated, this, [this] { logFormatChange(); });
    // toggled also comes when code changes the check mark, but not when the mark stays as it was.
    connect(EnableFileLogs, &QCheckBox::toggled, this, &ServerLogTab::EnableFileLogsClick);
    connect(LogFieldsBitButton, &QPushButton::clicked, this, &ServerLogTab::LogFieldsBitButtonClick);
    connect(RawLogsApplySaveButton, &QPushButton::clicked, this, &ServerLogTab::RawLogsApplySaveBitBtnClick);
    connect(BrowseLogFileBitBtn, &QPushButton::clicked, this, &ServerLogTab::BrowseLogFileBitBtnClick);
}

void ServerLogTab::BrowseLogFileBitBtnClick() {
    const QString chosen = SelectRemotePath(client_, true, true);
    // An empty answer keeps the path already entered. A chosen path reaches the engine only with
    // the next save.
    if (!chosen.isEmpty()) LogFileEdit->setText(chosen);
}

// Does nothing while the host is suspended, or on the web while no domain is selected, since the
// request would then name none. The loaded flag is set as the last step of the handler, so a
// failed request, which leaves it by an exception, also skips the format step and the live fetch.
void ServerLogTab::TabSheetLogShow() {
    if (host_.Suspended() || (web_ && host_.RequestDomain().isEmpty())) return;
    bool loaded = false;
    host_.RunHandler([this, &loaded] {
        PLData request = host_.ServerRequest(WordsOf(web_).getSettings);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        logFileRotationDateHour->setText(QString::fromStdString(reply.GetValue(PLTypeList::logRotationHour)));
        logFileRotationDateDay->setText(QString::fromStdString(reply.GetValue(PLTypeList::logRotationDay)));
        // A text that is no number gives 0, and an index outside the list is set to 0 as well: "2"
        // selects W3C Extended, while "7" or an empty value selects No Logging.
        const int index = QString::fromStdString(reply.GetValue(PLTypeList::logFormat)).trimmed().toInt();
        logFormat->setCurrentIndex(index >= 0 && index < logFormat->count() ? index : 0);
        LogFileEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::logFile)));
        EnableFileLogs->setChecked(IsTrueValue(reply.GetValue(PLTypeList::fileLogsEnabled)));
        EnableScreenLogs->setChecked(IsTrueValue(reply.GetValue(PLTypeList::screenLogsEnabled)));
        // Called directly because toggled stays silent when the loaded value equals the mark
        // already shown, and the file controls would then keep their old state.
        EnableFileLogsClick();
        loaded = true;
    });
    if (!loaded) return;
    // Runs after the path has been loaded: for format 0 it empties the path, for the others it
    // replaces it with the answer to the file location request.
    logFormatChange();
    FetchLiveLog();
}

// Fits the controls to the chosen format. Format 0 switches both kinds of log off and sends
// nothing; the others ask the engine for the file path that goes with the format.
void ServerLogTab::logFormatChange() {
    const int index = logFormat->currentIndex();
    EnableFileLogs->setEnabled(index != 0);
    EnableScreenLogs->setEnabled(index != 0);
    if (index == 0) {
        LogFileEdit->clear();
        EnableFileLogs->setChecked(false);
        EnableScreenLogs->setChecked(false);
        LogFieldsBitButton->setEnabled(false);
        // Needed when the file mark was already off: setChecked then emits nothing and the file
        // controls would not be updated.
        EnableFileLogsClick();
        return;
    }
    LogFieldsBitButton->setEnabled(index == 2);
    host_.RunHandler([this, index] {
        PLData request = host_.ServerRequest(WordsOf(web_).fileLocation);
        // Here the format travels as a flag and not as its index: format 1 sends "true", format 2
        // sends "false".
        request.SetValue(PLTypeList::logFormat, BoolText(index == 1));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        LogFileEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::logFile)));
    });
}

// Sets each control as well as the box round them. Qt does not enable a child that was disabled by
// its own call when its parent is enabled, and the constructor disables these controls that way.
void ServerLogTab::EnableFileLogsClick() {
    const bool on = EnableFileLogs->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(LogFileEdit), static_cast<QWidget*>(LogFileGroupBox),
                            static_cast<QWidget*>(BrowseLogFileBitBtn), static_cast<QWidget*>(logFileRotationDateDay),
                            static_cast<QWidget*>(logFileRotationDateHour), static_cast<QWidget*>(RotateLabels[0]),
                            static_cast<QWidget*>(RotateLabels[1]), static_cast<QWidget*>(RotateLabels[2])})
        widget->setEnabled(on);
}

// With format 0 the name is not checked, as choosing that format empties the path. A refused name
// sends nothing and leaves the form as it is.
void ServerLogTab::RawLogsApplySaveBitBtnClick() {
    // "/" separates the folders of the engine's paths, so it passes.
    if (logFormat->currentIndex() != 0 &&
        LogFileEdit->text().contains(QRegularExpression(QStringLiteral("[*<>\"|?]")))) {
        ShowInfoMessage(QStringLiteral("Log file name cannot contain any of the following characters: /  : * < > | ?"));
        return;
    }
    // The whole form goes out in one request, including values whose controls are disabled at the
    // moment.
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(WordsOf(web_).setSettings);
        request.SetValue(PLTypeList::fileLogsEnabled, BoolText(EnableFileLogs->isChecked()));
        request.SetValue(PLTypeList::screenLogsEnabled, BoolText(EnableScreenLogs->isChecked()));
        // The index itself, 0 to 2, unlike the flag in the file location request.
        request.SetValue(PLTypeList::logFormat, std::to_string(logFormat->currentIndex()));
        request.SetValue(PLTypeList::logRotationDay, logFileRotationDateDay->text().toStdString());
        request.SetValue(PLTypeList::logRotationHour, logFileRotationDateHour->text().toStdString());
        request.SetValue(PLTypeList::logFile, LogFileEdit->text().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

void ServerLogTab::ClearRawLogsBitBtnClick() {
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(WordsOf(web_).clear);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Reached only after the engine has answered, so a failed request leaves the lines on
        // screen. lastLogStamp stays, so the next fetch goes on from the same point.
        LogView->clear();
    });
}

// Copies by way of the selection, then moves the cursor to the start without keeping its anchor,
// which removes the selection again.
void ServerLogTab::CopyToClipboardBitBtnClick() {
    LogView->selectAll();
    LogView->copy();
    QTextCursor start = LogView->textCursor();
    start.movePosition(QTextCursor::Start);
    LogView->setTextCursor(start);
}

// Reads the current fields, shows the dialog and sends the fields back only if they were applied.
// ProgramDialogs holds a plain pointer to the dialog meanwhile; it is cleared at the end, before
// the unique_ptr destroys the dialog.
void ServerLogTab::LogFieldsBitButtonClick() {
    auto dialog = std::make_unique<TLogFieldsForm>(nullptr);
    ProgramDialogs().logFieldsDialog = dialog.get();
    host_.RunHandler([this, &dialog] {
        PLData request = host_.ServerRequest(WordsOf(web_).getFields);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        dialog->SetFieldsString(QString::fromStdString(reply.GetValue(PLTypeList::logFieldsString)));
        dialog->exec();
        if (!dialog->Applied()) return;
        PLData change = host_.ServerRequest(WordsOf(web_).setFields);
        change.SetValue(PLTypeList::logFieldsString, dialog->GetFieldsString().toStdString());
        PLData changeReply("", false);
        host_.SendOrLose(change, changeReply);
    });
    ProgramDialogs().logFieldsDialog = nullptr;
}

// Calls the client directly and not SendOrLose, so a failure does not end the connection. For
// example, a first request with stamp 0 answered with 1500 makes the next request ask from 1500.
void ServerLogTab::FetchLiveLog() {
    PLData request = host_.ServerRequest(WordsOf(web_).text);
    request.SetValue(PLTypeList::lastReadTime, std::to_string(lastLogStamp));
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    bool ok = false;
    const qlonglong stamp = QString::fromStdString(reply.GetValue(PLTypeList::lastReadTime)).trimmed().toLongLong(&ok);
    // Without a readable stamp the lines are dropped too: showing them without moving the stamp
    // would bring them again with the next fetch.
    if (!ok) return;
    lastLogStamp = stamp;
    AppendStatusLines(QString::fromStdString(reply.GetValue(PLTypeList::logLines)), LogView);
}

// The stamp and the view must be reset together; clearing only the view would leave the older
// lines out of the next fetch.
void ServerLogTab::Restart() {
    lastLogStamp = 0;
    LogView->clear();
}

}  // namespace tellar
