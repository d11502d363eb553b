// The tips dialog: one random tip at a time, never the same twice in a row.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace tellar {

class TTipsForm : public QDialog {
    Q_OBJECT
public:
    // showTips: the main window's setting, shown by the check box and set
    // from it when the dialog closes.
    TTipsForm(QWidget* owner, bool* showTips);
    ~TTipsForm() override;

    QPlainTextEdit* Memo;
    QPushButton* NextButton;
    QPushButton* CloseButton;
    QCheckBox* CheckBoxTips;

    static QStringList Tips();
    int ShownIndex() const { return lastIndex_; }
    void NextTip();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    QStringList tips_;
    int lastIndex_ = -1;
    bool* showTips_;
};

}  // namespace tellar
