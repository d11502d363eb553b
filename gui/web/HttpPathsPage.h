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

class THttpServerFrame;

class THttpPathsPage : public QObject {
    Q_OBJECT
public:
    THttpPathsPage(THttpServerFrame* frame, QWidget* sheet);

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

    THttpServerFrame* frame_;
};

}  // namespace tellar
