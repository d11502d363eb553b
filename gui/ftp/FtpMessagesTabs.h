// Two tabs of the FTP server frame: the Messages tab (welcome banner, the
// lines after login, the goodbye message) and the MODE Z Compression tab
// (whether MODE Z is offered, the exemption of local-network clients and the
// compression factor per file extension). Each reads its values when shown
// and writes them all, restarting the server, from its button.
#pragma once

#include "gui/server/SettingsTab.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tellar {

class ValueListEditor;

class FtpMessagesTab : public SettingsTab {
    Q_OBJECT
public:
    FtpMessagesTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetMessagesFTPShow();
    void ApplyAndSaveMessagesBitBtnClick();

    QLineEdit* BannerEdit;
    QPlainTextEdit* AfterLoginMemo;
    QLineEdit* GoodByeMessageEdit;
    QPushButton* ApplyAndSaveMessagesBitBtn;
};

class FtpCompressionTab : public SettingsTab {
    Q_OBJECT
public:
    FtpCompressionTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetCompressionFTPShow();
    void ApplySaveCompressionBitBtnClick();

    QCheckBox* EnableModeZCheckBox;
    QCheckBox* DisableModeZForLANCheckBox;
    ValueListEditor* ValueListEditorCompression;
    QPushButton* ApplySaveCompressionBitBtn;
};

}  // namespace tellar
