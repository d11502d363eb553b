// The Paths tab of an FTP server's page: the server's groups with their users
// as a tree, the folders of the selected account, and the nine rights of the
// selected folder for that account. Every change goes to the engine at once.
#pragma once

#include <QObject>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tellar {

class AdminClient;
class TabHost;
struct AccountSelection;

class TFtpPathsPage : public QObject {
    Q_OBJECT
public:
    // The requests name the host's server; treeBusy guards the tree while
    // it fills and holds the page still while the frame closes; selection
    // is shared with the Users tab; noAccount runs when no account is
    // selected any more.
    TFtpPathsPage(TabHost& host, AdminClient& client, bool& treeBusy, AccountSelection& selection,
                  std::function<void()> noAccount, QWidget* sheet);

    void TabSheetPathsFTPShow();
    void TreeViewSettingsChange(QTreeWidgetItem* node);
    void ListViewSettingsChange();
    void CheckBoxHomeClick();
    void AddFolderPopupClick();
    void DeleteFolderPopupClick();
    bool CanEditRights() const;
    void LoadFolderRights();
    void SendFolderRights();

    QTreeWidget* TreeViewSettings;
    QLabel* CurrentUserGroupLabel;
    QTreeWidget* ListViewSettings;
    QMenu* PopupMenuFolder;
    QPushButton* AddFolderBitBtn;
    QPushButton* RemoveFolderBitBtn;
    QCheckBox* CheckBoxHome;
    QCheckBox* CheckBoxRead;
    QCheckBox* CheckBoxWrite;
    QCheckBox* CheckBoxDelete;
    QCheckBox* CheckBoxCD;
    QCheckBox* CheckBoxList;
    QCheckBox* CheckBoxCreate;
    QCheckBox* CheckBoxRemove;
    QCheckBox* CheckBoxInherit;

    QTreeWidgetItem* selectedFolderItem = nullptr;
    bool rightsLoading = false;

private:
    void Build(QWidget* sheet);
    QString AccountName() const;
    QString FolderPath() const;

    TabHost& host_;
    AdminClient& client_;
    bool& treeBusy_;
    AccountSelection& selection_;
    std::function<void()> noAccount_;
};

}  // namespace tellar
