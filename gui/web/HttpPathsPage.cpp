/*
 * Shows and changes which folders a domain has on the web server and which accounts hold which
 * rights in them. Choosing a folder loads its two flags and its assigned accounts, choosing one of
 * those accounts loads its seven rights, and toggling a box sends the change at once, with no save
 * step. Requests run inside the host's RunHandler, and where later steps depend on the exchange a
 * local flag set in the handler tells whether it got that far. selectedFolderItem is the folder
 * the panel describes and the one that flag and rights requests name. Two busy flags borrowed from
 * the owner separate changes made by the program from those made by the user.
 */
#include "gui/web/HttpPathsPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/widgets/AccountTree.h"
#include "gui/server/TabHost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/RemoteFolderChoice.h"
#include "gui/widgets/TreeNodes.h"
#include "gui/widgets/RightsBoxes.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Used for the two folder flags. They start disabled because no folder is loaded yet;
// ListViewChange enables them once a folder's options have arrived and ClearFolderPanel disables
// them again.
QCheckBox* Box(QWidget* owner, const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), owner);
    box->setObjectName(name);
    box->setEnabled(false);
    return box;
}

// Single selection is what lets Selected() treat the first selected item as the whole selection.
// The custom menu policy makes a right click emit customContextMenuRequested, which Build connects
// to the list's popup menu.
QTreeWidget* ReportList(QWidget* owner, const char* name, const char* column, int width) {
    auto* list = new QTreeWidget(owner);
    list->setObjectName(name);
    list->setHeaderLabels({QString::fromLatin1(column)});
    list->setColumnWidth(0, width);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

// Gives the text form in which flags go into requests; replies are read back with IsTrueValue.
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Sets a flag for a scope and puts back what it was.
class Hold {
public:
    // The earlier value is kept so that holds can nest. If ListViewChange runs while
    // folderRightsBusy_ is already true, the Hold in ClearFolderPanel ends with the flag still
    // true; writing plain false there would let the rest of the outer load send requests.
    explicit Hold(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~Hold() { flag_ = before_; }

private:
    bool& flag_;
    bool before_;
};

// Null when nothing is selected, which callers must test before using the item.
QTreeWidgetItem* Selected(const QTreeWidget* list) {
    const QList<QTreeWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

}  // namespace

// The sheet becomes the parent, so Qt deletes the page together with it. The host, the client and
// both flags are kept as references and must outlive the page. No request is sent here; data
// arrives with TabSheetPathsHTTPShow.
THttpPathsPage::THttpPathsPage(TabHost& host, AdminClient& client, bool& treesBusy, bool& folderRightsBusy,
                               QWidget* sheet)
    : QObject(sheet), host_(host), client_(client), treesBusy_(treesBusy), folderRightsBusy_(folderRightsBusy) {
    Build(sheet);
}

// Usable after Build has assigned the seven pointers. Loading, clearing and connecting all go
// through this list, so a new right has to be added here as well as in the request and reply
// fields.
QList<QCheckBox*> THttpPathsPage::RightsBoxes() const {
    return {DownloadCheckBox, UploadCheckBox, DeleteCheckBox,           ListCheckBox,
            MkdirCheckBox,    RmdirCheckBox,  InheritPermissionCheckBox};
}

// Creates the widgets first and connects them last, so the setup calls above the connections
// cannot reach a handler while other members are still unassigned.
void THttpPathsPage::Build(QWidget* sheet) {
    auto* layout = new QHBoxLayout(sheet);

    auto* left = new QVBoxLayout;
    TreeViewPathsUsers = new QTreeWidget(sheet);
    TreeViewPathsUsers->setObjectName("TreeViewPathsUsers");
    TreeViewPathsUsers->setHeaderHidden(true);
    TreeViewPathsUsers->setToolTip(QStringLiteral("Click to see/set user/group's settings"));
    TreeViewPathsUsers->setMinimumWidth(130);
    left->addWidget(TreeViewPathsUsers, 1);
    auto* accountBox = new QGroupBox(QStringLiteral("Selected U/G"), sheet);
    auto* accountLayout = new QVBoxLayout(accountBox);
    CurrentUserGroupLabel = NamedLabel(accountBox, "CurrentUserGroupLabel", "");
    accountLayout->addWidget(CurrentUserGroupLabel);
    left->addWidget(accountBox);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* folders = new QHBoxLayout;
    ListView = ReportList(sheet, "ListView", "Folder Path", 360);
    ListView->setToolTip(QStringLiteral("Click on a path to see/set its assigned users/groups"));
    PopupMenuFolder = new QMenu(ListView);
    PopupMenuFolder->setObjectName("PopupMenuFolder");
    QAction* addFolder = PopupMenuFolder->addAction(QStringLiteral("Add Folder"));
    QAction* removeFolder = PopupMenuFolder->addAction(QStringLiteral("Remove Folder"));
    folders->addWidget(ListView, 1);
    auto* folderSide = new QVBoxLayout;
    AddFolderButton = NamedButton(sheet, "AddFolderButton", "Add Folder");
    RemoveFolderButton = NamedButton(sheet, "RemoveFolderButton", "Remove Folder");
    folderSide->addWidget(AddFolderButton);
    folderSide->addWidget(RemoveFolderButton);
    folderSide->addWidget(new QLabel(QStringLiteral("Selected Folder:"), sheet));
    CurrentPathLabel = NamedLabel(sheet, "CurrentPathLabel", "None selected");
    CurrentPathLabel->setIndent(6);
    folderSide->addWidget(CurrentPathLabel);
    HomeFolderCheckBox = Box(sheet, "HomeFolderCheckBox", "Home Folder");
    RequireAuthorizationCheckBox = Box(sheet, "RequireAuthorizationCheckBox", "Require Authentication");
    folderSide->addWidget(HomeFolderCheckBox);
    folderSide->addWidget(RequireAuthorizationCheckBox);
    folderSide->addStretch(1);
    folders->addLayout(folderSide);
    right->addLayout(folders, 1);

    auto* assignments = new QHBoxLayout;
    auto* assignmentSide = new QVBoxLayout;
    ListViewSettings = ReportList(sheet, "ListViewSettings", "Users and groups assigned to selected folder", 300);
    ListViewSettings->setToolTip(QStringLiteral("Click on a user/group to see/set its permissions for the selected path"));
    PopupMenuUserGroupFolder = new QMenu(ListViewSettings);
    PopupMenuUserGroupFolder->setObjectName("PopupMenuUserGroupFolder");
    AssignFolderUserPopup = PopupMenuUserGroupFolder->addAction(QStringLiteral("Assign User/Group to Folder"));
    RemoveFolderUserPopup = PopupMenuUserGroupFolder->addAction(QStringLiteral("Remove User/Group from Folder"));
    assignmentSide->addWidget(ListViewSettings, 1);
    auto* assignButtons = new QHBoxLayout;
    AssignFolderUserButton = NamedButton(sheet, "AssignFolderUserButton", "Assign Selected U/G to Folder");
    RemoveFolderUserButton = NamedButton(sheet, "RemoveFolderUserButton", "Remove Selected U/G from Folder");
    assignButtons->addWidget(AssignFolderUserButton);
    assignButtons->addWidget(RemoveFolderUserButton);
    assignmentSide->addLayout(assignButtons);
    assignments->addLayout(assignmentSide, 1);
    // The rights two to a line: the seven boxes are whole in the height the
    // web frame leaves at the program's default size.
    auto* rights = new QVBoxLayout;
    // Boxes() is indexed in the order of these two lists, the first three and then the next four.
    // Moving a name within the lists without moving its index below would tie a member to the
    // wrong right, for example Upload ticks sent as Download.
    auto* boxes = new tellar::RightsBoxes(
        sheet, {{"DownloadCheckBox", "Download"}, {"UploadCheckBox", "Upload"}, {"DeleteCheckBox", "Delete"}},
        {{"ListCheckBox", "List"}, {"MkdirCheckBox", "Create"}, {"RmdirCheckBox", "Remove"},
         {"InheritPermissionCheckBox", "Inherit"}});
    DownloadCheckBox = boxes->Boxes()[0];
    UploadCheckBox = boxes->Boxes()[1];
    DeleteCheckBox = boxes->Boxes()[2];
    ListCheckBox = boxes->Boxes()[3];
    MkdirCheckBox = boxes->Boxes()[4];
    RmdirCheckBox = boxes->Boxes()[5];
    InheritPermissionCheckBox = boxes->Boxes()[6];
    rights->addWidget(boxes);
    rights->addStretch(1);
    assignments->addLayout(rights);
    right->addLayout(assignments, 1);
    layout->addLayout(right, 3);

    // Assigning makes sense once an account is picked and the folder requires authentication;
    // TreeViewPathsUsersChange decides that and enables these buttons and their menu entries
    // together.
    for (QWidget* control : {static_cast<QWidget*>(AssignFolderUserButton), static_cast<QWidget*>(RemoveFolderUserButton)})
        control->setEnabled(false);
    AssignFolderUserPopup->setEnabled(false);
    RemoveFolderUserPopup->setEnabled(false);

    // The signal also carries the previous item; the lambda takes the new one, which is null when
    // the tree loses its current item.
    connect(TreeViewPathsUsers, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { TreeViewPathsUsersChange(node); });
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, &THttpPathsPage::ListViewChange);
    connect(ListViewSettings, &QTreeWidget::itemSelectionChanged, this, &THttpPathsPage::ListViewSettingsChange);
    // For a scrolling view the signal gives the point in viewport coordinates, so it is the
    // viewport that maps it to the screen. Mapping through the list itself would shift the menu by
    // the height of the header.
    connect(ListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuFolder->popup(ListView->viewport()->mapToGlobal(at)); });
    connect(ListViewSettings, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuUserGroupFolder->popup(ListViewSettings->viewport()->mapToGlobal(at));
    });
    // Each button and its menu entry share one slot, so both ways run the same checks.
    connect(AddFolderButton, &QPushButton::clicked, this, &THttpPathsPage::AddFolderButtonClick);
    connect(addFolder, &QAction::triggered, this, &THttpPathsPage::AddFolderButtonClick);
    connect(RemoveFolderButton, &QPushButton::clicked, this, &THttpPathsPage::RemoveFolderButtonClick);
    connect(removeFolder, &QAction::triggered, this, &THttpPathsPage::RemoveFolderButtonClick);
    connect(AssignFolderUserButton, &QPushButton::clicked, this, &THttpPathsPage::AssignFolderUserButtonClick);
    connect(AssignFolderUserPopup, &QAction::triggered, this, &THttpPathsPage::AssignFolderUserButtonClick);
    connect(RemoveFolderUserButton, &QPushButton::clicked, this, &THttpPathsPage::RemoveFolderUserButtonClick);
    connect(RemoveFolderUserPopup, &QAction::triggered, this, &THttpPathsPage::RemoveFolderUserButtonClick);
    // Boxes the program sets report through toggled too; folderRightsBusy
    // keeps a load from sending.
    connect(HomeFolderCheckBox, &QCheckBox::toggled, this, &THttpPathsPage::HomeFolderCheckBoxClick);
    connect(RequireAuthorizationCheckBox, &QCheckBox::toggled, this,
            &THttpPathsPage::RequireAuthorizationCheckBoxClick);
    // One slot serves all seven boxes because a change to any of them sends the full set.
    for (QCheckBox* box : RightsBoxes()) connect(box, &QCheckBox::toggled, this, &THttpPathsPage::SendFolderRights);
}

// The new item becomes the sole selection, which fires ListViewChange. With both busy flags down
// that loads the folder's options from the server; with treesBusy_ up, as in
// TabSheetPathsHTTPShow, it just clears the panel.
void THttpPathsPage::AddFolderItem(const QString& path) {
    auto* item = new QTreeWidgetItem(ListView, QStringList{path});
    ListView->clearSelection();
    ListView->setCurrentItem(item);
    item->setSelected(true);
}

// Reloads both the account tree and the folder list. Nothing happens while the host is suspended
// or no domain is selected.
void THttpPathsPage::TabSheetPathsHTTPShow() {
    if (host_.Suspended() || host_.RequestDomain().isEmpty()) return;
    bool built = false;
    host_.RunHandler([&] {
        // Both replies are fetched before any widget is touched, so an exchange that breaks off
        // leaves the previous lists standing and built false.
        PLData accounts = host_.ServerRequest(PLTypeList::GET_HTTP_USER_GROUP_LIST);
        PLData accountsReply("", false);
        host_.SendOrLose(accounts, accountsReply);
        const AccountLists lists = ReadAccountLists(accountsReply);
        PLData paths = host_.ServerRequest(PLTypeList::GET_HTTP_ALL_PATHS);
        PLData pathsReply("", false);
        host_.SendOrLose(paths, pathsReply);
        QStringList folders;
        for (const std::string& path : FromCommaText(pathsReply.GetValue(PLTypeList::pathList)))
            folders << QString::fromStdString(path);
        // Case is ignored in the order, so "/Data/" comes between "/apps/" and "/web/" instead of
        // ahead of both.
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        TreeViewPathsUsers->setUpdatesEnabled(false);
        {
            // While this is held, the selection signals raised by filling cannot start a request
            // per folder.
            Hold trees(treesBusy_);
            FillAccountTree(TreeViewPathsUsers, lists);
            // Must come before clear(), which deletes the items; the pointer would otherwise refer
            // to a freed one.
            selectedFolderItem = nullptr;
            ListView->clear();
            for (const QString& folder : folders) AddFolderItem(folder);
            // Leaves the tree without a current item, so that picking the first account after the
            // hold has ended is a real change and emits the signal that updates the label and
            // buttons.
            TreeViewPathsUsers->setCurrentItem(nullptr);
        }
        TreeViewPathsUsers->setUpdatesEnabled(true);
        built = true;
    });
    if (!built || host_.Suspended()) return;
    if (TreeViewPathsUsers->topLevelItemCount() > 0)
        TreeViewPathsUsers->setCurrentItem(TreeViewPathsUsers->topLevelItem(0));
}

// Sets the account label and decides whether assignment is possible. Besides account changes, it
// is called at the end of ListViewChange, because the answer also depends on the loaded folder's
// authentication box.
void THttpPathsPage::TreeViewPathsUsersChange(QTreeWidgetItem* node) {
    if (treesBusy_ || folderRightsBusy_ || host_.Suspended()) return;
    Hold trees(treesBusy_);
    if (!node) return;
    const QString name = node->text(0);
    // Both conditions must hold. "Guest" gives false even when the folder requires authentication,
    // and any other name gives false when it does not.
    const bool available = name != QLatin1String("Guest") && RequireAuthorizationCheckBox->isChecked();
    AssignFolderUserButton->setEnabled(available);
    RemoveFolderUserButton->setEnabled(available);
    AssignFolderUserPopup->setEnabled(available);
    RemoveFolderUserPopup->setEnabled(available);
    CurrentUserGroupLabel->setText(ShortenText(name, 12, false));
}

// Returns the right-hand side to its "None selected" state. The hold is needed because
// setChecked(false) on a ticked box emits toggled, which would otherwise send the cleared value to
// the server as a user's change.
void THttpPathsPage::ClearFolderPanel() {
    Hold busy(folderRightsBusy_);
    for (QCheckBox* box : {HomeFolderCheckBox, RequireAuthorizationCheckBox}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    selectedFolderItem = nullptr;
    CurrentPathLabel->setText(QStringLiteral("None selected"));
    ListViewSettings->clear();
    for (QCheckBox* box : RightsBoxes()) {
        box->setChecked(false);
        box->setEnabled(false);
    }
}

// Loads the selected folder's flags and assigned accounts, or clears the panel when there is no
// selection or the page is busy or suspended.
void THttpPathsPage::ListViewChange() {
    QTreeWidgetItem* folder = Selected(ListView);
    if (!folder || folderRightsBusy_ || treesBusy_ || host_.Suspended()) {
        ClearFolderPanel();
    } else {
        // A folder already shown is not fetched again. To force a reload, set selectedFolderItem
        // to null first, as RequireAuthorizationCheckBoxClick does.
        if (folder == selectedFolderItem) return;
        bool shown = false;
        host_.RunHandler([&] {
            Hold busy(folderRightsBusy_);
            PLData request = host_.ServerRequest(PLTypeList::GET_HTTP_FOLDER_OPTIONS);
            request.SetValue(PLTypeList::path, folder->text(0).toStdString());
            PLData reply("", false);
            host_.SendOrLose(request, reply);
            // On a refusal the panel and selectedFolderItem both stay with the previous folder, so
            // later requests still name the folder that the label shows.
            if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
            HomeFolderCheckBox->setEnabled(true);
            RequireAuthorizationCheckBox->setEnabled(true);
            HomeFolderCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::homeFolderChecked)));
            RequireAuthorizationCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::requireAuthorization)));
            // Set after the reply is accepted, because from here on the flag and rights requests
            // take their path from this item. The label holds a shortened text and cannot serve
            // for that.
            selectedFolderItem = folder;
            CurrentPathLabel->setText(ShortenText(folder->text(0), 16, false));
            ListViewSettings->clear();
            // Users are listed first with image 1, then groups with image 0. The server sends them
            // as two separate comma-text lists, and an empty list adds no rows.
            for (const std::string& user : FromCommaText(reply.GetValue(PLTypeList::userNameList))) {
                auto* entry = new QTreeWidgetItem(ListViewSettings, QStringList{QString::fromStdString(user)});
                SetNodeImage(entry, 1);
            }
            for (const std::string& group : FromCommaText(reply.GetValue(PLTypeList::groupNameList))) {
                auto* entry = new QTreeWidgetItem(ListViewSettings, QStringList{QString::fromStdString(group)});
                SetNodeImage(entry, 0);
            }
            shown = true;
        });
        if (!shown) return;
    }
    // The loaded authentication flag may differ from the last folder's, so the assign and remove
    // controls are worked out again for the account that is current in the tree. The busy flag has
    // been released by now; under it this call would return at once.
    TreeViewPathsUsersChange(TreeViewPathsUsers->currentItem());
}

// Loads the rights of the selected assignment. With no entry selected it skips the request and
// leaves all seven boxes unticked and disabled.
void THttpPathsPage::ListViewSettingsChange() {
    if (folderRightsBusy_) return;
    // Covers the whole method, since setting the boxes below emits toggled and SendFolderRights
    // would otherwise write half-loaded rights back to the server.
    Hold busy(folderRightsBusy_);
    QTreeWidgetItem* entry = Selected(ListViewSettings);
    if (entry) {
        if (!selectedFolderItem) return;
        bool loaded = false;
        host_.RunHandler([&] {
            PLData request = host_.ServerRequest(PLTypeList::GET_HTTP_PERMISSION_DATA);
            request.SetValue(PLTypeList::path, selectedFolderItem->text(0).toStdString());
            // This field carries the entry's name whether it is a user or a group; the request
            // does not say which.
            request.SetValue(PLTypeList::userName, entry->text(0).toStdString());
            PLData reply("", false);
            host_.SendOrLose(request, reply);
            if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
            const std::pair<QCheckBox*, const char*> fields[] = {
                {DownloadCheckBox, PLTypeList::downloadChecked}, {UploadCheckBox, PLTypeList::uploadChecked},
                {DeleteCheckBox, PLTypeList::deleteChecked},     {ListCheckBox, PLTypeList::listChecked},
                {MkdirCheckBox, PLTypeList::createChecked},      {RmdirCheckBox, PLTypeList::removeChecked},
                {InheritPermissionCheckBox, PLTypeList::inheritChecked}};
            for (const auto& [box, field] : fields) box->setChecked(IsTrueValue(reply.GetValue(field)));
            loaded = true;
        });
        // Without an accepted reply the boxes keep their values and their enabled state.
        if (!loaded) return;
    }
    for (QCheckBox* box : RightsBoxes()) {
        box->setEnabled(entry != nullptr);
        if (!entry) box->setChecked(false);
    }
}

// Sends all seven rights of the selected assignment, whichever box was toggled. With Download and
// List ticked, ticking Upload sends those three as "true" and the other four as "false". The reply
// is not read, so the boxes stay as the user left them.
void THttpPathsPage::SendFolderRights() {
    if (folderRightsBusy_) return;
    Hold busy(folderRightsBusy_);
    QTreeWidgetItem* entry = Selected(ListViewSettings);
    if (!selectedFolderItem || !entry) return;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::SET_HTTP_PERMISSION_DATA);
        request.SetValue(PLTypeList::path, selectedFolderItem->text(0).toStdString());
        request.SetValue(PLTypeList::userName, entry->text(0).toStdString());
        request.SetValue(PLTypeList::deleteChecked, TrueFalse(DeleteCheckBox->isChecked()));
        request.SetValue(PLTypeList::downloadChecked, TrueFalse(DownloadCheckBox->isChecked()));
        request.SetValue(PLTypeList::inheritChecked, TrueFalse(InheritPermissionCheckBox->isChecked()));
        request.SetValue(PLTypeList::listChecked, TrueFalse(ListCheckBox->isChecked()));
        request.SetValue(PLTypeList::createChecked, TrueFalse(MkdirCheckBox->isChecked()));
        request.SetValue(PLTypeList::removeChecked, TrueFalse(RmdirCheckBox->isChecked()));
        request.SetValue(PLTypeList::uploadChecked, TrueFalse(UploadCheckBox->isChecked()));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

// Asks the server to set or unset the home folder, then makes the box agree with its answer.
void THttpPathsPage::HomeFolderCheckBoxClick() {
    if (folderRightsBusy_) return;
    // Setting the box below emits toggled and re-enters this method before setChecked returns. The
    // echo flag makes that inner call stop here, clearing the flag so that the user's next click
    // is sent.
    if (homeFolderEcho || !selectedFolderItem) {
        homeFolderEcho = false;
        return;
    }
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::SET_HTTP_HOME_DIR);
        request.SetValue(PLTypeList::path, selectedFolderItem->text(0).toStdString());
        request.SetValue(PLTypeList::homeFolderChecked, TrueFalse(HomeFolderCheckBox->isChecked()));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // The engine says whether the folder is the home folder now.
        const bool home = IsTrueValue(reply.GetValue(PLTypeList::result));
        // If the user ticks the box and the reply is false, home differs from the ticked state, so
        // the box is unticked under the echo flag. When both agree the flag must stay down, since
        // no signal would come to clear it.
        if (home != HomeFolderCheckBox->isChecked()) {
            homeFolderEcho = true;
            HomeFolderCheckBox->setChecked(home);
        }
    });
}

// Sends the new flag and then reloads the folder. The result field is not read; the reload shows
// what the server holds, and also updates the assign and remove controls, which depend on this
// box.
void THttpPathsPage::RequireAuthorizationCheckBoxClick() {
    if (!selectedFolderItem || treesBusy_ || folderRightsBusy_) return;
    bool sent = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::SET_HTTP_AUTHORIZATION);
        request.SetValue(PLTypeList::path, selectedFolderItem->text(0).toStdString());
        request.SetValue(PLTypeList::requireAuthorization, TrueFalse(RequireAuthorizationCheckBox->isChecked()));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        sent = true;
    });
    if (!sent) return;
    // ListViewChange returns early for the folder already shown, so without this line nothing
    // would be reloaded.
    selectedFolderItem = nullptr;
    ListViewChange();
}

// Needs both a loaded folder and a current account. The row is added after the server accepts, so
// a refused assignment leaves the list unchanged.
void THttpPathsPage::AssignFolderUserButtonClick() {
    if (!selectedFolderItem) {
        ShowInfoMessage(QStringLiteral("Please select a path from above to assign the user/group."));
        return;
    }
    QTreeWidgetItem* node = TreeViewPathsUsers->currentItem();
    if (!node) {
        ShowInfoMessage(QStringLiteral("Please select a user or group from left first to add to below."));
        return;
    }
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::ASSIGN_USER_GROUP_TO_HTTP_FOLDER);
        request.SetValue(PLTypeList::path, selectedFolderItem->text(0).toStdString());
        request.SetValue(PLTypeList::isGroup, TrueFalse(IsGroupNode(node)));
        request.SetValue(PLTypeList::userOrGroupName, node->text(0).toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
        Hold busy(folderRightsBusy_);
        auto* entry = new QTreeWidgetItem(ListViewSettings, QStringList{node->text(0)});
        // Copies the picture from the account tree, so the new row looks the same as one loaded by
        // ListViewChange.
        SetNodeImage(entry, NodeImage(node));
    });
}

void THttpPathsPage::RemoveFolderUserButtonClick() {
    QTreeWidgetItem* entry = Selected(ListViewSettings);
    if (!entry) {
        ShowInfoMessage(QStringLiteral("Please select a user or group to remove from below first."));
        return;
    }
    // Name and kind are copied before the exchange, so the request does not depend on the row
    // itself.
    const QString name = entry->text(0);
    const bool group = IsGroupNode(entry);
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::REMOVE_USER_GROUP_FROM_HTTP_FOLDER);
        request.SetValue(PLTypeList::path, selectedFolderItem ? selectedFolderItem->text(0).toStdString() : "");
        request.SetValue(PLTypeList::isGroup, TrueFalse(group));
        request.SetValue(PLTypeList::userOrGroupName, name.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
    // Gone from the page whatever the reply; the next load shows the engine's.
    for (int i = 0; i < ListViewSettings->topLevelItemCount(); ++i)
        if (ListViewSettings->topLevelItem(i) == entry) {
            // takeTopLevelItem hands ownership to the caller, so the row has to be deleted here.
            // Searching by address first means nothing is taken if the row has already left the
            // list.
            delete ListViewSettings->takeTopLevelItem(i);
            break;
        }
}

void THttpPathsPage::AddFolderButtonClick() {
    const QString chosen = ChooseRemoteFolder(client_);
    // Cancel gives the empty text; "/" itself is a folder on this system.
    if (chosen.isEmpty()) return;
    QString path = chosen;
    // Folder paths are sent with a closing slash: "/srv/www" becomes "/srv/www/", while "/" stays
    // as it is.
    if (!path.endsWith('/')) path += '/';
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::ADD_HTTP_FOLDER);
        request.SetValue(PLTypeList::path, path.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowErrorMessage(QStringLiteral("Path already exists!"));
            return;
        }
        // The new row is appended without being selected, so the panel stays on its current
        // folder. It moves to its sorted place the next time the tab is shown.
        const QSignalBlocker blocker(ListView);
        new QTreeWidgetItem(ListView, QStringList{path});
    });
}

// Removes the row once the request has gone through, without reading the result. If rows remain,
// the work ends there; an emptied list is filled again from the server.
void THttpPathsPage::RemoveFolderButtonClick() {
    QTreeWidgetItem* folder = Selected(ListView);
    if (!folder) {
        ShowErrorMessage(QStringLiteral("Please choose a folder to remove."));
        return;
    }
    const QString path = folder->text(0);
    bool sent = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::DELETE_HTTP_FOLDER);
        request.SetValue(PLTypeList::path, path.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        sent = true;
    });
    if (!sent) return;
    // Must precede the delete. Removing the row can change the selection and so call
    // ListViewChange, and the pointer would refer to a freed item afterwards.
    if (folder == selectedFolderItem) selectedFolderItem = nullptr;
    delete ListView->takeTopLevelItem(ListView->indexOfTopLevelItem(folder));
    if (ListView->topLevelItemCount() > 0) return;
    // With no row left this takes the clearing branch, so the panel stops describing the removed
    // folder.
    ListViewChange();
    // Shows any folders the server still reports for the domain. No hold is set here, so each
    // AddFolderItem also loads its folder's options, and the last one stays selected and shown.
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::GET_HTTP_ALL_PATHS);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        for (const std::string& folderPath : FromCommaText(reply.GetValue(PLTypeList::pathList)))
            AddFolderItem(QString::fromStdString(folderPath));
    });
}

}  // namespace tellar
