// Two tabs of the web server frame, per virtual domain: the MIME Types tab
// (content types and the blank-separated extensions that map to each) and
// the GZip Compression tab (gzip factor per extension and the largest file
// that is compressed, in megabytes).
#pragma once

#include "gui/server/SettingsTab.h"

class QLineEdit;
class QPushButton;

namespace tellar {

class ValueListEditor;

class MimeTypesTab : public SettingsTab {
    Q_OBJECT
public:
    MimeTypesTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetMIMETypesHTTPShow();
    void MIMETypesApplyAndSaveBitBtnClick();

    ValueListEditor* ValueListEditorMIMETypes;
    QPushButton* MIMETypesApplyAndSaveBitBtn;
};

class GzipCompressionTab : public SettingsTab {
    Q_OBJECT
public:
    GzipCompressionTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetCompressionHTTPShow();
    void ApplySaveCompressionBitBtnClick();

    ValueListEditor* ValueListEditorCompression;
    QLineEdit* MaxFileSizeCompressedEdit;
    QPushButton* ApplySaveCompressionBitBtn;
};

// An edit that takes digits only, at most maxDigits of them (a digit typed
// over selected text replaces it, so a full edit can be typed over), and
// Backspace.
QLineEdit* DigitsEdit(QWidget* owner, const char* name, int maxDigits);

}  // namespace tellar
