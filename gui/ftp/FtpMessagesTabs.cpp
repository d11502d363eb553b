/*
 * Builds two FTP settings tabs and moves their values between the widgets and the engine. Both
 * follow the same path: the show handler sends a GET request and fills the widgets from the reply,
 * and the button's handler packs the widgets into a SET request and hands it to SendChange. The
 * widgets hold the only copy of the values, so a tab has to be filled before its button is used,
 * or the request carries whatever the widgets happen to contain. The two tabs share no state with
 * each other.
 */
#include "gui/ftp/FtpMessagesTabs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/ValueListEditor.h"

namespace tellar {

// The widgets are children of the sheet or of its group boxes, so Qt deletes them with the sheet
// and the members are plain pointers. Only the button is connected here; the show handler has to
// be called from outside.
FtpMessagesTab::FtpMessagesTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    auto* bannerGroup = new QGroupBox(QStringLiteral("Welcome Banner"), sheet);
    auto* bannerLayout = new QVBoxLayout(bannerGroup);
    BannerEdit = new QLineEdit(bannerGroup);
    BannerEdit->setObjectName("BannerEdit");
    BannerEdit->setToolTip(QStringLiteral("Enter custom banner here"));
    bannerLayout->addWidget(BannerEdit);
    layout->addWidget(bannerGroup);

    auto* loginGroup = new QGroupBox(QStringLiteral("After Login Message"), sheet);
    auto* loginLayout = new QVBoxLayout(loginGroup);
    AfterLoginMemo = new QPlainTextEdit(loginGroup);
    AfterLoginMemo->setObjectName("AfterLoginMemo");
    // Each row is one line of the message, so long lines scroll sideways rather than look like
    // several.
    AfterLoginMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    loginLayout->addWidget(AfterLoginMemo);
    layout->addWidget(loginGroup, 1);

    auto* goodbyeGroup = new QGroupBox(QStringLiteral("Good bye Message"), sheet);
    auto* goodbyeLayout = new QVBoxLayout(goodbyeGroup);
    GoodByeMessageEdit = new QLineEdit(goodbyeGroup);
    GoodByeMessageEdit->setObjectName("GoodByeMessageEdit");
    goodbyeLayout->addWidget(GoodByeMessageEdit);
    layout->addWidget(goodbyeGroup);

    auto* buttons = new QHBoxLayout;
    ApplyAndSaveMessagesBitBtn = NamedButton(sheet, "ApplyAndSaveMessagesBitBtn", "Save && Restart");
    buttons->addStretch(1);
    buttons->addWidget(ApplyAndSaveMessagesBitBtn);
    layout->addLayout(buttons);
    connect(ApplyAndSaveMessagesBitBtn, &QPushButton::clicked, this, &FtpMessagesTab::ApplyAndSaveMessagesBitBtnClick);
}

// While the tab is suspended nothing is requested and the fields keep their text. Otherwise they
// are changed only after Send has returned, so leaving Send by an exception also keeps the old
// text.
void FtpMessagesTab::TabSheetMessagesFTPShow() {
    if (Suspended()) return;
    Run([&] {
        PLData request = ServerOnly(PLTypeList::GET_FTP_MESSAGES);
        PLData reply("", false);
        Send(request, reply);
        BannerEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::customBanner)));
        // The message arrives as a list of lines: the two entries "Hello" and "Bye" become two
        // rows of the memo.
        AfterLoginMemo->setPlainText(TextsOf(reply.GetValue(PLTypeList::loginMessage)).join(QLatin1Char('\n')));
        GoodByeMessageEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::goodbyeMessage)));
    });
}

void FtpMessagesTab::ApplyAndSaveMessagesBitBtnClick() {
    Run([&] {
        PLData request = ServerOnly(PLTypeList::SET_FTP_MESSAGES);
        request.SetValue(PLTypeList::customBanner, BannerEdit->text().toStdString());
        const QString memo = AfterLoginMemo->toPlainText();
        // Splitting an empty text would give a list with one empty line, so an empty memo is
        // turned into a list without lines. Empty lines inside the text are kept: "a", a line
        // break and nothing more gives "a" and an empty line.
        const QStringList lines = memo.isEmpty() ? QStringList() : memo.split(QLatin1Char('\n'));
        request.SetValue(PLTypeList::loginMessage, CommaTextOf(lines));
        request.SetValue(PLTypeList::goodbyeMessage, GoodByeMessageEdit->text().toStdString());
        SendChange(request, ApplyAndSaveMessagesBitBtn->text());
    });
}

FtpCompressionTab::FtpCompressionTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    auto* layout = new QVBoxLayout(sheet);
    EnableModeZCheckBox = new QCheckBox(QStringLiteral("Enable Mode Z"), sheet);
    EnableModeZCheckBox->setObjectName("EnableModeZCheckBox");
    DisableModeZForLANCheckBox = new QCheckBox(QStringLiteral("Disable Mode Z for LAN users"), sheet);
    DisableModeZForLANCheckBox->setObjectName("DisableModeZForLANCheckBox");
    layout->addWidget(EnableModeZCheckBox);
    layout->addWidget(DisableModeZForLANCheckBox);
    for (const char* line : {"Compression will only work if the FTP clients support Mode Z. Modern clients",
                             "like FileZilla and SmartFTP supports. If none of the below rules match, then",
                             "a compression factor of 3 is automatically chosen from a range of [0-7]."})
        layout->addWidget(new QLabel(QString::fromLatin1(line), sheet));
    ValueListEditorCompression =
        new ValueListEditor(sheet, "ValueListEditorCompression", QStringLiteral("File Extensions"), QStringLiteral("Factor"));
    layout->addWidget(ValueListEditorCompression, 1);
    layout->addWidget(new QLabel(QStringLiteral("Click on the list view and press down arrow key for adding new items."), sheet));
    auto* buttons = new QHBoxLayout;
    ApplySaveCompressionBitBtn = NamedButton(sheet, "ApplySaveCompressionBitBtn", "Save && Restart");
    ApplySaveCompressionBitBtn->setToolTip(QStringLiteral("Set compression ratio per file type"));
    buttons->addStretch(1);
    buttons->addWidget(ApplySaveCompressionBitBtn);
    layout->addLayout(buttons);
    connect(ApplySaveCompressionBitBtn, &QPushButton::clicked, this, &FtpCompressionTab::ApplySaveCompressionBitBtnClick);
}

// The list is emptied before the request, so the last factors are not left standing if the load
// fails. The two check boxes keep their state until a reply is there.
void FtpCompressionTab::TabSheetCompressionFTPShow() {
    if (Suspended()) return;
    ValueListEditorCompression->Clear();
    Run([&] {
        PLData request = ServerOnly(PLTypeList::GET_FTP_COMPRESSION_TYPES);
        PLData reply("", false);
        Send(request, reply);
        // Extensions and factors come as two parallel lists matched by position: "txt,log" with
        // "5,7" means 5 for txt and 7 for log.
        ValueListEditorCompression->Fill(reply.GetList(PLTypeList::compressionExtensions),
                                         reply.GetList(PLTypeList::compressionLevels));
        EnableModeZCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::modeZEnabled)));
        DisableModeZForLANCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::modeZDisabledForLAN)));
    });
}

void FtpCompressionTab::ApplySaveCompressionBitBtnClick() {
    Run([&] {
        PLData request = ServerOnly(PLTypeList::SET_FTP_COMPRESSION_TYPES);
        request.SetValue(PLTypeList::modeZEnabled, BoolValue(EnableModeZCheckBox->isChecked()));
        request.SetValue(PLTypeList::modeZDisabledForLAN, BoolValue(DisableModeZForLANCheckBox->isChecked()));
        // The whole table is sent, not just the edited rows. Keys and Factors must give their
        // entries in the same row order, since only the position ties a factor to its extension.
        request.SetValue(PLTypeList::compressionExtensions, ToCommaText(ValueListEditorCompression->Keys()));
        request.SetValue(PLTypeList::compressionLevels, ToCommaText(ValueListEditorCompression->Factors()));
        SendChange(request, ApplySaveCompressionBitBtn->text());
    });
}

}  // namespace tellar
