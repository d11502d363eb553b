// The window of one administration session: the server tree on the left, the
// pages on the right (Server Manager, Cache, Dynamic DNS for a super
// administrator, then one page per FTP and per HTTP server), the 3-second
// poll, placement and options in the section "MainWindow" of
// "PLServerGUI.ini", the tray icon (where the desktop has a tray), the menus
// and the engine update check.
#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "common/PLData.h"
#include "gui/app/PageHost.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

class AdminClient;
class GUIOptions;
class ServerFrame;
class TAdminUsersPage;
class TCachePage;
class TDynamicDNSPage;
class TSuperAdminPage;
class UpdateChecker;

// Posted by a frame whose server was deleted; carries the server's name.
constexpr uint32_t WM_REMOVE_FTP_PAGE = 0x806F;
constexpr uint32_t WM_REMOVE_HTTP_PAGE = 0x8070;

class WindowMessage : public QEvent {
public:
    WindowMessage(uint32_t message, const QString& text);
    static QEvent::Type EventType();
    uint32_t message;
    QString text;
};

class TPLGUIMainForm : public QMainWindow, public PageHost {
    Q_OBJECT
public:
    explicit TPLGUIMainForm(AdminClient& client);
    ~TPLGUIMainForm() override;

    // Initialization and full refresh from INITIALIZE; false closes the window.
    bool InitializeFromServer();
    void AddFtpServerPage(const QString& name);
    void AddHttpServerPage(const QString& name);
    void SetPagesSuspended(bool suspended);
    // After a failed request: closes the window when no request is in flight,
    // then throws ConnectionLostError.
    [[noreturn]] void ConnectionLost() override;
    void ShowError(const QString& text);
    // What the engine answered to an action (its caption) in the status bar:
    // accepted, refused with the engine's text, or result "false".
    void ShowEngineAnswer(const QString& action, const PLData& reply) override;
    bool IsSuper() const override { return isSuper; }
    QWidget* Window() override { return this; }
    QTreeWidget* ServerTree() const override { return MainTreeView; }
    bool TreeSyncBusy() const override { return pageSyncBusy || treeBusy; }
    void SelectNodeQuietly(QTreeWidgetItem* node) override;
    void SetSomeServerHasUsers(bool users) override { someServerHasUsers = users; }
    void RemoveServerPageLater(bool web, const QString& serverName) override;
    // Shows the window for the session (modal over the program).
    void ShowSession();
    bool IsClosed() const { return closed_; }

    void PageControlServerChange();
    void MainTreeViewChange();
    void ButtonAddFTPServerClick();
    void ButtonAddNewHTTPServerClick();
    void FileCloseMenuClick();
    void TimerTimer();
    void ShowTreeViewEditMenuClick();
    void RestoreWindow();
    void EnableTrayClose(bool enabled);
    void StartUpdateCheck();
    // Shows the page with the change handler detached, then runs it once.
    void ActivatePage(int index);
    // A tab of the Server Manager page was shown.
    void AdminSettingsPageControlChange();

    // The page of a server, its frame, and the first server page's index.
    ServerFrame* PageFrame(int index) const;
    int FirstServerPage() const { return isSuper ? 3 : 1; }
    int ServerPageCount() const;
    QTreeWidgetItem* FindTopNode(const QString& text) const;

    // Controls.
    QWidget* PanelLeft;
    QTreeWidget* MainTreeView;
    QSplitter* MainSplitter;
    QTabWidget* PageControlServer;
    QLabel* StatusPanelAddress;
    QLabel* StatusPanelText;
    QWidget* TabSheetServerManager;
    QWidget* TabSheetCache;
    QWidget* TabSheetDynamicDNS;
    QTabWidget* AdminSettingsPageControl;
    QWidget* TabSheetSuperAdmin;
    QWidget* TabSheetNotice;
    QWidget* TabSheetCurrentAdmin;
    QWidget* TabSheetAdminUsers;
    QPushButton* ButtonAddNewHTTPServer;
    QPushButton* ButtonAddFTPServer;
    QPlainTextEdit* MemoHTTP;
    QPlainTextEdit* MemoFTP;
    QLineEdit* AdminServerIPLabeledEdit;
    QLineEdit* AdminServerPortLabeledEdit;
    QLineEdit* AdminServerSecurePortLabeledEdit;
    QTimer* Timer;
    QSystemTrayIcon* trayIcon = nullptr;
    // The fixed pages (the Cache and Dynamic DNS ones go with their sheets).
    TSuperAdminPage* superAdminPage = nullptr;
    TAdminUsersPage* adminUsersPage = nullptr;
    QPointer<TCachePage> cachePage;
    QPointer<TDynamicDNSPage> dynDNSPage;
    QMenu* PopupMenuTray;
    QAction* RestoreWindowTrayAction;
    QAction* CloseConnectionTrayAction;
    QAction* NewFtpServerAction;
    QAction* NewWebServerAction;
    QAction* ShowLeftPanelAction;
    QAction* VersionCheckOnConnectAction;
    QAction* CheckNowAction;
    QAction* AutoRefreshAction;

    // State.
    bool isSuper = false;
    QStringList ftpServerNames;
    QStringList httpServerNames;
    bool treeBusy = false;
    bool pageSyncBusy = true;
    bool someServerHasUsers = false;
    QPointer<QWidget> currentDialog;
    bool closeRequested = false;
    bool closeWithoutQuery = false;
    // A domain added on the Dynamic DNS page waits to be saved.
    bool DynDNSDomainPending() const;
    bool manualUpdateCheck = false;
    bool maximized = false;
    int normalTop = 0;
    int normalLeft = 0;
    int normalClientHeight = 478;
    int normalClientWidth = 760;
    std::unique_ptr<GUIOptions> options;
    bool showTipsAtStartup = true;
    bool versionCheckOnConnect = true;
    bool autoRefresh = false;
    bool firstShow = true;
    bool firstPaint = true;
    bool timerBusy = false;
    uint64_t secondsCounter = 0;
    int trayImage = 0;

    // Program-wide flags of the address question.
    static bool ipQuestionPending;
    static bool ipRetry;

signals:
    // The window closed for good; the login sequence ends the program.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildMenus();
    void BuildServerManagerPage();
    void BuildTray();
    void LoadOptions();
    void SaveOptions();
    void RestorePlacement();
    void SavePlacement();
    // The normal placement now: the frame's corner and the client size.
    void RememberPlacement();
    void FirstPaint();
    void UpdateMinimumSize();
    void RemoveServerPage(bool http, const QString& name);
    void RemoveFixedPages();
    void FreeServerPages(int downTo);
    void AddServerPage(bool http, const QString& name);
    // File -> New FTP/Web Server: asks the name, and adds the page once the
    // engine made the server.
    void AddServer(bool http);
    // The entries that add servers are on for a super administrator only.
    void UpdateServerEntries();
    void OnPageChanged(int index);
    bool PageControlServerChanging(int leaving);
    bool ResolvePendingDynDNSDomain(bool requireSuccess);
    void SetTrayImage(int image);
    void OnTransportFailed(const QString& message);
    void OnExchangeSucceeded();
    void OpenAddress(const char* key, const QString& what, bool mail);
    void HelpContentsClick();
    void ShowTipsClick();
    void AboutClick();
    void OnUpdateOutcome(int outcome, const QString& version);

    // The client of this session: every page and frame is given it.
    AdminClient& client_;
    bool closed_ = false;
    int lastPage_ = 0;
    bool pageHandlerDetached_ = false;
    std::unique_ptr<UpdateChecker> updateChecker_;
    QString statusText_;
    bool transportErrorShown_ = false;
    bool placementRemembered_ = false;
};

// Recomputes the main window's caption: title + ": " + engine address, with
// " (SSL)" on a secure connection.
void UpdateCaption(const AdminClient& client);
QString CaptionText();

// The program's one main window while a session runs, else null.
extern TPLGUIMainForm* PLGUIMainForm;

}  // namespace tellar
