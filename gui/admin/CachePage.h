// The Cache page of a super administrator's window: the options of the
// engine's one cache of file contents and folder listings (file cache,
// folder cache, eviction mode, capacity) and its entries with sizes and hit
// counts, refreshed on request and by the poll while "Auto Refresh" is on.
#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tellar {

class AdminClient;

class TCachePage : public QObject {
    Q_OBJECT
public:
    // Builds the page into its sheet.
    TCachePage(QWidget* sheet, AdminClient& client);

    // The page became the shown one: options, then the list. False when the
    // options could not be read.
    bool Show();
    void SendOptions();
    void RefreshBitBtnClick();
    void ClearBitBtnClick();
    void ListViewCacheColumnClick(int column);
    // Whether a sorts before b under the sort key.
    static bool Less(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int sortKey);
    void SortList();

    QComboBox* CacheModeComboBox;
    QCheckBox* EnableFileCacheCheckBox;
    QCheckBox* EnableDirectoryCacheCheckBox;
    QLineEdit* CacheCapacityEdit;
    QPushButton* SetCacheSizeBitBtn;
    QTreeWidget* ListViewCache;
    QLabel* CacheHitRatePanel;
    QLabel* CacheSizePanel;
    QPushButton* RefreshBitBtn;
    QPushButton* ClearBitBtn;
    QCheckBox* AutoRefreshCheckBox;

    // Set while the page fills its controls: the option controls send nothing.
    bool fillBusy = false;
    // 1 name, 2 size, 3 hits; negative ascending, positive descending.
    int sortKey = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AdminClient& client_;
    QWidget* sheet_;
};

}  // namespace tellar
