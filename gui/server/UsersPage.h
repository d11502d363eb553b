// The Users tab of an FTP server's page and of a web server's page (for the
// selected domain): the groups with their users as a tree, adding and
// removing accounts, passwords, moving users between groups by cut and
// paste or by drag and drop, the import and export dialog, and the limits,
// quotas, ratio and speed limits of the selected account.
#pragma once

#include <QObject>
#include <QString>
#include <QTreeWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTableWidget;
class QWidget;

namespace tellar {

class AdminClient;
class TabHost;
struct AccountSelection;

// The account tree of the Users tab; a drop is offered to the page.
class UsersTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit UsersTreeView(QWidget* parent);
    std::function<bool(QTreeWidgetItem*)> dragOver;
    std::function<void(QTreeWidgetItem*)> dragDrop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TUsersPage : public QObject {
    Q_OBJECT
public:
    // The requests name the host's server (and selected domain on the web);
    // treeBusy and settingsBusy guard the tree and the settings grids while
    // they fill and hold the page still while the frame closes; shared is
    // the FTP frame's selection it shares with the Paths tab (null: the
    // page keeps its own).
    TUsersPage(TabHost& host, AdminClient& client, const QString& serverName, bool web, bool& treeBusy,
               bool& settingsBusy, AccountSelection* shared, QWidget* sheet);

    // Rebuilds the tree and selects its first node.
    void TabSheetUsersShow();
    void TreeViewUsersChange(QTreeWidgetItem* node);
    bool TreeViewUsersDragOver(QTreeWidgetItem* target);
    void TreeViewUsersDragDrop(QTreeWidgetItem* target);
    void AddUserPopupClick();
    void AddAnonymousUserBitBtnClick();
    void AddGroupPopupClick();
    void DeleteUserPopupClick();
    void DeleteGroupPopupClick();
    void RemoveGroupUserPopupClick();
    void SetPasswordBitBtnClick();
    void CutUserPopupClick();
    void PasteUserPopupClick();
    void ImportExportUsersBitBtnClick();
    void ApplyUserSettingsBitBtnClick();
    void LoadAccountSettings(const QString& name);
    void LoadSpeedLimits(const QString& name);
    void MoveUserToGroup(QTreeWidgetItem* target);

    QTreeWidgetItem* SelectedNode() const;
    // The ratio row's choices: the ten of the ratio list, and a value of the
    // engine's that is none of them.
    QStringList RatioChoices() const { return ratioChoices_; }

    UsersTreeView* TreeViewUsers;
    QMenu* PopupMenuUsers;
    QAction* CutUserPopup;
    QAction* PasteUserPopup;
    QAction* RemoveGroupUserPopup;
    QLabel* CurrentUserGroupUsersLabel;
    QTableWidget* ValueListEditorSpeedLimits;
    QTableWidget* ValueListEditorUserGroupPermissions;
    QCheckBox* ChangePasswordCheckBox = nullptr;
    QPushButton* ApplyUserSettingsBitBtn;
    QPushButton* AddUserBitBtn;
    QPushButton* AddGroupBitBtn;
    QPushButton* AddAnonymousUserBitBtn = nullptr;
    QPushButton* RemoveUserBitBtn;
    QPushButton* RemoveGroupBitBtn;
    QPushButton* SetPasswordBitBtn;
    QPushButton* ImportExportUsersBitBtn;

    QTreeWidgetItem* cutUserNode = nullptr;
    // The usage row was typed into since the account was loaded.
    bool usageQuotaEdited = false;

private:
    void Build(QWidget* sheet);
    void SetSelectedNode(QTreeWidgetItem* node);
    // Reloads the tree and selects the first node named so (ignoring case).
    void ReloadAndSelect(const QString& name);
    QString Row(QTableWidget* grid, int row) const;
    void SetRow(QTableWidget* grid, int row, const QString& value);
    void SetRatioRow(const std::string& replyValue);
    QString AdminName() const;
    QString GroupForNewUser() const;
    void SendAccountWord(const char* word, const char* field, const QString& value);

    TabHost& host_;
    AdminClient& client_;
    const QString serverName_;
    bool web_;
    bool& treeBusy_;
    bool& settingsBusy_;
    // The selection shown: the FTP frame's shared one, or the page's own.
    AccountSelection* selection_;
    std::unique_ptr<AccountSelection> ownSelection_;
    bool loadingGrid_ = false;
    QStringList ratioChoices_;
};

}  // namespace tellar
