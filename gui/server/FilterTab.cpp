/*
 * Builds the IP, domain and country filter pages from name tables and moves their rules between
 * the lists and the engine. A Rules value indexes kSheets, sheets, the arrays in FilterWords and
 * the tabs alike, so all four must keep the order IP, domain, country. TabSheetFilterShow reads
 * the two switches, hides the pages that are off and loads one page; moving to another sub tab
 * loads that one afresh. An added rule goes to the engine before it joins the list, while
 * deletions change only the list until a save sends it whole with its mode. switching_ mutes the
 * tab signal while the code itself changes tabs.
 */
#include "gui/server/FilterTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/IPFilterPatterns.h"
#include "gui/widgets/CountryChoices.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/server/ServerFrame.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Control names of one sub tab: FTP frame, web frame.
struct SheetNames {
    // The arrays below, modeChoices excepted, are indexed by frame: 0 for FTP, 1 for web.
    const char* sheet;
    const char* caption;
    const char* mode[2];
    const char* list[2];
    const char* input[2];
    const char* add[2];
    const char* deleteSelected[2];
    const char* deleteAll[2];
    const char* help[2];
    const char* save[2];
    // Indexed by mode, not by frame. The position is the number sent and read as filterMode: 0
    // permits only the listed rules, 1 blocks only them.
    const char* modeChoices[2];
};

// Indexed by Rules, so the three rows must stay in the order IP, domain, country.
const SheetNames kSheets[3] = {
    {"IPFilterTabSheet", "IP Filter", {"IPModeComboBox", "HTTPModeComboBox"}, {"IPListBox", "HTTPIPListBox"},
     {"IPFilterEdit", "HTTPIPFilterEdit"}, {"AddIPBitBtn", "HTTPAddIPBitBtn"},
     {"DeleteSelectedIPBitBtn", "HTTPDeleteSelectedIPBitBtn"}, {"DeleteAllIPBitBtn", "HTTPDeleteAllIPBitBtn"},
     {"HelpBitBtn", "HTTPHelpBitBtn"}, {"SaveAndApplyBitBtn", "HTTPSaveAndApplyBitBtn"},
     {"Permit only IPs below", "Block only IPs below"}},
    {"DomainFilterTabSheet", "Domain Filter", {"DomainModeComboBox", "DomainModeComboBox"},
     {"DomainListBox", "DomainListBox"}, {"DomainFilterEdit", "DomainFilterEdit"},
     {"AddDomainFilterButton", "AdDomainFilterButton"}, {"DeleteSelectedDomainButton", "DeleteSelectedDomainButton"},
     {"DeleteAllDomainButton", "DeleteAllDomainButton"}, {"HelpDomainBitBtn", "HelpDomainBitBtn"},
     {"SaveAndApplyDomainFilterButton", "SaveAndApplyDomainFilterButton"},
     {"Permit only domains below", "Block only domains below"}},
    {"CountryFilterTabSheet", "Country Filter", {"CountryModeComboBox", "HTTPCountryModeComboBox"},
     {"CountryListBox", "HTTPCountryListBox"}, {"CountryFilterComboBox", "HTTPCountryFilterComboBox"},
     {"AddCountryButton", "HTTPAddCountryButton"}, {"DeleteSelectedCountryButton", "HTTPDeleteSelectedCountryButton"},
     {"DeleteAllCountryButton", "HTTPDeleteAllCountryButton"}, {"HelpCountryBitBtn", "HTTPHelpCountryBitBtn"},
     {"SaveAndApplyCountryFilterButton", "HTTPSaveAndApplyCountryFilterButton"},
     {"Permit only countries below", "Block only countries below"}},
};

// The words of one kind of server.
struct FilterWords {
    // The three arrays are indexed by Rules.
    const char* getModeData[3];
    const char* setModeData[3];
    const char* add[3];
    // The two SwitchState words ask whether a filter is on, the two enable words turn it on or
    // off. The IP filter has no such pair, and its tab is not hidden by any code here.
    const char* domainSwitchState;
    const char* countrySwitchState;
    const char* enableDomain;
    const char* enableCountry;
};

// The values are matched to the members by position, and all are plain strings: two swapped
// entries would still compile but send the wrong request.
const FilterWords kFtpWords{
    {PLTypeList::GET_FTP_IP_FILTER_MODE_DATA, PLTypeList::GET_FTP_DOMAIN_FILTER_MODE_DATA,
     PLTypeList::GET_FTP_COUNTRY_FILTER_MODE_DATA},
    {PLTypeList::SET_FTP_IP_FILTER_MODE_DATA, PLTypeList::SET_FTP_DOMAIN_FILTER_MODE_DATA,
     PLTypeList::SET_FTP_COUNTRY_FILTER_MODE_DATA},
    {PLTypeList::ADD_FTP_FILTER_IP, PLTypeList::ADD_FTP_FILTER_DOMAIN, PLTypeList::ADD_FTP_FILTER_COUNTRY},
    PLTypeList::FTP_DOMAIN_FILTER_ENABLED,
    PLTypeList::FTP_COUNTRY_FILTER_ENABLED,
    PLTypeList::ENABLE_FTP_DOMAIN_RESOLUTION,
    PLTypeList::ENABLE_FTP_COUNTRY_RESOLUTION};
// Same order as kFtpWords; a member added to FilterWords needs a value in both.
const FilterWords kHttpWords{
    {PLTypeList::GET_HTTP_IP_FILTER_MODE_DATA, PLTypeList::GET_HTTP_DOMAIN_FILTER_MODE_DATA,
     PLTypeList::GET_HTTP_COUNTRY_FILTER_MODE_DATA},
    {PLTypeList::SET_HTTP_IP_FILTER_MODE_DATA, PLTypeList::SET_HTTP_DOMAIN_FILTER_MODE_DATA,
     PLTypeList::SET_HTTP_COUNTRY_FILTER_MODE_DATA},
    {PLTypeList::ADD_HTTP_FILTER_IP, PLTypeList::ADD_HTTP_FILTER_DOMAIN, PLTypeList::ADD_HTTP_FILTER_COUNTRY},
    PLTypeList::HTTP_DOMAIN_FILTER_ENABLED,
    PLTypeList::HTTP_COUNTRY_FILTER_ENABLED,
    PLTypeList::ENABLE_HTTP_DOMAIN_RESOLUTION,
    PLTypeList::ENABLE_HTTP_COUNTRY_RESOLUTION};

const char* const kIPHelp =
    "In order to set IP rules, you need to enter the IP addresses in the dotted form (i.e. 123.123.231.xxx).\n"
    "To cover ranges, use \"x\"'s like 123.233.xxx.xxx or 123.251.12x-14x.xxx .\n"
    "Note that 141.x.x.x will cover only 141.[0-9].[0-9].[0-9] and not for example 141.12.223.34 . Similarly "
    "231.12.12.xx will not apply to 231.12.12.123 . ";
const char* const kDomainHelp =
    "Enter domain rules as a domain name, i.e. the second-level name and the top-level domain "
    "(example.com), which covers that name and every host under it.\n"
    "A leading \"*.\" covers every host under the name as well (*.example.com).\n"
    "A leading \"*.\" and a trailing \".*\" in place of the top-level domain (*.example.*) cover the "
    "second-level name under every top-level domain.";
const char* const kCountryHelp = "Select countries from the combo box and add to the list box to enable the filter.";
// Stops in mid-sentence, with a trailing space: CountryResolutionHelpBitBtnClick adds the ending
// for its kind of server.
const char* const kCountrySwitchHelpStart =
    "This item is REQUIRED for the country filter to work. It will enable IP-to-country resolution and let the "
    "logs and the actions display the country of the clients logged in. Enabled by default but should be closed "
    "when the country filter is not needed (i.e. intranet usage) to bolster ";
const char* const kDomainSwitchHelp =
    "This item is REQUIRED for the domain filter to work. It makes the server look up the host name of each "
    "client by its address (reverse DNS), so that the domain rules can be matched and the logs can show the "
    "names. Each lookup delays the start of a connection: leave it off when no domain rule is needed.";

// The IP rule input passes digits, ".", "-", "x", "X" and Backspace.
class IPRuleEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Swallows a refused key by returning before the base class sees it. Keys without text, such
    // as the arrows, and control characters, such as Backspace, skip the test and work as usual.
    // This judges single keys; whether the rule as a whole is valid comes from the engine in
    // AddIPBitBtnClick.
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        if (!text.isEmpty() && text[0].isPrint()) {
            const QChar c = text[0];
            // isDigit() is also true for digits of other scripts, hence the limit of 128: "7"
            // (code 55) passes, while the Arabic-Indic three (code 1635) is refused. A space is
            // printable and not in the set, so it is refused too.
            if (!(c.isDigit() && c.unicode() < 128) && c != '.' && c != '-' && c != 'x' && c != 'X') return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

FilterTab::FilterTab(ServerFrame* frame, QWidget* sheet) : SettingsTab(frame, sheet) {
    const bool web = Web();
    auto* layout = new QVBoxLayout(sheet);
    auto* switches = new QHBoxLayout;
    DomainResolutionCheckBox =
        new QCheckBox(web ? QStringLiteral("Domain filter") : QStringLiteral("Enable domain filter"), sheet);
    DomainResolutionCheckBox->setObjectName("DomainResolutionCheckBox");
    DomainResolutionCheckBox->setToolTip(QStringLiteral("Sets the domain resolution for logging and filtering"));
    DomainResolutionHelpBitBtn = NamedButton(sheet, "DomainResolutionHelpBitBtn", "?");
    DomainResolutionHelpBitBtn->setMaximumWidth(28);
    CountryResolutionCheckBox =
        new QCheckBox(web ? QStringLiteral("Country filter") : QStringLiteral("Enable country filter"), sheet);
    CountryResolutionCheckBox->setObjectName("CountryResolutionCheckBox");
    CountryResolutionCheckBox->setToolTip(QStringLiteral("Sets the country resolution for logging and filtering"));
    CountryResolutionHelpBitBtn = NamedButton(sheet, "CountryResolutionHelpBitBtn", "?");
    CountryResolutionHelpBitBtn->setMaximumWidth(28);
    switches->addWidget(DomainResolutionCheckBox);
    switches->addWidget(DomainResolutionHelpBitBtn);
    switches->addSpacing(24);
    switches->addWidget(CountryResolutionCheckBox);
    switches->addWidget(CountryResolutionHelpBitBtn);
    switches->addStretch(1);
    layout->addLayout(switches);

    FilterPageControl = new QTabWidget(sheet);
    FilterPageControl->setObjectName("FilterPageControl");
    layout->addWidget(FilterPageControl, 1);
    // The order of the calls sets the tab indexes: IP 0, domain 1, country 2. The rest of the
    // class uses a Rules value as a tab index and relies on this.
    for (Rules rules : {IPRules, DomainRules, CountryRules}) BuildRuleSheet(rules);

    // Connected only after the pages are built: adding the first tab makes it current and emits
    // currentChanged, which would otherwise send a request from within the constructor.
    connect(FilterPageControl, &QTabWidget::currentChanged, this, &FilterTab::SubTabChanged);
    // clicked, unlike toggled, is not emitted by setChecked(). TabSheetFilterShow can therefore
    // set both boxes from the engine's reply without sending the same state back as a change.
    connect(DomainResolutionCheckBox, &QCheckBox::clicked, this, [this] { DomainResolutionCheckBoxClick(); });
    connect(CountryResolutionCheckBox, &QCheckBox::clicked, this, [this] { CountryResolutionCheckBoxClick(); });
    connect(DomainResolutionHelpBitBtn, &QPushButton::clicked, this, &FilterTab::DomainResolutionHelpBitBtnClick);
    connect(CountryResolutionHelpBitBtn, &QPushButton::clicked, this, &FilterTab::CountryResolutionHelpBitBtnClick);
}

// Builds one page and stores its widgets in sheets[rules], where the load, delete and save methods
// find them. The three pages share their layout and differ in the input widget, the names and the
// slots behind Add and Save.
void FilterTab::BuildRuleSheet(Rules rules) {
    const int w = Web() ? 1 : 0;
    const SheetNames& names = kSheets[rules];
    RuleSheet& s = sheets[rules];
    s.sheet = new QWidget;
    s.sheet->setObjectName(names.sheet);
    // The page is created without a parent; addTab hands it to the tab widget, which then owns it
    // and everything on it.
    FilterPageControl->addTab(s.sheet, QString::fromLatin1(names.caption));

    auto* grid = new QGridLayout(s.sheet);
    s.mode = new QComboBox(s.sheet);
    s.mode->setObjectName(names.mode[w]);
    s.mode->addItems({QString::fromLatin1(names.modeChoices[0]), QString::fromLatin1(names.modeChoices[1])});
    // Starts on "Block only"; ShowRules replaces this with the engine's mode when the page is
    // loaded.
    s.mode->setCurrentIndex(1);
    grid->addWidget(s.mode, 0, 0, 1, 2);

    auto* left = new QVBoxLayout;
    auto* addGroup = new QGroupBox(QStringLiteral("Add Rule"), s.sheet);
    auto* addLayout = new QVBoxLayout(addGroup);
    // Points to whichever of the three input widgets is made, so that the naming and layout below
    // need no further cases.
    QWidget* input = nullptr;
    if (rules == IPRules) {
        IPFilterEdit = new IPRuleEdit(addGroup);
        // The edit cuts off longer text, pasted text included.
        IPFilterEdit->setMaxLength(kLongestIPFilterEntry);
        IPFilterEdit->setToolTip(Web() ? QStringLiteral("Enter IP rule to use in filter")
                                       : QStringLiteral("Enter IP address rule here for filtering"));
        input = IPFilterEdit;
    } else if (rules == DomainRules) {
        DomainFilterEdit = new QLineEdit(addGroup);
        input = DomainFilterEdit;
    } else {
        CountryFilterComboBox = new QComboBox(addGroup);
        CountryFilterComboBox->addItems(CountryChoices());
        CountryFilterComboBox->setCurrentIndex(0);
        CountryFilterComboBox->setToolTip(Web() ? QStringLiteral("Select the country rule here")
                                                : QStringLiteral("Select country rule from the combo box"));
        input = CountryFilterComboBox;
    }
    input->setObjectName(names.input[w]);
    s.add = NamedButton(addGroup, names.add[w], "Add >>");
    addLayout->addWidget(input);
    addLayout->addWidget(s.add);
    left->addWidget(addGroup);
    auto* deleteGroup = new QGroupBox(QStringLiteral("Delete Rule(s)"), s.sheet);
    auto* deleteLayout = new QVBoxLayout(deleteGroup);
    s.deleteSelected = NamedButton(deleteGroup, names.deleteSelected[w], "Delete Selected <<");
    s.deleteAll = NamedButton(deleteGroup, names.deleteAll[w], "Delete All");
    deleteLayout->addWidget(s.deleteSelected);
    deleteLayout->addWidget(s.deleteAll);
    left->addWidget(deleteGroup);
    left->addStretch(1);
    grid->addLayout(left, 1, 0);

    auto* right = new QVBoxLayout;
    s.list = new QListWidget(s.sheet);
    s.list->setObjectName(names.list[w]);
    // Rows stay in the order received or added, and ListedRules hands them to a save in that same
    // order.
    s.list->setSortingEnabled(false);
    s.help = NamedButton(s.sheet, names.help[w], "Help");
    right->addWidget(s.list, 1);
    auto* helpRow = new QHBoxLayout;
    helpRow->addStretch(1);
    helpRow->addWidget(s.help);
    right->addLayout(helpRow);
    grid->addLayout(right, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    s.save = NamedButton(s.sheet, names.save[w], "Save && Apply");
    s.save->setDefault(true);
    if (rules == IPRules)
        s.save->setToolTip(Web() ? QStringLiteral("Applies and saves the filter rules")
                                 : QStringLiteral("Applies and saves the rules without a need for server restart"));
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(s.save);
    grid->addLayout(saveRow, 2, 0, 1, 2);

    // Only the IP input also adds its rule on Return; the domain page adds through its button.
    if (rules == IPRules) {
        connect(s.add, &QPushButton::clicked, this, &FilterTab::AddIPBitBtnClick);
        connect(IPFilterEdit, &QLineEdit::returnPressed, this, &FilterTab::AddIPBitBtnClick);
        connect(s.save, &QPushButton::clicked, this, &FilterTab::SaveIPFilter);
    } else if (rules == DomainRules) {
        connect(s.add, &QPushButton::clicked, this, &FilterTab::AddDomainFilterButtonClick);
        connect(s.save, &QPushButton::clicked, this, &FilterTab::SaveDomainFilter);
    } else {
        connect(s.add, &QPushButton::clicked, this, &FilterTab::AddCountryButtonClick);
        connect(s.save, &QPushButton::clicked, this, &FilterTab::SaveCountryFilter);
    }
    // rules is captured by value, since the parameter is gone by the time the button is clicked.
    connect(s.deleteSelected, &QPushButton::clicked, this, [this, rules] { DeleteSelected(rules); });
    connect(s.deleteAll, &QPushButton::clicked, this, [this, rules] { DeleteAll(rules); });
    connect(s.help, &QPushButton::clicked, this, [this, rules] { HelpClick(rules); });
}

// Sets the check boxes and the visible tabs from the engine, then loads the rules of a single
// page. Does nothing while Suspended() holds.
void FilterTab::TabSheetFilterShow() {
    if (Suspended()) return;
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    Run([&] {
        PLData domainRequest = ServerOnly(words.domainSwitchState);
        PLData domainReply("", false);
        Send(domainRequest, domainReply);
        const bool domainOn = IsTrueValue(domainReply.GetValue(PLTypeList::result));
        DomainResolutionCheckBox->setChecked(domainOn);
        PLData countryRequest = ServerOnly(words.countrySwitchState);
        PLData countryReply("", false);
        Send(countryRequest, countryReply);
        const bool countryOn = IsTrueValue(countryReply.GetValue(PLTypeList::result));
        CountryResolutionCheckBox->setChecked(countryOn);

        // Hiding a tab or changing the current one can emit currentChanged. Without the flag,
        // SubTabChanged would load pages that are only passed over on the way to the chosen one.
        switching_ = true;
        FilterPageControl->setTabVisible(DomainRules, domainOn);
        FilterPageControl->setTabVisible(CountryRules, countryOn);
        // Country goes before domain, and domain before IP. With both switches on the country page
        // opens; with only the domain switch on, the domain page; with neither, the IP page.
        const Rules active = countryOn ? CountryRules : domainOn ? DomainRules : IPRules;
        FilterPageControl->setCurrentIndex(active);
        switching_ = false;
        // Needed because the signal was muted above: nothing else would load the page, and it also
        // covers the case where the tab did not change at all.
        ShowRules(active);
    });
}

// The range test protects the cast below; the tab widget reports -1 when it has no current tab.
void FilterTab::SubTabChanged(int index) {
    if (switching_ || index < 0 || index > 2) return;
    ShowRules(static_cast<Rules>(index));
}

// Replaces the page's mode and list with the engine's. Rules added or deleted on screen but not
// saved are dropped, also when the user merely leaves a sub tab and comes back.
void FilterTab::ShowRules(Rules rules) {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    RuleSheet& s = sheets[rules];
    // addItems below appends, so without this the rows of the last load would stay and double.
    s.list->clear();
    Run([&] {
        PLData request = ServerOnly(words.getModeData[rules]);
        PLData reply("", false);
        Send(request, reply);
        bool ok = false;
        int mode = QString::fromStdString(reply.GetValue(PLTypeList::filterMode)).trimmed().toInt(&ok);
        // Text that is missing, not a number or out of range becomes mode 0. With the two choices
        // here " 1 " is trimmed and gives 1, while "2", "-1" and an empty value give 0.
        if (!ok || mode < 0 || mode >= s.mode->count()) mode = 0;
        s.mode->setCurrentIndex(mode);
        s.list->addItems(TextsOf(reply.GetValue(PLTypeList::filterData)));
    });
}

// Takes every row from top to bottom, selected or not; the saves and the duplicate test both work
// from this copy.
QStringList FilterTab::ListedRules(Rules rules) const {
    QStringList texts;
    const QListWidget* list = sheets[rules].list;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Compares whole entries without regard to case: "Example.COM" matches a listed "example.com", but
// "example" does not.
bool FilterTab::Listed(Rules rules, const QString& text) const {
    return ListedRules(rules).contains(text, Qt::CaseInsensitive);
}

// The engine decides whether the rule is valid, and it joins the list only on a true result. After
// a refusal the field is emptied and focused for another try; after a success it keeps its text.
void FilterTab::AddIPBitBtnClick() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    const QString text = IPFilterEdit->text();
    Run([&] {
        PLData request = ServerOnly(words.add[IPRules]);
        request.SetValue(PLTypeList::ip, text.toStdString());
        PLData reply("", false);
        Send(request, reply);
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) {
            sheets[IPRules].list->addItem(text);
            // Leaves only the lambda; it keeps an accepted rule from reaching the error message
            // below.
            return;
        }
        ShowErrorMessage(QStringLiteral("Invalid IP address/rule entered."));
        IPFilterEdit->clear();
        IPFilterEdit->setFocus();
    });
}

void FilterTab::AddDomainFilterButtonClick() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    const QString text = DomainFilterEdit->text();
    // A rule already listed, in any case, is dropped without a message or a request.
    if (Listed(DomainRules, text)) return;
    Run([&] {
        PLData request = ServerOnly(words.add[DomainRules]);
        request.SetValue(PLTypeList::filterData, text.toStdString());
        PLData reply("", false);
        Send(request, reply);
        // Comes after Send, so the row is not there before the request has been made. The text is
        // listed just as typed.
        sheets[DomainRules].list->addItem(text);
    });
}

// Works like AddDomainFilterButtonClick, but the rule is the chosen country name and travels in
// countryName instead of filterData.
void FilterTab::AddCountryButtonClick() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    const QString text = CountryFilterComboBox->currentText();
    if (Listed(CountryRules, text)) return;
    Run([&] {
        PLData request = ServerOnly(words.add[CountryRules]);
        request.SetValue(PLTypeList::countryName, text.toStdString());
        PLData reply("", false);
        Send(request, reply);
        sheets[CountryRules].list->addItem(text);
    });
}

void FilterTab::DeleteSelected(Rules rules) {
    QListWidget* list = sheets[rules].list;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return;
    // takeItem removes the row but leaves the item to the caller, so it must be deleted here. The
    // engine is not told; a reload before the next save brings the engine's rules back.
    delete list->takeItem(list->row(selected.first()));
}

void FilterTab::DeleteAll(Rules rules) { sheets[rules].list->clear(); }

// Sends the mode and the complete list in one request, which is how deletions made on screen reach
// the engine. The mode is the combo box index, the same number ShowRules reads back.
void FilterTab::SaveRules(Rules rules) {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    Run([&] {
        PLData request = ServerOnly(words.setModeData[rules]);
        request.SetValue(PLTypeList::filterMode, std::to_string(sheets[rules].mode->currentIndex()));
        request.SetValue(PLTypeList::filterData, CommaTextOf(ListedRules(rules)));
        SendChange(request, sheets[rules].save->text());
    });
}

// The whole list is tested with the rules the engine applies: entries that
// fail are named and leave the list, since the engine does not keep them.
void FilterTab::SaveIPFilter() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    const QStringList entries = ListedRules(IPRules);
    // Collects the refused entries from two sources: the local test here and the engine's reply
    // below.
    QStringList refused;
    for (const QString& entry : entries)
        if (!IsValidIPFilterEntry(entry.toStdString())) refused << entry;
    Run([&] {
        PLData request = ServerOnly(words.setModeData[IPRules]);
        request.SetValue(PLTypeList::filterMode, std::to_string(sheets[IPRules].mode->currentIndex()));
        // Sends every entry, also those that failed the local test.
        request.SetValue(PLTypeList::filterData, CommaTextOf(entries));
        PLData reply("", false);
        Send(request, reply);
        // A warning ends the save before the clean-up, so the list keeps all its rows, including
        // those the local test refused.
        if (reply.Word() == PLTypeList::WARNING_TYPE) {
            ShowErrorMessage(QString::fromStdString(reply.GetValue(PLTypeList::warningMessage)));
            return;
        }
        // The reply may name entries the engine refused. They are merged without repeats: if the
        // local test refused A and the reply names A and B, the message lists A and B once each.
        if (reply.HasField(PLTypeList::filterData))
            for (const QString& entry : TextsOf(reply.GetValue(PLTypeList::filterData)))
                if (!refused.contains(entry)) refused << entry;
        if (refused.isEmpty()) return;
        QListWidget* list = sheets[IPRules].list;
        // Runs from the last row up because removing a row shifts those after it. Going forward,
        // removing row 1 would move row 2 into its place and the loop would step over it.
        for (int i = list->count() - 1; i >= 0; --i)
            if (refused.contains(list->item(i)->text())) delete list->takeItem(i);
        ShowErrorMessage(QStringLiteral("These IP rules are not valid and were not saved:\n") +
                         refused.join(QStringLiteral("\n")));
    });
}

// Shows or hides the tab of a filter just switched on or off and makes sure a visible page is
// current. Turning on opens that page; turning off moves away only if the hidden page was the
// current one.
void FilterTab::ShowSwitchedSheet(Rules rules, bool on) {
    const int shown = FilterPageControl->currentIndex();
    switching_ = true;
    FilterPageControl->setTabVisible(rules, on);
    if (on) {
        // Hiding the current tab may already have made Qt choose another visible one, and that
        // choice then stands. This branch acts only if the current tab is still the hidden one or
        // not visible.
        FilterPageControl->setCurrentIndex(rules);
    } else if (FilterPageControl->currentIndex() == rules || !FilterPageControl->isTabVisible(FilterPageControl->currentIndex())) {
        // The country page gives way to the domain page if that is visible, otherwise to the IP
        // page; the domain page gives way to the IP page.
        const int other = rules == CountryRules && FilterPageControl->isTabVisible(DomainRules) ? DomainRules : IPRules;
        FilterPageControl->setCurrentIndex(other);
    }
    switching_ = false;
    const int now = FilterPageControl->currentIndex();
    // Loads the page by hand, as the signal was muted. If the domain filter is turned off while
    // the IP page is open, shown and now are both 0 and nothing is loaded, so unsaved edits there
    // survive.
    if (on || now != shown) ShowRules(static_cast<Rules>(now));
}

void FilterTab::DomainResolutionCheckBoxClick() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    // clicked arrives after the box has changed, so this is the new state, the one to send.
    const bool on = DomainResolutionCheckBox->isChecked();
    Run([&] {
        PLData request = ServerOnly(words.enableDomain);
        request.SetValue(PLTypeList::domainResolutionEnabled, BoolValue(on));
        PLData reply("", false);
        Send(request, reply);
        // The tabs follow only after the request has been sent, since turning a filter on also
        // loads its page with a request of its own.
        ShowSwitchedSheet(DomainRules, on);
    });
}

// The country counterpart of DomainResolutionCheckBoxClick, with the same order: send the new
// state, then switch the tab.
void FilterTab::CountryResolutionCheckBoxClick() {
    const FilterWords& words = Web() ? kHttpWords : kFtpWords;
    const bool on = CountryResolutionCheckBox->isChecked();
    Run([&] {
        PLData request = ServerOnly(words.enableCountry);
        request.SetValue(PLTypeList::countryResolutionEnabled, BoolValue(on));
        PLData reply("", false);
        Send(request, reply);
        ShowSwitchedSheet(CountryRules, on);
    });
}

void FilterTab::HelpClick(Rules rules) {
    ShowInfoMessage(QString::fromLatin1(rules == IPRules ? kIPHelp : rules == DomainRules ? kDomainHelp : kCountryHelp));
}

void FilterTab::DomainResolutionHelpBitBtnClick() { ShowInfoMessage(QString::fromLatin1(kDomainSwitchHelp)); }

// Completes the shared text for the server at hand: it ends "to bolster speed by as much as 60%."
// for web and "to bolster socket establishment speed by as much as 60%." for FTP.
void FilterTab::CountryResolutionHelpBitBtnClick() {
    ShowInfoMessage(QString::fromLatin1(kCountrySwitchHelpStart) +
                    (Web() ? QStringLiteral("speed by as much as 60%.")
                           : QStringLiteral("socket establishment speed by as much as 60%.")));
}

}  // namespace tellar
