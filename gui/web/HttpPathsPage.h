// The Paths tab of a web server's page, for the selected domain: the
// domain's accounts as a tree to pick from, its folders with the home-folder
// and require-authentication flags, the accounts assigned to the selected
// folder and the seven rights of the selected assignment.
#pragma once

#include <QObject>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tellar {

class AdminClient;
class TabHost;

class THttpPathsPage : public QObject {
    Q_OBJECT
public:
    // The requests name the host's server and selected domain; treesBusy
    // (shared with the Users tab) and folderRightsBusy guard the trees and
    // the folder rights while they fill, and hold the page still while the
    // frame closes.
    THttpPathsPage(TabHost& host, AdminClient& client, bool& treesBusy, bool& folderRightsBusy, QWidget* sheet);

    void TabSheetPathsHTTPShow();
    void TreeViewPathsUsersChange(QTreeWidgetItem* node);
    void ListViewChange();
    void ListViewSettingsChange();
    void HomeFolderCheckBoxClick();
    void RequireAuthorizationCheckBoxClick();
    void SendFolderRights();
    void AddFolderButtonClick();
    void RemoveFolderButtonClick();
    void AssignFolderUserButtonClick();
    void RemoveFolderUserButtonClick();
    void AddFolderItem(const QString& path);

    QTreeWidget* TreeViewPathsUsers;
    QLabel* CurrentUserGroupLabel;
    QTreeWidget* ListView;
    QMenu* PopupMenuFolder;
    QPushButton* AddFolderButton;
    QPushButton* RemoveFolderButton;
    QCheckBox* HomeFolderCheckBox;
    QCheckBox* RequireAuthorizationCheckBox;
    QLabel* CurrentPathLabel;
    QTreeWidget* ListViewSettings;
    QMenu* PopupMenuUserGroupFolder;
    QAction* AssignFolderUserPopup;
    QAction* RemoveFolderUserPopup;
    QPushButton* AssignFolderUserButton;
    QPushButton* RemoveFolderUserButton;
    QCheckBox* DownloadCheckBox;
    QCheckBox* UploadCheckBox;
    QCheckBox* DeleteCheckBox;
    QCheckBox* ListCheckBox;
    QCheckBox* MkdirCheckBox;
    QCheckBox* RmdirCheckBox;
    QCheckBox* InheritPermissionCheckBox;

    QTreeWidgetItem* selectedFolderItem = nullptr;
    bool homeFolderEcho = false;

private:
    void Build(QWidget* sheet);
    void ClearFolderPanel();
    QList<QCheckBox*> RightsBoxes() const;

    TabHost& host_;
    AdminClient& client_;
    bool& treesBusy_;
    bool& folderRightsBusy_;
};

}  // namespace tellar
