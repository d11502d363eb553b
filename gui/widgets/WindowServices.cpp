/*
 * Holds what the program's windows share: titles, the settings file, message boxes, and helpers
 * for status texts and value tables. Boxes shown through the helpers here go to
 * ProgramMessageBoxes() while a shared flag is set, which other code reads with MessageBoxOpen().
 * For the settings, OpenGUIIni() gets its path from GuiConfigFolder(), which creates the folder on
 * the way, and WriteGUIIni() saves the file and only logs a failed write.
 */
#include "gui/widgets/WindowServices.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QtDebug>

#include "common/PLData.h"
#include "gui/widgets/MessageBoxes.h"

namespace tellar {

namespace {

bool messageBoxOpen = false;

// Sets the flag for the life of one box.
class BoxOpen {
public:
    BoxOpen() { SetMessageBoxOpen(true); }
    // Being a destructor, this clears the flag on every way out of the helper, also when showing
    // the box throws.
    ~BoxOpen() { SetMessageBoxOpen(false); }
};

}  // namespace

QString ProgramTitle() { return QStringLiteral("Morvane Tellar Web/FTP Server GUI ") + QStringLiteral("11"); }

QString ProgramVersionText() { return QStringLiteral("11.0"); }

std::string GuiConfigFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    QString folder = base + "/Tellar/";
    // mkpath() accepts a folder that already exists. The mode is set on each call, so a folder
    // that had wider rights is narrowed to its owner as well.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The path keeps its closing "/", so GuiIniPath() can append the file name directly.
    return QFile::encodeName(folder).toStdString();
}

std::string GuiIniPath() { return GuiConfigFolder() + "PLServerGUI.ini"; }

TMemIniFile* OpenGUIIni() { return OpenIniFile(GuiIniPath()); }

void WriteGUIIni(TMemIniFile* ini) {
    if (!ini) return;
    try {
        ini->UpdateFile();
    } catch (const std::exception& e) {
        qWarning("Could not write %s: %s", ini->FileName().c_str(), e.what());
    }
}

bool MessageBoxOpen() { return messageBoxOpen; }
void SetMessageBoxOpen(bool open) { messageBoxOpen = open; }

OpenDialogs& ProgramDialogs() {
    static OpenDialogs dialogs;
    return dialogs;
}

void ShowErrorMessage(const QString& text) {
    BoxOpen open;
    ProgramMessageBoxes().Show(nullptr, MessageBoxes::Kind::Error, ProgramTitle() + " Error", text);
}

void ShowInfoMessage(const QString& text) {
    BoxOpen open;
    ProgramMessageBoxes().Show(nullptr, MessageBoxes::Kind::Info, ProgramTitle() + " Help", text);
}

bool AskYesNo(QWidget* owner, const QString& question, const QString& caption) {
    BoxOpen open;
    return ProgramMessageBoxes().Show(owner, MessageBoxes::Kind::Question, caption, question);
}

// The dots count towards n, so n should be at least 3. With n 7, "abcdefghij" becomes "abcd..."
// when cut at the end and "...ghij" otherwise.
QString ShortenText(const QString& text, int n, bool cutAtEnd) {
    if (text.size() <= n) return text;
    if (cutAtEnd) return text.left(n - 3) + "...";
    return "..." + text.right(n - 3);
}

void OpenInBrowser(const QString& address) {
    if (!QDesktopServices::openUrl(QUrl(address))) ShowErrorMessage(QStringLiteral("Could not spawn the web browser, sorry!"));
}

void AppendStatusLines(const QString& commaText, QTextEdit* edit) {
    if (commaText.isEmpty() || !edit) return;
    QTextDocument* document = edit->document();
    for (const std::string& item : FromCommaText(commaText.toStdString())) {
        QString line = QString::fromStdString(item);
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        // The format at the end of the text is the starting point, so an empty line, which chooses
        // no colour, carries on with the one before it.
        QTextCharFormat format = cursor.charFormat();
        if (!line.isEmpty()) {
            QChar first = line.at(0);
            if (first == '>' || first == '<')
                format.setForeground(Qt::blue);
            else if (first == '!')
                format.setForeground(Qt::red);
            else
                format.setForeground(Qt::darkGreen);
        }
        cursor.insertText(line + "\n", format);
    }
    // Keep the newest kStatusLineLimit lines, however many arrived at once.
    int lines = document->blockCount();
    // Every inserted line ends with a line break, which leaves an empty block at the end; that
    // block is not counted as a line.
    if (document->lastBlock().text().isEmpty()) --lines;
    if (lines > kStatusLineLimit) {
        QTextCursor oldest(document);
        oldest.movePosition(QTextCursor::Start);
        // With 5 lines too many, the selection moves 5 blocks on from the start and so covers the
        // 5 oldest lines with their line breaks.
        oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines - kStatusLineLimit);
        oldest.removeSelectedText();
    }
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // Scrolls to the newest line; the new cursor also replaces a selection made in the edit.
    edit->setTextCursor(end);
    edit->ensureCursorVisible();
}

void SetValueListRow(QTableWidget* editor, const QString& value) {
    int row = editor->currentRow();
    QString key = (row >= 0 && editor->item(row, 0)) ? editor->item(row, 0)->text() : QString();
    // An entry with a key is removed and added again at the end with the new value, so the order
    // of the table changes. The key was copied before, because removeRow() deletes its item.
    if (!key.isEmpty()) {
        editor->removeRow(row);
        int last = editor->rowCount();
        editor->insertRow(last);
        editor->setItem(last, 0, new QTableWidgetItem(key));
        editor->setItem(last, 1, new QTableWidgetItem(value));
        return;
    }
    // Reached with no current row or with one whose key is empty; in the second case that row
    // stays, below the new one.
    int at = row < 0 ? 0 : row;
    editor->insertRow(at);
    editor->setItem(at, 0, new QTableWidgetItem(QStringLiteral("<Enter ext. here>")));
    editor->setItem(at, 1, new QTableWidgetItem(value));
}

// Only the listed spellings count, after outer blanks are trimmed. Other text, such as "2/4" or
// "0.5", gives 0, which a caller cannot tell from a real "0".
double ParseRatio(const QString& text) {
    const QString t = text.trimmed();
    if (t == "0") return 0;
    if (t == "1/4") return 0.25;
    if (t == "1/3") return 1.0 / 3.0;
    if (t == "1/2") return 0.5;
    if (t == "3/4") return 0.75;
    if (t == "1/1") return 1;
    if (t == "4/3") return 4.0 / 3.0;
    if (t == "2/1") return 2;
    if (t == "3/1") return 3;
    if (t == "4/1") return 4;
    return 0;
}

void HideTaskbarWindow() { QGuiApplication::setApplicationDisplayName(QString()); }

}  // namespace tellar
