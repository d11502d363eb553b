// What the FTP and web server frames share: one frame per configured server
// on its page of the main window, a thin editor that keeps nothing of the
// server's configuration. It builds its tabs and its nodes in the main tree
// (all of them for a super administrator, the delegated ones otherwise),
// keeps tab and tree in step, refuses tab changes while a request is in
// flight, and sends nothing while suspended or closing.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "common/PLData.h"
#include "gui/server/TabHost.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

class AdminClient;
class ServerActionsTab;
class ServerLogTab;
class PageHost;
class TabRows;

class ServerFrame : public QWidget, public TabHost {
    Q_OBJECT
public:
    enum class Kind { Ftp, Http };
    enum class Audience { Super, All, Nobody };
    struct TabInfo {
        const char* sheetName;
        const char* caption;
        const char* nodeText;  // null: the tab has no node
        Audience audience;
    };

    ~ServerFrame() override;

    Kind FrameKind() const { return kind_; }
    // The administration client the frame's requests go through.
    AdminClient& Client() const { return client_; }
    QTabWidget* PageControl() const { return pageControl_; }
    // The rows of tabs above the pages.
    TabRows* Tabs() const { return tabRows_; }
    QWidget* Sheet(const char* sheetName) const;
    QWidget* ShownSheet() const;
    int TabCount() const;

    // Asks, then removes the server at the engine and its page here.
    void DeleteServer() override;
    // Stops every handler of the frame from sending requests.
    virtual void BeginClose();
    // The engine's answer to a change, in the main window's status bar under
    // the action's caption.
    void ShowEngineAnswer(const QString& action, const PLData& reply) override;
    // After a failed request: as the main window's.
    [[noreturn]] void ConnectionLost() override;
    // Live data of the shown tab, called by the poll for the shown page.
    virtual void AutoRefresh() = 0;

    // The tab now shown selects its node in the main tree.
    void PageControlChange();
    // Shows the tab whose sheet the node leads to; it loads only with load
    // set (else the caller loads the tab shown).
    void ShowTabOfNode(const QTreeWidgetItem* node, bool load);
    // Makes tab index current with the change handler detached and, when
    // asked, runs the handler once.
    void ActivateTab(int index, bool runChangeHandler);

    // Log tab (the same in both frames; the web requests carry the
    // selected domain).
    ServerLogTab* LogTab() const { return logTab_; }

    // Actions tab (both frames): the connected clients.
    ServerActionsTab* ActionsTab() const { return actionsTab_; }

    QString serverName;
    bool suspended = true;
    QTreeWidgetItem* rootNode = nullptr;

    // The selected domain of a web frame ("" for FTP).
    QString RequestDomain() const override { return {}; }
    bool Suspended() const override { return suspended; }
    bool IsShown(const QWidget* tab) const override { return tab && ShownSheet() == tab; }

    // The request pattern the tabs share.
    // A request of the word with serverName (and domainName on the web).
    PLData ServerRequest(const char* word) const override;
    // SendRequest; a failure ends in ConnectionLost (which throws).
    void SendOrLose(const PLData& request, PLData& reply) override;

protected:
    ServerFrame(QWidget* ownerSheet, const QString& name, Kind kind, PageHost& main, AdminClient& client,
                const char* pageControlName);

    // Builds the tabs and their nodes in the main tree; the first thing a
    // frame's constructor does.
    void BuildSheets(const TabInfo* tabs, int tabCount);
    // The widget of a tab: a tab of its own class, or an empty sheet that a
    // page fills.
    virtual QWidget* MakeSheet(const char* sheetName);

    // Narrower margins round each tab's controls, once all tabs are built:
    // the tabs fit the program's default size.
    void TightenSheets();
    // The show handler of a tab.
    virtual void TabShown(QWidget* sheet);
    // The Log tab, made once by MakeSheet.
    QWidget* MakeLogTab();
    // The Actions tab, made once by MakeSheet.
    QWidget* MakeActionsTab();

    PageHost& main_;
    AdminClient& client_;
    QWidget* body_;  // above the tabs: the web frame's domain bar
    QWidget* ownerSheet_;

private:
    void OnCurrentChanged(int index);
    // Makes tab index current with the change handler detached.
    void SelectTabDetached(int index);

    Kind kind_;
    QTabWidget* pageControl_;
    TabRows* tabRows_ = nullptr;
    std::vector<QWidget*> sheets_;
    int lastTab_ = 0;
    bool detached_ = false;
    ServerActionsTab* actionsTab_ = nullptr;
    ServerLogTab* logTab_ = nullptr;
};

}  // namespace tellar
