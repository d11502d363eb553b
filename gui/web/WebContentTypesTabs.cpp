/*
 * Builds two settings pages and moves their data between the widgets and the server engine.
 * Showing a page sends a GET request for the selected domain and fills a two-column list editor
 * from two parallel lists in the reply. The save button sends the editor's rows back as two
 * parallel comma texts in a SET request. The widgets hold the only copy of the edits, so changes
 * that were not saved are lost when the page is loaded again. A digits-only edit, which other code
 * can use too, takes the size limit.
 */
#include "gui/web/WebContentTypesTabs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/ValueListEditor.h"

namespace tellar {

namespace {

// Only typed keys are filtered here. Pasted text does not come through as typed digits, so
// DigitsEdit adds a maximum length and a validator for it.
class CappedDigitEdit : public QLineEdit {
public:
    CappedDigitEdit(QWidget* owner, int maxDigits) : QLineEdit(owner), maxDigits_(maxDigits) {}

protected:
    // Keys without printable text, such as the arrows or Delete, go straight to QLineEdit so that
    // moving, deleting and shortcuts keep working. A printable key must be a digit and must fit.
    // With maxDigits 5 and "12345" in the edit, a further digit is dropped, but with two
    // characters selected 5 - 2 = 3 is below 5 and the digit replaces them.
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        if (event->key() == Qt::Key_Backspace || text.isEmpty() || !text[0].isPrint()) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        const QChar c = text[0];
        if (c < '0' || c > '9') return;
        // The digit takes the place of the selected text.
        if (this->text().size() - selectedText().size() >= maxDigits_) return;
        QLineEdit::keyPressEvent(event);
    }

private:
    int maxDigits_;
};

}  // namespace

// The owner widget owns the edit, and the edit owns its validator, so the caller deletes neither.
// The pattern also matches an empty text, so the edit can be cleared and callers must expect an
// empty string from it.
QLineEdit* DigitsEdit(QWidget* owner, const char* name, int maxDigits) {
    auto* edit = new CappedDigitEdit(owner, maxDigits);
    edit->setObjectName(name);
    edit->setMaxLength(maxDigits);
    // Pasted text too holds digits only.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(80);
    return edit;
}

MimeTypesTab::MimeTypesTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(
        QStringLiteral("Enter custom MIME types like: \"image/jpeg\" - \"jpg jpeg jpe\". Notice that"), sheet));
    layout->addWidget(
        new QLabel(QStringLiteral("extensions are delimited by space. MIME file type settings are per domain."), sheet));
    ValueListEditorMIMETypes = new ValueListEditor(sheet, "ValueListEditorMIMETypes", QStringLiteral("MIME Type"),
                                                   QStringLiteral("File Extensions"));
    // The filter returns false for '*' alone, so it covers wildcards and leaves characters such as
    // '/' and the blank between extensions to pass.
    ValueListEditorMIMETypes->SetCharFilter([](QChar c) { return c != '*'; });
    layout->addWidget(ValueListEditorMIMETypes, 1);
    auto* buttons = new QHBoxLayout;
    MIMETypesApplyAndSaveBitBtn = NamedButton(sheet, "MIMETypesApplyAndSaveBitBtn", "Save && Apply");
    MIMETypesApplyAndSaveBitBtn->setToolTip(QStringLiteral("Set MIME types to server engine"));
    buttons->addStretch(1);
    buttons->addWidget(MIMETypesApplyAndSaveBitBtn);
    layout->addLayout(buttons);
    connect(MIMETypesApplyAndSaveBitBtn, &QPushButton::clicked, this, &MimeTypesTab::MIMETypesApplyAndSaveBitBtnClick);
}

// Without a selected domain there is nothing to ask for, and while the tab is suspended no request
// goes out; in both cases the list stays as it is. Otherwise the list is emptied before the
// request, so if the exchange does not get as far as Fill, the rows of the domain shown before are
// not taken for this one's.
void MimeTypesTab::TabSheetMIMETypesHTTPShow() {
    if (Suspended() || Domain().isEmpty()) return;
    ValueListEditorMIMETypes->Clear();
    Run([&] {
        PLData request = WithDomain(PLTypeList::GET_HTTP_MIME_TYPES);
        PLData reply("", false);
        Send(request, reply);
        ValueListEditorMIMETypes->Fill(reply.GetList(PLTypeList::mimeContentTypes),
                                       reply.GetList(PLTypeList::mimeExtension));
    });
}

void MimeTypesTab::MIMETypesApplyAndSaveBitBtnClick() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::SET_HTTP_MIME_TYPES);
        // Keys and values travel as separate lists that are matched by position, just as Fill
        // takes them when loading. Both must come from the same unchanged rows, or types would be
        // paired with the wrong extensions.
        request.SetValue(PLTypeList::mimeContentTypes, ToCommaText(ValueListEditorMIMETypes->Keys()));
        request.SetValue(PLTypeList::mimeExtension, ToCommaText(ValueListEditorMIMETypes->Values()));
        SendChange(request, MIMETypesApplyAndSaveBitBtn->text());
    });
}

GzipCompressionTab::GzipCompressionTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    for (const char* line : {"Compression will only work if the HTTP clients used support GZip. Most browsers",
                             "support HTTP compression implicitly. A value of 0 means no compression for",
                             "the file type and 9 means the smallest bandwidth consumption but high CPU use.",
                             "If none of the rules match, then no compression will be applied."})
        layout->addWidget(new QLabel(QString::fromLatin1(line), sheet));
    ValueListEditorCompression = new ValueListEditor(sheet, "ValueListEditorCompression",
                                                     QStringLiteral("File Extensions"), QStringLiteral("Factor"));
    layout->addWidget(ValueListEditorCompression, 1);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("Max. file size to compress:"), sheet));
    // Five digits allow at most 99999 MB.
    MaxFileSizeCompressedEdit = DigitsEdit(sheet, "MaxFileSizeCompressedEdit", 5);
    sizeRow->addWidget(MaxFileSizeCompressedEdit);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB"), sheet));
    sizeRow->addStretch(1);
    ApplySaveCompressionBitBtn = NamedButton(sheet, "ApplySaveCompressionBitBtn", "Save && Apply");
    ApplySaveCompressionBitBtn->setToolTip(QStringLiteral("Set compression ratio per file type"));
    sizeRow->addWidget(ApplySaveCompressionBitBtn);
    layout->addLayout(sizeRow);
    connect(ApplySaveCompressionBitBtn, &QPushButton::clicked, this,
            &GzipCompressionTab::ApplySaveCompressionBitBtnClick);
}

// Follows the same steps as the MIME page. The size limit is not cleared beforehand, so it keeps
// its old text until a reply has arrived.
void GzipCompressionTab::TabSheetCompressionHTTPShow() {
    if (Suspended() || Domain().isEmpty()) return;
    ValueListEditorCompression->Clear();
    Run([&] {
        PLData request = WithDomain(PLTypeList::GET_HTTP_COMPRESSION_TYPES);
        PLData reply("", false);
        Send(request, reply);
        ValueListEditorCompression->Fill(reply.GetList(PLTypeList::compressionExtensions),
                                         reply.GetList(PLTypeList::compressionLevels));
        MaxFileSizeCompressedEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::compressionMaxSize)));
    });
}

void GzipCompressionTab::ApplySaveCompressionBitBtnClick() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::SET_HTTP_COMPRESSION_TYPES);
        request.SetValue(PLTypeList::compressionExtensions, ToCommaText(ValueListEditorCompression->Keys()));
        request.SetValue(PLTypeList::compressionLevels, ToCommaText(ValueListEditorCompression->Factors()));
        // The size goes out as the text stands, in megabytes and without conversion; an empty edit
        // sends an empty value.
        request.SetValue(PLTypeList::compressionMaxSize, MaxFileSizeCompressedEdit->text().toStdString());
        SendChange(request, ApplySaveCompressionBitBtn->text());
    });
}

}  // namespace tellar
