/*
 * Builds the cache tab of the page and keeps it in step with the engine through request and reply
 * pairs sent by the client. Showing the tab reads the options into the controls and then loads the
 * list of cached entries; a change to an option sends the whole set of options back. The list is
 * rebuilt on each successful refresh and sorted here, by a signed key that header clicks change.
 * Filling the controls and handling their signals share one busy flag, which keeps values just
 * read from the engine from being sent straight back to it.
 */
#include "gui/admin/CachePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/PageWidgets.h"

namespace tellar {

namespace {

std::string BoolText(bool value) { return value ? "true" : "false"; }

// The unit class of a size text: GB above MB above everything else.
int UnitClass(const QString& size) {
    // Sizes compare by unit first, so 2MB ranks above 900KB although its number is smaller. KB,
    // plain bytes and an empty text all share class 0.
    if (size.contains(QLatin1String("GB"))) return 2;
    if (size.contains(QLatin1String("MB"))) return 1;
    return 0;
}

// The number in front of the two unit letters, "," read as ".", truncated;
// thousands separators are dropped first.
long long SizeNumber(const QString& size) {
    // The max keeps the length from going negative on texts shorter than two characters, as left()
    // returns the whole string for a negative count.
    QString number = size.left(std::max<qsizetype>(0, size.size() - 2)).trimmed();
    // Two or more separators mean the commas group thousands: "1,234.5KB" becomes "1234.5" and
    // yields 1234. A lone comma is taken as the decimal sign, so "1,5MB" yields 1. Text that does
    // not parse yields 0.
    if (number.count(',') + number.count('.') > 1) number.remove(',');
    number.replace(',', '.');
    return static_cast<long long>(number.toDouble());
}

int CompareNames(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return a->text(0).compare(b->text(0), Qt::CaseInsensitive);
}

// Ascending comparison by the key's column.
int Compare(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) {
    // The column here is the size of the sort key, counted from 1, so it is one more than the
    // index given to text(): 2 reads the size in text(1), 3 the hits in text(2). Everything else
    // compares names.
    if (column == 2) {
        const QString sa = a->text(1), sb = b->text(1);
        if (UnitClass(sa) != UnitClass(sb)) return UnitClass(sa) < UnitClass(sb) ? -1 : 1;
        const long long na = SizeNumber(sa), nb = SizeNumber(sb);
        if (na != nb) return na < nb ? -1 : 1;
        // Because the numbers are truncated, 1.2MB and 1.9MB tie at 1 and are ordered by name.
        return CompareNames(a, b);
    }
    if (column == 3) {
        const long long ha = a->text(2).trimmed().toLongLong(), hb = b->text(2).trimmed().toLongLong();
        if (ha != hb) return ha < hb ? -1 : 1;
        return CompareNames(a, b);
    }
    return CompareNames(a, b);
}

}  // namespace

// The sheet is the Qt parent of this object and of the widgets, so they are all destroyed with it.
// The signals are connected last, once every control exists.
TCachePage::TCachePage(QWidget* sheet, AdminClient& client) : QObject(sheet), client_(client), sheet_(sheet) {
    auto* layout = new QVBoxLayout(sheet);
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Mode:"), sheet));
    CacheModeComboBox = new QComboBox(sheet);
    CacheModeComboBox->setObjectName("CacheModeComboBox");
    CacheModeComboBox->addItems({"Keep most accessed files", "Keep most recently accessed files (Recommended)",
                                 "Keep biggest size files", "Keep smallest size files"});
    CacheModeComboBox->setCurrentIndex(1);
    CacheModeComboBox->setToolTip(QStringLiteral("Selects the caching mode"));
    options->addWidget(CacheModeComboBox, 1);
    // The switches and the capacity on a line of their own: the mode's long
    // texts stay whole at the program's default size.
    auto* switches = new QHBoxLayout;
    EnableFileCacheCheckBox = NamedCheckBox(sheet, "EnableFileCacheCheckBox", "File cache");
    EnableFileCacheCheckBox->setToolTip(QStringLiteral("Enables/disables file data caching"));
    EnableDirectoryCacheCheckBox = NamedCheckBox(sheet, "EnableDirectoryCacheCheckBox", "Folder cache");
    EnableDirectoryCacheCheckBox->setToolTip(QStringLiteral("Enables/disables folder listing caching"));
    switches->addWidget(EnableFileCacheCheckBox);
    switches->addWidget(EnableDirectoryCacheCheckBox);
    switches->addStretch(1);
    // These two are just other names for the sheet and the switches row, so the capacity controls
    // land after the stretch, at the right end of that line.
    QWidget* capacity = sheet;
    auto* capacityRow = switches;
    capacityRow->addWidget(new QLabel(QStringLiteral("Capacity:"), capacity));
    CacheCapacityEdit = DigitEdit(capacity, "CacheCapacityEdit", 4);
    CacheCapacityEdit->setMaximumWidth(60);
    CacheCapacityEdit->setToolTip(QStringLiteral("The memory size for directory and file caches"));
    SetCacheSizeBitBtn = NamedButton(capacity, "SetCacheSizeBitBtn", "Set");
    SetCacheSizeBitBtn->setToolTip(QStringLiteral("Sets the cache size"));
    capacityRow->addWidget(CacheCapacityEdit);
    capacityRow->addWidget(new QLabel(QStringLiteral("MB"), capacity));
    capacityRow->addWidget(SetCacheSizeBitBtn);
    layout->addLayout(options);
    layout->addLayout(switches);

    ListViewCache = new QTreeWidget(sheet);
    ListViewCache->setObjectName("ListViewCache");
    ListViewCache->setRootIsDecorated(false);
    ListViewCache->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewCache->setHeaderLabels({"Path & Name", "Size", "Hits Count"});
    ListViewCache->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListViewCache->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // With the last section not stretched, the two number columns start at 80 pixels and the name
    // column takes up the rest.
    ListViewCache->header()->setStretchLastSection(false);
    ListViewCache->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListViewCache->header()->resizeSection(1, 80);
    ListViewCache->header()->resizeSection(2, 80);
    // The header reports clicks through sectionClicked only while its sections are clickable, and
    // sorting depends on that signal.
    ListViewCache->header()->setSectionsClickable(true);
    ListViewCache->installEventFilter(this);
    layout->addWidget(ListViewCache, 1);

    auto* totals = new QHBoxLayout;
    totals->addWidget(new QLabel(QStringLiteral("Hit Rate:"), sheet));
    CacheHitRatePanel = NamedLabel(sheet, "CacheHitRatePanel", "0%");
    CacheHitRatePanel->setFrameShape(QFrame::StyledPanel);
    CacheHitRatePanel->setMinimumWidth(70);
    totals->addWidget(CacheHitRatePanel);
    totals->addWidget(new QLabel(QStringLiteral("Size:"), sheet));
    CacheSizePanel = NamedLabel(sheet, "CacheSizePanel", "0KB");
    CacheSizePanel->setFrameShape(QFrame::StyledPanel);
    CacheSizePanel->setMinimumWidth(70);
    totals->addWidget(CacheSizePanel);
    totals->addStretch(1);
    RefreshBitBtn = NamedButton(sheet, "RefreshBitBtn", "Refresh");
    RefreshBitBtn->setToolTip(QStringLiteral("Refresh cache contents now"));
    ClearBitBtn = NamedButton(sheet, "ClearBitBtn", "Clear");
    ClearBitBtn->setToolTip(QStringLiteral("Clear cache contents now"));
    AutoRefreshCheckBox = NamedCheckBox(sheet, "AutoRefreshCheckBox", "Auto Refresh");
    AutoRefreshCheckBox->setChecked(true);
    totals->addWidget(AutoRefreshCheckBox);
    totals->addWidget(RefreshBitBtn);
    totals->addWidget(ClearBitBtn);
    layout->addLayout(totals);

    connect(EnableFileCacheCheckBox, &QCheckBox::toggled, this, &TCachePage::SendOptions);
    connect(EnableDirectoryCacheCheckBox, &QCheckBox::toggled, this, &TCachePage::SendOptions);
    // The activated signal comes only from a choice by the user, unlike toggled, which setChecked
    // also emits when the state changes.
    connect(CacheModeComboBox, &QComboBox::activated, this, &TCachePage::SendOptions);
    connect(SetCacheSizeBitBtn, &QPushButton::clicked, this, &TCachePage::SendOptions);
    connect(RefreshBitBtn, &QPushButton::clicked, this, &TCachePage::RefreshBitBtnClick);
    connect(ClearBitBtn, &QPushButton::clicked, this, &TCachePage::ClearBitBtnClick);
    connect(ListViewCache->header(), &QHeaderView::sectionClicked, this, &TCachePage::ListViewCacheColumnClick);
}

// The 164 covers the two columns of 80 plus 4 pixels: a list 500 wide caps a section at 336, and
// the cap never drops below 100. The event is passed on to the base class, so the list still
// handles its own resize.
bool TCachePage::eventFilter(QObject* watched, QEvent* event) {
    // The name column never takes more than the list's width minus the two
    // number columns.
    if (watched == ListViewCache && event->type() == QEvent::Resize)
        ListViewCache->header()->setMaximumSectionSize(std::max(100, ListViewCache->width() - 164));
    return QObject::eventFilter(watched, event);
}

// Returns false, with the controls untouched, when the options cannot be read. A true result
// speaks for the options alone, since the list refresh that follows reports nothing back.
bool TCachePage::Show() {
    PLData request(PLTypeList::GET_CACHE_OPTIONS, true);
    PLData reply("", false);
    if (!client_.SendRequest(request, reply)) return false;
    // Without the flag, the first setChecked that changes a box would run SendOptions while the
    // other controls still hold their old values, overwriting the engine's settings.
    fillBusy = true;
    EnableDirectoryCacheCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::directoryCacheEnabled)));
    EnableFileCacheCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::fileCacheEnabled)));
    const int mode = QString::fromStdString(reply.GetValue(PLTypeList::cacheMode)).trimmed().toInt();
    // A mode outside the combo's entries falls back to the first one; text that is not a number
    // also ends there, as toInt gives 0.
    CacheModeComboBox->setCurrentIndex(mode >= 0 && mode < CacheModeComboBox->count() ? mode : 0);
    CacheCapacityEdit->setText(
        QString::number(QString::fromStdString(reply.GetValue(PLTypeList::cacheSize)).trimmed().toInt()));
    fillBusy = false;
    RefreshBitBtnClick();
    return true;
}

// Serves both boxes, the mode and the Set button. All four values go out together whichever
// control fired, so toggling a box also sends the capacity text as it stands in the edit.
void TCachePage::SendOptions() {
    if (fillBusy) return;
    PLData request(PLTypeList::SET_CACHE_OPTIONS, true);
    request.SetValue(PLTypeList::directoryCacheEnabled, BoolText(EnableDirectoryCacheCheckBox->isChecked()));
    request.SetValue(PLTypeList::fileCacheEnabled, BoolText(EnableFileCacheCheckBox->isChecked()));
    // The mode travels as the index of the combo entry, so the order of the entries is part of
    // what is exchanged with the engine.
    request.SetValue(PLTypeList::cacheMode, std::to_string(CacheModeComboBox->currentIndex()));
    request.SetValue(PLTypeList::cacheSize, CacheCapacityEdit->text().toStdString());
    PLData reply("", false);
    client_.SendRequest(request, reply);
}

void TCachePage::RefreshBitBtnClick() {
    fillBusy = true;
    PLData request(PLTypeList::GET_CACHE_DATA, true);
    PLData reply("", false);
    // The old rows and totals stay in view when the request fails, and the flag must be cleared on
    // this path too, or later option changes would be dropped.
    if (!client_.SendRequest(request, reply)) {
        fillBusy = false;
        return;
    }
    // Painting is held back until the rows are sorted, so the list does not flicker through its
    // empty and unsorted states.
    ListViewCache->setUpdatesEnabled(false);
    ListViewCache->clear();
    // The data is comma text nested twice: each element of the outer list is itself a comma text
    // holding path, size and hits.
    for (const std::string& row : FromCommaText(reply.GetValue(PLTypeList::cacheData))) {
        const std::vector<std::string> items = FromCommaText(row);
        // Passing the list to the constructor appends the item and hands over its ownership. A row
        // with fewer than three fields leaves the remaining columns blank, and a blank size or hit
        // count sorts as 0.
        auto* item = new QTreeWidgetItem(ListViewCache);
        for (int i = 0; i < 3 && i < int(items.size()); ++i) item->setText(i, QString::fromStdString(items[i]));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    CacheHitRatePanel->setText(QString::fromStdString(reply.GetValue(PLTypeList::totalCacheHitRate)));
    CacheSizePanel->setText(QString::fromStdString(reply.GetValue(PLTypeList::totalCacheSize)));
    SortList();
    ListViewCache->setUpdatesEnabled(true);
    fillBusy = false;
}

void TCachePage::ClearBitBtnClick() {
    PLData request(PLTypeList::CLEAR_CACHE, true);
    PLData reply("", false);
    // The rows go only after the engine has accepted the request, so a failed clear leaves the
    // list as it was.
    if (client_.SendRequest(request, reply)) ListViewCache->clear();
}

void TCachePage::ListViewCacheColumnClick(int column) {
    const int magnitude = std::clamp(column + 1, 1, 3);
    // The sign flips on every click, even on another column: with key 2, a click on the hits
    // header gives -3, and the next click on the path header gives 1.
    sortKey = sortKey > 0 ? -magnitude : magnitude;
    SortList();
}

// A negative key sorts ascending and a positive one descending. Both tests are strict, so equal
// items give false either way, as std::stable_sort requires.
bool TCachePage::Less(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int key) {
    const int order = Compare(a, b, std::abs(key));
    return key < 0 ? order < 0 : order > 0;
}

void TCachePage::SortList() {
    // Taking an item out passes its ownership to this function until addTopLevelItems returns it,
    // so nothing in between may leave early. Items that compare equal keep their previous order.
    QList<QTreeWidgetItem*> items;
    while (ListViewCache->topLevelItemCount() > 0) items << ListViewCache->takeTopLevelItem(0);
    std::stable_sort(items.begin(), items.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return Less(a, b, sortKey); });
    ListViewCache->addTopLevelItems(items);
}

}  // namespace tellar
