/*
 * Edits how a domain's script files are run, with one class serving both the CGI and the ISAPI
 * tab. The kind given at construction picks a table of texts, widget names and protocol words, and
 * the methods are otherwise the same for both. Showing the tab loads two tables and a timeout from
 * the engine; the browse buttons change only the tables on screen, and nothing reaches the engine
 * until Save & Apply sends the whole page back. Each table travels as two parallel lists, so a row
 * is held together only by its position.
 */
#include "gui/web/ScriptTabs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/MainForm.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/ValueListEditor.h"
#include "gui/web/WebContentTypesTabs.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// What differs between the two kinds. The records below are filled by position and every member is
// a const char*, so the compiler cannot notice two swapped entries; a new member must go into the
// same place in both records.
struct ScriptNames {
    const char* interpretersGroup;
    const char* interpretersNote;
    const char* interpreters;
    const char* interpreterTitle;
    const char* browseInterpreter;
    const char* browseInterpreterTip;
    const char* pathsGroup;
    const char* pathsNote;
    const char* paths;
    const char* browsePaths;
    const char* browsePathsTip;
    const char* timeoutCaption;
    const char* timeout;
    const char* help;
    const char* apply;
    const char* applyTip;
    // From here on come the protocol words, while the members above are captions, tips and object
    // names. The first two are the requests for reading and writing.
    const char* getWord;
    const char* setWord;
    // Reply and request fields in pairs: extensions with files for the upper table,
    // executableExtensions with assignedPaths for the lower one.
    const char* extensions;
    const char* files;
    const char* executableExtensions;
    const char* assignedPaths;
    const char* timeoutField;
};

// The doubled ampersand in the group title is Qt's escape for a literal one, so it shows as "CGI
// Paths & Extensions"; a single one would be taken as a shortcut mark.
const ScriptNames kCgi{
    "CGI Interpreters",
    "This is where executable CGI (Common Gateway Interface) file extensions are matched with interpreters like "
    "PHP and Perl.",
    "ValueListEditorCGI", "CGI Executable File", "BrowseCGIBitBtn", "Browse for a CGI interpreter executable",
    "CGI Paths && Extensions",
    "This is where executable CGI (Common Gateway Interface) file extensions are matched with paths.",
    "ValueListEditorCGIPathsAndExtensions", "BrowseCGIPathsBitBtn", "Browse for a CGI executable path",
    "Max CGI timeout:", "MaxCGITimeoutEdit", "HelpCGIBitBtn", "ApplyAndSaveCGIBitBtn",
    "Set CGI configuration to server engine", PLTypeList::GET_HTTP_CGI_DATA, PLTypeList::SET_HTTP_CGI_DATA,
    PLTypeList::CGIExtensions, PLTypeList::CGIFiles, PLTypeList::CGIExecutableExtensions,
    PLTypeList::CGIAssignedPaths, PLTypeList::CGITimeout};

// Must follow the member order of ScriptNames just as kCgi does, since the methods read both
// records through the same members.
const ScriptNames kIsapi{
    "ISAPI Interpreters",
    "This is where executable ISAPI (Internet Server API) file extensions are matched with interpreters like PHP. "
    "Leave a space in between.",
    "ValueListEditorISAPI", "ISAPI Executable File", "BrowseISAPIBitBtn", "Browse for a ISAPI interpreter executable",
    "ISAPI Paths && Extensions",
    "This is where executable ISAPI (Internet Server API) file extensionsare matched with paths. Leave space "
    "between extensions.",
    "ValueListEditorISAPIPathsAndExtensions", "BrowseISAPIPathsBitBtn", "Browse for a ISAPI executable path",
    "Max ISAPI timeout:", "MaxISAPITimeoutEdit", "HelpISAPIBitBtn", "ApplyAndSaveISAPIBitBtn",
    "Set ISAPI configuration to server engine", PLTypeList::GET_HTTP_ISAPI_DATA, PLTypeList::SET_HTTP_ISAPI_DATA,
    PLTypeList::ISAPIExtensions, PLTypeList::ISAPIFiles, PLTypeList::ISAPIExecutableExtensions,
    PLTypeList::ISAPIAssignedPaths, PLTypeList::ISAPITimeout};

const char* const kPhpDownloadSite = "https://www.php.net/downloads.php";

// Builds one titled group with a note, a two-column table and its browse button. The group is
// returned, while the table and button come back through the reference parameters. Everything made
// here ends up under the group, so Qt deletes it along with the sheet.
QGroupBox* TableGroup(QWidget* owner, const char* caption, const char* note, ValueListEditor*& table,
                      const char* tableName, const char* valueTitle, QPushButton*& browse, const char* browseName,
                      const char* browseTip) {
    auto* group = new QGroupBox(QString::fromLatin1(caption), owner);
    auto* layout = new QVBoxLayout(group);
    auto* label = new QLabel(QString::fromLatin1(note), group);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    table = new ValueListEditor(group, tableName, QStringLiteral("File Extensions"), QString::fromLatin1(valueTitle));
    // The table takes the spare width; the stretch in the side column keeps the browse button at
    // the top beside it.
    row->addWidget(table, 1);
    auto* side = new QVBoxLayout;
    browse = NamedButton(group, browseName, "...");
    browse->setToolTip(QString::fromLatin1(browseTip));
    side->addWidget(browse);
    side->addStretch(1);
    row->addLayout(side);
    layout->addLayout(row, 1);
    return group;
}

}  // namespace

// Builds the page from the record for its kind. kind_ is kept because loading and saving look the
// record up again.
ScriptTab::ScriptTab(ServerFrame* frame, QWidget* sheet, Kind kind) : SettingsTab(frame, sheet), kind_(kind) {
    const ScriptNames& n = kind == Kind::Cgi ? kCgi : kIsapi;
    auto* layout = new QVBoxLayout(sheet);
    // Both groups get the same stretch of 1, so the tables share the spare height. The calls also
    // set the table and browse button members, which must happen before the connects below use
    // them.
    layout->addWidget(TableGroup(sheet, n.interpretersGroup, n.interpretersNote, Interpreters, n.interpreters,
                                 n.interpreterTitle, BrowseInterpreterBitBtn, n.browseInterpreter,
                                 n.browseInterpreterTip),
                      1);
    layout->addWidget(TableGroup(sheet, n.pathsGroup, n.pathsNote, Paths, n.paths, "Assigned Executable Path",
                                 BrowsePathsBitBtn, n.browsePaths, n.browsePathsTip),
                      1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QString::fromLatin1(n.timeoutCaption), sheet));
    MaxTimeoutEdit = DigitsEdit(sheet, n.timeout, 4);
    bottom->addWidget(MaxTimeoutEdit);
    bottom->addWidget(new QLabel(QStringLiteral("secs"), sheet));
    bottom->addStretch(1);
    HelpBitBtn = NamedButton(sheet, n.help, "Help");
    ApplyAndSaveBitBtn = NamedButton(sheet, n.apply, "Save && Apply");
    ApplyAndSaveBitBtn->setToolTip(QString::fromLatin1(n.applyTip));
    bottom->addWidget(HelpBitBtn);
    bottom->addWidget(ApplyAndSaveBitBtn);
    layout->addLayout(bottom);

    connect(BrowseInterpreterBitBtn, &QPushButton::clicked, this, &ScriptTab::BrowseInterpreterClick);
    connect(BrowsePathsBitBtn, &QPushButton::clicked, this, &ScriptTab::BrowsePathsClick);
    connect(HelpBitBtn, &QPushButton::clicked, this, &ScriptTab::HelpCGIBitBtnClick);
    connect(ApplyAndSaveBitBtn, &QPushButton::clicked, this, &ScriptTab::ApplyAndSaveClick);
}

// Loads the page for the selected domain. While the frame is suspended or no domain is selected it
// leaves the page as it is and sends nothing.
void ScriptTab::TabShow() {
    if (Suspended() || Domain().isEmpty()) return;
    const ScriptNames& n = kind_ == Kind::Cgi ? kCgi : kIsapi;
    // Cleared before the request, so that if it fails the tables stand empty instead of showing
    // another domain's rows under the new name.
    Interpreters->Clear();
    Paths->Clear();
    Run([&] {
        PLData request = WithDomain(n.getWord);
        PLData reply("", false);
        Send(request, reply);
        // Entry i of the first list belongs to entry i of the second: "php" at position 0 goes
        // with the program at position 0. The extensions are the key column in both tables.
        Interpreters->Fill(reply.GetList(n.extensions), reply.GetList(n.files));
        Paths->Fill(reply.GetList(n.executableExtensions), reply.GetList(n.assignedPaths));
        MaxTimeoutEdit->setText(QString::fromStdString(reply.GetValue(n.timeoutField)));
    });
}

// Sends both tables and the timeout in full, changed or not, using the same field names that
// TabShow reads.
void ScriptTab::ApplyAndSaveClick() {
    const ScriptNames& n = kind_ == Kind::Cgi ? kCgi : kIsapi;
    Run([&] {
        PLData request = WithDomain(n.setWord);
        // Keys and values go out as separate lists in row order. Rows php to /usr/bin/php-cgi and
        // pl to /usr/bin/perl become extensions "php,pl" and files
        // "/usr/bin/php-cgi,/usr/bin/perl"; leaving a key or value out of one list would shift all
        // later pairs.
        request.SetValue(n.extensions, ToCommaText(Interpreters->Keys()));
        request.SetValue(n.files, ToCommaText(Interpreters->Values()));
        request.SetValue(n.executableExtensions, ToCommaText(Paths->Keys()));
        request.SetValue(n.assignedPaths, ToCommaText(Paths->Values()));
        // Goes out as the edit's text, with no conversion to a number on the way, just as TabShow
        // puts the reply's text into the edit.
        request.SetValue(n.timeoutField, MaxTimeoutEdit->text().toStdString());
        SendChange(request, ApplyAndSaveBitBtn->text());
    });
}

// Picks the program through the client connection, as the path has to be valid on the engine's
// computer. An empty result means nothing was chosen and leaves the table alone. The choice only
// edits the table; the engine learns of it on saving.
void ScriptTab::BrowseInterpreterClick() {
    const QString path = ChooseRemotePath(Client(), true);
    if (!path.isEmpty()) SetValueListRow(Interpreters, path);
}

// Works like the interpreter browse but passes false to the chooser and writes to the lower table.
void ScriptTab::BrowsePathsClick() {
    const QString path = ChooseRemotePath(Client(), false);
    if (!path.isEmpty()) SetValueListRow(Paths, path);
}

// The same text serves both kinds of tab. Yes opens the download page in the browser of the
// computer running this program; the unpacking and the php.ini changes remain manual steps on the
// engine's computer. No just closes the question.
void ScriptTab::HelpCGIBitBtnClick() {
    const QString message = QStringLiteral(
        "To run PHP scripts, download the PHP package from the PHP project's site and unpack it on the engine's "
        "computer, for example to /opt/php (on Linux the distribution's php-cgi package serves as well).\n"
        "In php.ini set \"cgi.force_redirect\" to \"0\" and \"doc_root\" to empty.\n"
        "Then, in the upper table of the CGI tab, map the extension \"php\" to the php-cgi program, for example "
        "\"/usr/bin/php-cgi\".\n\nClick Yes to download now.");
    if (AskYesNo(PLGUIMainForm, message, QStringLiteral("Do you want to download the latest PHP interpreter now?")))
        OpenInBrowser(QString::fromLatin1(kPhpDownloadSite));
}

}  // namespace tellar
