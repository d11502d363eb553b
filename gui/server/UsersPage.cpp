/*
 * Manages the user and group accounts of one server: a tree of accounts beside two grids with the
 * limits of the selected one. Selecting a node records it in the AccountSelection and loads both
 * grids through the host; applying, adding, removing and setting a password then work on that
 * recorded node. Adding and removing fetch the tree anew, while a move changes the tree first and
 * then tells the engine. treeBusy_ mutes selection changes made by code, and settingsBusy_ keeps
 * loading and applying apart; both are references to flags held outside the page.
 */
#include "gui/server/UsersPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/LogHelpers.h"
#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/widgets/AccountTree.h"
#include "gui/client/AdminClient.h"
#include "gui/server/AccountSelection.h"
#include "gui/server/TabHost.h"
#include "gui/dialogs/ImportExportUsersForm.h"
#include "gui/app/MainForm.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Rows of the settings grid and of the speed grid.
enum SettingsRow { kAccountConnections, kIpConnections, kIdleTimeout, kRatio, kUsageQuota, kMaximumQuota };
// Indexed by SettingsRow, so the labels must keep the order of the enumerators; a label out of
// place would name another row's value.
const char* const kSettingsKeys[] = {"Maximum account connections", "Maximum IP connections", "Idle timeout (sec)",
                                     "U/D Ratio", "Used Quota (MB)", "Maximum Quota (MB)"};
// Row 0 is the download limit and row 1 the upload limit; LoadSpeedLimits and
// ApplyUserSettingsBitBtnClick use these numbers directly.
const char* const kSpeedKeys[] = {"Download Speed Limit (KBps)", "Upload Speed Limit (KBps)"};
// Quotas in a reply are divided by this for the MB rows, and the remainder is dropped: 1572864
// shows as 1.
constexpr int64_t kMebibyte = 1048576;

// The words of one kind of server.
struct AccountWords {
    const char* groupList;
    const char* addUser;
    const char* deleteUser;
    const char* addGroup;
    const char* deleteGroup;
    const char* setPassword;
    const char* setGroup;
    const char* getValues;
    const char* setValues;
    const char* getSpeed;
    const char* setSpeed;
};
// Filled by position, so the words must follow the member order of AccountWords. The members all
// have the same type, and the compiler would accept two swapped words.
const AccountWords kFtpWords = {PLTypeList::GET_FTP_GROUP_LIST,       PLTypeList::ADD_NEW_FTP_USER,
                                PLTypeList::DELETE_FTP_USER,          PLTypeList::ADD_FTP_GROUP,
                                PLTypeList::DELETE_FTP_GROUP,         PLTypeList::SET_FTP_PASSWORD,
                                PLTypeList::SET_GROUP_OF_FTP_USER,    PLTypeList::GET_FTP_PERMISSION_VALUES,
                                PLTypeList::SET_FTP_PERMISSION_VALUES, PLTypeList::GET_FTP_SPEED_OPTIONS,
                                PLTypeList::SET_FTP_SPEED_OPTIONS};
const AccountWords kHttpWords = {PLTypeList::GET_HTTP_USER_GROUP_LIST,  PLTypeList::ADD_NEW_HTTP_USER,
                                 PLTypeList::DELETE_HTTP_USER,          PLTypeList::ADD_HTTP_GROUP,
                                 PLTypeList::DELETE_HTTP_GROUP,         PLTypeList::SET_HTTP_PASSWORD,
                                 PLTypeList::SET_GROUP_OF_HTTP_USER,    PLTypeList::GET_HTTP_PERMISSION_VALUES,
                                 PLTypeList::SET_HTTP_PERMISSION_VALUES, PLTypeList::GET_HTTP_SPEED_OPTIONS,
                                 PLTypeList::SET_HTTP_SPEED_OPTIONS};

// The order of RatioList is kept, because SetRatioRow picks a text by the index that RatioIndex
// returns.
QStringList RatioChoiceTexts() {
    const StringList choices = RatioList();
    QStringList texts;
    for (const std::string& choice : choices.Items()) texts << QString::fromStdString(choice);
    return texts;
}

// Lets one handler serve both kinds of server, with only the request word differing.
const AccountWords& Words(bool web) { return web ? kHttpWords : kFtpWords; }

// Either name counts, in upper or lower case: "FTP" and "anonymous" match, "ftp1" does not.
bool IsAnonymousName(const QString& name) {
    return name.compare(QLatin1String("Anonymous"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0;
}

// A whole number of the reply, 0 when it is none.
int64_t WholeNumber(const std::string& text, bool* ok = nullptr) {
    bool converted = false;
    // Spaces around the number are allowed, so " 42 " gives 42. An empty text or "4.5" gives 0
    // with ok set to false, which is how a caller tells a real 0 from a text that is no number.
    const qlonglong value = QString::fromStdString(text).trimmed().toLongLong(&converted);
    if (ok) *ok = converted;
    return converted ? value : 0;
}

// Digits only (at most five) in the number rows; the ratio row picks from
// its choices.
class GridDelegate : public QStyledItemDelegate {
public:
    // A ratioRow of -1 matches no row. The speed grid passes it together with an empty choices
    // function, which is then never called.
    GridDelegate(QObject* parent, int ratioRow, std::function<QStringList()> choices)
        : QStyledItemDelegate(parent), ratioRow_(ratioRow), choices_(std::move(choices)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.row() == ratioRow_) {
            auto* combo = new QComboBox(parent);
            // The choices are fetched for each new editor, so a ratio that SetRatioRow added for
            // the current account is offered as well.
            combo->addItems(choices_());
            return combo;
        }
        auto* edit = new QLineEdit(parent);
        // The validator belongs to the line edit and is deleted with it. The largest number that
        // can be typed is 99999. An empty text passes too, and an empty speed row is later sent as
        // 0.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edit));
        (void)option;
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The combo box is not editable, so this can only select a text already in its list.
            // An engine ratio outside the standard choices must therefore be in ratioChoices_
            // before the editor opens.
            combo->setCurrentText(index.data().toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The cell keeps the text of the choice and not its index, because applying reads the
            // ratio back from the text.
            model->setData(index, combo->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    int ratioRow_;
    std::function<QStringList()> choices_;
};

// Builds a two-column grid with fixed labels on the left and editable values on the right. The
// keys array must hold at least as many entries as there are rows.
QTableWidget* KeyValueGrid(QWidget* owner, const char* name, const char* keyTitle, const char* const* keys, int rows,
                           const char* initial) {
    auto* grid = new QTableWidget(rows, 2, owner);
    grid->setObjectName(name);
    grid->setHorizontalHeaderLabels({QString::fromLatin1(keyTitle), QStringLiteral("Value")});
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setColumnWidth(0, 190);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int row = 0; row < rows; ++row) {
        auto* key = new QTableWidgetItem(QString::fromLatin1(keys[row]));
        // Leaving out the editable flag keeps the labels fixed, although the edit triggers set
        // below apply to the whole grid.
        key->setFlags(Qt::ItemIsEnabled);
        grid->setItem(row, 0, key);
        grid->setItem(row, 1, new QTableWidgetItem(QString::fromLatin1(initial)));
    }
    grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid->setWordWrap(false);
    grid->resizeColumnToContents(0);
    grid->setColumnWidth(0, grid->columnWidth(0) + 12);
    grid->resizeRowsToContents();
    // Adds up the header, the frame at top and bottom and each row, so the grid shows all its rows
    // without scrolling. The rows must have been fitted to their contents before this sum.
    int height = grid->horizontalHeader()->sizeHint().height() + 2 * grid->frameWidth();
    for (int row = 0; row < rows; ++row) height += grid->rowHeight(row);
    grid->setFixedHeight(height);
    return grid;
}

}  // namespace

// ---- The tree ----

UsersTreeView::UsersTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // This mode would also take drags from other widgets; the source checks in the three handlers
    // below limit it to drags that start in this tree.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

void UsersTreeView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this) {
        // The enter event has to be accepted for move events to follow. Whether the node under the
        // pointer is a fit target is decided there, for each move.
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

// The base class is not called, so the page's dragOver callback alone decides. While that callback
// is unset, each move is refused.
void UsersTreeView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (event->source() == this && dragOver && dragOver(target)) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void UsersTreeView::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // The page moves the node itself; the view moves nothing.
    event->setDropAction(Qt::IgnoreAction);
    // Accepting with IgnoreAction keeps the drag from ending as a move. After a move the view
    // would remove the dragged row, which the page has by then placed under its new group.
    event->accept();
    // The target is tested again because the drop event carries its own position, which need not
    // be that of the last move.
    if (event->source() == this && dragOver && dragOver(target) && dragDrop) dragDrop(target);
}

// ---- The page ----

TUsersPage::TUsersPage(TabHost& host, AdminClient& client, const QString& serverName, bool web, bool& treeBusy,
                       bool& settingsBusy, AccountSelection* shared, QWidget* sheet)
    : QObject(sheet), host_(host), client_(client), serverName_(serverName), web_(web), treeBusy_(treeBusy),
      settingsBusy_(settingsBusy), selection_(shared) {
    // Without a shared selection the page owns a private one. Either way selection_ is set from
    // here on, and the other methods use it without a null test.
    if (!selection_) {
        ownSelection_ = std::make_unique<AccountSelection>();
        selection_ = ownSelection_.get();
    }
    // Until an account is loaded, the ratio editor offers just the standard choices.
    ratioChoices_ = RatioChoiceTexts();
    Build(sheet);
}

void TUsersPage::Build(QWidget* sheet) {
    auto* layout = new QHBoxLayout(sheet);

    auto* left = new QVBoxLayout;
    TreeViewUsers = new UsersTreeView(sheet);
    TreeViewUsers->setObjectName("TreeViewUsers");
    TreeViewUsers->setToolTip(QStringLiteral("Click to see/set user/group's settings"));
    TreeViewUsers->setMinimumWidth(170);
    TreeViewUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenuUsers = new QMenu(TreeViewUsers);
    PopupMenuUsers->setObjectName("PopupMenuUsers");
    CutUserPopup = PopupMenuUsers->addAction(QStringLiteral("Cut User"));
    PasteUserPopup = PopupMenuUsers->addAction(QStringLiteral("Paste User"));
    RemoveGroupUserPopup = PopupMenuUsers->addAction(QStringLiteral("Remove Group/User"));
    // Nothing is selected or cut yet. TreeViewUsersChange enables the cut and remove actions, and
    // CutUserPopupClick enables the paste action.
    for (QAction* action : {CutUserPopup, PasteUserPopup, RemoveGroupUserPopup}) action->setEnabled(false);
    left->addWidget(TreeViewUsers, 1);
    auto* selectedBox = new QGroupBox(QStringLiteral("Selected U/G"), sheet);
    auto* selectedLayout = new QVBoxLayout(selectedBox);
    CurrentUserGroupUsersLabel = NamedLabel(selectedBox, "CurrentUserGroupUsersLabel", "");
    selectedLayout->addWidget(CurrentUserGroupUsersLabel);
    left->addWidget(selectedBox);
    layout->addLayout(left, 2);

    auto* right = new QVBoxLayout;
    ValueListEditorSpeedLimits =
        KeyValueGrid(sheet, "ValueListEditorSpeedLimits", "Limits for Selected U/G", kSpeedKeys, 2, "");
    ValueListEditorSpeedLimits->setItemDelegate(new GridDelegate(ValueListEditorSpeedLimits, -1, {}));
    right->addWidget(ValueListEditorSpeedLimits);
    ValueListEditorUserGroupPermissions =
        KeyValueGrid(sheet, "ValueListEditorUserGroupPermissions",
                     web_ ? "Permissions for Selected U/G" : "Group/User Permissions", kSettingsKeys, 6, "0");
    ValueListEditorUserGroupPermissions->setItemDelegate(
        new GridDelegate(ValueListEditorUserGroupPermissions, kRatio, [this] { return ratioChoices_; }));
    right->addWidget(ValueListEditorUserGroupPermissions);
    right->addStretch(1);
    auto* applyRow = new QHBoxLayout;
    // Neither this box nor the button for anonymous users is created on a web server, so code
    // shared by both kinds must test these pointers before use.
    if (!web_) {
        ChangePasswordCheckBox = new QCheckBox(QStringLiteral("Enable change password"), sheet);
        ChangePasswordCheckBox->setObjectName("ChangePasswordCheckBox");
        ChangePasswordCheckBox->setToolTip(QStringLiteral("Enable SITE CHPWD"));
        applyRow->addWidget(ChangePasswordCheckBox);
    }
    applyRow->addStretch(1);
    ApplyUserSettingsBitBtn = NamedButton(sheet, "ApplyUserSettingsBitBtn", "Apply Settings");
    ApplyUserSettingsBitBtn->setDefault(true);
    applyRow->addWidget(ApplyUserSettingsBitBtn);
    right->addLayout(applyRow);

    auto* buttons = new QGridLayout;
    AddUserBitBtn = NamedButton(sheet, "AddUserBitBtn", "Add User");
    AddGroupBitBtn = NamedButton(sheet, "AddGroupBitBtn", "Add Group");
    RemoveUserBitBtn = NamedButton(sheet, "RemoveUserBitBtn", "Remove User");
    RemoveGroupBitBtn = NamedButton(sheet, "RemoveGroupBitBtn", "Remove Group");
    SetPasswordBitBtn = NamedButton(sheet, "SetPasswordBitBtn", web_ ? "Set Password" : "Set password");
    // Stays off until TreeViewUsersChange sees a user whose password may be set.
    SetPasswordBitBtn->setEnabled(false);
    ImportExportUsersBitBtn = NamedButton(sheet, "ImportExportUsersBitBtn", "Import/Export Users to Group");
    buttons->addWidget(AddUserBitBtn, 0, 0);
    buttons->addWidget(AddGroupBitBtn, 0, 1);
    if (!web_) {
        AddAnonymousUserBitBtn = NamedButton(sheet, "AddAnonymousUserBitBtn", "Add anon user");
        buttons->addWidget(AddAnonymousUserBitBtn, 0, 2);
    }
    buttons->addWidget(RemoveUserBitBtn, 1, 0);
    buttons->addWidget(RemoveGroupBitBtn, 1, 1);
    buttons->addWidget(SetPasswordBitBtn, 1, 2);
    buttons->addWidget(ImportExportUsersBitBtn, 2, 0, 1, 3);
    right->addLayout(buttons);
    layout->addLayout(right, 3);

    // The signals are connected after all widgets exist, because TreeViewUsersChange touches the
    // label, the buttons and both grids.
    connect(TreeViewUsers, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { TreeViewUsersChange(node); });
    connect(TreeViewUsers, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuUsers->popup(TreeViewUsers->viewport()->mapToGlobal(at)); });
    // These are plain callbacks and not signals because the view needs the returned answer while
    // it handles the drag event.
    TreeViewUsers->dragOver = [this](QTreeWidgetItem* target) { return TreeViewUsersDragOver(target); };
    TreeViewUsers->dragDrop = [this](QTreeWidgetItem* target) { TreeViewUsersDragDrop(target); };
    connect(CutUserPopup, &QAction::triggered, this, &TUsersPage::CutUserPopupClick);
    connect(PasteUserPopup, &QAction::triggered, this, &TUsersPage::PasteUserPopupClick);
    connect(RemoveGroupUserPopup, &QAction::triggered, this, &TUsersPage::RemoveGroupUserPopupClick);
    connect(AddUserBitBtn, &QPushButton::clicked, this, &TUsersPage::AddUserPopupClick);
    connect(AddGroupBitBtn, &QPushButton::clicked, this, &TUsersPage::AddGroupPopupClick);
    if (AddAnonymousUserBitBtn)
        connect(AddAnonymousUserBitBtn, &QPushButton::clicked, this, &TUsersPage::AddAnonymousUserBitBtnClick);
    connect(RemoveUserBitBtn, &QPushButton::clicked, this, &TUsersPage::DeleteUserPopupClick);
    connect(RemoveGroupBitBtn, &QPushButton::clicked, this, &TUsersPage::RemoveGroupUserPopupClick);
    connect(SetPasswordBitBtn, &QPushButton::clicked, this, &TUsersPage::SetPasswordBitBtnClick);
    connect(ImportExportUsersBitBtn, &QPushButton::clicked, this, &TUsersPage::ImportExportUsersBitBtnClick);
    connect(ApplyUserSettingsBitBtn, &QPushButton::clicked, this, &TUsersPage::ApplyUserSettingsBitBtnClick);
    connect(ValueListEditorUserGroupPermissions, &QTableWidget::cellChanged, this, [this](int row, int column) {
        // SetRow holds loadingGrid_ while it writes, so loading an account does not count as an
        // edit. Only a value typed into the usage row sets the flag.
        if (!loadingGrid_ && row == kUsageQuota && column == 1) usageQuotaEdited = true;
    });
}

// ---- Selection ----

QTreeWidgetItem* TUsersPage::SelectedNode() const { return selection_->node; }

// The three fields are written together, so a shared selection never pairs a node with another
// page's tree. A null node clears the tree as well.
void TUsersPage::SetSelectedNode(QTreeWidgetItem* node) {
    selection_->node = node;
    selection_->tree = node ? TreeViewUsers : nullptr;
    selection_->isGroup = IsGroupNode(node);
}

// Gives an empty name when the client has no connection, so the refusal messages can be built
// without a test of their own.
QString TUsersPage::AdminName() const {
    const ConnectionSettings* connection = client_.Connection();
    return QString::fromStdString(connection ? connection->userName : std::string());
}

// Works from the recorded node, which may be a user as well as a group; the result is empty when
// GroupOfNode finds no group.
QString TUsersPage::GroupForNewUser() const {
    QTreeWidgetItem* group = GroupOfNode(SelectedNode());
    return group ? group->text(0) : QString();
}

// ---- Tree ----

void TUsersPage::TabSheetUsersShow() {
    // Fetches the account list, rebuilds the tree and selects the first top-level node, which in
    // turn loads that node's settings. Nothing is sent while the host is suspended or while a web
    // frame has no domain selected.
    if (host_.Suspended()) return;
    if (web_ && host_.RequestDomain().isEmpty()) return;
    // Stays false when the connection is lost inside the handler; the method then ends without
    // selecting or loading anything.
    bool built = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).groupList);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        const AccountLists lists = ReadAccountLists(reply);
        // Filling the tree can change its current item. The flag makes TreeViewUsersChange ignore
        // this, so no settings are requested for nodes that are only passing through.
        treeBusy_ = true;
        // Pointers to the old nodes must go before FillAccountTree replaces them, or the selection
        // and cutUserNode would be left pointing to deleted items. On the web the whole selection
        // is cleared; for FTP only what concerns this tree is forgotten.
        if (!web_) selection_->ForgetIn(TreeViewUsers);
        if (web_) SetSelectedNode(nullptr);
        cutUserNode = nullptr;
        PasteUserPopup->setEnabled(false);
        TreeViewUsers->setUpdatesEnabled(false);
        FillAccountTree(TreeViewUsers, lists);
        TreeViewUsers->setUpdatesEnabled(true);
        // With no current item, selecting the first node further down is a real change and raises
        // the signal that loads its settings.
        TreeViewUsers->setCurrentItem(nullptr);
        built = true;
    });
    // Released after RunHandler, which swallows a lost connection, so the flag does not stay set
    // when the request fails.
    treeBusy_ = false;
    if (!built || host_.Suspended()) return;
    // Turns the remove action off in case the tree is empty. The flag must be released by now,
    // since a busy tree would ignore both this call and the selection that follows.
    TreeViewUsersChange(nullptr);
    if (TreeViewUsers->topLevelItemCount() > 0) TreeViewUsers->setCurrentItem(TreeViewUsers->topLevelItem(0));
}

// The rebuild first selects and loads the top node, then the named account is selected and loaded
// in its place. When the name is not found, the top node stays selected.
void TUsersPage::ReloadAndSelect(const QString& name) {
    TabSheetUsersShow();
    if (QTreeWidgetItem* node = FindAccountNode(TreeViewUsers, name)) TreeViewUsers->setCurrentItem(node);
}

// Holds treeBusy_ until both grids are loaded, so a selection change that arrives during the
// requests is dropped and cannot mix two accounts.
void TUsersPage::TreeViewUsersChange(QTreeWidgetItem* node) {
    if (treeBusy_) return;
    treeBusy_ = true;
    // A null node only turns the remove action off; the recorded selection and the values in the
    // grids stay as they were.
    if (!node) {
        RemoveGroupUserPopup->setEnabled(false);
        treeBusy_ = false;
        return;
    }
    SetSelectedNode(node);
    const QString name = node->text(0);
    const bool user = !IsGroupNode(node);
    RemoveGroupUserPopup->setEnabled(true);
    if (web_) {
        // Guest can be neither cut nor given a password. The anonymous user of an FTP server,
        // handled in the other branch, can be cut but gets no password either.
        const bool guest = name == QLatin1String("Guest");
        SetPasswordBitBtn->setEnabled(user && !guest);
        CutUserPopup->setEnabled(user && !guest);
        // The two loads must run one after the other: each takes settingsBusy_ and releases it at
        // its end, and a load that finds the flag set does nothing.
        LoadAccountSettings(name);
        LoadSpeedLimits(name);
        CurrentUserGroupUsersLabel->setText(ShortenText(name, 12, false));
    } else {
        const bool anonymous = name.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0;
        CutUserPopup->setEnabled(user);
        SetPasswordBitBtn->setEnabled(user && !anonymous);
        CurrentUserGroupUsersLabel->setText(ShortenText(name, 14, false));
        LoadAccountSettings(name);
        LoadSpeedLimits(name);
        // No null test is needed here, because this branch runs for FTP only and Build creates the
        // box for that kind.
        ChangePasswordCheckBox->setEnabled(!anonymous);
    }
    treeBusy_ = false;
}

// ---- Settings grids ----

QString TUsersPage::Row(QTableWidget* grid, int row) const {
    // A cell without an item reads as an empty text, the same as a cell that was emptied.
    QTableWidgetItem* item = grid->item(row, 1);
    return item ? item->text().trimmed() : QString();
}

void TUsersPage::SetRow(QTableWidget* grid, int row, const QString& value) {
    // The earlier state is put back instead of a plain false, so a call made during a longer load
    // does not end that load's protection.
    const bool before = loadingGrid_;
    loadingGrid_ = true;
    if (QTableWidgetItem* item = grid->item(row, 1)) item->setText(value);
    loadingGrid_ = before;
}

void TUsersPage::SetRatioRow(const std::string& replyValue) {
    // Starts again from the standard choices, so that a ratio added for the account shown before
    // does not linger in the list.
    ratioChoices_ = RatioChoiceTexts();
    bool converted = false;
    const double ratio = QString::fromStdString(replyValue).trimmed().toDouble(&converted);
    const int index = converted ? RatioIndex(ratio) : 0;
    // Index 0 alone does not prove that the first choice was meant. If RatioIndex answers 0 for
    // 2.75, the size test keeps "2.75" as a choice of its own; a ratio of 0.0004 is too small for
    // that and shows the first choice, as does a text that is no number.
    if (converted && index == 0 && std::fabs(ratio) >= 0.001) {
        // A ratio of the engine's that is no choice stays as it is.
        const QString own = QString::number(ratio, 'g', 15);
        ratioChoices_ << own;
        SetRow(ValueListEditorUserGroupPermissions, kRatio, own);
        return;
    }
    // An index outside the list gives an empty text here instead of reading past its end.
    SetRow(ValueListEditorUserGroupPermissions, kRatio, ratioChoices_.value(index));
}

void TUsersPage::LoadAccountSettings(const QString& name) {
    // A load or an apply in progress turns this call away, and the grid keeps its values.
    if (settingsBusy_) return;
    settingsBusy_ = true;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).getValues);
        request.SetValue(PLTypeList::userOrGroupName, name.toStdString());
        PLData reply("", false);
        // The rows are written only after the reply has arrived, so a lost connection leaves the
        // old values and the edit flag untouched. From here on, a connection or timeout field that
        // is no whole number shows as 0.
        host_.SendOrLose(request, reply);
        QTableWidget* grid = ValueListEditorUserGroupPermissions;
        SetRow(grid, kAccountConnections, QString::number(WholeNumber(reply.GetValue(PLTypeList::maxAccountConnections))));
        SetRow(grid, kIpConnections, QString::number(WholeNumber(reply.GetValue(PLTypeList::maxIPConnections))));
        SetRow(grid, kIdleTimeout, QString::number(WholeNumber(reply.GetValue(PLTypeList::idleTimout))));
        SetRatioRow(reply.GetValue(PLTypeList::userRation));
        if (ChangePasswordCheckBox)
            ChangePasswordCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::changePasswordEnabled)));
        bool usageOk = false;
        bool maximumOk = false;
        const int64_t usage = WholeNumber(reply.GetValue(PLTypeList::usageQuota), &usageOk);
        const int64_t maximum = WholeNumber(reply.GetValue(PLTypeList::maximumQuota), &maximumOk);
        if (web_) {
            // Quotas that do not convert leave both rows as they were.
            if (usageOk && maximumOk) {
                SetRow(grid, kUsageQuota, QString::number(usage / kMebibyte));
                SetRow(grid, kMaximumQuota, QString::number(maximum / kMebibyte));
            }
        } else {
            // The maximum is read first; a failure zeroes what follows it.
            const int64_t shownMaximum = maximumOk ? maximum : 0;
            // An unreadable maximum shows 0 in both rows, even if the usage is a number. A maximum
            // of 10485760 with an unreadable usage shows 10 and 0.
            const int64_t shownUsage = maximumOk && usageOk ? usage : 0;
            SetRow(grid, kUsageQuota, QString::number(shownUsage / kMebibyte));
            SetRow(grid, kMaximumQuota, QString::number(shownMaximum / kMebibyte));
        }
        // The rows now hold the engine's values, so an edit made for the account shown before must
        // no longer count.
        usageQuotaEdited = false;
    });
    settingsBusy_ = false;
}

void TUsersPage::LoadSpeedLimits(const QString& name) {
    if (settingsBusy_) return;
    settingsBusy_ = true;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).getSpeed);
        request.SetValue(PLTypeList::userOrGroupName, name.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // The limits are divided by 1024 for the KBps rows and multiplied again on apply: 51200
        // shows as 50 and goes back as 51200.
        SetRow(ValueListEditorSpeedLimits, 0, QString::number(WholeNumber(reply.GetValue(PLTypeList::downloadLimit)) / 1024));
        SetRow(ValueListEditorSpeedLimits, 1, QString::number(WholeNumber(reply.GetValue(PLTypeList::uploadLimit)) / 1024));
    });
    settingsBusy_ = false;
}

// Sends the two grids as two requests, first the settings and then the speed limits. Each has its
// own handler, so a connection lost in the first does not by itself skip the second.
void TUsersPage::ApplyUserSettingsBitBtnClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (settingsBusy_ || !node) return;
    // Held across both requests: a selection change in between cannot load another account's
    // values into the grids that are still being read.
    settingsBusy_ = true;
    // The name is copied before anything is sent, so neither request needs the node again if the
    // tree is rebuilt meanwhile.
    const std::string name = node->text(0).toStdString();
    QTableWidget* grid = ValueListEditorUserGroupPermissions;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).setValues);
        request.SetValue(PLTypeList::userOrGroupName, name);
        request.SetValue(PLTypeList::maxAccountConnections, Row(grid, kAccountConnections).toStdString());
        request.SetValue(PLTypeList::maxIPConnections, Row(grid, kIpConnections).toStdString());
        request.SetValue(PLTypeList::idleTimout, Row(grid, kIdleTimeout).toStdString());
        const QString ratioText = Row(grid, kRatio);
        bool number = false;
        double ratio = ratioText.toDouble(&number);
        // A plain number, such as an engine ratio that SetRatioRow added to the choices, is sent
        // as it is. A text with a slash, or one that is no number, goes through ParseRatio.
        if (ratioText.contains('/') || !number) ratio = ParseRatio(ratioText);
        // Uses the same fifteen digits as SetRatioRow, so a ratio shown as "2.75" and left alone
        // goes back as "2.75".
        request.SetValue(PLTypeList::userRation, QString::number(ratio, 'g', 15).toStdString());
        // The usage shown is rounded down to whole megabytes: sent back only
        // when the administrator typed a new one.
        if (usageQuotaEdited) request.SetValue(PLTypeList::usageQuota, Row(grid, kUsageQuota).toStdString());
        request.SetValue(PLTypeList::maximumQuota, Row(grid, kMaximumQuota).toStdString());
        // Only an FTP page has this box, so a web request does not carry the field at all.
        if (ChangePasswordCheckBox)
            request.SetValue(PLTypeList::changePasswordEnabled, ChangePasswordCheckBox->isChecked() ? "true" : "false");
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Reached only when the request went through, since SendOrLose throws on a failure. After
        // a lost connection a typed usage is still marked and goes out with the next apply.
        usageQuotaEdited = false;
    });
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).setSpeed);
        request.SetValue(PLTypeList::userOrGroupName, name);
        // A row that is empty or no number counts as 0. A typed row has at most five digits, so
        // its product is at most 99999 * 1024 = 102398976.
        const int64_t download = WholeNumber(Row(ValueListEditorSpeedLimits, 0).toStdString()) * 1024;
        const int64_t upload = WholeNumber(Row(ValueListEditorSpeedLimits, 1).toStdString()) * 1024;
        request.SetValue(PLTypeList::downloadLimit, std::to_string(download));
        request.SetValue(PLTypeList::uploadLimit, std::to_string(upload));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
    settingsBusy_ = false;
}

// ---- Adding and removing ----

void TUsersPage::AddUserPopupClick() {
    // The selection is checked before any dialog opens, because the new user's group is derived
    // from it.
    if (!SelectedNode()) {
        ShowErrorMessage(web_ ? QStringLiteral("Please first select a group in which the user will belong to.")
                              : QStringLiteral("Please first select a group in which the user will belong to"));
        return;
    }
    const QString name = AskForText(QStringLiteral("Enter new user name"), false, true, false, true, false);
    // These names skip the password dialog. Typing "ftp" therefore adds a user called "Anonymous",
    // the fixed name used by the method called here.
    if (!web_ && IsAnonymousName(name)) {
        AddAnonymousUserBitBtnClick();
        return;
    }
    if (name.isEmpty()) return;
    const QString password = AskForText("Enter password for " + name, true, false, false, false, false);
    // A dialog closed without a password adds nobody.
    if (password.isEmpty()) return;
    bool added = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).addUser);
        request.SetValue(PLTypeList::userName, name.toStdString());
        request.SetValue(PLTypeList::password, password.toStdString());
        request.SetValue(PLTypeList::groupName, GroupForNewUser().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        added = IsTrueValue(reply.GetValue(PLTypeList::result));
        if (added) return;
        if (web_)
            ShowErrorMessage(QStringLiteral(
                "That name already exists (in either users or in groups)\nPlease choose another one."));
        else
            ShowErrorMessage("That username already exists (in either users or in groups)\r\nor\r\nyou have exceeded "
                             "the FTP users per server for the admin user " +
                             AdminName() + ".");
    });
    // The reload waits until the handler has ended, as it sends requests under handlers of its
    // own. After a refusal or a lost connection the tree and its selection stay as they are.
    if (added) ReloadAndSelect(name);
}

void TUsersPage::AddAnonymousUserBitBtnClick() {
    // The request below uses an FTP word directly instead of going through Words, so it must not
    // run for a web server.
    if (web_) return;
    if (!SelectedNode()) {
        ShowErrorMessage(QStringLiteral("Please first select a group in which the user will belong to."));
        return;
    }
    bool added = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::ADD_NEW_FTP_USER);
        // One fixed spelling, whichever accepted name was typed; the reload below looks for the
        // same text.
        request.SetValue(PLTypeList::userName, "Anonymous");
        request.SetValue(PLTypeList::password, "");
        request.SetValue(PLTypeList::groupName, GroupForNewUser().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        added = IsTrueValue(reply.GetValue(PLTypeList::result));
        if (!added)
            ShowErrorMessage("Anonymous user already exists!\nPlease move it into the group you desire by right "
                             "clicking on it or just modify it.\r\n Or you have exceeded FTP user per server limit "
                             "for the admin user " +
                             AdminName() + ".");
    });
    if (added) ReloadAndSelect(QStringLiteral("Anonymous"));
}

void TUsersPage::AddGroupPopupClick() {
    // Unlike adding a user, this needs no selected node. An empty name, as from a closed dialog,
    // adds nothing.
    const QString name = AskForText(QStringLiteral("Enter new group name:"), false, true, false, true, false);
    if (name.isEmpty()) return;
    if (!web_ && IsAnonymousName(name)) {
        ShowErrorMessage(QStringLiteral(
            "Names \"Anonymous\" and \"ftp\" are for users only, \nthey cannot be assigned to groups"));
        return;
    }
    bool added = false;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).addGroup);
        request.SetValue(PLTypeList::groupName, name.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        added = IsTrueValue(reply.GetValue(PLTypeList::result));
        if (!added)
            ShowErrorMessage(QStringLiteral("That name already exists (in either users or in groups)\nPlease choose "
                                            "another one"));
    });
    if (added) ReloadAndSelect(name);
}

// Sends a word with a single field and does not look at the reply. The two delete handlers fetch
// the list again afterwards, and that shows whether the account is gone.
void TUsersPage::SendAccountWord(const char* word, const char* field, const QString& value) {
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(word);
        request.SetValue(field, value.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

void TUsersPage::DeleteUserPopupClick() {
    QTreeWidgetItem* node = SelectedNode();
    // The button can be clicked while a group is selected; groups are left to
    // DeleteGroupPopupClick.
    if (!node || IsGroupNode(node)) return;
    const QString name = node->text(0);
    if (web_ && name == QLatin1String("Guest")) {
        ShowErrorMessage(QStringLiteral("User \"Guest\" cannot be removed"));
        return;
    }
    if (!AskYesNo(PLGUIMainForm, "Do you really want to remove the user \"" + name + "\"?",
                  QStringLiteral("Really delete user?")))
        return;
    SendAccountWord(Words(web_).deleteUser, PLTypeList::userName, name);
    // The recorded node may no longer stand for an account, so the tree and the selection are
    // renewed together.
    TabSheetUsersShow();
}

void TUsersPage::DeleteGroupPopupClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (!node || !IsGroupNode(node)) return;
    const QString name = node->text(0);
    if (name == QLatin1String("All Others")) {
        ShowErrorMessage(QStringLiteral("The group \"All Others\" cannot be removed!"));
        return;
    }
    const QString question = web_ ? "Do you really want to remove the group \"" + name + "\"?"
                                  : "Do you really want to remove the group \"" + name + "\" and all its member users?";
    if (!AskYesNo(PLGUIMainForm, question, QStringLiteral("Really delete group?"))) return;
    SendAccountWord(Words(web_).deleteGroup, PLTypeList::groupName, name);
    TabSheetUsersShow();
}

// Chooses by the kind of the selected node. Both methods check that kind again and return when
// nothing is selected, so no test is needed here.
void TUsersPage::RemoveGroupUserPopupClick() {
    if (IsGroupNode(SelectedNode()))
        DeleteGroupPopupClick();
    else
        DeleteUserPopupClick();
}

void TUsersPage::SetPasswordBitBtnClick() {
    QTreeWidgetItem* node = SelectedNode();
    // A reload can clear the selection while the button is still enabled from an earlier user, so
    // a missing node has to be handled here.
    if (!node) {
        if (web_) ShowInfoMessage(QStringLiteral("Please select a user from the left first."));
        return;
    }
    const QString name = node->text(0);
    const QString password = web_ ? AskForText(QStringLiteral("Enter Password"), true, false, false, false, false)
                                  : AskForText("Enter password for user " + name, true, false, false, false, false);
    // Cancelled (or nothing typed): the password stays as it is.
    if (password.isEmpty()) return;
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).setPassword);
        request.SetValue(PLTypeList::userName, name.toStdString());
        request.SetValue(PLTypeList::password, password.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

// ---- Moving users ----

void TUsersPage::CutUserPopupClick() {
    // Takes the tree's current item and only marks it; the engine hears of the move when the user
    // is pasted.
    QTreeWidgetItem* node = TreeViewUsers->currentItem();
    if (!node || IsGroupNode(node)) return;
    // A second cut replaces the first, so the node marked before gets its normal colour back.
    if (cutUserNode) cutUserNode->setForeground(0, TreeViewUsers->palette().text());
    cutUserNode = node;
    cutUserNode->setForeground(0, TreeViewUsers->palette().placeholderText());
    PasteUserPopup->setEnabled(true);
}

void TUsersPage::PasteUserPopupClick() {
    // A rebuilt tree has dropped the cut node: nothing to paste.
    if (cutUserNode) MoveUserToGroup(TreeViewUsers->currentItem());
    // A cut is good for one paste, whether or not the user could be moved.
    PasteUserPopup->setEnabled(false);
}

bool TUsersPage::TreeViewUsersDragOver(QTreeWidgetItem* target) {
    // Only a user can be dragged, and only onto a group; empty space gives a null target and is
    // refused. The view asks this for each drag move and once more at the drop, so it must change
    // nothing.
    QTreeWidgetItem* selected = TreeViewUsers->currentItem();
    if (!target || !IsGroupNode(target) || !selected || IsGroupNode(selected)) return false;
    if (web_ && selected->text(0) == QLatin1String("Guest")) return false;
    return true;
}

void TUsersPage::TreeViewUsersDragDrop(QTreeWidgetItem* target) {
    // The drop goes through the cut slot, so dragging and pasting share the same move code.
    cutUserNode = TreeViewUsers->currentItem();
    MoveUserToGroup(target);
}

void TUsersPage::MoveUserToGroup(QTreeWidgetItem* target) {
    // Pasting onto a user means the group that holds it. A user at the top level has no parent,
    // which leaves a null target, and the move is given up below.
    if (target && !IsGroupNode(target)) target = target->parent();
    QTreeWidgetItem* moved = cutUserNode;
    // Cleared before the checks, so the slot is empty on each way out and the same cut cannot be
    // pasted twice.
    cutUserNode = nullptr;
    if (!target || !moved || IsGroupNode(moved)) return;
    moved->setForeground(0, TreeViewUsers->palette().text());
    // For a user already in the target group the tree is left alone, but the request below is
    // still sent.
    if (moved->parent() != target) {
        const bool busy = treeBusy_;
        // Taking the node out and putting it back can change the current item. The flag stops that
        // from reloading settings for an account that stays the same, and its former value is
        // restored afterwards.
        treeBusy_ = true;
        // The node must leave its old place first, as addChild does not take an item that still
        // has a parent. Removing it this way does not delete it, so the pointer stays good.
        QTreeWidgetItem* from = moved->parent();
        if (from)
            from->removeChild(moved);
        else
            TreeViewUsers->takeTopLevelItem(TreeViewUsers->indexOfTopLevelItem(moved));
        target->addChild(moved);
        target->setExpanded(true);
        // The current item may have shifted when the node was taken out; the moved user becomes
        // current again, still under the busy flag.
        TreeViewUsers->setCurrentItem(moved);
        treeBusy_ = busy;
    }
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(Words(web_).setGroup);
        // Both names are read from the nodes before the request is sent, so nothing depends on the
        // nodes while the answer is awaited.
        request.SetValue(PLTypeList::userName, moved->text(0).toStdString());
        request.SetValue(PLTypeList::groupName, target->text(0).toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
    });
}

// ---- Import and export ----

void TUsersPage::ImportExportUsersBitBtnClick() {
    QTreeWidgetItem* group = GroupOfNode(SelectedNode());
    // An empty tree has no group to fill.
    if (!group) return;
    // Only a web server's accounts are tied to a selected domain; for FTP the dialog is given an
    // empty one.
    const QString domain = web_ ? host_.RequestDomain() : QString();
    {
        // The enclosing block destroys the dialog before the tree is reloaded.
        TImportExportUsersForm dialog(PLGUIMainForm, client_, domain, group->text(0), serverName_);
        dialog.exec();
    }
    // Runs however the dialog was closed, because the accounts may have been changed while it was
    // open.
    TabSheetUsersShow();
}

}  // namespace tellar
