/*
 * Builds two tabs, one for changing the password of the account in use and one for managing admin
 * accounts, and keeps the second in step with the engine. Selecting an account loads its settings
 * into the widgets; an edit changes a widget and then sends the whole widget state back. Requests
 * that go through SendOrLose run inside RunHandler, where a lost connection ends the operation.
 * The shared busy flag marks a load or save in progress: while it is set, the handlers for
 * selection, limit and super state return at once.
 */
#include "gui/admin/AdminUsersPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/AdminClient.h"
#include "gui/client/ConnectionLost.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/app/PageHost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const char* const kLimitRow = "FTP Users Limit (per server)";

std::string CommaOf(const QStringList& items) {
    std::vector<std::string> list;
    for (const QString& item : items) list.push_back(item.toStdString());
    return ToCommaText(list);
}

QStringList ListItems(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// The duplicate test before an account, server or folder is added. The whole text has to match but
// case does not count: with "root" listed, "ROOT" is found and "roo" is not.
bool ListHas(const QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Empty when the client has no connection settings; a real account name then differs from it, so
// the own-account checks do not match.
QString LoggedInName(const AdminClient& client) {
    const ConnectionSettings* connection = client.Connection();
    return connection ? QString::fromStdString(connection->userName) : QString();
}

// The limit cell takes at most 5 digits, and every accepted keystroke
// reaches the cell (and so the engine) at once.
class LimitDelegate : public QItemDelegate {
public:
    using QItemDelegate::QItemDelegate;
    // A keystroke travels through textEdited, commitData, the cell and itemChanged to
    // LimitChanged, which saves: typing 250 sends the settings three times, with 2, 25 and 250.
    // The pattern also accepts no digits, so clearing the cell saves an empty limit.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(5);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edit));
        auto* self = const_cast<LimitDelegate*>(this);
        connect(edit, &QLineEdit::textEdited, self, [self, edit] { emit self->commitData(edit); });
        return edit;
    }
};

QListWidget* NamedList(QWidget* owner, const char* name) {
    auto* list = new QListWidget(owner);
    list->setObjectName(name);
    return list;
}

QTreeWidget* NamedTree(QWidget* owner, const char* name) {
    auto* tree = new QTreeWidget(owner);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    return tree;
}

// The content moves from its first owner into the group box, so the box owns it from here on and
// the caller only has to place the returned box in a layout.
QWidget* Grouped(QWidget* owner, const char* caption, QWidget* content) {
    auto* group = new QGroupBox(QString::fromLatin1(caption), owner);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 4, 4, 4);
    content->setParent(group);
    layout->addWidget(content);
    return group;
}

}  // namespace

// The window is the QObject parent and deletes this page with itself. The tabs are built without a
// request; TabSheetAdminUsersShow fills the account list later.
TAdminUsersPage::TAdminUsersPage(QWidget* currentAdminSheet, QWidget* adminUsersSheet, PageHost& main,
                                 AdminClient& client)
    : QObject(main.Window()), main_(main), adminUsersSheet_(adminUsersSheet), client_(client) {
    BuildCurrentAdminTab(currentAdminSheet);
    BuildAdminUsersTab(adminUsersSheet);
}

void TAdminUsersPage::BuildCurrentAdminTab(QWidget* sheet) {
    auto* layout = new QVBoxLayout(sheet);
    auto* form = new QGridLayout;
    CurrentUserSettingsLabeledEdit = new QLineEdit(sheet);
    CurrentUserSettingsLabeledEdit->setObjectName("CurrentUserSettingsLabeledEdit");
    CurrentUserSettingsLabeledEdit2 = new QLineEdit(sheet);
    CurrentUserSettingsLabeledEdit2->setObjectName("CurrentUserSettingsLabeledEdit2");
    for (QLineEdit* edit : {CurrentUserSettingsLabeledEdit, CurrentUserSettingsLabeledEdit2}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaximumWidth(220);
    }
    form->addWidget(new QLabel(QStringLiteral("Password"), sheet), 0, 0);
    form->addWidget(CurrentUserSettingsLabeledEdit, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("Confirm Password"), sheet), 1, 0);
    form->addWidget(CurrentUserSettingsLabeledEdit2, 1, 1);
    ApplyCurrentUserSettingsBitBtn = NamedButton(sheet, "ApplyCurrentUserSettingsBitBtn", "Apply");
    form->addWidget(ApplyCurrentUserSettingsBitBtn, 2, 1, Qt::AlignLeft);
    form->setColumnStretch(2, 1);
    layout->addLayout(form);
    layout->addStretch(1);
    connect(ApplyCurrentUserSettingsBitBtn, &QPushButton::clicked, this,
            &TAdminUsersPage::ApplyCurrentUserSettingsBitBtnClick);
}

// Accounts and their buttons go on the left, the details of the selected account on the right.
// There the message label and the Web/FTP tabs share one place, and the other methods show one of
// them at a time.
void TAdminUsersPage::BuildAdminUsersTab(QWidget* sheet) {
    auto* outer = new QVBoxLayout(sheet);
    auto* group = new QGroupBox(QStringLiteral("Admin User Settings"), sheet);
    outer->addWidget(group);
    auto* layout = new QHBoxLayout(group);

    auto* left = new QVBoxLayout;
    AdminSettingsUsersListView = NamedList(group, "AdminSettingsUsersListView");
    left->addWidget(Grouped(group, "Admin users", AdminSettingsUsersListView), 1);
    AddAdminUserBitBtn = NamedButton(group, "AddAdminUserBitBtn", "Add Admin");
    RemoveAdminUserBitBtn = NamedButton(group, "RemoveAdminUserBitBtn", "Remove Admin");
    ResetAdminUserPasswordBitBtn = NamedButton(group, "ResetAdminUserPasswordBitBtn", "Reset password");
    for (QPushButton* button : {AddAdminUserBitBtn, RemoveAdminUserBitBtn, ResetAdminUserPasswordBitBtn})
        left->addWidget(button);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* head = new QHBoxLayout;
    AdminSettingsCurrentUserPanel = NamedLabel(group, "AdminSettingsCurrentUserPanel", "Current User: <None Selected>");
    AdminSettingsCurrentUserPanel->setFrameShape(QFrame::StyledPanel);
    SuperAdminCheckBox = NamedCheckBox(group, "SuperAdminCheckBox", "Super Admin");
    head->addWidget(AdminSettingsCurrentUserPanel, 1);
    head->addWidget(SuperAdminCheckBox);
    right->addLayout(head);

    auto* splitter = new QSplitter(Qt::Vertical, group);
    splitter->setObjectName("AdminSettingsSplitter");
    auto* details = new QWidget(splitter);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    AdminSettingsPanel2 = NamedLabel(details, "AdminSettingsPanel2", "You have full access to all domains/servers/users.");
    AdminSettingsPanel2->setAlignment(Qt::AlignCenter);
    AdminSettingsPanel2->setFrameShape(QFrame::StyledPanel);
    detailsLayout->addWidget(AdminSettingsPanel2, 1);

    AdminSettingsPageControlWebFTP = new QTabWidget(details);
    AdminSettingsPageControlWebFTP->setObjectName("AdminSettingsPageControlWebFTP");
    auto* web = new QWidget;
    auto* webLayout = new QHBoxLayout(web);
    AdminSettingsWebTreeViewFrom = NamedTree(web, "AdminSettingsWebTreeViewFrom");
    AdminSettingsWebTreeViewTo = NamedTree(web, "AdminSettingsWebTreeViewTo");
    auto* webButtons = new QVBoxLayout;
    AdminSettingsWebAssignBitBtn = NamedButton(web, "AdminSettingsWebAssignBitBtn", "-->");
    AdminSettingsWebUnassignBitBtn = NamedButton(web, "AdminSettingsWebUnassignBitBtn", "<--");
    webButtons->addStretch(1);
    webButtons->addWidget(AdminSettingsWebAssignBitBtn);
    webButtons->addWidget(AdminSettingsWebUnassignBitBtn);
    webButtons->addStretch(1);
    webLayout->addWidget(Grouped(web, "All servers/domains", AdminSettingsWebTreeViewFrom), 1);
    webLayout->addLayout(webButtons);
    webLayout->addWidget(Grouped(web, "Assigned domains", AdminSettingsWebTreeViewTo), 1);
    AdminSettingsPageControlWebFTP->addTab(web, QStringLiteral("Web"));

    auto* ftp = new QWidget;
    auto* ftpLayout = new QVBoxLayout(ftp);
    auto* ftpLists = new QHBoxLayout;
    AdminSettingsFTPListViewFrom = NamedList(ftp, "AdminSettingsFTPListViewFrom");
    AdminSettingsFTPListViewTo = NamedList(ftp, "AdminSettingsFTPListViewTo");
    auto* ftpButtons = new QVBoxLayout;
    AdminSettingsFTPAssignBitBtn = NamedButton(ftp, "AdminSettingsFTPAssignBitBtn", "-->");
    AdminSettingsUnassignFTP = NamedButton(ftp, "AdminSettingsUnassignFTP", "<--");
    ftpButtons->addStretch(1);
    ftpButtons->addWidget(AdminSettingsFTPAssignBitBtn);
    ftpButtons->addWidget(AdminSettingsUnassignFTP);
    ftpButtons->addStretch(1);
    ftpLists->addWidget(Grouped(ftp, "All FTP servers", AdminSettingsFTPListViewFrom), 1);
    ftpLists->addLayout(ftpButtons);
    ftpLists->addWidget(Grouped(ftp, "Assigned FTP servers", AdminSettingsFTPListViewTo), 1);
    ftpLayout->addLayout(ftpLists, 1);
    ValueListEditorFTP = new QTableWidget(1, 2, ftp);
    ValueListEditorFTP->setObjectName("ValueListEditorFTP");
    ValueListEditorFTP->setHorizontalHeaderLabels({"Permission", "Value"});
    ValueListEditorFTP->verticalHeader()->hide();
    ValueListEditorFTP->horizontalHeader()->setStretchLastSection(true);
    ValueListEditorFTP->horizontalHeader()->resizeSection(0, 200);
    auto* key = new QTableWidgetItem(QString::fromLatin1(kLimitRow));
    key->setFlags(Qt::ItemIsEnabled);
    ValueListEditorFTP->setItem(0, 0, key);
    // This item has to exist from the start: loading and saving both use item(0, 1) without a null
    // check.
    ValueListEditorFTP->setItem(0, 1, new QTableWidgetItem(QString()));
    // The view does not take ownership of a delegate, so the table is made its parent.
    ValueListEditorFTP->setItemDelegateForColumn(1, new LimitDelegate(ValueListEditorFTP));
    ValueListEditorFTP->setMaximumHeight(ValueListEditorFTP->horizontalHeader()->sizeHint().height() +
                                         ValueListEditorFTP->rowHeight(0) + 6);
    ftpLayout->addWidget(ValueListEditorFTP);
    AdminSettingsPageControlWebFTP->addTab(ftp, QStringLiteral("FTP"));
    detailsLayout->addWidget(AdminSettingsPageControlWebFTP, 1);
    AdminSettingsPageControlWebFTP->hide();

    AdminSettingsFoldersGroupBox = new QGroupBox(QStringLiteral("Assigned folders"), splitter);
    AdminSettingsFoldersGroupBox->setObjectName("AdminSettingsFoldersGroupBox");
    auto* folders = new QVBoxLayout(AdminSettingsFoldersGroupBox);
    AdminSettingsFoldersListBox = NamedList(AdminSettingsFoldersGroupBox, "AdminSettingsFoldersListBox");
    folders->addWidget(AdminSettingsFoldersListBox, 1);
    auto* folderButtons = new QHBoxLayout;
    AdminSettingsAddFolderBitBtn = NamedButton(AdminSettingsFoldersGroupBox, "AdminSettingsAddFolderBitBtn", "Add Folder");
    AdminSettingsRemoveFolderBitBtn =
        NamedButton(AdminSettingsFoldersGroupBox, "AdminSettingsRemoveFolderBitBtn", "Remove Folder");
    folderButtons->addStretch(1);
    folderButtons->addWidget(AdminSettingsAddFolderBitBtn);
    folderButtons->addWidget(AdminSettingsRemoveFolderBitBtn);
    folders->addLayout(folderButtons);
    AdminSettingsFoldersGroupBox->hide();
    splitter->addWidget(details);
    splitter->addWidget(AdminSettingsFoldersGroupBox);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    right->addWidget(splitter, 1);
    layout->addLayout(right, 3);

    connect(AdminSettingsUsersListView, &QListWidget::itemSelectionChanged, this,
            &TAdminUsersPage::AdminSettingsUsersListViewSelectItem);
    connect(AddAdminUserBitBtn, &QPushButton::clicked, this, &TAdminUsersPage::AddAdminUserBitBtnClick);
    connect(RemoveAdminUserBitBtn, &QPushButton::clicked, this, &TAdminUsersPage::RemoveAdminUserBitBtnClick);
    connect(ResetAdminUserPasswordBitBtn, &QPushButton::clicked, this,
            &TAdminUsersPage::ResetAdminUserPasswordBitBtnClick);
    // The clicked signal comes from the user only, unlike toggled, so setChecked while loading an
    // account does not start a save.
    connect(SuperAdminCheckBox, &QCheckBox::clicked, this, &TAdminUsersPage::SuperAdminCheckBoxClick);
    connect(AdminSettingsWebAssignBitBtn, &QPushButton::clicked, this, &TAdminUsersPage::WebAssignClick);
    connect(AdminSettingsWebUnassignBitBtn, &QPushButton::clicked, this, &TAdminUsersPage::WebUnassignClick);
    connect(AdminSettingsFTPAssignBitBtn, &QPushButton::clicked, this, &TAdminUsersPage::FtpAssignClick);
    connect(AdminSettingsUnassignFTP, &QPushButton::clicked, this, &TAdminUsersPage::FtpUnassignClick);
    connect(AdminSettingsAddFolderBitBtn, &QPushButton::clicked, this,
            &TAdminUsersPage::AdminSettingsAddFolderBitBtnClick);
    connect(AdminSettingsRemoveFolderBitBtn, &QPushButton::clicked, this,
            &TAdminUsersPage::AdminSettingsRemoveFolderBitBtnClick);
    // Connected after the cells were filled, so building the table cannot reach LimitChanged.
    connect(ValueListEditorFTP, &QTableWidget::itemChanged, this, &TAdminUsersPage::LimitChanged);
    ShowNoSelection();
}

// Callers read the reply straight after this call without a test of their own, so a failure must
// leave through the ConnectionLostError that RunHandler catches. Call it only from inside a
// handler passed to RunHandler.
void TAdminUsersPage::SendOrLose(const PLData& request, PLData& reply) {
    if (!client_.SendRequest(request, reply)) main_.ConnectionLost();
}

// Runs a handler and ends it quietly on a lost connection, putting busy back to its value on
// entry. A handler that finishes leaves busy as it set it. Calls may nest: when a selection load
// started inside another handler loses the connection, its own RunHandler catches that and the
// outer handler goes on. Other exceptions pass through.
template <typename Handler>
void TAdminUsersPage::RunHandler(Handler handler) {
    const bool wasBusy = busy;
    try {
        handler();
    } catch (const ConnectionLostError&) {
        busy = wasBusy;
    }
}

// Taken from the selection, not from the current row, because clearSelection leaves the current
// row in place. An empty string means nobody is selected.
QString TAdminUsersPage::SelectedAdmin() const {
    const QList<QListWidgetItem*> selected = AdminSettingsUsersListView->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// The admin users sheet reloads the whole account list, which ends with nobody selected; another
// sheet only reloads the settings of the account that is still selected. Both paths return at once
// when the logged-in admin is not super.
void TAdminUsersPage::AdminSettingsPageControlChange(QWidget* shown) {
    // The password edits never show the password in use.
    CurrentUserSettingsLabeledEdit->clear();
    CurrentUserSettingsLabeledEdit2->clear();
    if (shown == adminUsersSheet_)
        TabSheetAdminUsersShow();
    else
        AdminSettingsUsersListViewSelectItem();
}

void TAdminUsersPage::TabSheetAdminUsersShow() {
    if (busy || !main_.IsSuper()) return;
    // A selection change during the refill must not load an account from a half-filled list; busy
    // makes the selection handler return.
    busy = true;
    RunHandler([this] {
        PLData request(PLTypeList::GET_ADMIN_USERS, true);
        request.SetValue(PLTypeList::result, "0");
        PLData reply("", false);
        SendOrLose(request, reply);
        AdminSettingsUsersListView->clear();
        for (const QString& name : CommaTextItems(reply.GetValue(PLTypeList::adminUsersAll)))
            AdminSettingsUsersListView->addItem(name);
        AdminSettingsUsersListView->sortItems();
        // Must be off before the selection handler is called two lines down, since that returns
        // while busy is set. The direct call is needed because clearing a selection that is
        // already empty emits no signal; it finds no name and ends in ShowNoSelection.
        busy = false;
        AdminSettingsUsersListView->clearSelection();
        AdminSettingsUsersListViewSelectItem();
    });
}

// The state with no account chosen, also the one the tab starts in. Hiding the Web/FTP tabs and
// the folder box puts the controls that save assignments out of reach until an account is loaded.
// Remove Admin stays enabled and checks the selection itself.
void TAdminUsersPage::ShowNoSelection() {
    AdminSettingsCurrentUserPanel->setText(QStringLiteral("Current User: <None Selected>"));
    AdminSettingsPageControlWebFTP->hide();
    AdminSettingsPanel2->setText(QStringLiteral("Please select an admin user first!"));
    AdminSettingsPanel2->show();
    for (QWidget* widget : std::initializer_list<QWidget*>{SuperAdminCheckBox, ResetAdminUserPasswordBitBtn,
                                                           AdminSettingsAddFolderBitBtn, AdminSettingsRemoveFolderBitBtn})
        widget->setEnabled(false);
    AdminSettingsFoldersGroupBox->hide();
}

// Loads the settings of the selected account and, unless it is a super administrator, its folders
// in a second request. busy stays on for the whole load: filling the limit cell can fire
// LimitChanged, and a save at that point would write the lists still showing the previous account
// to the newly selected one.
void TAdminUsersPage::AdminSettingsUsersListViewSelectItem() {
    if (busy || !main_.IsSuper()) return;
    busy = true;
    const QString name = SelectedAdmin();
    if (name.isEmpty()) {
        ShowNoSelection();
        busy = false;
        return;
    }
    RunHandler([this, &name] {
        PLData request(PLTypeList::GET_ADMIN_SETTINGS, true);
        request.SetValue(PLTypeList::adminUsername, name.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        // Only an explicit "true" makes an account a super administrator.
        const bool super = IsTrueValue(reply.GetValue(PLTypeList::adminIsSuper));
        SuperAdminCheckBox->setChecked(super);
        const QString panel = "Current User: " + ShortenText(name, 18, false);
        if (super) {
            AdminSettingsPanel2->setText(QStringLiteral("You have full access to all domains/servers/users."));
            AdminSettingsPanel2->show();
            AdminSettingsPageControlWebFTP->hide();
            AdminSettingsFoldersGroupBox->hide();
        } else {
            AdminSettingsPanel2->hide();
            AdminSettingsPageControlWebFTP->show();
            AdminSettingsFoldersGroupBox->show();
            ValueListEditorFTP->item(0, 1)->setText(
                QString::fromStdString(reply.GetValue(PLTypeList::adminFTPUsersCount)));
            AdminSettingsFTPListViewFrom->clear();
            for (const QString& server : CommaTextItems(reply.GetValue(PLTypeList::adminAllFTPServers)))
                AdminSettingsFTPListViewFrom->addItem(server);
            AdminSettingsFTPListViewTo->clear();
            for (const QString& server : CommaTextItems(reply.GetValue(PLTypeList::adminAssociatedFTPServers)))
                AdminSettingsFTPListViewTo->addItem(server);
            AdminSettingsWebTreeViewFrom->clear();
            for (const QString& entry : CommaTextItems(reply.GetValue(PLTypeList::adminAllWebDomains)))
                AddServerDomainNode(entry, AdminSettingsWebTreeViewFrom);
            AdminSettingsWebTreeViewFrom->expandAll();
            AdminSettingsWebTreeViewTo->clear();
            for (const QString& entry : CommaTextItems(reply.GetValue(PLTypeList::adminAssociatedWebDomains)))
                AddServerDomainNode(entry, AdminSettingsWebTreeViewTo);
            AdminSettingsWebTreeViewTo->expandAll();
            LoadAdminFolders(name);
        }
        for (QWidget* widget : std::initializer_list<QWidget*>{SuperAdminCheckBox, ResetAdminUserPasswordBitBtn,
                                                               AdminSettingsAddFolderBitBtn,
                                                               AdminSettingsRemoveFolderBitBtn})
            widget->setEnabled(true);
        AdminSettingsCurrentUserPanel->setText(panel);
    });
    // RunHandler was entered with busy already set, so after a lost connection it puts back true;
    // this line ends the busy state on both paths.
    busy = false;
}

// Splits an entry at its first star and returns the domain's node, making the server and domain
// nodes as needed. "Web*shop" goes under the server Web as shop; a following "web*mail" reuses
// that server, since names are matched without case, and adds a second child. A domain already
// there is returned as it is, so assigning it twice leaves one node.
QTreeWidgetItem* TAdminUsersPage::AddServerDomainNode(const QString& entry, QTreeWidget* tree) {
    const qsizetype star = entry.indexOf('*');
    const QString server = star < 0 ? entry : entry.left(star);
    const QString domain = star < 0 ? QString() : entry.mid(star + 1);
    QTreeWidgetItem* serverNode = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !serverNode; ++i)
        if (tree->topLevelItem(i)->text(0).compare(server, Qt::CaseInsensitive) == 0) serverNode = tree->topLevelItem(i);
    if (!serverNode) {
        serverNode = new QTreeWidgetItem(tree, QStringList{server});
        serverNode->setData(0, Qt::UserRole, 0);
    }
    for (int i = 0; i < serverNode->childCount(); ++i)
        if (serverNode->child(i)->text(0).compare(domain, Qt::CaseInsensitive) == 0) return serverNode->child(i);
    auto* node = new QTreeWidgetItem(serverNode, QStringList{domain});
    node->setData(0, Qt::UserRole, 2);
    serverNode->setExpanded(true);
    return node;
}

// Sends the complete settings read from the widgets, not just the change, so the widgets must hold
// the selected account's data when this runs. Folders are not part of it; SaveAdminFolders sends
// those. With nobody selected nothing is sent.
void TAdminUsersPage::SaveAdminSettings() {
    const QString name = SelectedAdmin();
    if (name.isEmpty()) return;
    PLData request(PLTypeList::SET_ADMIN_SETTINGS, true);
    request.SetValue(PLTypeList::adminUsername, name.toStdString());
    request.SetValue(PLTypeList::adminAssociatedFTPServers, CommaOf(ListItems(AdminSettingsFTPListViewTo)));
    QStringList domains;
    // Writes each assigned domain in the server*domain form that AddServerDomainNode splits again:
    // a server Web with the children shop and mail gives Web*shop and Web*mail. A server without
    // children adds nothing.
    for (int i = 0; i < AdminSettingsWebTreeViewTo->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* server = AdminSettingsWebTreeViewTo->topLevelItem(i);
        for (int c = 0; c < server->childCount(); ++c) domains << server->text(0) + "*" + server->child(c)->text(0);
    }
    request.SetValue(PLTypeList::adminAssociatedWebDomains, CommaOf(domains));
    request.SetValue(PLTypeList::adminIsSuper, SuperAdminCheckBox->isChecked() ? "true" : "false");
    request.SetValue(PLTypeList::adminFTPUsersCount, ValueListEditorFTP->item(0, 1)->text().toStdString());
    PLData reply("", false);
    SendOrLose(request, reply);
}

// Sends the whole folder list as it stands, so rows are added or deleted before the call. There is
// no check for a missing selection here; both callers make it first.
void TAdminUsersPage::SaveAdminFolders() {
    PLData request(PLTypeList::SET_ADMIN_FOLDERS, true);
    request.SetValue(PLTypeList::adminUsername, SelectedAdmin().toStdString());
    request.SetValue(PLTypeList::adminFolders, CommaOf(ListItems(AdminSettingsFoldersListBox)));
    PLData reply("", false);
    SendOrLose(request, reply);
}

void TAdminUsersPage::LoadAdminFolders(const QString& name) {
    PLData request(PLTypeList::GET_ADMIN_FOLDERS, true);
    request.SetValue(PLTypeList::adminUsername, name.toStdString());
    PLData reply("", false);
    SendOrLose(request, reply);
    // Emptied only after the reply has arrived, so a lost connection leaves the rows that were
    // showing.
    AdminSettingsFoldersListBox->clear();
    AdminSettingsFoldersListBox->addItems(CommaTextItems(reply.GetValue(PLTypeList::adminFolders)));
}

void TAdminUsersPage::AddAdminUserBitBtnClick() {
    const QString name = AskForText(QStringLiteral("Enter new admin user name"), false, true, false, true, false);
    if (name.isEmpty()) {
        ShowErrorMessage(QStringLiteral("The admin user name cannot be empty!"));
        return;
    }
    if (ListHas(AdminSettingsUsersListView, name)) {
        ShowErrorMessage(QStringLiteral("User already exists!"));
        return;
    }
    const QString password = AskForText("Enter password for " + name, true, false, false, false, false);
    if (password.isEmpty()) {
        ShowErrorMessage(QStringLiteral("The password cannot be empty!"));
        return;
    }
    RunHandler([this, &name, &password] {
        PLData request(PLTypeList::ADD_ADMIN_USER, true);
        request.SetValue(PLTypeList::adminUsername, name.toStdString());
        request.SetValue(PLTypeList::adminPassword, password.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        // A warning reply ends the operation before the list is touched, so the name gets no row.
        if (SameText(reply.Word(), PLTypeList::WARNING_TYPE)) return;
        // Adding and selecting the row can call the selection handler several times; busy holds
        // those calls back, and one load follows after it is cleared. The row goes to the end and
        // is sorted in on the next reload or removal.
        busy = true;
        auto* item = new QListWidgetItem(name);
        AdminSettingsUsersListView->addItem(item);
        AdminSettingsUsersListView->clearSelection();
        item->setSelected(true);
        AdminSettingsUsersListView->setCurrentItem(item);
        busy = false;
        AdminSettingsUsersListViewSelectItem();
    });
}

void TAdminUsersPage::RemoveAdminUserBitBtnClick() {
    const QString name = SelectedAdmin();
    if (name.isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select a user first!"));
        return;
    }
    if (name.compare(LoggedInName(client_), Qt::CaseInsensitive) == 0) {
        ShowErrorMessage(QStringLiteral(
            "You cannot remove your own user. Please contact another super admin user for this operation."));
        return;
    }
    if (!AskYesNo(main_.Window(), "Do you really want to remove the user " + name + "?", QStringLiteral("Really remove admin?")))
        return;
    RunHandler([this, &name] {
        PLData request(PLTypeList::REMOVE_ADMIN_USER, true);
        request.SetValue(PLTypeList::adminUsername, name.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowErrorMessage(QStringLiteral("The user \"root\" cannot be removed!"));
            return;
        }
        busy = true;
        // Deleting an item also takes it out of its list widget. That may move the selection to a
        // neighbouring row, so it is cleared again while busy keeps the handler from loading that
        // neighbour; the call below then shows the empty state.
        qDeleteAll(AdminSettingsUsersListView->selectedItems());
        AdminSettingsUsersListView->sortItems();
        AdminSettingsUsersListView->clearSelection();
        busy = false;
        AdminSettingsUsersListViewSelectItem();
    });
}

void TAdminUsersPage::ResetAdminUserPasswordBitBtnClick() {
    const QString name = SelectedAdmin();
    if (name.isEmpty()) return;
    RunHandler([this, &name] {
        PLData request(PLTypeList::RESET_ADMIN_PASSWORD, true);
        request.SetValue(PLTypeList::adminUsername, name.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        if (reply.Word() != PLTypeList::RESET_ADMIN_PASSWORD) return;
        const std::string password = reply.GetValue(PLTypeList::result);
        // An empty value, the NotFound constant and the text "false" all count as failure. Without
        // this test one of them would be shown to the user as the new password.
        if (password.empty() || password == PLTypeList::NotFound || SameText(password, "false")) {
            ShowErrorMessage("The password of " + name + " could not be reset!");
            return;
        }
        // The new password is shown this once; the engine keeps only its hash.
        const ConnectionSettings* connection = client_.Connection();
        // After a reset of the account in use, the login the client holds is out of date, so it
        // connects again to the same place with the new password. For another account the
        // connection stays as it is.
        if (connection && name.compare(QString::fromStdString(connection->userName), Qt::CaseInsensitive) == 0)
            client_.Reconnect(connection->ip, connection->port, connection->securePort, connection->secure,
                                       connection->userName, password);
        ShowInfoMessage("The new password of the admin user " + name + " is: " + QString::fromStdString(password) +
                        "\r\n\r\nIt is shown only this once: give it to the user now.");
    });
}

// Runs after the click, so the box already shows the wanted state. Ticking is saved whichever
// account is selected, unticking only for an account other than the one logged in: logged in as
// root, unticking "Root" gives the message and sends no request.
void TAdminUsersPage::SuperAdminCheckBoxClick() {
    if (busy) return;
    busy = true;
    RunHandler([this] {
        if (SuperAdminCheckBox->isChecked() || SelectedAdmin().compare(LoggedInName(client_), Qt::CaseInsensitive) != 0)
            SaveAdminSettings();
        else
            ShowErrorMessage(QStringLiteral("You cannot set your user to normal (non-super) yourself. Please contact "
                                            "the root user for this operation."));
    });
    busy = false;
    // Loads the account again, which sets the box to what the engine reports, so a refused untick
    // is undone. busy has to be off by then.
    AdminSettingsUsersListViewSelectItem();
}

// The selected domain node of a scope tree; null, after saying why, when
// nothing or a server is selected.
static QTreeWidgetItem* SelectedDomainNode(QTreeWidget* tree) {
    QTreeWidgetItem* node = tree->currentItem();
    // A tree can have a current item that is not selected, so both are tested.
    if (!node || !node->isSelected()) {
        ShowErrorMessage(QStringLiteral("Please select a domain first!"));
        return nullptr;
    }
    if (!node->parent()) {
        ShowErrorMessage(QStringLiteral("Please select a domain (not server) first!"));
        return nullptr;
    }
    return node;
}

// Copies the domain into the assigned tree and leaves the left tree as it is. The entry is rebuilt
// as server*domain so that AddServerDomainNode finds or makes the server there. The settings are
// saved even when the domain was assigned already.
void TAdminUsersPage::WebAssignClick() {
    QTreeWidgetItem* node = SelectedDomainNode(AdminSettingsWebTreeViewFrom);
    if (!node) return;
    AddServerDomainNode(node->parent()->text(0) + "*" + node->text(0), AdminSettingsWebTreeViewTo);
    busy = true;
    RunHandler([this] { SaveAdminSettings(); });
    busy = false;
}

void TAdminUsersPage::WebUnassignClick() {
    QTreeWidgetItem* node = SelectedDomainNode(AdminSettingsWebTreeViewTo);
    if (!node) return;
    // Read before the delete, as node cannot be used afterwards. Deleting a tree item detaches it
    // from its parent, so childCount below already leaves it out.
    QTreeWidgetItem* server = node->parent();
    delete node;
    // The last domain takes its server node with it, so no bare server name stays in the assigned
    // tree.
    if (server->childCount() == 0) delete server;
    busy = true;
    RunHandler([this] { SaveAdminSettings(); });
    busy = false;
}

void TAdminUsersPage::FtpAssignClick() {
    const QList<QListWidgetItem*> selected = AdminSettingsFTPListViewFrom->selectedItems();
    if (selected.isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select a FTP server first!"));
        return;
    }
    if (ListHas(AdminSettingsFTPListViewTo, selected.first()->text())) return;
    AdminSettingsFTPListViewTo->addItem(selected.first()->text());
    // No signal of the two server lists is connected to a handler, so changing their rows needs no
    // busy flag.
    RunHandler([this] { SaveAdminSettings(); });
}

void TAdminUsersPage::FtpUnassignClick() {
    const QList<QListWidgetItem*> selected = AdminSettingsFTPListViewTo->selectedItems();
    if (selected.isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select a FTP server first!"));
        return;
    }
    delete selected.first();
    RunHandler([this] { SaveAdminSettings(); });
}

// Reached from typing in the limit cell and from code that sets it. While an account loads, busy
// is set and the change is not sent back; a typed digit saves the complete settings.
void TAdminUsersPage::LimitChanged() {
    if (busy) return;
    busy = true;
    RunHandler([this] { SaveAdminSettings(); });
    busy = false;
}

void TAdminUsersPage::AdminSettingsAddFolderBitBtnClick() {
    const QString name = SelectedAdmin();
    if (name.isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select an admin user first!"));
        return;
    }
    if (name.compare(QLatin1String("Root"), Qt::CaseInsensitive) == 0) {
        ShowErrorMessage(QStringLiteral("User root already has all paths permissioned."));
        return;
    }
    QString folder = SelectRemotePath(client_, false, false);
    if (folder.isEmpty()) return;
    // Gives each folder one form: "/srv/data" becomes "/srv/data/", while "/" stays as it is.
    // Without this the test below would miss a folder already listed with its slash.
    if (!folder.endsWith('/')) folder += '/';
    if (ListHas(AdminSettingsFoldersListBox, folder)) return;
    AdminSettingsFoldersListBox->addItem(folder);
    RunHandler([this] { SaveAdminFolders(); });
}

void TAdminUsersPage::AdminSettingsRemoveFolderBitBtnClick() {
    const QList<QListWidgetItem*> selected = AdminSettingsFoldersListBox->selectedItems();
    if (selected.isEmpty() || selected.first()->text().isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select a valid folder first!"));
        return;
    }
    if (SelectedAdmin().isEmpty()) {
        ShowErrorMessage(QStringLiteral("Please select an admin user first!"));
        return;
    }
    busy = true;
    RunHandler([this, &selected] {
        // Deleted before the save, because SaveAdminFolders sends the rows that are left.
        delete selected.first();
        SaveAdminFolders();
    });
    busy = false;
    AdminSettingsUsersListViewSelectItem();
}

// Changes the password of the account in use; the request names no account, and no super right is
// tested here. It calls the client directly instead of SendOrLose, so a failed request or another
// reply word ends it without ConnectionLost and leaves the typed text in place.
void TAdminUsersPage::ApplyCurrentUserSettingsBitBtnClick() {
    const QString password = CurrentUserSettingsLabeledEdit->text();
    if (password != CurrentUserSettingsLabeledEdit2->text()) {
        ShowErrorMessage(QStringLiteral("Passwords do not match!"));
        return;
    }
    if (password.isEmpty()) {
        ShowErrorMessage(QStringLiteral("The password cannot be empty!"));
        return;
    }
    PLData request(PLTypeList::CHANGE_ADMIN_PASSWORD, true);
    request.SetValue(PLTypeList::adminPassword, password.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply) || reply.Word() != PLTypeList::CHANGE_ADMIN_PASSWORD) return;
    // The login was made with the old password, so the client connects again with the new one.
    const ConnectionSettings* connection = client_.Connection();
    if (connection)
        client_.Reconnect(connection->ip, connection->port, connection->securePort, connection->secure,
                                   connection->userName, password.toStdString());
    CurrentUserSettingsLabeledEdit->clear();
    CurrentUserSettingsLabeledEdit2->clear();
}

}  // namespace tellar
