/*
 * Runs one administration session: it asks the engine for its state, builds a tab and a tree node
 * for each server named, and keeps both in step. InitializeFromServer fills the window from one
 * reply, and the poll may run it again. Page changes from the tabs, the tree or the program end in
 * PageControlServerChange, which loads what is shown; pageSyncBusy, treeBusy and
 * pageHandlerDetached_ stop the handlers from setting each other off. A timer polls between
 * requests. closeEvent emits Closed, on which the owner deletes the window, and the destructor
 * saves options and placement.
 */
#include "gui/app/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>
#include <algorithm>

#include "gui/dialogs/AboutForm.h"
#include "gui/client/AdminClient.h"
#include "gui/admin/AdminUsersPage.h"
#include "gui/admin/CachePage.h"
#include "gui/client/ConnectionLost.h"
#include "gui/dialogs/DialogRegistration.h"
#include "gui/admin/DynamicDNSPage.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/ftp/FtpStatusTab.h"
#include "gui/app/GUIOptions.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/app/ProgramAddresses.h"
#include "gui/admin/SuperAdminPage.h"
#include "gui/dialogs/TipsForm.h"
#include "gui/widgets/TreeNodes.h"
#include "gui/app/UpdateChecker.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"
#include "platform/TextCase.h"

namespace tellar {

// Null outside a session. The login window sets it, and the dialog registration functions below do
// nothing while it is null.
TPLGUIMainForm* PLGUIMainForm = nullptr;
// Both flags are static, so the question about missing IP addresses and its answer outlast a
// rebuild of the pages.
bool TPLGUIMainForm::ipQuestionPending = true;
bool TPLGUIMainForm::ipRetry = false;

namespace {

const char* const kSection = "MainWindow";

// Draws the icon at run time instead of loading one: 1 gives the green disc that SetTrayImage
// shows while a server has users, another number the blue one. The disc covers 2 to 30 of the 32
// pixels, which leaves an even margin.
QIcon TrayImage(int image) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(image == 1 ? QColor(0x2e, 0xa0, 0x43) : QColor(0x30, 0x60, 0xb0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("T"));
    return QIcon(pixmap);
}

QPlainTextEdit* Memo(QWidget* parent, const char* name, const QStringList& lines) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setReadOnly(true);
    memo->setPlainText(lines.join("\n"));
    memo->setMaximumHeight(80);
    return memo;
}

}  // namespace

namespace {
QString captionText;
}  // namespace

// Composes the caption but does not put it on the window; TimerTimer compares it with the title
// and sets it. With address "localhost" and SSL on, the result is the program title followed by ":
// localhost (SSL)". Without a connection the part after the colon stays empty.
void UpdateCaption(const AdminClient& client) {
    const ConnectionSettings* connection = client.Connection();
    QString ip = connection ? QString::fromStdString(connection->ip) : QString();
    bool secure = connection && connection->secure;
    captionText = ProgramTitle() + ": " + ip + (secure ? " (SSL)" : "");
}

QString CaptionText() { return captionText; }

WindowMessage::WindowMessage(uint32_t message, const QString& text) : QEvent(EventType()), message(message), text(text) {}

// The number is registered with Qt on the first call and kept in the static, so each later call
// and each event of this kind carries the same one.
QEvent::Type WindowMessage::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Notes the open dialog so that RestoreWindow can bring it to the front, and turns the tray's
// close entry off so that the session cannot be ended from there underneath it.
void RegisterModalDialog(QWidget* dialog) {
    if (!PLGUIMainForm) return;
    PLGUIMainForm->currentDialog = dialog;
    PLGUIMainForm->EnableTrayClose(false);
}

void UnregisterModalDialog(QWidget* dialog) {
    if (!PLGUIMainForm) return;
    // The pointer is cleared only for the dialog it names, so one that goes late does not wipe out
    // a newer registration.
    if (PLGUIMainForm->currentDialog == dialog) PLGUIMainForm->currentDialog = nullptr;
    PLGUIMainForm->EnableTrayClose(true);
}

// Moves the selection without loading a page: MainTreeViewChange returns while pageSyncBusy is
// set. The flag is left false afterwards, whatever it was before, so this is not for use inside a
// section that relies on it staying set.
void TPLGUIMainForm::SelectNodeQuietly(QTreeWidgetItem* node) {
    pageSyncBusy = true;
    MainTreeView->setCurrentItem(node);
    pageSyncBusy = false;
}

// A server's page may ask for its own removal from one of its handlers. Posting the request lets
// that handler return before event() deletes the page. Qt's event queue owns the posted object.
void TPLGUIMainForm::RemoveServerPageLater(bool web, const QString& serverName) {
    QCoreApplication::postEvent(this, new WindowMessage(web ? WM_REMOVE_HTTP_PAGE : WM_REMOVE_FTP_PAGE, serverName));
}

// Builds the window in an order that matters: tabs and nodes are added before their change signals
// are connected, so that building loads nothing, and the menus exist before LoadOptions sets their
// check marks. No request to the engine is sent from here; the owner calls InitializeFromServer
// next.
TPLGUIMainForm::TPLGUIMainForm(AdminClient& client)
    : client_(client), updateChecker_(std::make_unique<UpdateChecker>()) {
    setObjectName("PLGUIMainForm");
    setWindowTitle(ProgramTitle());

    PanelLeft = new QWidget;
    PanelLeft->setObjectName("PanelLeft");
    MainTreeView = new QTreeWidget(PanelLeft);
    MainTreeView->setObjectName("MainTreeView");
    MainTreeView->setHeaderHidden(true);
    MainTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MainTreeView->setExpandsOnDoubleClick(true);
    auto* leftLayout = new QVBoxLayout(PanelLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(MainTreeView);

    PageControlServer = new QTabWidget;
    PageControlServer->setObjectName("PageControlServer");
    PageControlServer->setUsesScrollButtons(true);

    MainSplitter = new QSplitter(Qt::Horizontal);
    MainSplitter->setObjectName("MainSplitter");
    MainSplitter->addWidget(PanelLeft);
    MainSplitter->addWidget(PageControlServer);
    MainSplitter->setStretchFactor(1, 1);
    MainSplitter->setSizes({170, 641});
    setCentralWidget(MainSplitter);

    // The address panel as wide as its text, the text panel the rest: a
    // text longer than that is cut at its end, whole in its tooltip.
    StatusPanelAddress = new QLabel;
    StatusPanelAddress->setObjectName("StatusPanelAddress");
    StatusPanelAddress->setAlignment(Qt::AlignCenter);
    StatusPanelAddress->setMargin(2);
    auto* statusText = new ElidedLabel;
    StatusPanelText = statusText;
    StatusPanelText->setObjectName("StatusPanelText");
    StatusPanelText->setAlignment(Qt::AlignCenter);
    statusBar()->addWidget(StatusPanelAddress);
    statusBar()->addWidget(StatusPanelText, 1);

    BuildServerManagerPage();
    TabSheetCache = new QWidget;
    TabSheetCache->setObjectName("TabSheetCache");
    TabSheetDynamicDNS = new QWidget;
    TabSheetDynamicDNS->setObjectName("TabSheetDynamicDNS");
    cachePage = new TCachePage(TabSheetCache, client_);
    dynDNSPage = new TDynamicDNSPage(TabSheetDynamicDNS, *this, client_);
    PageControlServer->addTab(TabSheetServerManager, QStringLiteral("Server Manager"));
    PageControlServer->addTab(TabSheetCache, QStringLiteral("Cache"));
    PageControlServer->addTab(TabSheetDynamicDNS, QStringLiteral("Dynamic DNS"));
    const std::pair<const char*, QWidget*> fixed[] = {
        {"Server Manager", TabSheetServerManager}, {"Cache", TabSheetCache}, {"Dynamic DNS", TabSheetDynamicDNS}};
    // NodePage leads from a node to its tab. Image 0 marks the fixed nodes, and FindTopNode relies
    // on it to tell them from servers.
    for (const auto& [text, page] : fixed) {
        auto* node = new QTreeWidgetItem(MainTreeView, QStringList{QString::fromLatin1(text)});
        SetNodePage(node, page);
        SetNodeImage(node, 0);
    }

    BuildMenus();
    BuildTray();

    connect(PageControlServer, &QTabWidget::currentChanged, this, &TPLGUIMainForm::OnPageChanged);
    connect(MainTreeView, &QTreeWidget::currentItemChanged, this, [this] { MainTreeViewChange(); });
    connect(&client_, &AdminClient::TransportFailed, this, &TPLGUIMainForm::OnTransportFailed);
    connect(&client_, &AdminClient::ExchangeSucceeded, this, &TPLGUIMainForm::OnExchangeSucceeded);
    // The desktop session ends: go at once, without questions.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
        closeWithoutQuery = true;
        close();
    });

    Timer = new QTimer(this);
    // TimerTimer adds 3 seconds for each tick, so this interval and that step have to change
    // together.
    Timer->setInterval(3000);
    connect(Timer, &QTimer::timeout, this, &TPLGUIMainForm::TimerTimer);

    const ConnectionSettings* connection = client_.Connection();
    // Kept in statusText_ because OnExchangeSucceeded puts this text back once a transport error
    // is over.
    statusText_ = connection ? "Administrator: " + QString::fromStdString(connection->userName) : QString();
    StatusPanelText->setText(statusText_);

    // LoadOptions may hide the left panel, and the minimum width depends on that, so the minimum
    // is computed after it.
    LoadOptions();
    UpdateMinimumSize();
    // A provisional size; the first show replaces it with the saved placement.
    resize(760, 478);
    Timer->start();
}

// Takes the session apart while the members and child widgets still exist. Left to the base class,
// the pages would go after this class's own members. The timer stops first, so no poll can start
// in between, and the busy flags keep the changing selection from loading pages.
TPLGUIMainForm::~TPLGUIMainForm() {
    Timer->stop();
    delete trayIcon;
    trayIcon = nullptr;
    pageSyncBusy = true;
    if (dynDNSPage) dynDNSPage->dynDNSListBusy = true;
    // The fixed pages send nothing while their controls go.
    AdminSettingsPageControl->disconnect(this);
    adminUsersPage->busy = true;
    {
        QSignalBlocker blocker(PageControlServer);
        for (int i = PageControlServer->count() - 1; i >= FirstServerPage(); --i) {
            ServerFrame* frame = PageFrame(i);
            if (!frame || !frame->rootNode) continue;
            // The frame is told that it is closing before it is destroyed; its sheet stays in the
            // tab widget and goes with the window.
            frame->BeginClose();
            delete frame;
        }
    }
    // Saving reads the tree, the panel's menu entry and the stored placement, so it has to happen
    // before the child widgets are destroyed.
    SaveOptions();
    SavePlacement();
    pageSyncBusy = false;
    if (PLGUIMainForm == this) PLGUIMainForm = nullptr;
}

void TPLGUIMainForm::BuildServerManagerPage() {
    TabSheetServerManager = new QWidget;
    TabSheetServerManager->setObjectName("TabSheetServerManager");
    AdminSettingsPageControl = new QTabWidget(TabSheetServerManager);
    AdminSettingsPageControl->setObjectName("AdminSettingsPageControl");
    auto* layout = new QVBoxLayout(TabSheetServerManager);
    layout->addWidget(AdminSettingsPageControl);

    TabSheetSuperAdmin = new QWidget;
    TabSheetSuperAdmin->setObjectName("TabSheetSuperAdmin");
    MemoHTTP = Memo(TabSheetSuperAdmin, "MemoHTTP",
                    {"Tellar Web server is a RFC compliant ", "document server that enables you to serve ",
                     "files to others on TCP/IP Intranet, Extranet ", "or Internet with HTTP.."});
    ButtonAddNewHTTPServer = new QPushButton(QStringLiteral("Add Web Server"), TabSheetSuperAdmin);
    ButtonAddNewHTTPServer->setObjectName("ButtonAddNewHTTPServer");
    ButtonAddNewHTTPServer->setToolTip(QStringLiteral("Adds a new HTTP server listening on a separate TCP port"));
    MemoFTP = Memo(TabSheetSuperAdmin, "MemoFTP",
                   {"Tellar FTP server is a state-of-art Internet ", "file server with user permissions, U/D ratios, ",
                    "fast memory caches, logging and IP/country", "based filtering."});
    ButtonAddFTPServer = new QPushButton(QStringLiteral("Add FTP Server"), TabSheetSuperAdmin);
    ButtonAddFTPServer->setObjectName("ButtonAddFTPServer");
    ButtonAddFTPServer->setToolTip(QStringLiteral("Adds a new FTP server listening on a separate TCP port"));
    connect(ButtonAddNewHTTPServer, &QPushButton::clicked, this, &TPLGUIMainForm::ButtonAddNewHTTPServerClick);
    connect(ButtonAddFTPServer, &QPushButton::clicked, this, &TPLGUIMainForm::ButtonAddFTPServerClick);

    // Handed to the page as its reload. When InitializeFromServer fails it has already closed the
    // window, so no page is shown after it.
    superAdminPage = new TSuperAdminPage(TabSheetSuperAdmin, *this, client_, [this] {
        if (!InitializeFromServer()) return;
        ActivatePage(0);
        AdminSettingsPageControl->setCurrentIndex(0);
    });
    // These pointers alias the page's own edits; InitializeFromServer fills them through the
    // window.
    AdminServerIPLabeledEdit = superAdminPage->AdminServerIPLabeledEdit;
    AdminServerPortLabeledEdit = superAdminPage->AdminServerPortLabeledEdit;
    AdminServerSecurePortLabeledEdit = superAdminPage->AdminServerSecurePortLabeledEdit;

    auto* grid = new QGridLayout(TabSheetSuperAdmin);
    grid->addWidget(MemoHTTP, 0, 0);
    grid->addWidget(MemoFTP, 0, 1);
    grid->addWidget(ButtonAddNewHTTPServer, 1, 0);
    grid->addWidget(ButtonAddFTPServer, 1, 1);
    grid->addWidget(superAdminPage->AdminServerGroup, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);

    TabSheetNotice = new QWidget;
    TabSheetNotice->setObjectName("TabSheetNotice");
    auto* noticeLayout = new QVBoxLayout(TabSheetNotice);
    noticeLayout->addWidget(
        new QLabel(QStringLiteral("You must have super admin status to modify administrative settings")));
    noticeLayout->addStretch();
    TabSheetCurrentAdmin = new QWidget;
    TabSheetCurrentAdmin->setObjectName("TabSheetCurrentAdmin");
    TabSheetAdminUsers = new QWidget;
    TabSheetAdminUsers->setObjectName("TabSheetAdminUsers");
    // The order counts: InitializeFromServer addresses these tabs by number, 0 for the super
    // administrator's settings, 1 for the notice, 2 for the current administrator and 3 for the
    // users.
    AdminSettingsPageControl->addTab(TabSheetSuperAdmin, QStringLiteral("Super Admin Settings"));
    AdminSettingsPageControl->addTab(TabSheetNotice, QStringLiteral("Notice"));
    AdminSettingsPageControl->addTab(TabSheetCurrentAdmin, QStringLiteral("Current Admin User Settings"));
    AdminSettingsPageControl->addTab(TabSheetAdminUsers, QStringLiteral("Admin Users"));
    adminUsersPage = new TAdminUsersPage(TabSheetCurrentAdmin, TabSheetAdminUsers, *this, client_);
    // Connected after the tabs are added and adminUsersPage exists, because the first tab added
    // already changes the current index and the handler uses that page.
    connect(AdminSettingsPageControl, &QTabWidget::currentChanged, this,
            [this] { if (!pageSyncBusy) AdminSettingsPageControlChange(); });
}

void TPLGUIMainForm::AdminSettingsPageControlChange() {
    QWidget* shown = AdminSettingsPageControl->currentWidget();
    // The settings of the listener are read only for a super administrator; every other case goes
    // to the users' page, which decides by the sheet it is given.
    if (shown == TabSheetSuperAdmin && isSuper)
        superAdminPage->Show();
    else
        adminUsersPage->AdminSettingsPageControlChange(shown);
}

void TPLGUIMainForm::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    NewFtpServerAction =
        file->addAction(QStringLiteral("New FTP Server"), this, &TPLGUIMainForm::ButtonAddFTPServerClick);
    NewWebServerAction =
        file->addAction(QStringLiteral("New Web Server"), this, &TPLGUIMainForm::ButtonAddNewHTTPServerClick);
    // Off until the engine has said who is logged in; UpdateServerEntries turns them on for a
    // super administrator.
    NewFtpServerAction->setEnabled(false);
    NewWebServerAction->setEnabled(false);
    file->addSeparator();
    file->addAction(QStringLiteral("Close Connection"), this, &TPLGUIMainForm::FileCloseMenuClick);

    QMenu* optionsMenu = menuBar()->addMenu(QStringLiteral("&Options"));
    ShowLeftPanelAction = optionsMenu->addAction(QStringLiteral("Show Left &Panel"));
    ShowLeftPanelAction->setCheckable(true);
    ShowLeftPanelAction->setChecked(true);
    // The signal is triggered, not toggled, because the slot itself calls setChecked: toggled
    // would call it again and flip the panel back.
    connect(ShowLeftPanelAction, &QAction::triggered, this, &TPLGUIMainForm::ShowTreeViewEditMenuClick);
    optionsMenu->addSeparator();
    VersionCheckOnConnectAction = optionsMenu->addAction(QStringLiteral("&New Version Check on Connect"));
    VersionCheckOnConnectAction->setCheckable(true);
    // toggled also fires when LoadOptions sets the mark; that writes back the value just read, so
    // flag and menu agree.
    connect(VersionCheckOnConnectAction, &QAction::toggled, this, [this](bool on) { versionCheckOnConnect = on; });
    CheckNowAction = optionsMenu->addAction(QStringLiteral("Check for Newer Version Now!"));
    connect(CheckNowAction, &QAction::triggered, this, [this] {
        // Raised before the start, because OnUpdateOutcome looks at it to decide whether results
        // without a newer version are reported.
        manualUpdateCheck = true;
        StartUpdateCheck();
    });
    AutoRefreshAction = optionsMenu->addAction(QStringLiteral("Auto Refresh GUI Every 5 mins"));
    AutoRefreshAction->setCheckable(true);
    connect(AutoRefreshAction, &QAction::toggled, this, [this](bool on) { autoRefresh = on; });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* contents = help->addAction(QStringLiteral("&Help Contents"), this, &TPLGUIMainForm::HelpContentsClick);
    contents->setShortcut(QKeySequence(Qt::Key_F1));
    help->addAction(QStringLiteral("&Morvane on the Web"), this,
                    [this] { OpenAddress(address::WebSite, QStringLiteral("the maker's web site"), false); });
    help->addAction(QStringLiteral("Send &Bug Report"), this,
                    [this] { OpenAddress(address::BugReportMail, QStringLiteral("bug reports"), true); });
    help->addAction(QStringLiteral("Send &Feedback"), this,
                    [this] { OpenAddress(address::FeedbackMail, QStringLiteral("feedback"), true); });
    help->addAction(QStringLiteral("Show Tips"), this, &TPLGUIMainForm::ShowTipsClick);
    QAction* about = help->addAction(QStringLiteral("&About Kavrin Server"), this, &TPLGUIMainForm::AboutClick);
    about->setShortcut(QKeySequence(Qt::Key_F12));
    help->setDefaultAction(about);
}

// The menu and its actions are made even where no tray exists, since EnableTrayClose uses one of
// them unconditionally. The icon stays invisible until FirstPaint gives it a menu and a picture.
void TPLGUIMainForm::BuildTray() {
    PopupMenuTray = new QMenu(this);
    PopupMenuTray->setObjectName("PopupMenuTray");
    RestoreWindowTrayAction = PopupMenuTray->addAction(QStringLiteral("Restore Window"), this,
                                                       &TPLGUIMainForm::RestoreWindow);
    CloseConnectionTrayAction =
        PopupMenuTray->addAction(QStringLiteral("Close Connection"), this, &TPLGUIMainForm::FileCloseMenuClick);
    CloseConnectionTrayAction->setToolTip(QStringLiteral("Shuts down the GUI"));
    // A bare X server or an offscreen display has no tray: the program works
    // without one, and the close box then only minimizes.
    if (QSystemTrayIcon::isSystemTrayAvailable()) trayIcon = new QSystemTrayIcon(this);
}

// ---- Initialization and pages ----

bool TPLGUIMainForm::InitializeFromServer() {
    // Fetches the engine's state in one exchange and rebuilds the server pages from it. It runs at
    // login, from the poll and after a rolled back move of the listener. It returns false when it
    // has closed the window; callers must then leave the pages alone. Frames from before the call
    // are deleted, so no pointer to one may be kept across it.
    PLData request(PLTypeList::INITIALIZE, true);
    PLData reply("", false);
    bool sent = client_.SendRequest(request, reply);
    // The reply must carry the same word as the request. Another word counts as a failed exchange,
    // and its warning is shown if the field is there.
    if (sent && reply.Word() != PLTypeList::INITIALIZE) {
        // A refusal in place of the engine's state: nothing can be built.
        const std::string warning = reply.GetValue(PLTypeList::warningMessage);
        if (warning != PLTypeList::NotFound) ShowErrorMessage("Error in response from server: " +
                                                              QString::fromStdString(warning));
        sent = false;
    }
    if (!sent) {
        RemoveFixedPages();
        // closeWithoutQuery makes closeEvent agree at once, without asking about a pending domain
        // or going to the tray.
        closeRequested = true;
        closeWithoutQuery = true;
        close();
        return false;
    }
    ftpServerNames = CommaTextItems(reply.GetValue(PLTypeList::ftpServerNameList));
    httpServerNames = CommaTextItems(reply.GetValue(PLTypeList::httpServerNameList));
    client_.SetEngineVersion(reply.GetValue(PLTypeList::engineVersion));
    AdminServerIPLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::adminServerIP)));
    // Taken from the edit after it was filled, before the user can change it, as the address to go
    // back to.
    superAdminPage->loadedAdminIP = AdminServerIPLabeledEdit->text();
    AdminServerPortLabeledEdit->setText(QString::fromStdString(reply.GetValue(PLTypeList::adminServerPort)));
    AdminServerSecurePortLabeledEdit->setText(
        QString::fromStdString(reply.GetValue(PLTypeList::adminSecureServerPort)));
    StatusPanelAddress->setText(QString::fromStdString(reply.GetValue(PLTypeList::IPStatusString)));
    // Set before the steps below, which use it to choose the menu entries, pages and tabs.
    isSuper = IsTrueValue(reply.GetValue(PLTypeList::adminIsSuper));
    UpdateServerEntries();

    UpdateCaption(client_);
    // Deleting and adding nodes moves the tree's selection; treeBusy makes MainTreeViewChange
    // ignore that, as the blocker does for the tabs.
    treeBusy = true;
    {
        QSignalBlocker blocker(PageControlServer);
        if (isSuper) {
            // The number is how many leading tabs stay: a super administrator keeps Server
            // Manager, Cache and Dynamic DNS. With two servers there are five tabs, and numbers 4
            // and 3 are freed.
            FreeServerPages(3);
            AdminSettingsPageControl->setCurrentIndex(0);
        } else {
            // For other administrators the two fixed pages go first, which leaves Server Manager
            // as the one tab in front of the servers.
            RemoveFixedPages();
            FreeServerPages(1);
            AdminSettingsPageControl->setCurrentIndex(2);
        }
        for (const QString& name : ftpServerNames) AddFtpServerPage(name);
        for (const QString& name : httpServerNames) AddHttpServerPage(name);
    }
    treeBusy = false;
    pageSyncBusy = false;
    SetPagesSuspended(false);
    if (versionCheckOnConnect) {
        // A check started by the program is quiet unless it finds a newer version.
        manualUpdateCheck = false;
        StartUpdateCheck();
    }
    if (dynDNSPage) dynDNSPage->currentDynDNSDomain.clear();
    // A super administrator sees tabs 0, 2 and 3, others see 1 and 2.
    AdminSettingsPageControl->setTabVisible(0, isSuper);
    AdminSettingsPageControl->setTabVisible(1, !isSuper);
    AdminSettingsPageControl->setTabVisible(3, isSuper);
    // Chosen after the visibility is set, because hiding the current tab makes the tab widget move
    // to another one.
    AdminSettingsPageControl->setCurrentIndex(isSuper ? 0 : 2);
    return true;
}

// Can be called again without harm: a node not found gives a null pointer to delete, and a page
// already gone is skipped. The loop goes over the addresses of the members so that the members
// themselves become null.
void TPLGUIMainForm::RemoveFixedPages() {
    delete FindTopNode("Dynamic DNS");
    delete FindTopNode("Cache");
    QSignalBlocker blocker(PageControlServer);
    for (QWidget** page : {&TabSheetDynamicDNS, &TabSheetCache}) {
        if (!*page) continue;
        const int index = PageControlServer->indexOf(*page);
        // removeTab does not delete the page, so that is done by hand afterwards.
        if (index >= 0) PageControlServer->removeTab(index);
        delete *page;
        *page = nullptr;
    }
}

// The image test matters because a server may itself be called "Cache": its node has the same text
// but image 2 or 3.
QTreeWidgetItem* TPLGUIMainForm::FindTopNode(const QString& text) const {
    for (int i = 0; i < MainTreeView->topLevelItemCount(); ++i)
        if (MainTreeView->topLevelItem(i)->text(0) == text && NodeImage(MainTreeView->topLevelItem(i)) == 0)
            return MainTreeView->topLevelItem(i);
    return nullptr;
}

// Frees the tabs from the last down to downTo, so that removing one does not shift those still to
// come. The frame is deleted before its sheet; deleting a null frame does nothing.
void TPLGUIMainForm::FreeServerPages(int downTo) {
    QSignalBlocker blocker(PageControlServer);
    for (int i = PageControlServer->count() - 1; i >= downTo; --i) {
        QWidget* page = PageControlServer->widget(i);
        delete PageFrame(i);
        PageControlServer->removeTab(i);
        delete page;
    }
}

// AddServerPage leaves the frame in the sheet's property "frame". The fixed pages have none, so
// for them, as for an index out of range, the result is null and callers have to test it.
ServerFrame* TPLGUIMainForm::PageFrame(int index) const {
    QWidget* page = PageControlServer->widget(index);
    if (!page) return nullptr;
    return qobject_cast<ServerFrame*>(page->property("frame").value<QObject*>());
}

int TPLGUIMainForm::ServerPageCount() const { return std::max(0, PageControlServer->count() - FirstServerPage()); }

void TPLGUIMainForm::AddFtpServerPage(const QString& name) { AddServerPage(false, name); }

void TPLGUIMainForm::AddHttpServerPage(const QString& name) { AddServerPage(true, name); }

// Appends a sheet with its frame and ties them together for PageFrame. The blocked signals keep
// the new tab from loading anything; the caller activates it when wanted. The object name holds
// the full server name, while the tab's text is cut to 24 characters.
void TPLGUIMainForm::AddServerPage(bool http, const QString& name) {
    QSignalBlocker blocker(PageControlServer);
    auto* sheet = new QWidget;
    sheet->setObjectName((http ? "HTTP - " : "FTP - ") + name);
    PageControlServer->addTab(sheet, ShortenText((http ? "HTTP - " : "FTP - ") + name, 24, true));
    ServerFrame* frame = http ? static_cast<ServerFrame*>(new THttpServerFrame(sheet, name, *this, client_))
                              : static_cast<ServerFrame*>(new TFtpServerFrame(sheet, name, *this, client_));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    sheet->setProperty("frame", QVariant::fromValue(static_cast<QObject*>(frame)));
    // The image also records the kind, 3 for web and 2 for FTP, which RemoveServerPage compares.
    // The frame must have made its root node by now.
    SetNodeImage(frame->rootNode, http ? 3 : 2);
}

void TPLGUIMainForm::SetPagesSuspended(bool suspended) {
    for (int i = FirstServerPage(); i < PageControlServer->count(); ++i)
        if (ServerFrame* frame = PageFrame(i)) frame->suspended = suspended;
}

// Removes one server's page. A web and an FTP server may share a name, so the node's image has to
// match as well as the name.
void TPLGUIMainForm::RemoveServerPage(bool http, const QString& name) {
    const int image = http ? 3 : 2;
    for (int i = PageControlServer->count() - 1; i >= FirstServerPage(); --i) {
        ServerFrame* frame = PageFrame(i);
        if (!frame || NodeImage(frame->rootNode) != image || !SameText(frame->serverName.toStdString(), name.toStdString()))
            continue;
        frame->BeginClose();
        QWidget* page = PageControlServer->widget(i);
        PageControlServer->removeTab(i);
        // The frame is a child of the sheet and goes with it, after BeginClose has prepared it.
        delete page;
        // The tabs behind the removed one have moved down by one, so the remembered index is taken
        // afresh for the next OnPageChanged.
        lastPage_ = PageControlServer->currentIndex();
        return;
    }
}

bool TPLGUIMainForm::event(QEvent* event) {
    if (event->type() == WindowMessage::EventType()) {
        auto* message = static_cast<WindowMessage*>(event);
        if (client_.IsBusy()) {
            // A handler is waiting for its reply and may be using the page:
            // remove it once that request is over.
            const uint32_t number = message->message;
            // Number and text are copied because Qt deletes this event once the handler returns.
            // The new one is checked in the same way, so a long request simply repeats the 50 ms
            // wait.
            const QString name = message->text;
            QTimer::singleShot(50, this,
                               [this, number, name] { QCoreApplication::postEvent(this, new WindowMessage(number, name)); });
            return true;
        }
        if (message->message == WM_REMOVE_FTP_PAGE) RemoveServerPage(false, message->text);
        if (message->message == WM_REMOVE_HTTP_PAGE) RemoveServerPage(true, message->text);
        return true;
    }
    return QMainWindow::event(event);
}

// Does not return normally: the exception ends the caller's work in both cases. While a request is
// running the window is not closed here, so it is not taken away from under the code waiting for
// the reply.
void TPLGUIMainForm::ConnectionLost() {
    if (!client_.IsBusy()) {
        closeWithoutQuery = true;
        close();
    }
    throw ConnectionLostError();
}

void TPLGUIMainForm::ShowError(const QString& text) { ShowErrorMessage(text); }

// Turns a reply into one status line. Warnings and errors are tested first, then a result that is
// not true; a reply without a result field counts as accepted. A button caption "Apply && Save"
// gives for example "14:05:09 Apply & Save: accepted by the engine".
void TPLGUIMainForm::ShowEngineAnswer(const QString& action, const PLData& reply) {
    QString answer;
    if (SameText(reply.Word(), PLTypeList::WARNING_TYPE))
        answer = "refused: " + QString::fromStdString(reply.GetValue(PLTypeList::warningMessage));
    else if (SameText(reply.Word(), PLTypeList::ERROR))
        answer = "refused: " + QString::fromStdString(reply.GetValue(PLTypeList::errorMessage));
    else if (reply.HasField(PLTypeList::result) && !IsTrueValue(reply.GetValue(PLTypeList::result)))
        answer = QStringLiteral("not accepted by the engine");
    else
        answer = QStringLiteral("accepted by the engine");
    QString caption = action;
    caption.replace(QLatin1String("&&"), QLatin1String("&"));
    const QString text = QDateTime::currentDateTime().toString("hh:mm:ss") + " " + caption + ": " + answer;
    StatusPanelText->setText(text);
    StatusPanelText->setToolTip(QString());
    // With the flag down, OnExchangeSucceeded does not replace this answer after the next good
    // exchange.
    transportErrorShown_ = false;
}

void TPLGUIMainForm::ShowSession() {
    // Modality has to be set before the window is shown; Qt does not apply a change to a visible
    // one.
    setWindowModality(Qt::ApplicationModal);
    show();
}

// ---- Adding servers ----

void TPLGUIMainForm::ButtonAddFTPServerClick() { AddServer(false); }

void TPLGUIMainForm::ButtonAddNewHTTPServerClick() { AddServer(true); }

void TPLGUIMainForm::AddServer(bool http) {
    // Only a super administrator adds servers; the entries are off for others.
    if (!isSuper) return;
    const QString name = AskForText(http ? QStringLiteral("Enter Web (HTTP) Server Name")
                                         : QStringLiteral("Enter FTP Server Name"),
                                    false, true, false, false, false);
    // An empty answer ends the action before anything is sent.
    if (name.isEmpty()) return;
    PLData request(http ? PLTypeList::ADD_NEW_HTTP_SERVER : PLTypeList::ADD_NEW_FTP_SERVER, true);
    request.SetValue(PLTypeList::serverName, name.toStdString());
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return;
    // A page only for a server the engine made; a refusal says why.
    if (SameText(reply.Word(), PLTypeList::WARNING_TYPE)) {
        ShowErrorMessage(QString::fromStdString(reply.GetValue(PLTypeList::warningMessage)));
        return;
    }
    if (!IsTrueValue(reply.GetValue(PLTypeList::result))) {
        ShowErrorMessage("The engine did not add the server \"" + name + "\".");
        return;
    }
    AddServerPage(http, name);
    SetPagesSuspended(false);
    // The new page was appended, so it is the last one. ActivatePage shows it without the question
    // OnPageChanged would ask.
    ActivatePage(PageControlServer->count() - 1);
    // A new FTP server listens where the defaults say, which may be taken:
    // its options come first, so that a free port can be set.
    if (auto* ftp = qobject_cast<TFtpServerFrame*>(PageFrame(PageControlServer->count() - 1))) {
        // The cast gives null for a web server, which skips these steps.
        ftp->StatusTab()->startWanted = true;
        ftp->ActivateTab(ftp->PageControl()->indexOf(ftp->Sheet("TabSheetOptionsFTP")), true);
    }
}

void TPLGUIMainForm::UpdateServerEntries() {
    NewFtpServerAction->setEnabled(isSuper);
    NewWebServerAction->setEnabled(isSuper);
    ButtonAddFTPServer->setEnabled(isSuper);
    ButtonAddNewHTTPServer->setEnabled(isSuper);
}

// Shows a page on behalf of the program. The detached handler asks nothing, and the page is then
// loaded exactly once, even when the index was already current and the tab widget emits no signal.
void TPLGUIMainForm::ActivatePage(int index) {
    pageHandlerDetached_ = true;
    PageControlServer->setCurrentIndex(index);
    lastPage_ = PageControlServer->currentIndex();
    pageHandlerDetached_ = false;
    PageControlServerChange();
}

// ---- Page and tree synchronisation ----

void TPLGUIMainForm::OnPageChanged(int index) {
    // Handles a click on a tab. Say page 2 is left for page 4: the widget goes back to 2 while
    // PageControlServerChanging decides, and moves to 4 only on agreement. lastPage_ therefore has
    // to name the page really shown, which is why other code that switches tabs updates it.
    if (pageHandlerDetached_) return;
    if (index != lastPage_) {
        // The page left stays shown while the change is asked about (the
        // tab widget has already switched): "No" refuses the change.
        {
            QSignalBlocker blocker(PageControlServer);
            PageControlServer->setCurrentIndex(lastPage_);
        }
        if (!PageControlServerChanging(lastPage_)) return;
        QSignalBlocker blocker(PageControlServer);
        PageControlServer->setCurrentIndex(index);
    }
    lastPage_ = index;
    PageControlServerChange();
}

bool TPLGUIMainForm::PageControlServerChanging(int leaving) {
    // While a request is in flight its page has to stay, so the change is refused without a
    // question.
    if (client_.IsBusy()) return false;
    // With a super administrator logged in, tab 2 is Dynamic DNS; for others that number belongs
    // to a server.
    if (leaving == 2 && isSuper && DynDNSDomainPending()) return ResolvePendingDynDNSDomain(false);
    return true;
}

bool TPLGUIMainForm::DynDNSDomainPending() const { return dynDNSPage && dynDNSPage->dynDNSDomainPending; }

bool TPLGUIMainForm::ResolvePendingDynDNSDomain(bool closing) {
    if (!dynDNSPage) return true;
    // Leaving the page keeps a domain whose delete failed; closing does not look.
    return dynDNSPage->DeletePendingDomain(!closing);
}

// Loads the page now current and selects its tree node. pageSyncBusy is held meanwhile, because
// selecting the node would otherwise come back through MainTreeViewChange. Nothing happens if the
// flag is already set, so callers release it first.
void TPLGUIMainForm::PageControlServerChange() {
    QWidget* page = PageControlServer->currentWidget();
    if (!page || pageSyncBusy) return;
    pageSyncBusy = true;
    if (isVisible()) setFocus();
    const int index = PageControlServer->currentIndex();
    auto selectNode = [this](QTreeWidgetItem* node) {
        if (node && MainTreeView->currentItem() != node) MainTreeView->setCurrentItem(node);
    };
    if (page == TabSheetServerManager) {
        selectNode(FindTopNode("Server Manager"));
        AdminSettingsPageControlChange();
    } else if (isSuper && page == TabSheetCache) {
        // The node is selected only if the page could be shown.
        if (cachePage && cachePage->Show()) selectNode(FindTopNode("Cache"));
    } else if (isSuper && page == TabSheetDynamicDNS) {
        selectNode(FindTopNode("Dynamic DNS"));
        if (dynDNSPage) dynDNSPage->Show();
    } else if (ServerFrame* frame = PageFrame(index); frame && frame->rootNode) {
        // Keep a selected tab node of this server; else select the server.
        QTreeWidgetItem* current = MainTreeView->currentItem();
        if (!current || (current != frame->rootNode && current->parent() != frame->rootNode))
            selectNode(frame->rootNode);
        // The server's tab nodes in sight, whichever way the page was reached.
        frame->rootNode->setExpanded(true);
        // A QPointer, because the page could be destroyed while its tab loads.
        if (QPointer<THttpServerFrame> web = qobject_cast<THttpServerFrame*>(frame)) {
            // The tab shown comes up to date whatever the domain list gives.
            web->ActivateTab(web->PageControl()->currentIndex(), false);
            PLData request(PLTypeList::GET_HTTP_DOMAIN_LIST, true);
            request.SetValue(PLTypeList::serverName, web->serverName.toStdString());
            PLData reply("", false);
            // The second test of web is evaluated after the exchange, so a page that vanished
            // while the reply was awaited is not touched.
            if (web && client_.SendRequest(request, reply) && web)
                web->DomainBar()->FillDomainList(CommaTextItems(reply.GetValue(PLTypeList::domainList)));
        } else if (auto* ftp = qobject_cast<TFtpServerFrame*>(frame)) {
            // The FTP page's loading runs with both flags down. pageSyncBusy is raised again after
            // it, so that the rest of this function works as for the other pages.
            pageSyncBusy = false;
            treeBusy = false;
            QPointer<TFtpServerFrame> alive = ftp;
            // The paths sheet is loaded first in any case; the tab shown is loaded after it only
            // if it is a different one, which saves a second request.
            ftp->TabSheetPathsFTPShow();
            if (alive && alive->ShownSheet() != alive->Sheet("TabSheetPathsFTP"))
                alive->ActivateTab(alive->PageControl()->currentIndex(), false);
            pageSyncBusy = true;
        }
    }
    if (isVisible()) PageControlServer->setFocus();
    pageSyncBusy = false;
}

// Follows the tree's selection. The tree has two levels: a top node stands for a page, a child for
// a tab within it. The page change is asked about here, then made with the tab handler detached so
// that it is not asked about twice.
void TPLGUIMainForm::MainTreeViewChange() {
    if (pageSyncBusy || treeBusy) return;
    QTreeWidgetItem* node = MainTreeView->currentItem();
    if (!node) return;
    const int before = PageControlServer->currentIndex();
    // A node of another page asks first, as the tabs do.
    QTreeWidgetItem* pageNode = node->parent() ? node->parent() : node;
    const int target = PageControlServer->indexOf(NodePage(pageNode));
    if (target >= 0 && target != before && !PageControlServerChanging(before)) {
        // On a refusal the selection goes back to the top node of the page still shown; treeBusy
        // keeps that from starting this handler again.
        treeBusy = true;
        for (int i = 0; i < MainTreeView->topLevelItemCount(); ++i)
            if (NodePage(MainTreeView->topLevelItem(i)) == PageControlServer->currentWidget())
                MainTreeView->setCurrentItem(MainTreeView->topLevelItem(i));
        treeBusy = false;
        return;
    }
    treeBusy = true;
    pageHandlerDetached_ = true;
    if (node->parent()) {
        QTreeWidgetItem* root = node->parent();
        const int index = PageControlServer->indexOf(NodePage(root));
        if (index >= 0) {
            pageSyncBusy = true;
            PageControlServer->setCurrentIndex(index);
            // Coming from another page, the page change below loads the tab
            // shown; loading it here too would ask the engine twice.
            if (ServerFrame* frame = PageFrame(index)) frame->ShowTabOfNode(node, index == before);
            pageSyncBusy = false;
        }
    } else {
        const int index = PageControlServer->indexOf(NodePage(node));
        if (index >= 0) PageControlServer->setCurrentIndex(index);
    }
    lastPage_ = PageControlServer->currentIndex();
    pageHandlerDetached_ = false;
    // A child of the page already shown was loaded by ShowTabOfNode, so nothing more is needed.
    // With page 3 shown, a child of page 3 stops there, while a child of page 4 goes on to load
    // that page.
    if (!node->parent() || lastPage_ != before) PageControlServerChange();
    // PageControlServerChange gives the focus to the tabs; it comes back here so that the arrow
    // keys go on moving through the tree.
    if (isVisible() && !PanelLeft->isHidden() && !client_.IsBusy()) MainTreeView->setFocus();
    treeBusy = false;
}

// ---- Closing ----

void TPLGUIMainForm::FileCloseMenuClick() {
    // Tells closeEvent that the session is to end; without it the same close() counts as the close
    // box.
    closeRequested = true;
    close();
}

// Decides between three kinds of close: one without questions, one requested from a menu, and the
// close box, which keeps the session running. Once closed_ is set a further close is simply
// accepted, and Closed is not emitted again.
void TPLGUIMainForm::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    bool allow = false;
    if (closeWithoutQuery) {
        allow = true;
    } else if (closeRequested) {
        // Lowered before the decision, so that after a refused close the close box sends the
        // window to the tray again.
        closeRequested = false;
        if (client_.IsBusy()) {
            allow = false;
        } else if (DynDNSDomainPending()) {
            allow = ResolvePendingDynDNSDomain(true);
            if (allow) {
                // Has to come before hide(), because RememberPlacement ignores a window that is
                // not visible.
                RememberPlacement();
                hide();
            }
        } else {
            allow = true;
        }
    } else {
        // The close box: the window goes to the tray, or is minimized where
        // the desktop has none.
        event->ignore();
        RememberPlacement();
        if (trayIcon && trayIcon->isVisible())
            hide();
        else
            showMinimized();
        return;
    }
    if (!allow) {
        event->ignore();
        return;
    }
    RememberPlacement();
    // From here on the poll, FirstPaint and later close events see that the session is over. The
    // window itself is deleted by the receiver of Closed.
    closed_ = true;
    Timer->stop();
    event->accept();
    emit Closed();
}

// ---- Placement, options, tray ----

void TPLGUIMainForm::LoadOptions() {
    bool showLeft = false;
    {
        IniHandle ini(OpenGUIIni());
        if (!ini) return;
        showTipsAtStartup = ini->ReadInteger(kSection, "ShowTipsAtStartup", 1) != 0;
        versionCheckOnConnect = ini->ReadInteger(kSection, "AutoUpgradeCheck", 1) != 0;
        autoRefresh = ini->ReadInteger(kSection, "AutoRefreshGUI", 0) != 0;
        showLeft = ini->ReadInteger(kSection, "ShowLeftPane", 0) != 0;
    }
    VersionCheckOnConnectAction->setChecked(versionCheckOnConnect);
    AutoRefreshAction->setChecked(autoRefresh);
    // The panel starts out shown and the function toggles, so one call hides it and also adjusts
    // the minimum size.
    if (!showLeft) {
        ShowLeftPanelAction->setChecked(false);
        ShowTreeViewEditMenuClick();
    }
}

void TPLGUIMainForm::SaveOptions() {
    IniHandle ini(OpenGUIIni());
    if (!ini) return;
    ini->WriteInteger(kSection, "ShowTreeView", MainTreeView->isHidden() ? 0 : 1);
    ini->WriteInteger(kSection, "ShowLeftPane", ShowLeftPanelAction->isChecked() ? 1 : 0);
    ini->WriteInteger(kSection, "ShowTipsAtStartup", showTipsAtStartup ? 1 : 0);
    ini->WriteInteger(kSection, "AutoUpgradeCheck", versionCheckOnConnect ? 1 : 0);
    ini->WriteInteger(kSection, "AutoRefreshGUI", autoRefresh ? 1 : 0);
    WriteGUIIni(ini.get());
}

// Flips the panel according to its own state, not the menu's mark, and then sets the mark to
// match; LoadOptions can therefore call it as well as the menu.
void TPLGUIMainForm::ShowTreeViewEditMenuClick() {
    const bool show = PanelLeft->isHidden();
    PanelLeft->setVisible(show);
    ShowLeftPanelAction->setChecked(show);
    UpdateMinimumSize();
    if (!show) return;
    // The pages keep the width they need: the window widens for the panel,
    // which would otherwise be squeezed until the tree's names are cut.
    const int pages = std::max(100, PageControlServer->minimumSizeHint().width());
    // With pages that need 700 and a handle of 5 the wanted width is 875: a window 800 wide grows
    // to that, one 1000 wide keeps its size. A maximized or full screen window is not resized.
    const int wanted = 170 + MainSplitter->handleWidth() + pages;
    if (!isMaximized() && !isFullScreen() && width() < wanted) resize(wanted, height());
    MainSplitter->setSizes({170, std::max(pages, width() - 170)});
}

void TPLGUIMainForm::UpdateMinimumSize() { setMinimumSize(PanelLeft->isHidden() ? 676 : 780, 544); }

// Reads the saved placement. Negative sizes mean maximized: a height of -600 and a width of -900
// give 600 and 900 as the normal size. That size is applied first, so the window has something to
// return to, and maximizing waits until the show event is over.
void TPLGUIMainForm::RestorePlacement() {
    options = std::make_unique<GUIOptions>();
    if (options->Height < 0) {
        options->Height = -options->Height;
        options->Width = std::abs(options->Width);
        maximized = true;
        QTimer::singleShot(0, this, [this] { showMaximized(); });
    }
    normalTop = options->Top;
    normalLeft = options->Left;
    normalClientHeight = options->Height;
    normalClientWidth = options->Width;
    move(normalLeft, normalTop);
    resize(normalClientWidth, normalClientHeight);
}

void TPLGUIMainForm::SavePlacement() {
    treeBusy = true;
    pageSyncBusy = true;
    // Without a first show there was no RestorePlacement, and the values in the file stay as they
    // are.
    if (!options) return;
    options->Top = normalTop;
    options->Left = normalLeft;
    // The sign carries the maximized state back into the file, with the normal size as the number.
    options->Height = maximized ? -normalClientHeight : normalClientHeight;
    options->Width = maximized ? -normalClientWidth : normalClientWidth;
    // Destroying the object is what writes the file.
    options.reset();
}

void TPLGUIMainForm::showEvent(QShowEvent* event) {
    // Only the first show places the window; coming back from the tray must not throw away where
    // the user put it. FirstPaint is queued, because it sends requests and should find the window
    // already shown.
    if (firstShow) {
        firstShow = false;
        RestorePlacement();
        QTimer::singleShot(0, this, &TPLGUIMainForm::FirstPaint);
    }
    QMainWindow::showEvent(event);
}

void TPLGUIMainForm::FirstPaint() {
    if (!firstPaint || closed_) return;
    firstPaint = false;
    pageSyncBusy = false;
    const int last = PageControlServer->count() - 1;
    pageHandlerDetached_ = true;
    // Opens on the last server's page, or on Server Manager when there is none: three fixed tabs
    // and two servers give page 4.
    PageControlServer->setCurrentIndex(last >= FirstServerPage() ? last : 0);
    lastPage_ = PageControlServer->currentIndex();
    pageHandlerDetached_ = false;
    PageControlServerChange();
    update();
    if (trayIcon) {
        trayIcon->setContextMenu(PopupMenuTray);
        connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) RestoreWindow();
        });
        trayIcon->setToolTip(ProgramTitle());
        // The icon gets its picture before it is shown. From then on the close box hides the
        // window instead of minimizing it.
        SetTrayImage(0);
        trayIcon->show();
    }
    if (showTipsAtStartup) ShowTipsClick();
}

void TPLGUIMainForm::moveEvent(QMoveEvent* event) {
    // The position is taken from the frame when the window goes (close or
    // tray): a move reported before the window manager framed the window
    // gives the client area's corner, which would shift it at each start.
    QMainWindow::moveEvent(event);
}

// Notes the normal placement while it can still be read; it must be called before the window is
// hidden. A minimized or full screen window is skipped, so the earlier values stay.
void TPLGUIMainForm::RememberPlacement() {
    if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen))) return;
    // The frame's corner of the normal placement: where move() puts it again.
    const QPoint frameOffset = frameGeometry().topLeft() - geometry().topLeft();
    const QRect normal = (windowState() & Qt::WindowMaximized) ? normalGeometry() : geometry();
    if (!normal.isValid()) return;
    // With the frame's corner at 100,100 and the client area's at 108,131 the offset is -8,-31,
    // and adding it to 108,131 gives 100,100 again.
    normalLeft = normal.x() + frameOffset.x();
    normalTop = normal.y() + frameOffset.y();
    normalClientWidth = normal.width();
    normalClientHeight = normal.height();
    placementRemembered_ = true;
}

void TPLGUIMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (windowState() & Qt::WindowMaximized) maximized = true;
    // Sizes are taken in the normal state only; the size of a maximized window would otherwise
    // replace the one to return to.
    if (!maximized && windowState() == Qt::WindowNoState) {
        normalClientWidth = width();
        normalClientHeight = height();
    }
}

void TPLGUIMainForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Plain minimizing matches neither case, so maximized keeps its value and RestoreWindow
        // can bring the window back as it was.
        if (windowState() & Qt::WindowMaximized)
            maximized = true;
        else if (windowState() == Qt::WindowNoState)
            maximized = false;
        // Coming back from minimized, the selected node's page is brought up to date, unless a
        // request is running that may be using it.
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized) &&
            !client_.IsBusy()) {
            MainTreeViewChange();
            if (currentDialog) currentDialog->raise();
        }
    }
    QMainWindow::changeEvent(event);
}

void TPLGUIMainForm::RestoreWindow() {
    // The selected node's page is shown again, unless a request is in flight.
    if (!client_.IsBusy()) MainTreeViewChange();
    if (maximized) {
        showMaximized();
    } else {
        showNormal();
        // Shown again where its frame was when it went to the tray.
        if (placementRemembered_) move(normalLeft, normalTop);
    }
    // The main window is raised first and the dialog after it, or the modal dialog would end up
    // behind the window it blocks.
    raise();
    activateWindow();
    if (currentDialog) {
        if (!currentDialog->isVisible()) currentDialog->show();
        currentDialog->raise();
    }
}

void TPLGUIMainForm::EnableTrayClose(bool enabled) { CloseConnectionTrayAction->setEnabled(enabled); }

void TPLGUIMainForm::SetTrayImage(int image) {
    // The number is kept even when there is no tray icon to show it.
    trayImage = image;
    if (trayIcon) trayIcon->setIcon(TrayImage(image));
}

// The panel may cut the text, so the tooltip holds the whole message. The flag lets the next good
// exchange clear it.
void TPLGUIMainForm::OnTransportFailed(const QString& message) {
    StatusPanelText->setText(QDateTime::currentDateTime().toString("hh:mm:ss") + " " + message);
    StatusPanelText->setToolTip(message);
    transportErrorShown_ = true;
}

void TPLGUIMainForm::OnExchangeSucceeded() {
    // A good exchange clears a transport error; an action's answer stays.
    if (!transportErrorShown_) return;
    transportErrorShown_ = false;
    if (StatusPanelText->text() != statusText_) {
        StatusPanelText->setText(statusText_);
        StatusPanelText->setToolTip(QString());
    }
}

// ---- Poll ----

void TPLGUIMainForm::TimerTimer() {
    // Counted before the checks, so a tick that is turned away still adds its 3 seconds. Every
    // second tick is a multiple of 6, every hundredth a multiple of 300.
    secondsCounter += 3;
    const AdminClient& client = client_;
    const OpenDialogs& dialogs = ProgramDialogs();
    // The poll keeps out of the way of a running request, an open name or folder dialog, a message
    // box and a busy cursor. A shown error holds it back too, except a transport failure, so that
    // polling goes on and can find the engine again.
    if (timerBusy || client.IsBusy() || dialogs.nameDialog || QApplication::overrideCursor() || MessageBoxOpen() ||
        (client.ErrorShown() && !client.LastFailureWasTransport()) || dialogs.folderDialog || closed_)
        return;

    // The timer is stopped as well as flagged, because the requests and the question below can
    // take longer than one interval.
    timerBusy = true;
    Timer->stop();
    UpdateCaption(client_);
    if (windowTitle() != CaptionText()) setWindowTitle(CaptionText());
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (MainTreeView->hasFocus()) setFocus();

    // Shared ending: the override cursor must be taken off exactly once for each time it was set,
    // and the timer stays stopped once the window has closed.
    auto finish = [this] {
        if (!closed_) Timer->start();
        timerBusy = false;
        QApplication::restoreOverrideCursor();
    };

    if (secondsCounter % 6 == 0) {
        // Lowered before the scan; the loop ends at the first server that raises it again, so the
        // servers after that are not asked in this round.
        someServerHasUsers = false;
        if (isSuper)
            for (int i = 3; i < PageControlServer->count() && !someServerHasUsers && !closed_; ++i)
                if (ServerFrame* frame = PageFrame(i)) frame->RefreshStatusBitBtnClick();
        SetTrayImage(someServerHasUsers ? 1 : 0);
        const int shown = PageControlServer->currentIndex();
        if (!closed_ && shown >= FirstServerPage())
            if (ServerFrame* frame = PageFrame(shown)) frame->AutoRefresh();
        QWidget* page = PageControlServer->currentWidget();
        if (!closed_ && isSuper && cachePage && page == TabSheetCache && cachePage->AutoRefreshCheckBox->isChecked())
            cachePage->RefreshBitBtnClick();
        if (!closed_ && isSuper && dynDNSPage && page == TabSheetDynamicDNS) dynDNSPage->RefreshDynDNSStatus();
    }
    // One of the requests above may have ended the session; nothing below may then touch the
    // pages.
    if (closed_) {
        finish();
        return;
    }

    if (StatusPanelAddress->text().isEmpty() && secondsCounter % 6 == 0 && ipQuestionPending) {
        ipRetry = AskYesNo(this,
                           QStringLiteral("The server engine has not reported the IP addresses of the system. Do you "
                                          "wish to retry every 6 seconds?"),
                           QStringLiteral("Retry IP retrieval?"));
    } else if (ipQuestionPending) {
        ipRetry = false;
    }
    // Lowered by the first poll that gets this far, so the question comes up at most once while
    // the program runs.
    ipQuestionPending = false;

    // The whole window is reloaded every 5 minutes when auto refresh is on, or every 6 seconds
    // while the addresses are still awaited.
    if ((autoRefresh && secondsCounter % 300 == 0) || (ipRetry && secondsCounter % 6 == 0)) {
        int p = PageControlServer->currentIndex();
        // Not while a super administrator has Server Manager open: a reload would overwrite the
        // address and ports being typed there.
        if (!(isSuper && p == 0)) {
            // The reload deletes the frames, so page, tab and domain are remembered as plain
            // numbers. -1 means there was none.
            int t = -1;
            int d = -1;
            if (p >= FirstServerPage())
                if (ServerFrame* frame = PageFrame(p)) {
                    t = frame->PageControl()->currentIndex();
                    if (auto* web = qobject_cast<THttpServerFrame*>(frame))
                        d = web->DomainBar()->DomainsListView->currentRow();
                }
            // The window has been closed, so the timer is not started again; only the flag and the
            // cursor are put right.
            if (!InitializeFromServer()) {
                timerBusy = false;
                QApplication::restoreOverrideCursor();
                return;
            }
            if (!StatusPanelAddress->text().isEmpty()) ipRetry = false;
            // A server may have gone meanwhile: with page 5 remembered and four pages left, page 3
            // is shown.
            if (p >= PageControlServer->count()) p = PageControlServer->count() - 1;
            ActivatePage(p);
            if (p >= FirstServerPage())
                if (ServerFrame* frame = PageFrame(p)) {
                    // A tab number that no longer fits falls back to 1, a domain row below to 0;
                    // an empty domain list selects nothing.
                    if (t < 0 || t >= frame->TabCount()) t = 1;
                    frame->ActivateTab(t, true);
                    if (auto* web = qobject_cast<THttpServerFrame*>(frame)) {
                        if (d < 0 || d >= web->DomainBar()->DomainsListView->count()) d = 0;
                        if (d < web->DomainBar()->DomainsListView->count()) {
                            web->DomainBar()->DomainsListView->clearSelection();
                            web->DomainBar()->DomainsListView->item(d)->setSelected(true);
                        }
                    }
                }
        }
    }
    finish();
}

// ---- Help menu and update check ----

void TPLGUIMainForm::OpenAddress(const char* key, const QString& what, bool mail) {
    // Opens a configured address. Without one the user is told which entry is missing. A mail
    // address gets "mailto:" in front unless it already has it.
    const QString address = ReadProgramAddress(key);
    if (address.isEmpty()) {
        ShowInfoMessage(NoAddressText(what, key));
        return;
    }
    OpenInBrowser(mail && !address.startsWith("mailto:") ? "mailto:" + address : address);
}

void TPLGUIMainForm::HelpContentsClick() {
    const QString address = ReadProgramAddress(address::HelpPage);
    if (address.isEmpty()) {
        ShowInfoMessage(NoAddressText(QStringLiteral("the help page"), address::HelpPage));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(address)))
        ShowError(QStringLiteral("Could not open help file. Make sure you have the latest version of Internet Explorer "
                                 "and Adobe Acrobat Reader and re-install."));
}

void TPLGUIMainForm::ShowTipsClick() {
    // The form gets a pointer to the flag, and SaveOptions later writes whatever it holds.
    auto* tips = new TTipsForm(this, &showTipsAtStartup);
    tips->setAttribute(Qt::WA_DeleteOnClose);
    ProgramDialogs().tipsDialog = tips;
    // open() returns at once and the form deletes itself on closing, so the registered pointer is
    // cleared by its destroyed signal.
    connect(tips, &QObject::destroyed, this, [] { ProgramDialogs().tipsDialog = nullptr; });
    tips->open();
}

void TPLGUIMainForm::AboutClick() {
    TAboutForm about(this, client_);
    // The box lives on the stack and exec() waits for it, so the pointer is valid just for that
    // call.
    ProgramDialogs().aboutBox = &about;
    about.exec();
    ProgramDialogs().aboutBox = nullptr;
}

void TPLGUIMainForm::StartUpdateCheck() {
    // The callback captures this window, which also owns the checker.
    updateChecker_->Start(QString::fromStdString(client_.EngineVersion()),
                          [this](UpdateChecker::Outcome outcome, const QString& version) {
                              OnUpdateOutcome(static_cast<int>(outcome), version);
                          });
}

void TPLGUIMainForm::OnUpdateOutcome(int outcome, const QString& version) {
    // Without a manual request the outcomes other than a newer version pass silently.
    const bool manual = manualUpdateCheck;
    switch (static_cast<UpdateChecker::Outcome>(outcome)) {
        case UpdateChecker::Outcome::NoAddress:
            if (manual)
                ShowInfoMessage(NoAddressText(QStringLiteral("the engine update check"), address::UpdateInfo));
            break;
        case UpdateChecker::Outcome::HostUnreachable:
            if (manual)
                ShowError("Unable to contact update server @ " + updateChecker_->InformationHost() +
                          ". Please check your Internet connection and Windows TCP/IP settings or try again.");
            break;
        case UpdateChecker::Outcome::NoUpdate:
        case UpdateChecker::Outcome::NoInformation:
            if (manual)
                ShowInfoMessage(QStringLiteral(
                    "Your computer already has the latest version of Tellar Web/FTP Server Engine installed."));
            break;
        case UpdateChecker::Outcome::NewerVersion: {
            const QString download = ReadProgramAddress(address::Download);
            // Without a download address the version is still announced, together with a note on
            // the missing entry.
            if (download.isEmpty()) {
                ShowInfoMessage("A newer version of Pellifor Server Engine is available as update. (version " +
                                version + ")\n\n" + NoAddressText(QStringLiteral("the download page"), address::Download));
                break;
            }
            if (AskYesNo(this,
                         "A newer version of Pellifor Server Engine is available as update. (version " + version +
                             ")\n\nOpen the download page " + download + "?",
                         ProgramTitle()))
                OpenInBrowser(download);
            break;
        }
    }
}

}  // namespace tellar
