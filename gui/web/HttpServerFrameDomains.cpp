// The web frame's domain bar: the server's virtual domains above the tabs,
// the selected domain that every domain tab sends as domainName, and adding
// and removing domains.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>

#include "gui/client/AdminClient.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/server/LogTab.h"
#include "gui/app/MainForm.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// The tabs that show one domain's settings; the others are server-wide.
const char* const kDomainSheets[] = {
    "TabSheetOptionsHTTP",      "TabSheetFilterHTTP",       "TabSheetPathsHTTP",       "TabSheetUsersHTTP",
    "TabSheetLogHTTP",          "TabSheetDefaultPagesHTTP", "TabSheetErrorPagesHTTP",  "TabSheetMIMETypesHTTP",
    "TabSheetCompressionHTTP",  "TabSheetFolderListingPage",
};

// Connection() may be null, in which case the name is left empty and the text ends in "user:.";
// for a user "ops" it ends in "user:ops.".
QString NotSupportedText(const AdminClient& client) {
    const ConnectionSettings* connection = client.Connection();
    return "This operation is not supported for the user:" +
           QString::fromStdString(connection ? connection->userName : std::string()) + ".";
}

}  // namespace

// Builds the band and connects its signals last. The list starts empty here; FillDomainList puts
// the names in and makes the first selection, which then reaches the tabs through
// DomainsListViewChange.
void THttpServerFrame::BuildDomainBar() {
    // One band above the tabs, two buttons high: the pages below keep the
    // height they need at the program's default size.
    auto* bar = new QHBoxLayout(body_);
    bar->setContentsMargins(4, 4, 4, 2);
    DomainsLabel = NamedLabel(body_, "DomainsLabel", "Domains:");
    AddDomainButton = NamedButton(body_, "AddDomainButton", "Add");
    RemoveDomainButton = NamedButton(body_, "RemoveDomainButton", "Remove");
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(AddDomainButton);
    buttons->addWidget(RemoveDomainButton);
    bar->addWidget(DomainsLabel, 0, Qt::AlignTop);
    bar->addLayout(buttons);
    DomainsListView = new QListWidget(body_);
    DomainsListView->setObjectName("DomainsListView");
    // Names run down a column and wrap into the next one to the right, because the fixed height
    // below leaves room for only a few rows.
    DomainsListView->setFlow(QListView::TopToBottom);
    DomainsListView->setWrapping(true);
    DomainsListView->setResizeMode(QListView::Adjust);
    DomainsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Two button heights plus the 2 pixels of spacing between them, so the list lines up with the
    // button column: a hint of 24 gives 50.
    const int band = 2 * AddDomainButton->sizeHint().height() + 2;
    DomainsListView->setFixedHeight(band);
    bar->addWidget(DomainsListView, 1);
    auto* selected = new QVBoxLayout;
    selected->setSpacing(2);
    selected->addWidget(new QLabel(QStringLiteral("Selected Domain:"), body_));
    CurrentDomainLabel = NamedLabel(body_, "CurrentDomainLabel", "");
    // The minimum width keeps short names from letting the list grow and shrink as the selection
    // changes.
    CurrentDomainLabel->setMinimumWidth(170);
    QFont bold = CurrentDomainLabel->font();
    bold.setBold(true);
    CurrentDomainLabel->setFont(bold);
    selected->addWidget(CurrentDomainLabel);
    selected->addStretch(1);
    bar->addLayout(selected);
    connect(DomainsListView, &QListWidget::itemSelectionChanged, this, &THttpServerFrame::DomainsListViewChange);
    connect(AddDomainButton, &QPushButton::clicked, this, &THttpServerFrame::AddDomainButtonClick);
    connect(RemoveDomainButton, &QPushButton::clicked, this, &THttpServerFrame::RemoveDomainButtonClick);
}

// Every change of domain passes through here, whether the user clicks or FillDomainList and
// RemoveDomainButtonClick select a row. An empty selection is ignored, so clearing the list or its
// selection leaves selectedDomain as it was.
void THttpServerFrame::DomainsListViewChange() {
    if (domainSwitchBusy) return;
    const QList<QListWidgetItem*> selected = DomainsListView->selectedItems();
    if (selected.isEmpty()) return;
    const QString domain = selected.first()->text();
    // Selecting the current domain again must not restart the log or reload a tab, where unsaved
    // edits would be lost.
    if (domain == selectedDomain) return;
    domainSwitchBusy = true;
    // Set before the log and the tab are told, because the frame's requests read the domain
    // through RequestDomain().
    selectedDomain = domain;
    // Only the label is shortened; selectedDomain keeps the full name that requests and
    // comparisons need.
    CurrentDomainLabel->setText(ShortenText(domain, 26, false));
    LogTab()->Restart();
    // Only the tab in view is reloaded, and only if it belongs to a domain. The null test matters:
    // without it a missing shown sheet would equal a name for which Sheet() finds nothing.
    QWidget* shown = ShownSheet();
    for (const char* name : kDomainSheets)
        if (shown && shown == Sheet(name)) {
            // The show handlers test domainSwitchBusy nowhere: reload now.
            TabShown(shown);
            break;
        }
    domainSwitchBusy = false;
}

// Rebuilds the list from the engine's names, sorted without regard to case, and tries to keep the
// domain that was selected. The choice falls on the remembered name, then "Default", then a sole
// entry; with several names and no match nothing is selected.
void THttpServerFrame::FillDomainList(const QStringList& engineList) {
    QStringList domains = engineList;
    std::sort(domains.begin(), domains.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QString remembered = selectedDomain;
    // The guard covers only the rebuilding. It must be down again before the row is selected
    // below, or the tabs would not follow the choice.
    domainSwitchBusy = true;
    DomainsListView->clear();
    for (const QString& domain : domains) DomainsListView->addItem(domain);
    domainSwitchBusy = false;
    int chosen = -1;
    for (int i = 0; i < DomainsListView->count() && chosen < 0; ++i)
        if (!remembered.isEmpty() && DomainsListView->item(i)->text().compare(remembered, Qt::CaseInsensitive) == 0)
            chosen = i;
    // A frame opening (or whose domain went) shows the "Default" domain, or
    // the only one there is.
    for (int i = 0; i < DomainsListView->count() && chosen < 0; ++i)
        if (DomainsListView->item(i)->text().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) chosen = i;
    if (chosen < 0 && DomainsListView->count() == 1) chosen = 0;
    if (chosen < 0) return;
    DomainsListView->clearSelection();
    // This runs DomainsListViewChange. If the text equals selectedDomain nothing reloads; if the
    // engine now spells "shop" as "Shop", the exact comparison there differs, so the new spelling
    // is taken over and the tab reloads.
    DomainsListView->item(chosen)->setSelected(true);
    DomainsListView->setCurrentRow(chosen);
}

// Adds a domain for a super user only. The new name goes to the end of the list and is not
// selected, so the tabs stay on their domain; sorting happens in FillDomainList.
void THttpServerFrame::AddDomainButtonClick() {
    if (!main_->isSuper) {
        ShowErrorMessage(NotSupportedText(client_));
        return;
    }
    const QString name = AskForText(QStringLiteral("Enter new web domain"), false, true, true, true, true);
    if (name.isEmpty()) return;
    // Names that differ only in case count as the same domain, as in FillDomainList: "Shop" is
    // turned away when "shop" is listed, before any request goes out.
    for (int i = 0; i < DomainsListView->count(); ++i)
        if (DomainsListView->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            ShowInfoMessage("The domain " + name + " already exists. Please either delete or modify it.");
            return;
        }
    RunHandler([&] {
        PLData request = ServerRequest(PLTypeList::ADD_HTTP_DOMAIN);
        request.SetValue(PLTypeList::domainName, name.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        // A refused domain stays off the list.
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) DomainsListView->addItem(name);
    });
}

// Removes the selected domain after the rights check, the selection check, the guard for "Default"
// and the user's confirmation, in that order. The list changes only once the engine has agreed.
void THttpServerFrame::RemoveDomainButtonClick() {
    if (!main_->isSuper) {
        ShowErrorMessage(NotSupportedText(client_));
        return;
    }
    if (DomainsListView->selectedItems().isEmpty()) {
        ShowInfoMessage(QStringLiteral("Please select a domain from the list view first."));
        return;
    }
    if (selectedDomain.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) {
        ShowInfoMessage(QStringLiteral("The default domain is not allowed to be deleted."));
        return;
    }
    if (!AskYesNo(nullptr, "Do you really want to delete the domain " + selectedDomain + " ?",
                  QStringLiteral("Really delete the domain?")))
        return;
    RunHandler([&] {
        // No domainName is set here, unlike when adding; the frame supplies selectedDomain through
        // RequestDomain().
        PLData request = ServerRequest(PLTypeList::DELETE_HTTP_DOMAIN);
        PLData reply("", false);
        SendOrLose(request, reply);
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
        for (int i = 0; i < DomainsListView->count(); ++i)
            if (DomainsListView->item(i)->text() == selectedDomain) {
                // takeItem hands the item over to the caller, hence the delete. Qt can move the
                // selection to a neighbour as the row goes, which changes selectedDomain; the
                // break keeps the loop from matching that new name and dropping a second row.
                delete DomainsListView->takeItem(i);
                break;
            }
        // The tabs move on to the default domain (else the first one left),
        // never showing the removed domain.
        int next = -1;
        for (int i = 0; i < DomainsListView->count() && next < 0; ++i)
            if (DomainsListView->item(i)->text().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) next = i;
        if (next < 0 && DomainsListView->count() > 0) next = 0;
        // The list is empty, so no selection change will come to update these two; they are
        // cleared by hand.
        if (next < 0) {
            selectedDomain.clear();
            CurrentDomainLabel->clear();
            return;
        }
        DomainsListView->clearSelection();
        // Loads the tabs for the new domain through DomainsListViewChange. With "beta", "Default"
        // and "shop", removing "shop" selects row 1; without a "Default" it would be row 0.
        DomainsListView->item(next)->setSelected(true);
        DomainsListView->setCurrentRow(next);
    });
}

}  // namespace tellar
