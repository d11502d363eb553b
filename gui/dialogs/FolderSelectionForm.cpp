/*
 * Lets the user browse the engine computer's folders in a tree, with a file list in file mode, and
 * hands back the chosen path through the caller's string. Once the modal loop runs, Start loads
 * the root folders and selects the first one. Selecting a tree node is what triggers browsing:
 * TreeViewChange asks the engine for that folder and adds the subfolders and files it lists. Typed
 * paths and root buttons lead to the same place by selecting a node. OK has the engine confirm the
 * path before the result is written, and a failed request ends the dialog.
 */
#include "gui/dialogs/FolderSelectionForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "common/TextHelpers.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/DialogRegistration.h"
#include "gui/app/MainForm.h"
#include "gui/widgets/MessageBoxes.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

// Shared by all dialogs of one program run and changed only after the engine confirmed a folder on
// OK. Start also reads "/" as a sign that a delegated administrator has confirmed nothing yet.
QString TFolderSelectionForm::lastRemoteFolder = QStringLiteral("/");

namespace {

// Each node keeps its full path under this role, because its visible text is only the last part
// and "logs" may occur under several folders.
constexpr int kPathRole = Qt::UserRole;

// Drops one trailing slash but keeps the root: "/srv/" becomes "/srv", while "/" stays, since
// cutting it would leave an empty path.
QString WithoutSlash(QString path) {
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

// Adds the open-folder pictures for the Selected mode, so the selected node looks open without any
// code that swaps icons.
QIcon FolderIcon() {
    QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon open = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
    for (const QSize& size : open.availableSizes()) icon.addPixmap(open.pixmap(size), QIcon::Selected);
    return icon;
}

QString UserName(const AdminClient& client) {
    const ConnectionSettings* connection = client.Connection();
    return connection ? QString::fromStdString(connection->userName) : QString();
}

}  // namespace

// The result string is kept as a pointer, so the caller's string must outlive the dialog. It is
// written only by OK and Cancel; other ways of closing leave it unchanged.
TFolderSelectionForm::TFolderSelectionForm(QWidget* owner, AdminClient& client, bool allowNewFile, bool fileMode,
                                           QString& resultText)
    : QDialog(owner), client_(client), result_(&resultText), fileMode_(fileMode), allowNewFile_(allowNewFile) {
    setObjectName("FolderSelectionForm");
    setWindowTitle(fileMode ? QStringLiteral("Select remote file: ") : QStringLiteral("Select Remote Folder:"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    RegisterModalDialog(this);

    auto* layout = new QVBoxLayout(this);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(QStringLiteral("Folder path:"), this));
    FolderPathEdit = new QLineEdit(this);
    FolderPathEdit->setObjectName("FolderPathEdit");
    pathRow->addWidget(FolderPathEdit, 1);
    GoBitBtn = new QPushButton(QStringLiteral("Go"), this);
    GoBitBtn->setObjectName("GoBitBtn");
    GoBitBtn->setAutoDefault(false);
    pathRow->addWidget(GoBitBtn);
    layout->addLayout(pathRow);

    RootsPanel = new QWidget(this);
    RootsPanel->setObjectName("RootsPanel");
    auto* rootsRow = new QHBoxLayout(RootsPanel);
    rootsRow->setContentsMargins(0, 0, 0, 0);
    rootsRow->addStretch(1);
    layout->addWidget(RootsPanel);

    TreeView = new QTreeWidget(this);
    TreeView->setObjectName("TreeView");
    TreeView->setHeaderHidden(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setMouseTracking(true);
    // Folders by name, whatever order the engine lists them in.
    TreeView->setSortingEnabled(true);
    TreeView->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(TreeView, 2);

    FilePanel = new QWidget(this);
    FilePanel->setObjectName("FilePanel");
    auto* fileLayout = new QVBoxLayout(FilePanel);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    ListView = new QListWidget(FilePanel);
    ListView->setObjectName("ListView");
    ListView->setViewMode(QListView::ListMode);
    ListView->setSortingEnabled(true);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileLayout->addWidget(ListView, 1);
    NewFilePanel = new QWidget(FilePanel);
    NewFilePanel->setObjectName("NewFilePanel");
    auto* newFileRow = new QHBoxLayout(NewFilePanel);
    newFileRow->setContentsMargins(0, 0, 0, 0);
    newFileRow->addWidget(new QLabel(QStringLiteral("New file name:"), NewFilePanel));
    FileNameEdit = new QLineEdit(NewFilePanel);
    FileNameEdit->setObjectName("FileNameEdit");
    newFileRow->addWidget(FileNameEdit, 1);
    fileLayout->addWidget(NewFilePanel);
    layout->addWidget(FilePanel, 1);

    ButtonPanel = new QWidget(this);
    ButtonPanel->setObjectName("ButtonPanel");
    auto* buttons = new QHBoxLayout(ButtonPanel);
    buttons->setContentsMargins(0, 0, 0, 0);
    HelpBitBtn = new QPushButton(QStringLiteral("Help"), ButtonPanel);
    HelpBitBtn->setObjectName("HelpBitBtn");
    HelpBitBtn->setAutoDefault(false);
    OkBitBtn = new QPushButton(QStringLiteral("OK"), ButtonPanel);
    OkBitBtn->setObjectName("OkBitBtn");
    OkBitBtn->setDefault(true);
    CancelBitBtn = new QPushButton(QStringLiteral("Cancel"), ButtonPanel);
    CancelBitBtn->setObjectName("CancelBitBtn");
    CancelBitBtn->setAutoDefault(false);
    buttons->addWidget(HelpBitBtn);
    buttons->addStretch(1);
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(CancelBitBtn);
    layout->addWidget(ButtonPanel);

    // This panel lies inside FilePanel, so in folder mode it is hidden along with it, whatever
    // allowNewFile_ says.
    NewFilePanel->setVisible(allowNewFile_);
    if (!fileMode_) {
        FilePanel->hide();
        ButtonPanel->setFixedHeight(38);
    }
    resize(380, fileMode_ ? 460 : 380);

    connect(GoBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::GoBitBtnClick);
    connect(FolderPathEdit, &QLineEdit::returnPressed, this, &TFolderSelectionForm::GoBitBtnClick);
    connect(OkBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::OkBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::CancelBitBtnClick);
    connect(HelpBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::HelpBitBtnClick);
    // Mouse, keyboard and setCurrentItem calls from code all arrive here. Selecting the node that
    // is already current sends no signal, which is why some callers below call TreeViewChange
    // directly.
    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });
    connect(ListView, &QListWidget::itemActivated, this, [this] { OkBitBtnClick(); });
    connect(FileNameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { ListView->setEnabled(text.isEmpty()); });
}

TFolderSelectionForm::~TFolderSelectionForm() { UnregisterModalDialog(this); }

// A null node gives an empty path.
QString TFolderSelectionForm::NodePath(const QTreeWidgetItem* node) {
    return node ? node->data(0, kPathRole).toString() : QString();
}

bool TFolderSelectionForm::IsRoot(const QString& path) const { return roots_.contains(path); }

// Returns the one node for a path, making missing parents on the way. With only "/" present,
// "/srv/www/" is first cut to "/srv/www"; its last slash is at 4, so the parent asked for is
// "/srv/", which is cut to "/srv" and put under "/" as "srv". Then "www" is added below it.
// Repeated calls with the same path add nothing.
QTreeWidgetItem* TFolderSelectionForm::FindOrAddFolderNode(const QString& given) {
    const QString path = WithoutSlash(given);
    for (QTreeWidgetItemIterator it(TreeView); *it; ++it)
        if (NodePath(*it) == path) return *it;
    QTreeWidgetItem* node = nullptr;
    const qsizetype slash = path.lastIndexOf('/');
    // These cases end the recursion with a top-level node. Without the test for "/", its parent
    // would again be "/" and the calls would never stop. A delegated administrator's root such as
    // "/home/ann" also stands at the top, not under "/".
    if (slash < 0 || path == QLatin1String("/") || IsRoot(path)) {
        node = new QTreeWidgetItem(TreeView, QStringList{path});
    } else {
        QTreeWidgetItem* parent = FindOrAddFolderNode(path.left(slash + 1));
        node = new QTreeWidgetItem(parent, QStringList{path.mid(slash + 1)});
    }
    node->setData(0, kPathRole, path);
    node->setIcon(0, FolderIcon());
    return node;
}

void TFolderSelectionForm::ShowError(const QString& text) {
    ProgramMessageBoxes().Show(nullptr, MessageBoxes::Kind::Error, QStringLiteral("Error"), text);
}

void TFolderSelectionForm::AddFileItem(const QString& name) {
    auto* item = new QListWidgetItem(QApplication::style()->standardIcon(QStyle::SP_FileIcon), name);
    ListView->addItem(item);
}

void TFolderSelectionForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Browsing starts once the modal loop runs, so that a lost connection
    // can end that loop.
    if (!shown_) QTimer::singleShot(0, this, &TFolderSelectionForm::Start);
}

void TFolderSelectionForm::Start() {
    // Two show events before the timer fires queue two starts; the second one ends here.
    if (shown_) return;
    shown_ = true;
    LoadRoots();
    // LoadRoots may already have closed the dialog, so nothing more may be browsed.
    if (connectionLost_) return;
    QString start = lastRemoteFolder;
    // A delegated administrator starts in its own first folder until it has
    // confirmed one.
    if (start == QLatin1String("/") && roots_.size() > 1 && PLGUIMainForm && !PLGUIMainForm->isSuper)
        start = roots_[1];
    // Making the node current runs TreeViewChange, which sends the first listing request.
    TreeView->setCurrentItem(FindOrAddFolderNode(start));
}

void TFolderSelectionForm::LoadRoots() {
    roots_ = QStringList{QStringLiteral("/")};
    // A delegated administrator asking for no folder at all is given the
    // listing of its first own folder, which comes first in the reply.
    if (PLGUIMainForm && !PLGUIMainForm->isSuper) {
        PLData request(PLTypeList::GET_FOLDER_LIST, true);
        request.SetValue(PLTypeList::path, "");
        request.SetValue(PLTypeList::selectFile, "false");
        PLData reply("", false);
        if (!client_.SendRequest(request, reply)) {
            LoseConnection();
            return;
        }
        const QStringList folders = CommaTextItems(reply.GetValue(PLTypeList::pathList));
        if (IsTrueValue(reply.GetValue(PLTypeList::result)) && !folders.isEmpty()) {
            const QString root = WithoutSlash(folders.first());
            // Takes only an absolute folder that is not "/" again, so roots_ holds either "/"
            // alone or "/" and one own folder. Start relies on this order when it reads roots_[1].
            if (root.startsWith('/') && !roots_.contains(root)) roots_ << root;
        }
    }
    // Runs after roots_ is complete, because FindOrAddFolderNode asks IsRoot whether a path
    // belongs at the top level.
    for (const QString& root : roots_) {
        AddRootButton(root);
        FindOrAddFolderNode(root);
    }
}

void TFolderSelectionForm::AddRootButton(const QString& root) {
    auto* button = new QPushButton(ShortenText(root, 24, false), RootsPanel);
    button->setObjectName("RootBitBtn");
    button->setToolTip(root);
    button->setAutoDefault(false);
    auto* row = static_cast<QHBoxLayout*>(RootsPanel->layout());
    // The row ends with a stretch, so new buttons go in just before it: the first at index 0, the
    // second at index 1. They stay left-aligned in the order of roots_.
    row->insertWidget(row->count() - 1, button);
    RootButtons << button;
    // The path is captured by value, since the click comes long after the reference passed in has
    // ended.
    connect(button, &QPushButton::clicked, this, [this, root] { RootButtonClick(root); });
}

void TFolderSelectionForm::RootButtonClick(const QString& root) {
    FolderPathEdit->setText(root);
    GoBitBtnClick();
}

// Ends the dialog after a request without a usable reply. The flag comes first so that later
// selection changes send no request, and the cursor is restored for the call from TreeViewChange;
// with no override set, Qt ignores that. The main window is closed too, unless the client is busy:
// then the request was refused, not lost, and only this dialog goes.
void TFolderSelectionForm::LoseConnection() {
    connectionLost_ = true;
    QApplication::restoreOverrideCursor();
    done(QDialog::Rejected);
    if (PLGUIMainForm && !client_.IsBusy()) {
        PLGUIMainForm->closeRequested = true;
        PLGUIMainForm->closeWithoutQuery = true;
        PLGUIMainForm->close();
    }
}

void TFolderSelectionForm::TreeViewChange() {
    QTreeWidgetItem* node = TreeView->currentItem();
    // SendRequest waits in an event loop, so the user can select another node meanwhile, and
    // deleting a node changes the current item as well. browsing_ makes those nested calls return
    // at once.
    if (!node || browsing_ || connectionLost_) return;
    browsing_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (ListView->isVisible() && ListView->isEnabled() && FilePanel->isVisible()) ListView->setFocus();
    const QString path = NodePath(node);
    PLData request(PLTypeList::GET_FOLDER_LIST, true);
    request.SetValue(PLTypeList::path, path.toStdString());
    request.SetValue(PLTypeList::selectFile, fileMode_ ? "true" : "false");
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) {
        // Each way out after this point has to reset browsing_, or the tree would stop answering
        // to selections.
        browsing_ = false;
        LoseConnection();
        return;
    }
    const QStringList folders = CommaTextItems(reply.GetValue(PLTypeList::pathList));
    const QStringList files = CommaTextItems(reply.GetValue(PLTypeList::fileList));
    // For a folder outside a delegated administrator's own folders the engine
    // lists the first of those instead; that folder comes first, with its
    // trailing "/" (listed entries have none).
    const bool otherFolder = !folders.isEmpty() && folders.first().endsWith('/') &&
                             WithoutSlash(folders.first()) != path;
    if (IsTrueValue(reply.GetValue(PLTypeList::result)) && otherFolder) {
        const QString own = WithoutSlash(folders.first());
        // The wait cursor is taken off first, so that the message box shows a normal pointer.
        QApplication::restoreOverrideCursor();
        ShowError("Invalid folder path: " + path + " for the user " + UserName(client_) + ".");
        // Deleted while browsing_ is still set, so the change of current item it causes sends no
        // request. Roots stay, because their buttons and the nodes below them need them.
        if (!IsRoot(path)) delete node;
        // Must come before the own folder is selected, or TreeViewChange would ignore that
        // selection. For example, "/etc" answered with "/home/ann/" first removes the "/etc" node
        // and then browses "/home/ann".
        browsing_ = false;
        QTreeWidgetItem* ownNode = FindOrAddFolderNode(own);
        // After the deletion Qt may already have made this node current; setCurrentItem would then
        // send no signal and the folder would not be loaded.
        if (TreeView->currentItem() == ownNode)
            TreeViewChange();
        else
            TreeView->setCurrentItem(ownNode);
        return;
    }
    if (IsTrueValue(reply.GetValue(PLTypeList::result))) {
        FolderPathEdit->setText(path);
        // Folders that already have a node are found again, so browsing a folder twice makes no
        // duplicates.
        for (const QString& folder : folders) FindOrAddFolderNode(folder);
        // The list shows the files of one folder only, so the previous folder's entries go first.
        ListView->clear();
        for (const QString& file : files)
            AddFileItem(QString::fromStdString(LastPathComponent(file.toStdString())));
        node->setExpanded(true);
    } else {
        QApplication::restoreOverrideCursor();
        ShowError("Invalid folder path: " + path + " for the user " + UserName(client_) + ".");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The refused path loses its node, including one GoBitBtnClick made for a typed folder. As
        // browsing_ is still set, the node that becomes current next is not browsed.
        delete node;
    }
    // Balances the wait cursor set at the start, or set again after the error box.
    QApplication::restoreOverrideCursor();
    if (TreeView->isVisible() && TreeView->isEnabled()) TreeView->setFocus();
    browsing_ = false;
}

void TFolderSelectionForm::GoBitBtnClick() {
    const QString typed = FolderPathEdit->text().trimmed();
    if (typed.isEmpty()) return;
    // Repeated separators and "." or ".." steps are resolved by text, so one
    // folder has one node.
    QString path = QString::fromStdString(NormalisePath(typed.toStdString()));
    // A path that normalises to nothing is tried as typed, so the engine decides on it.
    if (path.isEmpty()) path = typed;
    QTreeWidgetItem* node = FindOrAddFolderNode(path);
    // Go on the folder already shown loads it again, which the signal alone would not do.
    if (TreeView->currentItem() == node)
        TreeViewChange();
    else
        TreeView->setCurrentItem(node);
}

void TFolderSelectionForm::OkBitBtnClick() {
    const QString folder = FolderPathEdit->text();
    // The edit's text may have been changed since the last browse, so the engine is asked about
    // exactly this text before it is used.
    PLData request(PLTypeList::GET_FOLDER_LIST_NO_DEFAULT, true);
    request.SetValue(PLTypeList::path, folder.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) {
        LoseConnection();
        return;
    }
    if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
        ShowError(QStringLiteral("The path is not valid for this admin user or the path does not exist at all."));
        return;
    }
    // Reached only for a confirmed folder, so the next dialog never starts in a refused one.
    lastRemoteFolder = folder;
    const QList<QListWidgetItem*> selected = ListView->selectedItems();
    // A selected file comes first, then the new name if one is allowed. In file mode with neither,
    // the result is empty although the dialog closes as accepted, so callers must test the string.
    // In plain folder mode the result is the folder itself.
    if (fileMode_ && !selected.isEmpty())
        *result_ = QString::fromStdString(JoinPath(folder.toStdString(), selected.first()->text().toStdString()));
    else if (allowNewFile_)
        *result_ = QString::fromStdString(JoinPath(folder.toStdString(), FileNameEdit->text().toStdString()));
    else if (fileMode_)
        result_->clear();
    else
        *result_ = folder;
    done(QDialog::Accepted);
}

void TFolderSelectionForm::CancelBitBtnClick() {
    result_->clear();
    done(QDialog::Rejected);
}

void TFolderSelectionForm::HelpBitBtnClick() {
    ShowInfoMessage(QStringLiteral(
        "Folder path could be any folder of the server engine's computer that this admin user may use, not just the "
        "ones on the buttons above the tree. \r\n\r\nYou can enter the path you wish to explore to the edit box at the "
        "top.\r\n\r\nIf you choose and enabled to enter a new file name, the list view will disable. When it is "
        "enabled and you enter space in file name, it will be enabled again."));
}

// Returns the chosen path, or an empty string after a cancel or a lost connection. The string is
// declared before the dialog and outlives it, as the dialog writes to it by pointer.
QString SelectRemotePath(AdminClient& client, bool allowNewFile, bool fileMode) {
    QString result;
    auto* dialog = new TFolderSelectionForm(nullptr, client, allowNewFile, fileMode, result);
    ProgramDialogs().folderDialog = dialog;
    dialog->exec();
    ProgramDialogs().folderDialog = nullptr;
    delete dialog;
    return result;
}

}  // namespace tellar
