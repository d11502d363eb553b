/*
 * Draws the tabs of a tab widget in several rows while the widget's own bar is hidden but still
 * holds the tabs. A change of tab, order, size or bar layout leads to Relayout(), which takes the
 * split from Rows(), stores a rectangle for each visible tab in placed_ and fixes the height.
 * Painting, clicks and TabRect() take positions from placed_ alone, so they match the tabs only
 * after Relayout() has run. A click is handed to the tab widget, whose currentChanged signal then
 * brings the new layout back here.
 */
#include "gui/widgets/TabRows.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

namespace tellar {

TabRows::TabRows(QTabWidget* tabs, QWidget* parent) : QWidget(parent), tabs_(tabs) {
    setObjectName(tabs->objectName() + "Rows");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    tabs_->tabBar()->hide();
    tabs_->tabBar()->installEventFilter(this);
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { Relayout(); });
    connect(tabs_->tabBar(), &QTabBar::tabMoved, this, [this] { Relayout(); });
}

bool TabRows::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tabs_->tabBar()) {
        // The tab widget shows its own bar again when tabs come or go; this
        // widget stands in its place and follows what changed.
        if (event->type() == QEvent::Show) tabs_->tabBar()->hide();
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
            Relayout();
            updateGeometry();
        }
    }
    // The event is passed on, not consumed, so the hidden bar still handles it itself.
    return QWidget::eventFilter(watched, event);
}

QSize TabRows::TabSize(int index) const {
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.text = tabs_->tabText(index);
    // Measured as the tab bar measures its tabs.
    const int hspace = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
    const int vspace = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
    const QSize text(fontMetrics().size(Qt::TextShowMnemonic, option.text).width() + hspace,
                     fontMetrics().height() + vspace);
    // A tab is at least 40 pixels wide, however short its text; the height is left to the style.
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, text, this).expandedTo(QSize(40, 0));
}

int TabRows::RowHeight() const {
    // All rows share one height, that of the tallest visible tab. The font height plus 12 is the
    // lower limit and also serves when no tab is visible.
    int height = fontMetrics().height() + 12;
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->isTabVisible(i)) height = std::max(height, TabSize(i).height());
    return height;
}

std::vector<std::vector<int>> TabRows::Rows(int width) const {
    // Filled in order up to a limit: the width gives the number of rows,
    // then the tabs are spread evenly over that many.
    auto fill = [this](int limit) {
        std::vector<std::vector<int>> rows;
        int used = 0;
        for (int i = 0; i < tabs_->count(); ++i) {
            if (!tabs_->isTabVisible(i)) continue;
            const int w = TabSize(i).width();
            // A row takes its first tab even when that tab alone is wider than the limit, so no
            // row is empty and no visible tab is left out.
            if (rows.empty() || (used + w > limit && !rows.back().empty())) {
                rows.emplace_back();
                used = 0;
            }
            rows.back().push_back(i);
            used += w;
        }
        return rows;
    };
    std::vector<std::vector<int>> rows = fill(width);
    if (rows.size() < 2) return rows;
    int total = 0;
    for (const auto& row : rows)
        for (int index : row) total += TabSize(index).width();
    // Starts at the average row width and widens by 8 pixels until the tabs need no more rows than
    // the first fill. Four tabs of 100 in a width of 320 first give rows of 3 and 1; the limit
    // then starts at 400 / 2 = 200 and gives 2 and 2. If no limit below width is enough, the first
    // fill is kept.
    for (int limit = total / int(rows.size()); limit < width; limit += 8) {
        std::vector<std::vector<int>> even = fill(limit);
        if (even.size() <= rows.size()) return even;
    }
    return rows;
}

// Asks for the width of all visible tabs side by side and the height of one row; the real height
// is fixed by Relayout() once the width is known.
QSize TabRows::sizeHint() const {
    int width = 0;
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->isTabVisible(i)) width += TabSize(i).width();
    return {width, RowHeight()};
}

QSize TabRows::minimumSizeHint() const {
    int widest = 0;
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->isTabVisible(i)) widest = std::max(widest, TabSize(i).width());
    return {widest, RowHeight()};
}

void TabRows::Relayout() {
    const std::vector<std::vector<int>> rows = Rows(std::max(width(), 1));
    const int current = tabs_->currentIndex();
    const int height = RowHeight();
    // The row of the tab shown goes last, next to the page.
    std::vector<const std::vector<int>*> order;
    // These are pointers into rows, which must stay unchanged until the rectangles are made. If
    // there is no current tab, or it is hidden, no row is active and the rows keep their order.
    const std::vector<int>* active = nullptr;
    for (const auto& row : rows) {
        if (std::find(row.begin(), row.end(), current) != row.end())
            active = &row;
        else
            order.push_back(&row);
    }
    if (active) order.push_back(active);
    placed_.clear();
    for (size_t r = 0; r < order.size(); ++r) {
        const std::vector<int>& row = *order[r];
        int natural = 0;
        for (int index : row) natural += TabSize(index).width();
        // Rows above the last fill the width, as stacked tab rows do.
        const bool stretch = rows.size() > 1;
        int x = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            int w = TabSize(row[k]).width();
            if (stretch && natural > 0) {
                // The spare width is shared in proportion to the tabs' own widths, and the last
                // tab takes what rounding leaves. With a width of 300 and tabs of 90 and 110,
                // extra is 100: the first gets 90 + 100 * 90 / 200 = 135, the last 300 - 135 =
                // 165. A row wider than the widget has a negative extra and shrinks.
                const int extra = width() - natural;
                w += extra * w / natural;
                if (k + 1 == row.size()) w = width() - x;
            }
            placed_.push_back({row[k], QRect(x, int(r) * height, w, height)});
            x += w;
        }
    }
    rowCount_ = int(rows.size());
    // The height follows the rows the width gives.
    const int wanted = std::max(1, rowCount_) * height;
    // Setting the height can resize the widget, and resizeEvent() calls this method again; the
    // check ends that round once the height is right.
    if (minimumHeight() != wanted || maximumHeight() != wanted) setFixedHeight(wanted);
    update();
}

int TabRows::RowCount() const { return rowCount_; }

QRect TabRows::TabRect(int index) const {
    for (const Placed& tab : placed_)
        if (tab.index == index) return tab.rect;
    return {};
}

void TabRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void TabRows::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    const int current = tabs_->currentIndex();
    // placed_ is filled from the top row down, so its last entry lies in the lowest row.
    const int lastRowTop = placed_.empty() ? 0 : placed_.back().rect.top();
    for (const Placed& tab : placed_) {
        QStyleOptionTab option;
        option.initFrom(this);
        option.shape = QTabBar::RoundedNorth;
        option.rect = tab.rect;
        option.text = tabs_->tabText(tab.index);
        option.row = 0;
        option.position = QStyleOptionTab::Middle;
        if (!tabs_->isTabEnabled(tab.index)) option.state &= ~QStyle::State_Enabled;
        if (tab.index == current) {
            option.state |= QStyle::State_Selected;
            if (tabs_->hasFocus()) option.state |= QStyle::State_HasFocus;
        }
        if (tab.rect.top() != lastRowTop) option.state &= ~QStyle::State_Selected;
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }
}

void TabRows::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (const Placed& tab : placed_)
        if (tab.rect.contains(event->position().toPoint()) && tabs_->isTabEnabled(tab.index)) {
            // The tab widget decides: a frame may refuse the change.
            tabs_->setCurrentIndex(tab.index);
            return;
        }
}

}  // namespace tellar
