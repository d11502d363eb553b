// The Server Manager page's administrator tabs: "Current Admin User
// Settings" (the own password) and, for a super administrator, "Admin Users":
// accounts, their super flag, and the FTP servers (with a limit of FTP users
// per server), web domains and folders an ordinary administrator may manage.
// Every view is read from the engine and every change is sent at once.
#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tellar {

class AdminClient;

class PageHost;

class TAdminUsersPage : public QObject {
    Q_OBJECT
public:
    TAdminUsersPage(QWidget* currentAdminSheet, QWidget* adminUsersSheet, PageHost& main, AdminClient& client);

    // A tab of the Server Manager page was shown.
    void AdminSettingsPageControlChange(QWidget* shown);
    void TabSheetAdminUsersShow();
    void AdminSettingsUsersListViewSelectItem();
    void AddAdminUserBitBtnClick();
    void RemoveAdminUserBitBtnClick();
    void ResetAdminUserPasswordBitBtnClick();
    void SuperAdminCheckBoxClick();
    void WebAssignClick();
    void WebUnassignClick();
    void FtpAssignClick();
    void FtpUnassignClick();
    void AdminSettingsAddFolderBitBtnClick();
    void AdminSettingsRemoveFolderBitBtnClick();
    void ApplyCurrentUserSettingsBitBtnClick();
    void SaveAdminSettings();
    void SaveAdminFolders();
    void LoadAdminFolders(const QString& name);
    // The domain node of an entry server + "*" + domain, made when missing.
    static QTreeWidgetItem* AddServerDomainNode(const QString& entry, QTreeWidget* tree);
    QString SelectedAdmin() const;

    // Current Admin User Settings.
    QLineEdit* CurrentUserSettingsLabeledEdit;
    QLineEdit* CurrentUserSettingsLabeledEdit2;
    QPushButton* ApplyCurrentUserSettingsBitBtn;
    // Admin Users.
    QPushButton* AddAdminUserBitBtn;
    QPushButton* RemoveAdminUserBitBtn;
    QPushButton* ResetAdminUserPasswordBitBtn;
    QPushButton* AdminSettingsAddFolderBitBtn;
    QPushButton* AdminSettingsRemoveFolderBitBtn;
    QCheckBox* SuperAdminCheckBox;
    QLabel* AdminSettingsCurrentUserPanel;
    QListWidget* AdminSettingsUsersListView;
    QGroupBox* AdminSettingsFoldersGroupBox;
    QListWidget* AdminSettingsFoldersListBox;
    QLabel* AdminSettingsPanel2;
    QTabWidget* AdminSettingsPageControlWebFTP;
    QTreeWidget* AdminSettingsWebTreeViewFrom;
    QPushButton* AdminSettingsWebAssignBitBtn;
    QPushButton* AdminSettingsWebUnassignBitBtn;
    QTreeWidget* AdminSettingsWebTreeViewTo;
    QListWidget* AdminSettingsFTPListViewFrom;
    QPushButton* AdminSettingsFTPAssignBitBtn;
    QPushButton* AdminSettingsUnassignFTP;
    QListWidget* AdminSettingsFTPListViewTo;
    QTableWidget* ValueListEditorFTP;

    // Set while the page changes its own controls: the selection, super box
    // and limit handlers do nothing then.
    bool busy = false;

private:
    void BuildCurrentAdminTab(QWidget* sheet);
    void BuildAdminUsersTab(QWidget* sheet);
    void ShowNoSelection();
    void LimitChanged();
    // Sends; a failure ends in the main window's ConnectionLost (which throws).
    void SendOrLose(const class PLData& request, class PLData& reply);
    template <typename Handler>
    void RunHandler(Handler handler);

    PageHost& main_;
    QWidget* adminUsersSheet_;
    AdminClient& client_;
};

}  // namespace tellar
