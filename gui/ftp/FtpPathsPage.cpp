/*
 * Edits which folders an FTP user or group can reach and with which rights. Control runs from left
 * to right: picking an account loads its folders, picking a folder loads its rights, and toggling
 * a right sends the set to the engine at once, with no save button. The account selection and the
 * busy flag belong to the owner and are shared by reference. Two flags keep the program's own
 * changes apart from the user's: treeBusy_ silences the tree while it is filled or an account is
 * loading, and rightsLoading silences the boxes while a folder's rights are put into them.
 */
#include "gui/ftp/FtpPathsPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/widgets/AccountTree.h"
#include "gui/client/AdminClient.h"
#include "gui/server/AccountSelection.h"
#include "gui/server/TabHost.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/RemoteFolderChoice.h"
#include "gui/server/UsersPage.h"
#include "gui/widgets/RightsBoxes.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// The box starts disabled, as there is no folder for it to apply to until LoadFolderRights finds
// one selected.
QCheckBox* RightsBox(QWidget* owner, const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), owner);
    box->setObjectName(name);
    box->setEnabled(false);
    return box;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// client, treeBusy and selection are kept as references and must outlive the page, which is itself
// a child of the sheet and deleted with it.
TFtpPathsPage::TFtpPathsPage(TabHost& host, AdminClient& client, bool& treeBusy, AccountSelection& selection,
                             std::function<void()> noAccount, QWidget* sheet)
    : QObject(sheet), host_(host), client_(client), treeBusy_(treeBusy), selection_(selection),
      noAccount_(std::move(noAccount)) {
    Build(sheet);
}

void TFtpPathsPage::Build(QWidget* sheet) {
    auto* layout = new QHBoxLayout(sheet);

    auto* left = new QVBoxLayout;
    TreeViewSettings = new QTreeWidget(sheet);
    TreeViewSettings->setObjectName("TreeViewSettings");
    TreeViewSettings->setHeaderHidden(true);
    TreeViewSettings->setMinimumWidth(160);
    left->addWidget(TreeViewSettings, 1);
    auto* selectedBox = new QGroupBox(QStringLiteral("Selected U/G"), sheet);
    auto* selectedLayout = new QVBoxLayout(selectedBox);
    CurrentUserGroupLabel = NamedLabel(selectedBox, "CurrentUserGroupLabel", "<None Selected>");
    selectedLayout->addWidget(CurrentUserGroupLabel);
    left->addWidget(selectedBox);
    layout->addLayout(left, 1);

    auto* middle = new QVBoxLayout;
    ListViewSettings = new QTreeWidget(sheet);
    ListViewSettings->setObjectName("ListViewSettings");
    ListViewSettings->setHeaderLabels({QStringLiteral("Directories")});
    ListViewSettings->setColumnWidth(0, 250);
    ListViewSettings->setRootIsDecorated(false);
    ListViewSettings->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without this policy the list does not emit the signal that opens the folder menu.
    ListViewSettings->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenuFolder = new QMenu(ListViewSettings);
    PopupMenuFolder->setObjectName("PopupMenuFolder");
    QAction* addItem = PopupMenuFolder->addAction(QStringLiteral("Add Folder"));
    QAction* removeItem = PopupMenuFolder->addAction(QStringLiteral("Remove Folder"));
    middle->addWidget(ListViewSettings, 1);
    auto* folderButtons = new QHBoxLayout;
    AddFolderBitBtn = NamedButton(sheet, "AddFolderBitBtn", "Add Folder");
    RemoveFolderBitBtn = NamedButton(sheet, "RemoveFolderBitBtn", "Remove Folder");
    folderButtons->addWidget(AddFolderBitBtn);
    folderButtons->addWidget(RemoveFolderBitBtn);
    middle->addLayout(folderButtons);
    layout->addLayout(middle, 2);

    auto* right = new QVBoxLayout;
    CheckBoxHome = RightsBox(sheet, "CheckBoxHome", "Home Folder");
    right->addWidget(CheckBoxHome);
    auto* rights = new RightsBoxes(sheet,
                                   {{"CheckBoxRead", "Download"}, {"CheckBoxWrite", "Upload"}, {"CheckBoxDelete", "Delete"}},
                                   {{"CheckBoxCD", "Change"},
                                    {"CheckBoxList", "List"},
                                    {"CheckBoxCreate", "Create"},
                                    {"CheckBoxRemove", "Remove"},
                                    {"CheckBoxInherit", "Inherit"}});
    // The positions follow the two lists above, read one after the other: three file rights at 0
    // to 2, then five folder rights at 3 to 7, so boxes[3] is "Change". Adding or moving an entry
    // there shifts the numbers here.
    const QList<QCheckBox*>& boxes = rights->Boxes();
    CheckBoxRead = boxes[0];
    CheckBoxWrite = boxes[1];
    CheckBoxDelete = boxes[2];
    CheckBoxCD = boxes[3];
    CheckBoxList = boxes[4];
    CheckBoxCreate = boxes[5];
    CheckBoxRemove = boxes[6];
    CheckBoxInherit = boxes[7];
    right->addWidget(rights);
    right->addStretch(1);
    layout->addLayout(right);

    connect(TreeViewSettings, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { TreeViewSettingsChange(node); });
    connect(ListViewSettings, &QTreeWidget::itemSelectionChanged, this, &TFtpPathsPage::ListViewSettingsChange);
    // The position is relative to the viewport of the list, not to its frame, so it is the
    // viewport that maps it to the screen.
    connect(ListViewSettings, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuFolder->popup(ListViewSettings->viewport()->mapToGlobal(at)); });
    connect(AddFolderBitBtn, &QPushButton::clicked, this, &TFtpPathsPage::AddFolderPopupClick);
    connect(addItem, &QAction::triggered, this, &TFtpPathsPage::AddFolderPopupClick);
    connect(RemoveFolderBitBtn, &QPushButton::clicked, this, &TFtpPathsPage::DeleteFolderPopupClick);
    connect(removeItem, &QAction::triggered, this, &TFtpPathsPage::DeleteFolderPopupClick);
    // Boxes the program sets report through toggled as well; rightsLoading
    // keeps a load from sending anything.
    for (QCheckBox* box : {CheckBoxRead, CheckBoxWrite, CheckBoxDelete, CheckBoxCD, CheckBoxList, CheckBoxCreate,
                           CheckBoxRemove, CheckBoxInherit})
        connect(box, &QCheckBox::toggled, this, &TFtpPathsPage::SendFolderRights);
    // The home box has a handler of its own because it sends a different request and is not part
    // of the rights set.
    connect(CheckBoxHome, &QCheckBox::toggled, this, &TFtpPathsPage::CheckBoxHomeClick);
}

// Takes the name from the tree node, since the label may show a shortened one. Empty when no
// account is selected.
QString TFtpPathsPage::AccountName() const {
    return selection_.node ? selection_.node->text(0) : QString();
}

QString TFtpPathsPage::FolderPath() const { return selectedFolderItem ? selectedFolderItem->text(0) : QString(); }

// Reloads the account tree and then selects its first entry, which in turn loads that account's
// folders.
void TFtpPathsPage::TabSheetPathsFTPShow() {
    if (host_.Suspended()) return;
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(PLTypeList::GET_FTP_GROUP_LIST);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        const AccountLists lists = ReadAccountLists(reply);
        // Filling the tree changes its current item; the flag makes TreeViewSettingsChange ignore
        // those signals. The selection is forgotten before the refill because its node points into
        // this tree.
        treeBusy_ = true;
        selection_.ForgetIn(TreeViewSettings);
        FillAccountTree(TreeViewSettings, lists);
        // With no current item left, selecting the first one below is sure to be a change and so
        // to send the signal that loads the account.
        TreeViewSettings->setCurrentItem(nullptr);
        treeBusy_ = false;
    });
    // Asked again because the host's state may have changed during the exchange; selecting an
    // account would send further requests.
    if (host_.Suspended()) return;
    if (TreeViewSettings->topLevelItemCount() > 0) {
        TreeViewSettings->setCurrentItem(TreeViewSettings->topLevelItem(0));
    } else {
        // An empty tree has no item to select and sends no signal, so the page is cleared by a
        // direct call.
        TreeViewSettingsChange(nullptr);
    }
}

// Loads the folders of the given account, or empties the page when node is null. The busy flag is
// held during the whole exchange, so a change of the tree's current item in the meantime is
// ignored rather than nested.
void TFtpPathsPage::TreeViewSettingsChange(QTreeWidgetItem* node) {
    if (treeBusy_) return;
    treeBusy_ = true;
    selection_.node = node;
    selection_.tree = node ? TreeViewSettings : nullptr;
    host_.RunHandler([&] {
        if (!node) {
            noAccount_();
            CurrentUserGroupLabel->setText(QStringLiteral("<None Selected>"));
            selectedFolderItem = nullptr;
            ListViewSettings->clear();
            LoadFolderRights();
            return;
        }
        selection_.isGroup = IsGroupNode(node);
        // Clearing the list deletes its items, so the pointer is dropped first. With the list's
        // signals blocked below, ListViewSettingsChange would not do it.
        selectedFolderItem = nullptr;
        PLData request = host_.ServerRequest(PLTypeList::GET_FTP_ALL_PATHS);
        request.SetValue(PLTypeList::userOrGroupName, node->text(0).toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        ListViewSettings->setUpdatesEnabled(false);
        {
            // Keeps the clearing from running ListViewSettingsChange and through it an extra
            // LoadFolderRights. The inner block ends the silence as soon as the rows are in.
            const QSignalBlocker blocker(ListViewSettings);
            ListViewSettings->clear();
            for (const std::string& path : FromCommaText(reply.GetValue(PLTypeList::pathList)))
                new QTreeWidgetItem(ListViewSettings, QStringList{QString::fromStdString(path)});
        }
        ListViewSettings->setUpdatesEnabled(true);
        // No folder is selected at this point, so this unchecks and disables the boxes.
        LoadFolderRights();
        CurrentUserGroupLabel->setText(ShortenText(node->text(0), 14, false));
    });
    treeBusy_ = false;
}

void TFtpPathsPage::ListViewSettingsChange() {
    const QList<QTreeWidgetItem*> selected = ListViewSettings->selectedItems();
    // An empty selection gives null, and LoadFolderRights then switches the boxes off.
    selectedFolderItem = selected.isEmpty() ? nullptr : selected.first();
    host_.RunHandler([this] { LoadFolderRights(); });
}

// Shows the rights of the selected folder, or clears and disables all nine boxes when the account
// or the folder is missing.
void TFtpPathsPage::LoadFolderRights() {
    rightsLoading = true;
    // Resets the flag on each way out, including the early return and an exception. If it stayed
    // set, CanEditRights would refuse all later edits.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{rightsLoading};
    const QList<QCheckBox*> boxes = {CheckBoxHome, CheckBoxRead,   CheckBoxWrite,  CheckBoxDelete, CheckBoxCD,
                                     CheckBoxList, CheckBoxCreate, CheckBoxRemove, CheckBoxInherit};
    if (selectedFolderItem && selection_.node) {
        for (QCheckBox* box : boxes) box->setEnabled(true);
        PLData request = host_.ServerRequest(PLTypeList::GET_FTP_PERMISSION_DATA);
        request.SetValue(PLTypeList::userOrGroupName, AccountName().toStdString());
        request.SetValue(PLTypeList::path, FolderPath().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Ties each box to its field in the reply. A new right needs an entry here, in boxes above
        // and in SendFolderRights.
        const std::pair<QCheckBox*, const char*> fields[] = {
            {CheckBoxHome, PLTypeList::homeFolderChecked}, {CheckBoxRead, PLTypeList::downloadChecked},
            {CheckBoxWrite, PLTypeList::uploadChecked},    {CheckBoxDelete, PLTypeList::deleteChecked},
            {CheckBoxCD, PLTypeList::cdChecked},           {CheckBoxList, PLTypeList::listChecked},
            {CheckBoxCreate, PLTypeList::createChecked},   {CheckBoxRemove, PLTypeList::removeChecked},
            {CheckBoxInherit, PLTypeList::inheritChecked}};
        // Each box that changes fires toggled while those after it still hold old values. Going
        // from all clear to Download and List, the first signal comes with List still clear;
        // without rightsLoading it would send that half-loaded set to the engine.
        for (const auto& [box, field] : fields) box->setChecked(IsTrueValue(reply.GetValue(field)));
        return;
    }
    for (QCheckBox* box : boxes) {
        box->setChecked(false);
        box->setEnabled(false);
    }
}

// The common gate of the handlers that change a folder: an account and a folder with non-empty
// names must be selected, and no load may be putting values into the boxes.
bool TFtpPathsPage::CanEditRights() const {
    return selection_.node && selectedFolderItem && !FolderPath().isEmpty() && !AccountName().isEmpty() &&
           !rightsLoading;
}

// Sends all eight rights whichever box was toggled, so the boxes must show the folder's full state
// before a user can change one. The home folder is not included.
void TFtpPathsPage::SendFolderRights() {
    if (!CanEditRights()) return;
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(PLTypeList::SET_FTP_PERMISSION_DATA);
        request.SetValue(PLTypeList::userOrGroupName, AccountName().toStdString());
        request.SetValue(PLTypeList::path, FolderPath().toStdString());
        request.SetValue(PLTypeList::cdChecked, TrueFalse(CheckBoxCD->isChecked()));
        request.SetValue(PLTypeList::createChecked, TrueFalse(CheckBoxCreate->isChecked()));
        request.SetValue(PLTypeList::deleteChecked, TrueFalse(CheckBoxDelete->isChecked()));
        request.SetValue(PLTypeList::inheritChecked, TrueFalse(CheckBoxInherit->isChecked()));
        request.SetValue(PLTypeList::listChecked, TrueFalse(CheckBoxList->isChecked()));
        request.SetValue(PLTypeList::downloadChecked, TrueFalse(CheckBoxRead->isChecked()));
        request.SetValue(PLTypeList::removeChecked, TrueFalse(CheckBoxRemove->isChecked()));
        request.SetValue(PLTypeList::uploadChecked, TrueFalse(CheckBoxWrite->isChecked()));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

// Checking the box makes the selected folder the account's home; clearing it sends an empty path
// instead.
void TFtpPathsPage::CheckBoxHomeClick() {
    if (!CanEditRights()) return;
    const bool checked = CheckBoxHome->isChecked();
    bool sent = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::SET_FTP_HOME_DIR);
        request.SetValue(PLTypeList::userOrGroupName, AccountName().toStdString());
        request.SetValue(PLTypeList::path, checked ? FolderPath().toStdString() : std::string());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        sent = true;
    });
    // A home folder can be entered and listed: each box this checks sends
    // its rights once.
    if (sent && checked) {
        // Done after the handler has ended, because each box that changes runs SendFolderRights
        // with a handler of its own. If "Change" is already checked and "List" is not, one request
        // goes out; if both are checked, none does.
        CheckBoxCD->setChecked(true);
        CheckBoxList->setChecked(true);
    }
}

void TFtpPathsPage::AddFolderPopupClick() {
    if (!selection_.node) return;
    const QString chosen = ChooseRemoteFolder(client_);
    // Cancel gives the empty text; "/" itself is a folder on this system.
    if (chosen.isEmpty()) return;
    QString path = chosen;
    // Folder paths are sent with a closing slash: "/srv/pub" becomes "/srv/pub/", while "/" stays
    // as it is.
    if (!path.endsWith('/')) path += '/';
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::ADD_FTP_FOLDER);
        request.SetValue(PLTypeList::userOrGroupName, AccountName().toStdString());
        request.SetValue(PLTypeList::path, path.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // When the engine refuses the folder the list is left alone, so it gains only rows the
        // engine has accepted.
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
            ShowErrorMessage(QStringLiteral("Path already exists or invalid!"));
            return;
        }
        // The row is added by hand instead of reloading the list, which keeps the current
        // selection and its rights on show.
        const QSignalBlocker blocker(ListViewSettings);
        new QTreeWidgetItem(ListViewSettings, QStringList{path});
    });
}

void TFtpPathsPage::DeleteFolderPopupClick() {
    if (!CanEditRights()) return;
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(PLTypeList::DELETE_FTP_FOLDER);
        request.SetValue(PLTypeList::userName, AccountName().toStdString());
        request.SetValue(PLTypeList::path, FolderPath().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
    // Fetches the list again instead of removing the row, so it shows what the engine now holds.
    // The reload also drops selectedFolderItem, which pointed to a row that is about to be
    // deleted.
    TreeViewSettingsChange(TreeViewSettings->currentItem());
}

}  // namespace tellar
