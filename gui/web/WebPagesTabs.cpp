/*
 * Builds two settings pages whose lists and edits are filled from the engine when shown and sent
 * back as a whole on save. The default pages travel as one comma text whose order is the priority,
 * so the buttons in between only rearrange the list widget. The error pages travel as one field
 * per status, driven by a table that loading, saving and building the widgets all index by the
 * same row number. An empty field means the built-in page and appears to the user as a marker
 * text, which is turned back into an empty field on saving.
 */
#include "gui/web/WebPagesTabs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/DecoratedFiles.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

const char* const kBadFileName = "File names cannot contain some of the characters you have entered.";
// Shown in place of an empty field and compared exactly on saving. Loading, the Default button and
// saving must all use this one text, or the marker itself would be sent as a path.
const QString kDefaultText = QStringLiteral("<default>");

// The code is text because it is built into object names and tooltips: "404" gives "Error404Edit"
// and "Error404BrowseBitBtn". The field is the key of the path in both the GET reply and the SET
// request.
struct ErrorRow {
    const char* caption;
    const char* code;
    const char* field;
};

const ErrorRow kErrorRows[ErrorPagesTab::kRows] = {
    {"401 Require Authentication", "401", PLTypeList::Error401Page},
    {"403 Forbidden", "403", PLTypeList::Error403Page},
    {"404 Page Not Found", "404", PLTypeList::Error404Page},
    {"500 Internal Server Error", "500", PLTypeList::Error500Page},
    {"501 Not Implemented", "501", PLTypeList::Error501Page},
};
// Index of the 501 row in kErrorRows. It must move along if the rows are reordered, since
// building, loading and saving all treat this row differently.
constexpr int kHiddenRow = 4;

// Enter adds the name and goes no further.
class PageNameEdit : public QLineEdit {
public:
    PageNameEdit(QWidget* owner, std::function<void()> onEnter) : QLineEdit(owner), onEnter_(std::move(onEnter)) {}

protected:
    // Both the main Return key and the keypad's Enter count. They are not passed to QLineEdit, so
    // returnPressed is not emitted for them, and accepting the event keeps it from reaching parent
    // widgets, where it could press a dialog's default button.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            onEnter_();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void()> onEnter_;
};

QPushButton* GlyphButton(QWidget* owner, const char* name, QStyle::StandardPixmap glyph, const char* tip) {
    auto* button = new QPushButton(owner);
    button->setObjectName(name);
    button->setIcon(owner->style()->standardIcon(glyph));
    button->setToolTip(QString::fromLatin1(tip));
    return button;
}

}  // namespace

DefaultPagesTab::DefaultPagesTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    auto* listRow = new QHBoxLayout;
    ListBoxDefaultPages = new QListWidget(sheet);
    ListBoxDefaultPages->setObjectName("ListBoxDefaultPages");
    listRow->addWidget(ListBoxDefaultPages, 1);
    auto* glyphs = new QVBoxLayout;
    UpBitBtn = GlyphButton(sheet, "UpBitBtn", QStyle::SP_ArrowUp, "Move one higher priority");
    RemoveDefaultPageBitBtn =
        GlyphButton(sheet, "RemoveDefaultPageBitBtn", QStyle::SP_DialogDiscardButton, "Remove selected default page");
    DownBitBtn = GlyphButton(sheet, "DownBitBtn", QStyle::SP_ArrowDown, "Move one lower priority");
    glyphs->addWidget(UpBitBtn);
    glyphs->addWidget(RemoveDefaultPageBitBtn);
    glyphs->addWidget(DownBitBtn);
    glyphs->addStretch(1);
    listRow->addLayout(glyphs);
    layout->addLayout(listRow, 1);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(new QLabel(QStringLiteral("Page to add:"), sheet));
    // The edit calls the same handler as the add button, so both ways check the name alike. The
    // callback keeps a plain pointer to the tab, which must therefore exist as long as the edit
    // can receive keys.
    DefaultPagesEdit = new PageNameEdit(sheet, [this] { AddDefaultPageBitBtnClick(); });
    DefaultPagesEdit->setObjectName("DefaultPagesEdit");
    addRow->addWidget(DefaultPagesEdit, 1);
    AddDefaultPageBitBtn = GlyphButton(sheet, "AddDefaultPageBitBtn", QStyle::SP_FileDialogNewFolder, "Add default page");
    addRow->addWidget(AddDefaultPageBitBtn);
    SetDefaultPagesBitBtn = NamedButton(sheet, "SetDefaultPagesBitBtn", "Save && Apply");
    SetDefaultPagesBitBtn->setToolTip(QStringLiteral("Sets the default page setting to server engine"));
    addRow->addWidget(SetDefaultPagesBitBtn);
    layout->addLayout(addRow);
    auto* note = new QLabel(
        QStringLiteral("When a client asks for a folder (a path ending in \"/\" or a bare host name), the server first "
                       "looks for a default page, taking the names from top to bottom. When none of them is found, "
                       "it shows the folder listing."),
        sheet);
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(UpBitBtn, &QPushButton::clicked, this, &DefaultPagesTab::UpBitBtnClick);
    connect(DownBitBtn, &QPushButton::clicked, this, &DefaultPagesTab::DownBitBtnClick);
    connect(RemoveDefaultPageBitBtn, &QPushButton::clicked, this, &DefaultPagesTab::RemoveDefaultPageBitBtnClick);
    connect(AddDefaultPageBitBtn, &QPushButton::clicked, this, &DefaultPagesTab::AddDefaultPageBitBtnClick);
    connect(SetDefaultPagesBitBtn, &QPushButton::clicked, this, &DefaultPagesTab::SetDefaultPagesBitBtnClick);
}

void DefaultPagesTab::TabSheetDefaultPagesHTTPShow() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::GET_HTTP_DEFAULT_PAGES);
        PLData reply("", false);
        Send(request, reply);
        // The list is cleared only after the reply has arrived, so the old names stay visible
        // until there are new ones to replace them.
        ListBoxDefaultPages->clear();
        ListBoxDefaultPages->addItems(TextsOf(reply.GetValue(PLTypeList::defaultPages)));
    });
}

// The name goes to the end of the list, which is the lowest priority; the Up button raises it. A
// rejected name stays in the edit to be corrected. Nothing reaches the engine until the list is
// saved.
void DefaultPagesTab::AddDefaultPageBitBtnClick() {
    const QString name = DefaultPagesEdit->text();
    if (!IsValidFileName(name.toStdString(), false)) {
        ShowErrorMessage(QString::fromLatin1(kBadFileName));
        return;
    }
    ListBoxDefaultPages->addItem(name);
}

void DefaultPagesTab::RemoveDefaultPageBitBtnClick() {
    const int row = ListBoxDefaultPages->currentRow();
    // A list widget can have a current row that is not selected, so both are checked; otherwise an
    // item that is not highlighted could be removed. The row is -1 when there is no current item,
    // as in an empty list.
    if (row < 0 || !ListBoxDefaultPages->item(row)->isSelected()) return;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete ListBoxDefaultPages->takeItem(row);
}

// Shifts the selected name by step, -1 for up and 1 for down; a move past either end does nothing.
// The target also holds once the item has been taken out: in A, B, C, moving A down takes it from
// row 0, leaving B, C, and inserting at row 1 gives B, A, C.
void DefaultPagesTab::Move(int step) {
    const int row = ListBoxDefaultPages->currentRow();
    if (row < 0 || !ListBoxDefaultPages->item(row)->isSelected()) return;
    const int target = row + step;
    if (target < 0 || target >= ListBoxDefaultPages->count()) return;
    QListWidgetItem* item = ListBoxDefaultPages->takeItem(row);
    ListBoxDefaultPages->insertItem(target, item);
    // Selects the moved item again, so that repeated clicks carry the same name further.
    ListBoxDefaultPages->setCurrentRow(target);
}

void DefaultPagesTab::SetDefaultPagesBitBtnClick() {
    QStringList names;
    // Read from top to bottom, because the position in the list is the only record of the
    // priority.
    for (int i = 0; i < ListBoxDefaultPages->count(); ++i) names << ListBoxDefaultPages->item(i)->text();
    Run([&] {
        PLData request = WithDomain(PLTypeList::SET_HTTP_DEFAULT_PAGES);
        request.SetValue(PLTypeList::defaultPages, CommaTextOf(names));
        SendChange(request, SetDefaultPagesBitBtn->text());
    });
}

ErrorPagesTab::ErrorPagesTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    for (int row = 0; row < kRows; ++row) {
        const ErrorRow& info = kErrorRows[row];
        const QString code = QString::fromLatin1(info.code);
        auto* group = new QGroupBox(QString::fromLatin1(info.caption), sheet);
        auto* line = new QHBoxLayout(group);
        ErrorEdit[row] = new QLineEdit(group);
        ErrorEdit[row]->setObjectName("Error" + code + "Edit");
        ErrorEdit[row]->setToolTip("Enter path of the " + code + " error page here for the HTTP server domain");
        ErrorBrowseBitBtn[row] = NamedButton(group, "Error" + code + "BrowseBitBtn", "...");
        ErrorBrowseBitBtn[row]->setToolTip("Browse for " + code + " error page");
        ErrorDefaultButton[row] = NamedButton(group, "Error" + code + "DefaultButton", "Default");
        ErrorDefaultButton[row]->setToolTip("Use the default " + code + " error page");
        line->addWidget(ErrorEdit[row], 1);
        line->addWidget(ErrorBrowseBitBtn[row]);
        line->addWidget(ErrorDefaultButton[row]);
        layout->addWidget(group);
        // The row is built like the others and only hidden, so the loops over kRows find valid
        // widgets at every index.
        if (row == kHiddenRow) group->setVisible(false);
        // The row is captured by value, since the loop variable is gone by the time a button is
        // clicked.
        connect(ErrorBrowseBitBtn[row], &QPushButton::clicked, this, [this, row] { BrowseClick(row); });
        connect(ErrorDefaultButton[row], &QPushButton::clicked, this, [this, row] { DefaultClick(row); });
    }
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    ErrorPagesApplyBitBtn = NamedButton(sheet, "ErrorPagesApplyBitBtn", "Apply && Save");
    buttons->addStretch(1);
    buttons->addWidget(ErrorPagesApplyBitBtn);
    layout->addLayout(buttons);
    connect(ErrorPagesApplyBitBtn, &QPushButton::clicked, this, &ErrorPagesTab::ErrorPagesApplyBitBtnClick);
}

void ErrorPagesTab::TabSheetErrorPagesHTTPShow() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::GET_HTTP_ERROR_PAGES);
        PLData reply("", false);
        Send(request, reply);
        for (int row = 0; row < kRows; ++row) {
            const QString text = QString::fromStdString(reply.GetValue(kErrorRows[row].field));
            // An empty field becomes the marker in the visible rows. The hidden row keeps its text
            // as received, so that saving returns the value unchanged.
            ErrorEdit[row]->setText(text.isEmpty() && row != kHiddenRow ? kDefaultText : text);
        }
    });
}

void ErrorPagesTab::BrowseClick(int row) {
    const QString path = ChooseRemotePath(Client(), true);
    // An answer of fewer than three characters, such as an empty one, leaves the edit as it was.
    if (path.size() >= 3) ErrorEdit[row]->setText(path);
}

void ErrorPagesTab::DefaultClick(int row) { ErrorEdit[row]->setText(kDefaultText); }

// Sends all rows, changed or not. A visible row showing the marker is sent as an empty string, and
// so is one the user has emptied, which then loads as the marker next time. The hidden row is sent
// exactly as it was loaded.
void ErrorPagesTab::ErrorPagesApplyBitBtnClick() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::SET_HTTP_ERROR_PAGES);
        for (int row = 0; row < kRows; ++row) {
            const QString text = ErrorEdit[row]->text();
            const bool builtIn = row != kHiddenRow && text == kDefaultText;
            request.SetValue(kErrorRows[row].field, builtIn ? std::string() : text.toStdString());
        }
        SendChange(request, ErrorPagesApplyBitBtn->text());
    });
}

}  // namespace tellar
