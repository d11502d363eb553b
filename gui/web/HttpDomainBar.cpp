/*
 * Lists the virtual domains and lets a super administrator add or remove them through the host's
 * requests. The current domain is not stored here: it is read from the host's RequestDomain, and
 * the bar only changes the list's selection, to which the frame reacts. Adding and removing check
 * what they can locally, then ask the engine, and touch the list only when the reply's result is
 * true.
 */
#include "gui/web/HttpDomainBar.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "gui/client/AdminClient.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Connection() may give null; the user name is then left empty in the text.
QString NotSupportedText(const AdminClient& client) {
    const ConnectionSettings* connection = client.Connection();
    return "This operation is not supported for the user:" +
           QString::fromStdString(connection ? connection->userName : std::string()) + ".";
}

}  // namespace

HttpDomainBar::HttpDomainBar(TabHost& host, AdminClient& client, bool super, std::function<void()> noDomainLeft,
                             QWidget* parent)
    : QWidget(parent), host_(host), client_(client), super_(super), noDomainLeft_(std::move(noDomainLeft)) {
    QWidget* body_ = this;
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
    // Rows run downward and wrap into a new column once the fixed height is used up; Adjust lays
    // them out again when the width changes.
    DomainsListView->setFlow(QListView::TopToBottom);
    DomainsListView->setWrapping(true);
    DomainsListView->setResizeMode(QListView::Adjust);
    DomainsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Two button heights plus the spacing of 2 between them, so the list is as tall as the button
    // column: a height hint of 24 gives 50.
    const int band = 2 * AddDomainButton->sizeHint().height() + 2;
    DomainsListView->setFixedHeight(band);
    bar->addWidget(DomainsListView, 1);
    auto* selected = new QVBoxLayout;
    selected->setSpacing(2);
    selected->addWidget(new QLabel(QStringLiteral("Selected Domain:"), body_));
    // Starts empty, and this class only ever clears it, when the last domain is gone.
    CurrentDomainLabel = NamedLabel(body_, "CurrentDomainLabel", "");
    CurrentDomainLabel->setMinimumWidth(170);
    QFont bold = CurrentDomainLabel->font();
    bold.setBold(true);
    CurrentDomainLabel->setFont(bold);
    selected->addWidget(CurrentDomainLabel);
    selected->addStretch(1);
    bar->addLayout(selected);
    connect(AddDomainButton, &QPushButton::clicked, this, &HttpDomainBar::AddDomainButtonClick);
    connect(RemoveDomainButton, &QPushButton::clicked, this, &HttpDomainBar::RemoveDomainButtonClick);
}

// Sorts a copy without regard to case, then picks one row: the host's remembered domain, else
// "Default", else the only row. With "b", "Default" and "a" and nothing remembered, the rows
// become a, b, Default and row 2 is selected.
void HttpDomainBar::FillDomainList(const QStringList& engineList) {
    QStringList domains = engineList;
    std::sort(domains.begin(), domains.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QString remembered = host_.RequestDomain();
    {
        // Emptying and refilling the list switches no domain.
        QSignalBlocker quiet(DomainsListView);
        DomainsListView->clear();
        for (const QString& domain : domains) DomainsListView->addItem(domain);
    }
    // -1 means not found yet. Both loops test it in their condition, so the first match ends its
    // loop and skips the second.
    int chosen = -1;
    for (int i = 0; i < DomainsListView->count() && chosen < 0; ++i)
        if (!remembered.isEmpty() && DomainsListView->item(i)->text().compare(remembered, Qt::CaseInsensitive) == 0)
            chosen = i;
    // A frame opening (or whose domain went) shows the "Default" domain, or
    // the only one there is.
    for (int i = 0; i < DomainsListView->count() && chosen < 0; ++i)
        if (DomainsListView->item(i)->text().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) chosen = i;
    if (chosen < 0 && DomainsListView->count() == 1) chosen = 0;
    // Reached with an empty list, or with several domains of which none is remembered or named
    // "Default": nothing is selected then.
    if (chosen < 0) return;
    // The signal blocker has ended with its block, so this selection is reported and the frame can
    // switch its tabs.
    DomainsListView->clearSelection();
    DomainsListView->item(chosen)->setSelected(true);
    DomainsListView->setCurrentRow(chosen);
}

// An accepted domain is appended at the end of the list, out of order until the next
// FillDomainList, and is not selected.
void HttpDomainBar::AddDomainButtonClick() {
    if (!super_) {
        ShowErrorMessage(NotSupportedText(client_));
        return;
    }
    const QString name = AskForText(QStringLiteral("Enter new web domain"), false, true, true, true, true);
    if (name.isEmpty()) return;
    // Names that differ only in case count as the same domain: with "Shop" listed, "shop" is
    // turned down before any request is made.
    for (int i = 0; i < DomainsListView->count(); ++i)
        if (DomainsListView->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            ShowInfoMessage("The domain " + name + " already exists. Please either delete or modify it.");
            return;
        }
    host_.RunHandler([&] {
        PLData request = host_.ServerRequest(PLTypeList::ADD_HTTP_DOMAIN);
        // The request has to carry the new name here, not the domain selected at the moment.
        request.SetValue(PLTypeList::domainName, name.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // A refused domain stays off the list.
        if (IsTrueValue(reply.GetValue(PLTypeList::result))) DomainsListView->addItem(name);
    });
}

// Deletes the host's RequestDomain; the list's selection is only tested for being there. The order
// of the checks matters, as the question to the user should come up only for a domain that may go.
void HttpDomainBar::RemoveDomainButtonClick() {
    if (!super_) {
        ShowErrorMessage(NotSupportedText(client_));
        return;
    }
    if (DomainsListView->selectedItems().isEmpty()) {
        ShowInfoMessage(QStringLiteral("Please select a domain from the list view first."));
        return;
    }
    // FillDomainList and the end of this method fall back on this domain, so it has to stay.
    if (host_.RequestDomain().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) {
        ShowInfoMessage(QStringLiteral("The default domain is not allowed to be deleted."));
        return;
    }
    if (!AskYesNo(nullptr, "Do you really want to delete the domain " + host_.RequestDomain() + " ?",
                  QStringLiteral("Really delete the domain?")))
        return;
    host_.RunHandler([&] {
        // No domain name is set here: the request relies on ServerRequest to name the selected
        // one.
        PLData request = host_.ServerRequest(PLTypeList::DELETE_HTTP_DOMAIN);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // After a refusal the list and its selection stay as they were.
        if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
        for (int i = 0; i < DomainsListView->count(); ++i)
            if (DomainsListView->item(i)->text() == host_.RequestDomain()) {
                // takeItem hands the row over to the caller, so it must be deleted here. The
                // search stops at once, since the rows behind it have moved up.
                delete DomainsListView->takeItem(i);
                break;
            }
        // The tabs move on to the default domain (else the first one left),
        // never showing the removed domain.
        int next = -1;
        // With a, Default and b listed and b removed, next becomes 1; without a Default row it
        // would be 0.
        for (int i = 0; i < DomainsListView->count() && next < 0; ++i)
            if (DomainsListView->item(i)->text().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) next = i;
        if (next < 0 && DomainsListView->count() > 0) next = 0;
        // Leaves before the selection below, where item(-1) would be null. The callback must be
        // set, because calling an empty std::function throws.
        if (next < 0) {
            noDomainLeft_();
            CurrentDomainLabel->clear();
            return;
        }
        DomainsListView->clearSelection();
        DomainsListView->item(next)->setSelected(true);
        DomainsListView->setCurrentRow(next);
    });
}

}  // namespace tellar
