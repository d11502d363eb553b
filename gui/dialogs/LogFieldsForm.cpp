/*
 * Shows the log fields as check boxes and turns them into comma text and back. The list is filled
 * once, in table order, and both conversions address rows by index, so the table's order is the
 * order of the text. GetFieldsString reads the check marks as they stand, even after Cancel, so
 * Applied is what tells whether they were confirmed. The dialog stays registered from construction
 * until it finishes or is destroyed.
 */
#include "gui/dialogs/LogFieldsForm.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/PLData.h"
#include "gui/dialogs/DialogRegistration.h"

namespace tellar {

namespace {

// The position is the field number: moving an entry would attach its label to another field's
// value. A new entry also needs the bound 22 raised in both conversions.
const char* const kFieldTexts[22] = {
    "Date (date)",
    "Time (time)",
    "Client IP Address (c-ip)",
    "Client Port (c-port)",
    "User Name (cs-username)",
    "Service Name (s-sitename)",
    "Server  Name (s-computername)",
    "Server IP Address (s-ip)",
    "Server Port (s-port)",
    "Transfer Method (cs-method)",
    "URI Stem (cs-uri-stem)",
    "URI Query (cs-uri-query)",
    "Protocol Status (sc-status)",
    "Win32 Status (sc-win32-status)",
    "Bytes Sent (sc-bytes)",
    "Bytes Recieved (cs-bytes)",
    "Time Taken (time-taken)",
    "Protocol Version (cs-version)",
    "Host (cs-host)",
    "User Agent ( cs(User-Agent) )",
    "Cookie ( cs(Cookie) )",
    "Referer ( cs(Referer) )",
};

}  // namespace

TLogFieldsForm::TLogFieldsForm(QWidget* owner) : QDialog(owner) {
    setObjectName("LogFieldsForm");
    setWindowTitle(QStringLiteral("Log Fields"));
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    LogFieldsCheckBoxList = new QListWidget(this);
    LogFieldsCheckBoxList->setObjectName("LogFieldsCheckBoxList");
    for (const char* text : kFieldTexts) {
        auto* item = new QListWidgetItem(QString::fromLatin1(text), LogFieldsCheckBoxList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    ClearButton = new QPushButton(QStringLiteral("Clear"), this);
    AllButton = new QPushButton(QStringLiteral("All"), this);
    ApplyButton = new QPushButton(QStringLiteral("Apply and Save"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ClearButton, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(AllButton, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] {
        // Set before accept, so code run by the finished signal already sees it. The window's
        // close button goes through reject without this handler or Cancel's, and leaves the flag
        // as it was.
        applied_ = true;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        applied_ = false;
        reject();
    });
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ClearButton, AllButton, ApplyButton, CancelButton}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LogFieldsCheckBoxList);
    layout->addLayout(buttons);
    RegisterModalDialog(this);
}

TLogFieldsForm::~TLogFieldsForm() { UnregisterModalDialog(this); }

void TLogFieldsForm::CheckAll(bool checked) {
    for (int i = 0; i < LogFieldsCheckBoxList->count(); ++i)
        LogFieldsCheckBoxList->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TLogFieldsForm::SetFieldsString(const QString& text) {
    const std::vector<std::string> items = FromCommaText(text.toStdString());
    // With "true,false" row 0 is checked, row 1 cleared and rows 2 to 21 stay; the bound keeps
    // item() from returning null.
    for (size_t i = 0; i < items.size() && i < 22; ++i)
        LogFieldsCheckBoxList->item(static_cast<int>(i))
            ->setCheckState(IsTrueValue(items[i]) ? Qt::Checked : Qt::Unchecked);
}

QString TLogFieldsForm::GetFieldsString() const {
    std::vector<std::string> items;
    for (int i = 0; i < 22; ++i)
        items.push_back(BoolValue(LogFieldsCheckBoxList->item(i)->checkState() == Qt::Checked));
    return QString::fromStdString(ToCommaText(items));
}

void TLogFieldsForm::done(int r) {
    // Unregistered before the base class hides the dialog and emits finished; the destructor
    // repeats the call for a dialog destroyed without finishing.
    UnregisterModalDialog(this);
    QDialog::done(r);
}

}  // namespace tellar
