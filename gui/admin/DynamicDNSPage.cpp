/*
 * Shows a list of host names beside the settings of one of them and exchanges both with the engine
 * through the client. Show fills the list and hands one name to MakeCurrent, which loads its
 * settings; picking a row gets there through DomainChanged, and SaveDNSBtnClick sends the fields
 * back. Add creates the name at the engine first and marks it pending until a save succeeds, so
 * picking another row or adding again first asks to delete it. Two flags, dynDNSListBusy and
 * reverting_, silence the list's change handler while the code itself alters the list.
 */
#include "gui/admin/DynamicDNSPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/AdminClient.h"
#include "gui/app/PageHost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Asked by both DeletePendingDomain and AddDynDNSDomainButtonClick, so the two ways of leaving an
// unsaved name read the same.
const char* const kPendingQuestion =
    "You did not enter settings for the domain specified. If you continue the domain will be deleted.";

}  // namespace

// The widgets belong to the sheet or to a group box on it, so Qt deletes them with the sheet. The
// signals are connected last, which keeps the handlers from running while defaults are set and
// some fields do not exist yet.
TDynamicDNSPage::TDynamicDNSPage(QWidget* sheet, PageHost& main, AdminClient& client)
    : QObject(sheet), main_(main), client_(client) {
    auto* layout = new QHBoxLayout(sheet);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Domains:"), sheet));
    DynamicDNSDomainsListView = new QListWidget(sheet);
    DynamicDNSDomainsListView->setObjectName("DynamicDNSDomainsListView");
    left->addWidget(DynamicDNSDomainsListView, 1);
    auto* listButtons = new QHBoxLayout;
    AddDynDNSDomainButton = NamedButton(sheet, "AddDynDNSDomainButton", "Add");
    RemoveDynDNSDomainButton = NamedButton(sheet, "RemoveDynDNSDomainButton", "Remove");
    listButtons->addWidget(AddDynDNSDomainButton);
    listButtons->addWidget(RemoveDynDNSDomainButton);
    left->addLayout(listButtons);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* selected = new QGroupBox(QStringLiteral("Selected Domain"), sheet);
    auto* grid = new QGridLayout(selected);
    CurrentDynDNSDomainLabel = NamedLabel(selected, "CurrentDynDNSDomainLabel", "");
    QFont bold = CurrentDynDNSDomainLabel->font();
    bold.setBold(true);
    CurrentDynDNSDomainLabel->setFont(bold);
    UserNameLabel = new QLabel(QStringLiteral("Username:"), selected);
    UserName = new QLineEdit(selected);
    UserName->setObjectName("UserName");
    UserName->setToolTip(QStringLiteral("Enter your dynamic DNS service provider username"));
    PasswordLabel = new QLabel(QStringLiteral("Password:"), selected);
    Password = new QLineEdit(selected);
    Password->setObjectName("Password");
    Password->setEchoMode(QLineEdit::Password);
    Password->setToolTip(QStringLiteral("Enter your dynamic DNS service provider password"));
    TypeLabel = new QLabel(QStringLiteral("Type:"), selected);
    DynamicDNSTypeComboBox = new QComboBox(selected);
    DynamicDNSTypeComboBox->setObjectName("DynamicDNSTypeComboBox");
    // The position in this list is the number exchanged with the engine: SaveDNSBtnClick sends the
    // index and MakeCurrent reads it back, 0 for the first provider and 1 for the second.
    // Reordering the entries would change what the numbers mean and would break the e-mail check
    // tied to index 1.
    DynamicDNSTypeComboBox->addItems({"www.dyndns.com", "www.no-ip.com"});
    DynamicDNSTypeComboBox->setToolTip(QStringLiteral("Choose your dynamic DNS service provider"));
    AutoDetectWANIPCheckbox = NamedCheckBox(selected, "AutoDetectWANIPCheckbox", "Auto-detect WAN IP");
    AutoDetectWANIPCheckbox->setChecked(true);
    AutoDetectWANIPCheckbox->setToolTip(
        QStringLiteral("Check this if you wish to serve outside your LAN from within a private network"));
    ManualIPLabel = new QLabel(QStringLiteral("Manual IP:"), selected);
    ManualIPLabel->setEnabled(false);
    ManualDynDNSIPEdit = AddressEdit(selected, "ManualDynDNSIPEdit");
    ManualDynDNSIPEdit->setEnabled(false);
    ManualDynDNSIPEdit->setToolTip(QStringLiteral("Enter your static IP here"));
    // A doubled ampersand shows as one in a button text; a single one would mark a shortcut key.
    SaveDNSBtn = NamedButton(selected, "SaveDNSBtn", "Apply && Save");
    SaveDNSBtn->setToolTip(QStringLiteral("Apply & Save your dynamic DNS settings"));
    grid->addWidget(CurrentDynDNSDomainLabel, 0, 0, 1, 2);
    grid->addWidget(UserNameLabel, 1, 0);
    grid->addWidget(UserName, 1, 1);
    grid->addWidget(PasswordLabel, 2, 0);
    grid->addWidget(Password, 2, 1);
    grid->addWidget(TypeLabel, 3, 0);
    grid->addWidget(DynamicDNSTypeComboBox, 3, 1);
    grid->addWidget(AutoDetectWANIPCheckbox, 4, 0, 1, 2);
    grid->addWidget(ManualIPLabel, 5, 0);
    grid->addWidget(ManualDynDNSIPEdit, 5, 1);
    grid->addWidget(SaveDNSBtn, 6, 1, Qt::AlignRight);
    right->addWidget(selected);
    auto* status = new QGroupBox(QStringLiteral("Status:"), sheet);
    auto* statusLayout = new QVBoxLayout(status);
    DynDNSStatus = new QTextEdit(status);
    DynDNSStatus->setObjectName("DynDNSStatus");
    DynDNSStatus->setReadOnly(true);
    DynDNSStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    statusLayout->addWidget(DynDNSStatus);
    right->addWidget(status, 1);
    auto* note = new QPlainTextEdit(sheet);
    note->setReadOnly(true);
    note->setMaximumHeight(64);
    note->setPlainText(QStringLiteral(
        "You need an account at www.dyndns.com or www.no-ip.com to use dynamic DNS.\n"
        "They offer services from free to fee-based ones.\n"
        "The updater checks your address every 5 minutes and updates it when it has changed."));
    right->addWidget(note);
    layout->addLayout(right, 2);
    // No domain is current yet, so the fields stay off until one is loaded or added. This must
    // come after the fields are built, because the call goes through them.
    EnableEditing(false);

    connect(AddDynDNSDomainButton, &QPushButton::clicked, this, &TDynamicDNSPage::AddDynDNSDomainButtonClick);
    connect(RemoveDynDNSDomainButton, &QPushButton::clicked, this, &TDynamicDNSPage::RemoveDynDNSDomainButtonClick);
    connect(SaveDNSBtn, &QPushButton::clicked, this, &TDynamicDNSPage::SaveDNSBtnClick);
    connect(AutoDetectWANIPCheckbox, &QCheckBox::toggled, this, &TDynamicDNSPage::AutoDetectWANIPCheckboxClick);
    connect(DynamicDNSDomainsListView, &QListWidget::currentItemChanged, this, &TDynamicDNSPage::DomainChanged);
}

// The manual address and its label are kept out of the loop because they also depend on the check
// box: with enabled true and auto-detect checked they stay off, and with enabled false they are
// off whatever the box says.
void TDynamicDNSPage::EnableEditing(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{UserName, Password, UserNameLabel, PasswordLabel, TypeLabel,
                                                           DynamicDNSTypeComboBox, AutoDetectWANIPCheckbox, SaveDNSBtn})
        widget->setEnabled(enabled);
    const bool manual = enabled && !AutoDetectWANIPCheckbox->isChecked();
    ManualDynDNSIPEdit->setEnabled(manual);
    ManualIPLabel->setEnabled(manual);
}

// Reloads the names and makes the last one in sorted order current. A failed request leaves the
// list and the fields as they were. If that last name is already the current domain, MakeCurrent
// returns at once and its settings are not fetched again.
void TDynamicDNSPage::Show() {
    PLData request(PLTypeList::GET_DYNAMIC_DNS_DOMAINS, true);
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    QStringList names = CommaTextItems(reply.GetValue(PLTypeList::dynamicDNSDomainList));
    // Ignoring case puts "alpha" before "Beta", where a plain comparison would put the capital
    // first. The order also decides which name ends up current.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Without the flag, a change of the current row during the refill could ask about a pending
    // name or fetch settings for a row that is about to go.
    dynDNSListBusy = true;
    DynamicDNSDomainsListView->clear();
    for (int i = 0; i < names.size(); ++i) {
        // With three names the flag is up for the first two additions and down for the third, so
        // only a row change caused by the last one can get through to MakeCurrent.
        if (i == names.size() - 1) dynDNSListBusy = false;
        DynamicDNSDomainsListView->addItem(names[i]);
    }
    // Needed for an empty list, where the loop never runs and the flag would otherwise stay up and
    // block later row changes.
    dynDNSListBusy = false;
    // The last name becomes the current domain, shown without a selection.
    if (!names.isEmpty()) {
        MakeCurrent(names.last());
    } else {
        EnableEditing(false);
        ManualDynDNSIPEdit->setEnabled(false);
        ManualIPLabel->setEnabled(false);
    }
}

// A pending name has to be settled before the new row is loaded, because MakeCurrent fetches no
// settings while the pending flag is set.
void TDynamicDNSPage::DomainChanged(QListWidgetItem* current, QListWidgetItem* previous) {
    // A null current means that the list has no current row any more, so there is nothing to load.
    if (reverting_ || dynDNSListBusy || !current) return;
    if (dynDNSDomainPending && current->text() != pendingDynDNSDomain) {
        if (!DeletePendingDomain(true)) {
            // The change is refused: back to the item it came from.
            reverting_ = true;
            // Setting the current item calls this method again, and reverting_ makes that inner
            // call return before it can ask a second time. The row check skips a previous item
            // that is no longer in the list.
            if (previous && DynamicDNSDomainsListView->row(previous) >= 0)
                DynamicDNSDomainsListView->setCurrentItem(previous);
            reverting_ = false;
            return;
        }
    }
    // When the pending name was deleted above, previous may point to a freed item by now, so only
    // current is used from here on.
    MakeCurrent(current->text());
}

// Switches the page to a domain. Calling it again for the same name does nothing, so a caller may
// use it after a row change that has already done the work.
void TDynamicDNSPage::MakeCurrent(const QString& domain) {
    if (dynDNSListBusy || domain == currentDynDNSDomain) return;
    dynDNSListBusy = true;
    currentDynDNSDomain = domain;
    // Only the label gets the shortened text; requests use the full name kept in
    // currentDynDNSDomain.
    CurrentDynDNSDomainLabel->setText(ShortenText(domain, 26, false));
    // A pending name has no saved settings to show, so nothing is fetched and the fields keep
    // their contents; AddDynDNSDomainButtonClick clears them itself.
    if (!dynDNSDomainPending) {
        PLData request(PLTypeList::GET_DYNAMIC_DNS_PARAMETERS, true);
        request.SetValue(PLTypeList::dynamicDNSDomainName, domain.toStdString());
        PLData reply("", false);
        if (client_.SendRequest(request, reply)) {
            // Enabling comes first because the manual address below depends on the check box being
            // enabled as well as unchecked.
            EnableEditing(true);
            UserName->setText(QString::fromStdString(reply.GetValue(PLTypeList::userName)));
            Password->setText(QString::fromStdString(reply.GetValue(PLTypeList::password)));
            const int type = QString::fromStdString(reply.GetValue(PLTypeList::dynamicDNSType)).trimmed().toInt();
            // Text that is not a number converts to 0, and a number outside the list also falls
            // back to 0: "1" picks the second provider, while "7" or "abc" picks the first.
            DynamicDNSTypeComboBox->setCurrentIndex(type >= 0 && type < DynamicDNSTypeComboBox->count() ? type : 0);
            AutoDetectWANIPCheckbox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::autoDetectWANIP)));
            // The toggled signal comes only when the state changes; the direct call sets the
            // manual fields from the loaded value in either case.
            AutoDetectWANIPCheckboxClick();
            if (ManualDynDNSIPEdit->isEnabled())
                ManualDynDNSIPEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::manualDYNDNSEnabled)));
            DynDNSStatus->clear();
            AppendStatusLines(QString::fromStdString(reply.GetValue(PLTypeList::dynDNSStatus)), DynDNSStatus);
        }
    }
    dynDNSListBusy = false;
}

// The test for an enabled box keeps the manual fields off while editing as a whole is disabled.
void TDynamicDNSPage::AutoDetectWANIPCheckboxClick() {
    const bool manual = !AutoDetectWANIPCheckbox->isChecked() && AutoDetectWANIPCheckbox->isEnabled();
    ManualDynDNSIPEdit->setEnabled(manual);
    ManualIPLabel->setEnabled(manual);
}

// Does nothing until a domain is current. The lines are added to those already shown, whereas
// MakeCurrent clears the box first.
void TDynamicDNSPage::RefreshDynDNSStatus() {
    if (currentDynDNSDomain.isEmpty()) return;
    PLData request(PLTypeList::GET_DYNAMIC_DNS_STATUS, true);
    request.SetValue(PLTypeList::dynamicDNSDomainName, currentDynDNSDomain.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    main_.ShowEngineAnswer(SaveDNSBtn->text(), reply);
    AppendStatusLines(QString::fromStdString(reply.GetValue(PLTypeList::dynDNSStatus)), DynDNSStatus);
}

// Takes out each row with exactly this text. Going from the end keeps the rows still to be visited
// at their index after a removal.
void TDynamicDNSPage::RemoveItem(const QString& domain) {
    for (int i = DynamicDNSDomainsListView->count() - 1; i >= 0; --i)
        if (DynamicDNSDomainsListView->item(i)->text() == domain) {
            reverting_ = true;
            // takeItem hands the item over to the caller, hence the delete. It can also move the
            // current row, and reverting_ keeps DomainChanged from loading another domain because
            // of that.
            delete DynamicDNSDomainsListView->takeItem(i);
            reverting_ = false;
        }
}

// Returns false only when the user answers No. With lookAtOutcome set, a failed request still
// returns true but leaves the row and the pending flag in place; a caller that needs the real
// result reads it from deleted. Without lookAtOutcome the row and the flag go even if the request
// failed.
bool TDynamicDNSPage::DeletePendingDomain(bool lookAtOutcome, bool* deleted) {
    if (!AskYesNo(nullptr, QString::fromLatin1(kPendingQuestion), QStringLiteral("Do you want to continue?")))
        return false;
    PLData request(PLTypeList::DELETE_DYN_DNS_DOMAIN, true);
    request.SetValue(PLTypeList::dynamicDNSDomainName, pendingDynDNSDomain.toStdString());
    PLData reply("", false);
    const bool sent = client_.SendRequest(request, reply);
    if (deleted) *deleted = sent;
    if (lookAtOutcome && !sent) return true;
    RemoveItem(pendingDynDNSDomain);
    dynDNSDomainPending = false;
    return true;
}

void TDynamicDNSPage::AddDynDNSDomainButtonClick() {
    // The old pending name is dropped before the new one is asked for, so cancelling the next
    // dialog does not bring it back. The outcome of the delete request is not looked at here.
    if (dynDNSDomainPending) {
        if (!AskYesNo(nullptr, QString::fromLatin1(kPendingQuestion), QStringLiteral("Do you want to continue?")))
            return;
        PLData request(PLTypeList::DELETE_DYN_DNS_DOMAIN, true);
        request.SetValue(PLTypeList::dynamicDNSDomainName, pendingDynDNSDomain.toStdString());
        PLData reply("", false);
        client_.SendRequest(request, reply);
        RemoveItem(pendingDynDNSDomain);
        dynDNSDomainPending = false;
    }
    const QString name = AskForText(QStringLiteral("Enter Dynamic DNS Domain Name"), false, true, true, true, true);
    if (name.isEmpty()) return;
    // Names that differ only in case count as the same, so "Home" is refused when "home" is
    // listed. The check runs before the engine is asked to add anything.
    for (int i = 0; i < DynamicDNSDomainsListView->count(); ++i)
        if (DynamicDNSDomainsListView->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            ShowInfoMessage("The domain " + name + " already exists. Please either delete or modify it.");
            return;
        }
    PLData request(PLTypeList::ADD_DYN_DNS_DOMAIN, true);
    request.SetValue(PLTypeList::dynamicDNSDomainName, name.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    // Both pending fields must be set before the row becomes current: DomainChanged then sees the
    // pending name itself and asks nothing, and MakeCurrent skips the fetch.
    pendingDynDNSDomain = name;
    dynDNSDomainPending = true;
    auto* item = new QListWidgetItem(name);
    DynamicDNSDomainsListView->addItem(item);
    DynamicDNSDomainsListView->setCurrentItem(item);
    MakeCurrent(name);
    // The fields still hold the previous domain's values, as nothing was loaded for the new name.
    // Index -1 leaves the type empty, which SaveDNSBtnClick rejects until a provider is chosen.
    UserName->clear();
    Password->clear();
    DynamicDNSTypeComboBox->setCurrentIndex(-1);
    ManualDynDNSIPEdit->clear();
    DynDNSStatus->clear();
    EnableEditing(true);
    AutoDetectWANIPCheckboxClick();
    if (UserName->isVisible()) UserName->setFocus();
}

void TDynamicDNSPage::RemoveDynDNSDomainButtonClick() {
    // Show makes a domain current without selecting its row, so a row has to be picked before this
    // button does anything.
    if (DynamicDNSDomainsListView->selectedItems().isEmpty()) {
        ShowInfoMessage(QStringLiteral("Please select a domain from the list view first."));
        return;
    }
    // The copy keeps the question, the request and the row removal on one name, whatever happens
    // to the member in between.
    const QString domain = currentDynDNSDomain;
    if (!AskYesNo(nullptr, "Do you really want to delete the domain " + domain + " ?",
                  QStringLiteral("Really delete the domain?")))
        return;
    PLData request(PLTypeList::DELETE_DYN_DNS_DOMAIN, true);
    request.SetValue(PLTypeList::dynamicDNSDomainName, domain.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    RemoveItem(domain);
    // With no row left, the empty name stops RefreshDynDNSStatus from asking, and lets MakeCurrent
    // accept the same name again if it is added later.
    if (DynamicDNSDomainsListView->count() == 0) {
        currentDynDNSDomain.clear();
        CurrentDynDNSDomainLabel->clear();
        dynDNSListBusy = false;
        UserName->clear();
        Password->clear();
        DynamicDNSTypeComboBox->setCurrentIndex(-1);
        ManualDynDNSIPEdit->clear();
        EnableEditing(false);
    }
}

void TDynamicDNSPage::SaveDNSBtnClick() {
    const QString user = UserName->text();
    if (user.isEmpty()) {
        ShowInfoMessage(QStringLiteral("Username cannot be empty"));
        return;
    }
    if (Password->text().isEmpty()) {
        ShowInfoMessage(QStringLiteral("Password cannot be empty"));
        return;
    }
    if (DynamicDNSTypeComboBox->currentText().isEmpty()) {
        ShowInfoMessage(QStringLiteral("Dynamic DNS type cannot be empty"));
        return;
    }
    // Index 1 is the second provider in the combo box. Exactly one @ is required, so a name with
    // none or with two is refused.
    if (DynamicDNSTypeComboBox->currentIndex() == 1 && user.count('@') != 1) {
        ShowInfoMessage(QStringLiteral("Username should be an e-mail address"));
        return;
    }
    PLData request(PLTypeList::SET_DYNAMIC_DNS_PARAMETERS, true);
    request.SetValue(PLTypeList::dynamicDNSDomainName, currentDynDNSDomain.toStdString());
    request.SetValue(PLTypeList::userName, user.toStdString());
    request.SetValue(PLTypeList::password, Password->text().toStdString());
    request.SetValue(PLTypeList::dynamicDNSType, std::to_string(DynamicDNSTypeComboBox->currentIndex()));
    request.SetValue(PLTypeList::autoDetectWANIP, AutoDetectWANIPCheckbox->isChecked() ? "true" : "false");
    // The manual address is sent whether or not its field is enabled; the auto-detect value goes
    // along with it.
    request.SetValue(PLTypeList::manualDYNDNSEnabled, ManualDynDNSIPEdit->text().toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    AppendStatusLines(QString::fromStdString(reply.GetValue(PLTypeList::dynDNSStatus)), DynDNSStatus);
    // Reached only when the request succeeded. After a failure a new name stays pending, and
    // leaving it still asks.
    dynDNSDomainPending = false;
}

}  // namespace tellar
