// The Folder Listing tab of the web server frame: the look of the folder
// listings the server makes for one virtual domain (title, header and footer
// texts, eight colours, font face and size). Colours are six hexadecimal
// digits RRGGBB without "#"; an empty field is the engine's default. The
// header and footer keep their CR LF line breaks.
#pragma once

#include <QColor>
#include <functional>

#include "gui/server/SettingsTab.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tellar {

class FolderListingTab : public SettingsTab {
    Q_OBJECT
public:
    FolderListingTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetFolderListingPageShow();
    void ApplyFolderListingPageBitBtnClick();
    // The colour dialog started at the colour of the text; the chosen colour
    // as RRGGBB in upper case, or the text unchanged when cancelled.
    QString PickColor(const QString& text);
    void ColorSelectClick(int index);

    static constexpr int kColors = 8;
    QLineEdit* HTMLTitleEdit;
    QPlainTextEdit* MemoHTMLHeader;
    QPlainTextEdit* MemoHTMLFooter;
    QLineEdit* ColorEdit[kColors];
    QPushButton* ColorSelectBitBtn[kColors];
    QLineEdit* FontFaceEdit;
    QLineEdit* FontSizeEdit;
    QPushButton* ApplyFolderListingPageBitBtn;
};

// The colour dialog's starting colour for a colour text: characters 1-2, 3-4
// and 5-6 as red, green and blue read as one hexadecimal number; black when
// the text does not read as one.
QColor StartingColor(const QString& text);
// Tests answer the colour dialog (an invalid colour: cancelled).
void SetColorChooser(std::function<QColor(const QColor& start)> chooser);
// A memo's text with its lines joined by CR LF, and a received text with any
// of LF, CR or CR LF shown line by line.
QString MemoTextForWire(const QString& memoText);
QString MemoTextFromWire(const QString& wireText);

}  // namespace tellar
