/*
 * Keeps the tabs of one server, its nodes in the main tree and the loading of tab contents in
 * step. A tab change by the user selects the matching node and then calls TabShown; a choice in
 * the tree comes in through ShowTabOfNode. The derived constructor must call BuildSheets before
 * anything uses the sheets. lastTab_ remembers the tab to return to when a change is refused, and
 * detached_ marks changes that must not run the handler. The frame is also the host through which
 * its tabs build and send requests.
 */
#include "gui/server/ServerFrame.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QLayout>
#include <QVBoxLayout>

#include "gui/client/AdminClient.h"
#include "gui/server/ActionsTab.h"
#include "gui/server/LogTab.h"
#include "gui/app/PageHost.h"
#include "gui/widgets/TabRows.h"
#include "gui/widgets/WindowServices.h"
#include "gui/widgets/TreeNodes.h"

namespace tellar {

// Makes only the empty shell. The sheets come from the virtual MakeSheet, and a call from here
// would not reach the derived class's version, so BuildSheets is left to the derived constructor.
ServerFrame::ServerFrame(QWidget* ownerSheet, const QString& name, Kind kind, PageHost& main,
                         AdminClient& client, const char* pageControlName)
    : QWidget(ownerSheet), main_(main), client_(client), ownerSheet_(ownerSheet), kind_(kind) {
    serverName = name;
    suspended = true;

    body_ = new QWidget(this);
    body_->setObjectName("PanelTopBottom");
    pageControl_ = new QTabWidget(this);
    pageControl_->setObjectName(pageControlName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
    layout->addWidget(pageControl_, 1);
    layout->setSpacing(0);
}

// Adds hidden tabs too, so a tab's index equals its position in the table and Sheet still finds
// it.
void ServerFrame::BuildSheets(const TabInfo* tabs, int tabCount) {
    const bool super = main_.IsSuper();
    QTreeWidget* tree = main_.ServerTree();
    rootNode = new QTreeWidgetItem(tree, QStringList{(kind_ == Kind::Ftp ? "FTP - " : "HTTP - ") + serverName});
    SetNodePage(rootNode, ownerSheet_);
    SetNodeImage(rootNode, 4);
    for (int i = 0; i < tabCount; ++i) {
        QWidget* sheet = MakeSheet(tabs[i].sheetName);
        // This is the name Sheet searches for; it replaces one that the tab's own constructor may
        // have set.
        sheet->setObjectName(tabs[i].sheetName);
        pageControl_->addTab(sheet, QString::fromLatin1(tabs[i].caption));
        sheets_.push_back(sheet);
        // A tab for Super stays hidden from an ordinary administrator, and one for Nobody from
        // both; a hidden tab gets no node either.
        const bool shown = tabs[i].audience == Audience::All || (tabs[i].audience == Audience::Super && super);
        if (shown && tabs[i].nodeText) {
            auto* node = new QTreeWidgetItem(rootNode, QStringList{QString::fromLatin1(tabs[i].nodeText)});
            SetNodePage(node, sheet);
            SetNodeImage(node, 4);
        }
        if (!shown) {
            pageControl_->setTabVisible(i, false);
            sheet->setVisible(false);
        }
    }
    // Every tab in sight: as many rows as the width needs.
    tabRows_ = new TabRows(pageControl_, this);
    // Position 1 lies between body_ at 0 and the pages. The cast relies on the constructor having
    // set a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, tabRows_);
    {
        QSignalBlocker blocker(pageControl_);
        lastTab_ = super ? 0 : 1;
        pageControl_->setCurrentIndex(lastTab_);
    }
    // Connected last, because adding the first tab already changes the current index and would
    // start a load during construction.
    connect(pageControl_, &QTabWidget::currentChanged, this, &ServerFrame::OnCurrentChanged);
}

// Made without a parent; addTab then takes it over.
QWidget* ServerFrame::MakeSheet(const char*) { return new QWidget; }

QWidget* ServerFrame::MakeLogTab() {
    logTab_ = new ServerLogTab(*this, client_, kind_ == Kind::Http);
    return logTab_;
}

QWidget* ServerFrame::MakeActionsTab() {
    // The flag is true for FTP here, while the one in MakeLogTab is true for HTTP.
    actionsTab_ = new ServerActionsTab(*this, client_, serverName, kind_ == Kind::Ftp, main_.Window());
    return actionsTab_;
}

// Deleting the root node also deletes its children and takes them out of the tree, so the tree
// must not have deleted it before. PageControlChange checks for the null set here.
ServerFrame::~ServerFrame() {
    BeginClose();
    delete rootNode;
    rootNode = nullptr;
}

QWidget* ServerFrame::Sheet(const char* sheetName) const {
    for (QWidget* sheet : sheets_)
        if (sheet->objectName() == QLatin1String(sheetName)) return sheet;
    return nullptr;
}

QWidget* ServerFrame::ShownSheet() const { return pageControl_->currentWidget(); }

int ServerFrame::TabCount() const { return pageControl_->count(); }

void ServerFrame::BeginClose() { suspended = true; }

// The throw keeps the noreturn promise even if the call above it came back.
void ServerFrame::ConnectionLost() {
    main_.ConnectionLost();
    // Not reached: the main window's ending throws.
    throw ConnectionLostError();
}

void ServerFrame::ShowEngineAnswer(const QString& action, const PLData& reply) {
    main_.ShowEngineAnswer(action, reply);
}

// When this returns, the request has succeeded, so callers read the reply without checking again.
void ServerFrame::SendOrLose(const PLData& request, PLData& reply) {
    if (!client_.SendRequest(request, reply)) ConnectionLost();
}

PLData ServerFrame::ServerRequest(const char* word) const {
    PLData request(word, true);
    request.SetValue(PLTypeList::serverName, serverName.toStdString());
    if (kind_ == Kind::Http) request.SetValue(PLTypeList::domainName, RequestDomain().toStdString());
    return request;
}

void ServerFrame::TabShown(QWidget*) {}

void ServerFrame::DeleteServer() {
    const bool web = kind_ == Kind::Http;
    const QString what = web ? QStringLiteral("HTTP") : QStringLiteral("FTP");
    if (!AskYesNo(main_.Window(), "Do you really want to remove the " + what + " server \"" + serverName + "\" ?",
                  "Really remove the " + what + " server?"))
        return;
    RunHandler([this, web] {
        PLData request(web ? PLTypeList::DELETE_HTTP_SERVER : PLTypeList::DELETE_FTP_SERVER, true);
        // Built by hand because ServerRequest would add the domain on the web, and the whole
        // server is meant.
        request.SetValue(PLTypeList::serverName, serverName.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        // Reached only after a successful request. This frame is still running its handler here,
        // so it must not be destroyed before that has returned.
        main_.RemoveServerPageLater(web, serverName);
    });
}

void ServerFrame::TightenSheets() {
    for (QWidget* sheet : sheets_)
        if (QLayout* layout = sheet->layout()) layout->setContentsMargins(6, 6, 6, 6);
}

// With tab 2 open, a click on tab 5 during a request returns to tab 2; the blocker keeps that step
// back from calling this method again.
void ServerFrame::OnCurrentChanged(int index) {
    if (detached_) return;
    if (client_.IsBusy()) {
        // A tab change waits for the request in flight: go back.
        QSignalBlocker blocker(pageControl_);
        pageControl_->setCurrentIndex(lastTab_);
        return;
    }
    // Set before the load, so a change refused while the load's request is in flight comes back to
    // this tab.
    lastTab_ = index;
    PageControlChange();
    TabShown(pageControl_->widget(index));
}

// Does nothing before the nodes exist or while the tree is itself being synchronised. A tab
// without a node leaves the tree's selection alone.
void ServerFrame::PageControlChange() {
    if (!rootNode || main_.TreeSyncBusy() || client_.IsBusy()) return;
    QWidget* shown = ShownSheet();
    for (int i = 0; i < rootNode->childCount(); ++i)
        if (NodePage(rootNode->child(i)) == shown) {
            main_.SelectNodeQuietly(rootNode->child(i));
            break;
        }
}

void ServerFrame::ShowTabOfNode(const QTreeWidgetItem* node, bool load) {
    // The root node leads to the owner sheet, which is no tab, so it gives -1 and changes nothing.
    // With load set, a tab that is already current is not loaded again, as Qt then signals no
    // change.
    const int index = pageControl_->indexOf(NodePage(node));
    if (index < 0) return;
    // Without load the caller loads the tab shown.
    if (load)
        pageControl_->setCurrentIndex(index);
    else
        SelectTabDetached(index);
}

void ServerFrame::SelectTabDetached(int index) {
    detached_ = true;
    pageControl_->setCurrentIndex(index);
    // Read back and not taken from index, because Qt ignores an index out of range.
    lastTab_ = pageControl_->currentIndex();
    detached_ = false;
}

// Calls TabShown even when the tab was already current, which a change signal would not do.
void ServerFrame::ActivateTab(int index, bool runChangeHandler) {
    SelectTabDetached(index);
    if (runChangeHandler) PageControlChange();
    TabShown(ShownSheet());
}

}  // namespace tellar
