/*
 * Asks for one line of text under character rules fixed at construction. Edits pass through a
 * validator that puts each character to the form's Accepts and removes the refused ones. However
 * the dialog closes, done writes the outcome to the caller's string, and AskForText wraps all this
 * in a blocking call. An empty result means cancelled or nothing entered; the two look the same.
 */
#include "gui/dialogs/NameForm.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "gui/dialogs/DialogRegistration.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Drops every character the dialog does not accept, typed or pasted alike.
class NameValidator : public QValidator {
public:
    explicit NameValidator(TNameForm* form) : QValidator(form), form_(form) {}
    State validate(QString& input, int& pos) const override {
        QString kept;
        int keptBeforeCursor = 0;
        for (int i = 0; i < input.size(); ++i) {
            if (!form_->Accepts(input.at(i))) continue;
            kept.append(input.at(i));
            if (i < pos) ++keptBeforeCursor;
        }
        input = kept;
        // The cursor moves back by the characters dropped before it: "a b" with the cursor at 3
        // becomes "ab" with the cursor at 2.
        pos = keptBeforeCursor;
        // Never Invalid, as Qt would then refuse the whole edit, and a paste with one bad
        // character would insert nothing.
        return Acceptable;
    }

private:
    const TNameForm* form_;
};

}  // namespace

TNameForm::TNameForm(QWidget* owner, bool allowDot, bool allowDash, bool allowStar, bool restrict,
                     const QString& okCaption, const QString& caption, bool passwordEcho, const QString& initialText,
                     QString* result)
    : QDialog(owner),
      restrict_(restrict),
      allowDash_(allowDash),
      allowStar_(allowStar),
      allowDot_(allowDot),
      result_(result) {
    setObjectName("NameForm");
    setWindowTitle(caption);
    // These flags ask for a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(317, 155);
    setMinimumWidth(150);

    auto* group = new QGroupBox(this);
    // The prompt inside the dialog too: a window manager may show no title.
    PromptLabel = new QLabel(caption, group);
    PromptLabel->setObjectName("PromptLabel");
    PromptLabel->setWordWrap(true);
    NameEdit = new QLineEdit(group);
    NameEdit->setObjectName("NameEdit");
    NameEdit->setMaxLength(200);
    NameEdit->setValidator(new NameValidator(this));
    if (passwordEcho) NameEdit->setEchoMode(QLineEdit::Password);
    NameEdit->setText(initialText);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(PromptLabel);
    groupLayout->addWidget(NameEdit);

    OKBitBtn = new QPushButton(okCaption, this);
    OKBitBtn->setObjectName("OKBitBtn");
    OKBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton(QStringLiteral("&Cancel"), this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(OKBitBtn, QDialogButtonBox::AcceptRole);
    buttons->addButton(CloseBitBtn, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(NameEdit, &QLineEdit::returnPressed, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    RegisterModalDialog(this);
}

TNameForm::~TNameForm() {
    UnregisterModalDialog(this);
}

bool TNameForm::Accepts(QChar c) const {
    // Tested before the mode, so unrestricted text, passwords included, loses its blanks as well.
    if (c == ' ') return false;
    if (!restrict_) return true;
    // Plain ASCII ranges: an accented letter is refused in restricted mode.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
    return (c == '-' && allowDash_) || (c == '*' && allowStar_) || (c == '.' && allowDot_);
}

void TNameForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    NameEdit->setFocus();
    raise();
    activateWindow();
}

void TNameForm::done(int r) {
    accepted_ = r == QDialog::Accepted;
    UnregisterModalDialog(this);
    // Written before the base call, so the string is set when finished fires and when exec
    // returns. The string must still exist when the dialog closes; a null pointer is allowed.
    if (result_) *result_ = accepted_ ? NameEdit->text() : QString();
    QDialog::done(r);
}

QString AskForText(const QString& prompt, bool passwordEcho, bool restrict, bool allowDot, bool allowDash,
                   bool allowStar) {
    QString result;
    TNameForm dialog(nullptr, allowDot, allowDash, allowStar, restrict, QStringLiteral("&Ok"), prompt, passwordEcho,
                     QString(), &result);
    ProgramDialogs().nameDialog = &dialog;
    dialog.exec();
    // Cleared before the local dialog goes out of scope, so the shared pointer does not outlast
    // the object.
    ProgramDialogs().nameDialog = nullptr;
    return result;
}

}  // namespace tellar
