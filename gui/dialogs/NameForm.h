// The name dialog: one line of text for the names and passwords the pages ask
// for. In restricted mode only letters, digits, "_" and the allowed extra
// characters get in; a blank never does.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tellar {

class TNameForm : public QDialog {
    Q_OBJECT
public:
    TNameForm(QWidget* owner, bool allowDot, bool allowDash, bool allowStar, bool restrict, const QString& okCaption,
              const QString& caption, bool passwordEcho, const QString& initialText, QString* result);
    ~TNameForm() override;

    QLabel* PromptLabel;
    QLineEdit* NameEdit;
    QPushButton* OKBitBtn;
    QPushButton* CloseBitBtn;

    // Whether a character may be typed under the dialog's rules.
    bool Accepts(QChar c) const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    bool accepted_ = false;
    bool restrict_;
    bool allowDash_;
    bool allowStar_;
    bool allowDot_;
    QString* result_;
};

// The name dialog, modal; the empty text when it was cancelled.
QString AskForText(const QString& prompt, bool passwordEcho, bool restrict, bool allowDot, bool allowDash,
                   bool allowStar);

}  // namespace tellar
