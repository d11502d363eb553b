// Two tabs of the web server frame, per virtual domain: the Default Pages
// tab (the document names looked for when a folder is asked for, in falling
// priority) and the Error Pages tab (a file on the engine's computer per
// error status, or the built-in answer).
#pragma once

#include "gui/server/SettingsTab.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tellar {

class DefaultPagesTab : public SettingsTab {
    Q_OBJECT
public:
    DefaultPagesTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetDefaultPagesHTTPShow();
    void AddDefaultPageBitBtnClick();
    void RemoveDefaultPageBitBtnClick();
    void UpBitBtnClick() { Move(-1); }
    void DownBitBtnClick() { Move(1); }
    void SetDefaultPagesBitBtnClick();

    QListWidget* ListBoxDefaultPages;
    QPushButton* UpBitBtn;
    QPushButton* RemoveDefaultPageBitBtn;
    QPushButton* DownBitBtn;
    QLineEdit* DefaultPagesEdit;
    QPushButton* AddDefaultPageBitBtn;
    QPushButton* SetDefaultPagesBitBtn;

private:
    void Move(int step);
};

class ErrorPagesTab : public SettingsTab {
    Q_OBJECT
public:
    ErrorPagesTab(ServerFrame* frame, QWidget* sheet);
    void TabSheetErrorPagesHTTPShow();
    void ErrorPagesApplyBitBtnClick();
    void BrowseClick(int row);
    void DefaultClick(int row);

    // Rows 401, 403, 404, 500 and 501 (never visible).
    static constexpr int kRows = 5;
    QLineEdit* ErrorEdit[kRows];
    QPushButton* ErrorBrowseBitBtn[kRows];
    QPushButton* ErrorDefaultButton[kRows];
    QPushButton* ErrorPagesApplyBitBtn;
};

}  // namespace tellar
