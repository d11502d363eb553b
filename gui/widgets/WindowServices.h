// Services the windows of the administration program share: the program's
// settings file "PLServerGUI.ini", the three message boxes with their
// captions, text shortening, the coloured status list, key-value rows and
// ratio texts. It knows no window and no administration client.
#pragma once

#include <QString>
#include <string>

#include "common/SettingsFiles.h"

class QTableWidget;
class QTextEdit;
class QWidget;

namespace tellar {

// "Morvane Tellar Web/FTP Server GUI 11": first part of every box caption and
// of the main window's caption.
QString ProgramTitle();
// The program's own version text, shown by the about box.
QString ProgramVersionText();

// The folder of the program's settings: the user's configuration folder
// (XDG_CONFIG_HOME, else ~/.config) + "Tellar/", made with mode 0700.
std::string GuiConfigFolder();
std::string GuiIniPath();
// Enters the settings lock and returns the cached "PLServerGUI.ini"; the caller
// leaves with ReleaseIni. Null (lock already left) when it cannot be opened.
TMemIniFile* OpenGUIIni();
// Writes the whole file to disk; a failure is logged, never thrown.
void WriteGUIIni(TMemIniFile* ini);

// Set while one of the three boxes is open; the poll does nothing meanwhile.
bool MessageBoxOpen();
void SetMessageBoxOpen(bool open);

// Modal dialogs the poll stays out of the way of while they are open.
struct OpenDialogs {
    QWidget* nameDialog = nullptr;
    QWidget* folderDialog = nullptr;
    QWidget* logFieldsDialog = nullptr;
    QWidget* aboutBox = nullptr;
    QWidget* tipsDialog = nullptr;
    QWidget* certificateDialog = nullptr;
};
OpenDialogs& ProgramDialogs();

// Warning icon, no owner, caption title + " Error".
void ShowErrorMessage(const QString& text);
// Information icon, no owner, caption title + " Help".
void ShowInfoMessage(const QString& text);
// Question icon with Yes and No; true for Yes.
bool AskYesNo(QWidget* owner, const QString& question, const QString& caption);

// At most n characters: the first n - 3 and "..." (cut at end), else "..."
// and the last n - 3.
QString ShortenText(const QString& text, int n, bool cutAtEnd);
// Opens the address with the desktop's handler; a failure says so in a box.
void OpenInBrowser(const QString& address);
// Appends each line of the comma text, coloured by its first character:
// ">" and "<" blue, "!" red, others green; then drops the oldest lines so
// that the edit holds at most kStatusLineLimit.
constexpr int kStatusLineLimit = 1000;
void AppendStatusLines(const QString& commaText, QTextEdit* edit);
// Key-value table (key in column 0): the current row moves to the end with the
// new value, or a row "<Enter ext. here>" is inserted when its key is empty.
void SetValueListRow(QTableWidget* editor, const QString& value);
// One of the ratio choices "0", "1/4", ... "4/1"; anything else is 0.
double ParseRatio(const QString& text);
// The program keeps no taskbar window of its own besides its windows.
void HideTaskbarWindow();

}  // namespace tellar
