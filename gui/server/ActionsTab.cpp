/*
 * Lists the connections of one FTP or HTTP server and disconnects a selected one or all of them.
 * ftp_ picks the column table and the request words, so one class serves both kinds of server.
 * RefillActions rebuilds the list from the engine's reply, and the disconnect methods read the
 * address and port back out of the selected row, as no other copy of the data is kept.
 * ListViewReportsChange has to follow changes to the list, because two of the buttons need a
 * selection.
 */
#include "gui/server/ActionsTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/PLData.h"
#include "gui/widgets/PageWidgets.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// Column caption and the row field that fills it.
struct ActionColumn {
    const char* caption;
    // Index into the fields of one connection, which differs from the column's position: IP is
    // field 0 but stands in column 2.
    int field;
};

// Field 7 has no column, as it chooses the row's image instead.
const ActionColumn kFtpColumns[] = {{"Username", 2}, {"Group", 3},        {"IP", 0},           {"Port", 1},
                                    {"Country", 4},  {"Current Path", 5}, {"Last Command", 6}, {"Completed", 8}};
// Fields 0 to 4 match the FTP ones, but there is no path field, so Last Command moves up to 5 and
// Completed to 6.
const ActionColumn kHttpColumns[] = {{"Username", 2}, {"Group", 3},        {"IP", 0},       {"Port", 1},
                                     {"Country", 4},  {"Last Command", 5}, {"Completed", 6}};
// Column positions, valid for both tables. DisconnectSelected reads its request values from these
// columns, so moving a caption in either table means changing these too.
constexpr int kIpColumn = 2;
constexpr int kPortColumn = 3;
// This and kActivityField are field indexes, not columns; that kPortColumn is 3 as well is chance.
constexpr int kGroupField = 3;
constexpr int kActivityField = 7;
constexpr int kImageRole = Qt::UserRole + 1;

// The images of the server actions list: one coloured mark per activity.
QIcon ActionImage(int index) {
    static const char* colours[] = {"#808080", "#2060d0", "#20a020", "#a0a0a0", "#d08020",
                                    "#606060", "#c03030", "#8040c0", "#20a0a0"};
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder keeps the index inside the nine colours; ActionImageIndex returns 0 to 8, so
    // nothing wraps today.
    painter.setBrush(QColor(QLatin1String(colours[index % 9])));
    painter.setPen(Qt::NoPen);
    // A circle of 10 in a square of 12 leaves one pixel around it for the smoothed edge.
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

}  // namespace

int ServerActionsTab::ActionImageIndex(const std::string& activity) {
    // toInt gives 0 for empty or unreadable text, so a missing activity gets image 3 just like
    // "0". A number without a case, such as 1 or 12, gets image 5.
    switch (QString::fromStdString(activity).trimmed().toInt()) {
        case 0: return 3;
        case 2: return 2;
        case 3: return 1;
        case 4: return 6;
        case 5: return 8;
        case 6:
        case 7: return 4;
        case 8: return 7;
        case 9: return 0;
        default: return 5;
    }
}

ServerActionsTab::ServerActionsTab(TabHost& host, AdminClient& client, const QString& serverName, bool ftp,
                                   QWidget* dialogParent)
    : host_(host), client_(client), serverName_(serverName), ftp_(ftp),
      dialogParent_(dialogParent) {
    QWidget* sheet = this;
    auto* layout = new QVBoxLayout(sheet);
    ListViewReports = new QTreeWidget(sheet);
    ListViewReports->setObjectName("ListViewReports");
    ListViewReports->setRootIsDecorated(false);
    ListViewReports->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewReports->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewReports->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList captions;
    if (ftp_)
        for (const ActionColumn& column : kFtpColumns) captions << QString::fromLatin1(column.caption);
    else
        for (const ActionColumn& column : kHttpColumns) captions << QString::fromLatin1(column.caption);
    ListViewReports->setHeaderLabels(captions);
    ListViewReports->header()->setSectionsClickable(false);
    ListViewReports->setSortingEnabled(true);
    ListViewReports->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(ListViewReports, 1);

    auto* buttons = new QHBoxLayout;
    DisconnectSelectedBitBtn = NamedButton(sheet, "DisconnectSelectedBitBtn", "Disconnect Selected");
    // Nothing is selected yet; ListViewReportsChange enables this button and the filter button
    // once a row is.
    DisconnectSelectedBitBtn->setEnabled(false);
    DisconnectAndFilterBitBtn = NamedButton(sheet, "DisconnectAndFilterBitBtn", "Filter Selected");
    DisconnectAndFilterBitBtn->setEnabled(false);
    DisconnectAndFilterBitBtn->setToolTip(QStringLiteral("Disconnects and bans the selected user from below"));
    DisconnectAllUsersBitBtn = NamedButton(sheet, "DisconnectAllUsersBitBtn", "Disconnect All");
    RefreshActionsBitBtn = NamedButton(sheet, "RefreshActionsBitBtn", "Refresh");
    ActionsAutoRefreshCheckBox = new QCheckBox(QStringLiteral("Auto refresh"), sheet);
    ActionsAutoRefreshCheckBox->setObjectName("ActionsAutoRefreshCheckBox");
    // Ticked from the start, so the FTP frame's AutoRefresh refills the list while this tab is in
    // view.
    ActionsAutoRefreshCheckBox->setChecked(true);
    for (QWidget* widget : {static_cast<QWidget*>(DisconnectSelectedBitBtn),
                            static_cast<QWidget*>(DisconnectAndFilterBitBtn),
                            static_cast<QWidget*>(DisconnectAllUsersBitBtn), static_cast<QWidget*>(RefreshActionsBitBtn)})
        buttons->addWidget(widget);
    buttons->addStretch(1);
    buttons->addWidget(ActionsAutoRefreshCheckBox);
    layout->addLayout(buttons);

    connect(ListViewReports, &QTreeWidget::itemSelectionChanged, this, &ServerActionsTab::ListViewReportsChange);
    connect(DisconnectSelectedBitBtn, &QPushButton::clicked, this, &ServerActionsTab::DisconnectSelectedBitBtnClick);
    connect(DisconnectAndFilterBitBtn, &QPushButton::clicked, this, &ServerActionsTab::DisconnectAndFilterBitBtnClick);
    connect(DisconnectAllUsersBitBtn, &QPushButton::clicked, this, &ServerActionsTab::DisconnectAllUsersBitBtnClick);
    connect(RefreshActionsBitBtn, &QPushButton::clicked, this, &ServerActionsTab::TabSheetUserActionsShow);
}

void ServerActionsTab::TabSheetUserActionsShow() { RefillActions(); }

void ServerActionsTab::RefillActions() {
    const bool ftp = ftp_;
    PLData request(ftp ? PLTypeList::GET_FTP_ACTIONS : PLTypeList::GET_HTTP_ACTIONS, true);
    request.SetValue(PLTypeList::serverName, serverName_.toStdString());
    PLData reply("", false);
    // A failed request returns quietly and keeps the old rows, unlike the disconnect methods,
    // which go through SendOrLose. A reply without a true result is treated the same way.
    if (!client_.SendRequest(request, reply)) return;
    if (!IsTrueValue(reply.GetValue(PLTypeList::result))) return;
    // Painting stays off until the list is complete. A return added between here and the matching
    // call below would leave the list frozen.
    ListViewReports->setUpdatesEnabled(false);
    // With sorting on, each added row would be sorted in separately; it is switched back on once
    // all the rows are there.
    ListViewReports->setSortingEnabled(false);
    ListViewReports->clear();
    // The reply is comma text in two levels: each element is one connection and is itself comma
    // text holding that connection's fields.
    for (const std::string& element : FromCommaText(reply.GetValue(PLTypeList::actionData))) {
        const std::vector<std::string> fields = FromCommaText(element);
        auto* row = new QTreeWidgetItem;
        const int columns = ftp ? int(std::size(kFtpColumns)) : int(std::size(kHttpColumns));
        for (int c = 0; c < columns; ++c) {
            const int field = ftp ? kFtpColumns[c].field : kHttpColumns[c].field;
            // A short row leaves cells empty and never reads past the end: with six fields, an FTP
            // row fills everything up to Current Path and has no Last Command or Completed.
            QString text = field < int(fields.size()) ? QString::fromStdString(fields[field]) : QString();
            if (field == kGroupField && text == "0") text = QStringLiteral("<Unknown>");
            row->setText(c, text);
        }
        if (ftp) {
            const int image =
                ActionImageIndex(kActivityField < int(fields.size()) ? fields[kActivityField] : std::string());
            row->setData(0, kImageRole, image);
            row->setIcon(0, ActionImage(image));
        }
        ListViewReports->addTopLevelItem(row);
    }
    ListViewReports->setSortingEnabled(true);
    // Every refill returns to ascending order by Username, whatever the order was before.
    ListViewReports->sortByColumn(0, Qt::AscendingOrder);
    ListViewReports->setUpdatesEnabled(true);
    // Clearing the list dropped the selection, so both buttons go off until a row is picked again,
    // after an automatic refresh too.
    ListViewReportsChange();
}

// Works from the list's present state alone, so it can be called at any time and as often as
// needed.
void ServerActionsTab::ListViewReportsChange() {
    const bool selected = !ListViewReports->selectedItems().isEmpty();
    DisconnectSelectedBitBtn->setEnabled(selected);
    DisconnectAndFilterBitBtn->setEnabled(selected);
}

void ServerActionsTab::DisconnectSelected(const char* ftpWord, const char* httpWord) {
    const QList<QTreeWidgetItem*> selected = ListViewReports->selectedItems();
    if (selected.isEmpty()) return;
    // The list allows a single selection, so the first row is the only one.
    QTreeWidgetItem* row = selected.first();
    // Captures the locals and both words by reference, which relies on RunHandler finishing the
    // handler before it returns.
    host_.RunHandler([&] {
        PLData request(ftp_ ? ftpWord : httpWord, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        // Address and port together pick out the connection; a username can stand in several rows.
        request.SetValue(PLTypeList::ip, row->text(kIpColumn).toStdString());
        request.SetValue(PLTypeList::clientPort, row->text(kPortColumn).toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Deleting the item also takes it out of the tree, so the row goes without a new fetch.
        // The buttons are then updated for whatever selection is left.
        delete row;
        ListViewReportsChange();
    });
}

void ServerActionsTab::DisconnectSelectedBitBtnClick() {
    DisconnectSelected(PLTypeList::DISCONNECT_FTP_USER, PLTypeList::DISCONNECT_HTTP_USER);
}

void ServerActionsTab::DisconnectAndFilterBitBtnClick() {
    DisconnectSelected(PLTypeList::ADD_IP_AND_DISCONNECT_FTP, PLTypeList::ADD_IP_AND_DISCONNECT_HTTP);
}

void ServerActionsTab::DisconnectAllUsersBitBtnClick() {
    // Asked before the handler starts, so a refusal sends nothing and leaves the list as it is.
    if (!AskYesNo(dialogParent_, QStringLiteral("Do you really want to disconnect all the user(s)?"),
                  QStringLiteral("Really disconnect all?")))
        return;
    host_.RunHandler([this] {
        PLData request(ftp_ ? PLTypeList::DISCONNECT_ALL_FTP : PLTypeList::DISCONNECT_ALL_HTTP, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Emptied without asking the engine again; the next refill shows whoever is connected by
        // then.
        ListViewReports->clear();
        ListViewReportsChange();
    });
}

}  // namespace tellar
