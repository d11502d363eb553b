/*
 * Builds the page of title, header, footer, colour and font fields, fills it from the engine's
 * reply for the selected domain and sends it back as a whole. One table ties each colour's
 * caption, object names and wire field together, so building, loading and saving walk the same
 * index. Header and footer are converted between the memo's LF and the wire's CR LF on the way. A
 * colour button changes only the text of its edit; the engine hears of it when the page is
 * applied.
 */
#include "gui/web/FolderListingTab.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "gui/widgets/PageWidgets.h"

namespace tellar {

namespace {

// One colour's caption, the object names of its edit and button, and the PLData field it is loaded
// from and saved to.
struct ColorRow {
    const char* caption;
    const char* edit;
    const char* button;
    const char* field;
};

// A row's index is also the index into ColorEdit and ColorSelectBitBtn and decides the place in
// the grid, so reordering moves fields on the page but keeps each with its wire field. When
// kColors grows, a row must be added here too: a missing one would be filled with null pointers
// that the constructor reads.
const ColorRow kColorRows[FolderListingTab::kColors] = {
    {"Background Color", "BackgroundColorEdit", "BackgroundColorSelectBitBtn",
     PLTypeList::defaultHTMLPageBackgroundColor},
    {"Text Color", "TextColorEdit", "TextColorSelectBitBtn", PLTypeList::defaultHTMLPagePlainTextColor},
    {"Link Color", "LinkColorEdit", "LinkColorSelectBitBtn", PLTypeList::defaultHTMLPageLinkColor},
    {"Active Link Color", "ActiveLinkColorEdit", "ActiveLinkColorSelectBitBtn",
     PLTypeList::defaultHTMLPageActiveLinkColor},
    {"Visited Link Color", "VisitedLinkColorEdit", "VisitedLinkColorSelectBitBtn",
     PLTypeList::defaultHTMLPageVisitedLinkColor},
    {"Top Panel Color", "TopPanelColorEdit", "TopPanelColorSelectBitBtn", PLTypeList::defaultHTMLPageTopPanelColor},
    {"Odd Row Color", "OddRowColorEdit", "OddRowColorSelectBitBtn", PLTypeList::defaultHTMLPageOddRowColor},
    {"Even Row Color", "EvenRowColorEdit", "EvenRowColorSelectBitBtn", PLTypeList::defaultHTMLPageEvenRowColor},
};

// Returned by reference so that SetColorChooser can assign to it. While the function is empty it
// tests false, and AskColor opens the dialog.
std::function<QColor(const QColor&)>& ColorChooser() {
    static std::function<QColor(const QColor&)> chooser;
    return chooser;
}

// Returns an invalid colour on cancel, which PickColor takes as "keep the old text". The answer of
// a chooser that is set is passed on as it is.
QColor AskColor(const QColor& start) {
    if (ColorChooser()) return ColorChooser()(start);
    QColorDialog dialog(start);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QStringLiteral("Color"));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedColor();
}

// Pads to two digits, so 10 gives "0A"; without the zero the pairs of the colour text would shift.
QString Hex2(int value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QColor StartingColor(const QString& text) {
    // Past the end mid gives a shorter or empty string, so short texts need no length check: "FF"
    // leaves green and blue empty and reads as pure red.
    const QString red = text.mid(0, 2), green = text.mid(2, 2), blue = text.mid(4, 2);
    // Joined in reverse so that red lands in the lowest byte: "FF8000" becomes "0080FF", and the
    // masks below give red 255, green 128 and blue 0.
    const QString digits = blue + green + red;
    // Tested before toUInt, which by itself would also take blanks around the digits or a "0x"
    // prefix. An empty text, or one that starts with "#", ends as black.
    bool ok = !digits.isEmpty() && !digits.contains(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]")));
    const uint number = ok ? digits.toUInt(&ok, 16) : 0;
    if (!ok || number > 0xFFFFFF) return QColor(0, 0, 0);
    return QColor(int(number & 0xFF), int((number >> 8) & 0xFF), int((number >> 16) & 0xFF));
}

// Passing an empty function brings the dialog back, as AskColor tests it on each call.
void SetColorChooser(std::function<QColor(const QColor& start)> chooser) { ColorChooser() = std::move(chooser); }

// Expects lines that end in LF alone, as toPlainText gives them; a CR LF already in the text would
// come out as CR CR LF.
QString MemoTextForWire(const QString& memoText) {
    return QString(memoText).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// The pair stands first in the pattern so that CR LF counts as one break; with the single CR first
// it would turn into two.
QString MemoTextFromWire(const QString& wireText) {
    return QString(wireText).replace(QRegularExpression(QStringLiteral("\r\n|\r")), QStringLiteral("\n"));
}

FolderListingTab::FolderListingTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    // Captions beside or above their fields, not in frames of their own: the
    // page fits the web frame at the program's default size.
    auto* layout = new QVBoxLayout(sheet);
    auto* title = new QHBoxLayout;
    title->addWidget(new QLabel(QStringLiteral("HTML Page Title"), sheet));
    HTMLTitleEdit = new QLineEdit(sheet);
    HTMLTitleEdit->setObjectName("HTMLTitleEdit");
    title->addWidget(HTMLTitleEdit, 1);
    layout->addLayout(title);

    auto* texts = new QGridLayout;
    // Column 0 is the header and column 1 the footer, each with its caption above the memo.
    for (int i = 0; i < 2; ++i) {
        texts->addWidget(new QLabel(i == 0 ? QStringLiteral("HTML Header") : QStringLiteral("HTML Footer"), sheet), 0, i);
        auto* memo = new QPlainTextEdit(sheet);
        memo->setObjectName(i == 0 ? "MemoHTMLHeader" : "MemoHTMLFooter");
        // Without wrapping, each line on screen is one line of the text that is sent.
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        texts->addWidget(memo, 1, i);
        (i == 0 ? MemoHTMLHeader : MemoHTMLFooter) = memo;
    }
    texts->setRowStretch(1, 1);
    layout->addLayout(texts, 1);

    auto* colors = new QGridLayout;
    colors->setVerticalSpacing(2);
    for (int i = 0; i < kColors; ++i) {
        const ColorRow& row = kColorRows[i];
        // Four colours side by side, each using two grid rows: index 5 gives top 2 and column 1,
        // so its caption sits in row 2 and its edit in row 3.
        const int top = (i / 4) * 2;
        colors->addWidget(new QLabel(QString::fromLatin1(row.caption), sheet), top, i % 4);
        auto* line = new QHBoxLayout;
        line->setSpacing(2);
        line->addWidget(new QLabel(QStringLiteral("#"), sheet));
        ColorEdit[i] = new QLineEdit(sheet);
        ColorEdit[i]->setObjectName(row.edit);
        ColorEdit[i]->setMaximumWidth(90);
        line->addWidget(ColorEdit[i]);
        ColorSelectBitBtn[i] = NamedButton(sheet, row.button, "...");
        ColorSelectBitBtn[i]->setToolTip(QStringLiteral("Pick color from palette"));
        ColorSelectBitBtn[i]->setMaximumWidth(32);
        line->addWidget(ColorSelectBitBtn[i]);
        line->addStretch(1);
        colors->addLayout(line, top + 1, i % 4);
        // The index is captured by value, because the loop variable is gone by the time the button
        // is clicked.
        connect(ColorSelectBitBtn[i], &QPushButton::clicked, this, [this, i] { ColorSelectClick(i); });
    }
    layout->addLayout(colors);

    auto* fonts = new QHBoxLayout;
    fonts->addWidget(new QLabel(QStringLiteral("Font Face"), sheet));
    FontFaceEdit = new QLineEdit(sheet);
    FontFaceEdit->setObjectName("FontFaceEdit");
    fonts->addWidget(FontFaceEdit, 2);
    fonts->addWidget(new QLabel(QStringLiteral("Font Size"), sheet));
    FontSizeEdit = new QLineEdit(sheet);
    FontSizeEdit->setObjectName("FontSizeEdit");
    fonts->addWidget(FontSizeEdit, 1);
    layout->addLayout(fonts);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Leave fields empty for the default values"), sheet));
    bottom->addStretch(1);
    ApplyFolderListingPageBitBtn = NamedButton(sheet, "ApplyFolderListingPageBitBtn", "Save && Apply");
    ApplyFolderListingPageBitBtn->setToolTip(QStringLiteral("Apply and save without restarting the HTTP server"));
    bottom->addWidget(ApplyFolderListingPageBitBtn);
    layout->addLayout(bottom);
    connect(ApplyFolderListingPageBitBtn, &QPushButton::clicked, this,
            &FolderListingTab::ApplyFolderListingPageBitBtnClick);
}

// Replaces whatever was typed with the engine's values, and does so only after Send has returned.
// Nothing happens while the page is suspended or no domain is selected.
void FolderListingTab::TabSheetFolderListingPageShow() {
    if (Suspended() || Domain().isEmpty()) return;
    Run([&] {
        PLData request = WithDomain(PLTypeList::GET_HTTP_DEFAULT_PAGE_OPTIONS);
        PLData reply("", false);
        Send(request, reply);
        auto text = [&reply](const char* field) { return QString::fromStdString(reply.GetValue(field)); };
        HTMLTitleEdit->setText(text(PLTypeList::defaultHTMLPageTITLE));
        MemoHTMLHeader->setPlainText(MemoTextFromWire(text(PLTypeList::defaultHTMLPageMessage)));
        MemoHTMLFooter->setPlainText(MemoTextFromWire(text(PLTypeList::defaultHTMLPageMessageFooter)));
        for (int i = 0; i < kColors; ++i) ColorEdit[i]->setText(text(kColorRows[i].field));
        FontFaceEdit->setText(text(PLTypeList::defaultHTMLPageFontFace));
        FontSizeEdit->setText(text(PLTypeList::defaultHTMLPageFontSize));
    });
}

// Sends every field of the page, changed or not. An empty field goes out as an empty string and is
// not left out of the request.
void FolderListingTab::ApplyFolderListingPageBitBtnClick() {
    Run([&] {
        PLData request = WithDomain(PLTypeList::SET_HTTP_DEFAULT_PAGE_OPTIONS);
        request.SetValue(PLTypeList::defaultHTMLPageTITLE, HTMLTitleEdit->text().toStdString());
        request.SetValue(PLTypeList::defaultHTMLPageMessage,
                         MemoTextForWire(MemoHTMLHeader->toPlainText()).toStdString());
        request.SetValue(PLTypeList::defaultHTMLPageMessageFooter,
                         MemoTextForWire(MemoHTMLFooter->toPlainText()).toStdString());
        for (int i = 0; i < kColors; ++i) request.SetValue(kColorRows[i].field, ColorEdit[i]->text().toStdString());
        request.SetValue(PLTypeList::defaultHTMLPageFontFace, FontFaceEdit->text().toStdString());
        request.SetValue(PLTypeList::defaultHTMLPageFontSize, FontSizeEdit->text().toStdString());
        SendChange(request, ApplyFolderListingPageBitBtn->text());
    });
}

// A confirmed colour comes back in normal form, so "ff8000" confirmed unchanged becomes "FF8000".
QString FolderListingTab::PickColor(const QString& text) {
    const QColor chosen = AskColor(StartingColor(text));
    if (!chosen.isValid()) return text;
    const QColor rgb = chosen.toRgb();
    // Red first, the order in which StartingColor cuts the text, so the next dialog opens at this
    // colour.
    return Hex2(rgb.red()) + Hex2(rgb.green()) + Hex2(rgb.blue());
}

void FolderListingTab::ColorSelectClick(int index) { ColorEdit[index]->setText(PickColor(ColorEdit[index]->text())); }

}  // namespace tellar
