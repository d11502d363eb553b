// The tabs of a tab widget in as many rows as its width needs, the row of the
// tab shown next to the page: every tab stays in sight and none hides behind
// scroll buttons. It takes the place of the tab widget's own bar and follows
// the tab widget (its tabs, their texts and visibility, the tab shown).
#pragma once

#include <QRect>
#include <QWidget>
#include <vector>

class QTabWidget;

namespace tellar {

class TabRows : public QWidget {
    Q_OBJECT
public:
    explicit TabRows(QTabWidget* tabs, QWidget* parent = nullptr);

    // Where tab index (of the tab widget) is drawn; empty while hidden.
    QRect TabRect(int index) const;
    int RowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        int index;
        QRect rect;
    };
    // The tabs shown, laid into rows of at most width.
    std::vector<std::vector<int>> Rows(int width) const;
    QSize TabSize(int index) const;
    int RowHeight() const;
    void Relayout();

    QTabWidget* tabs_;
    std::vector<Placed> placed_;
    int rowCount_ = 0;
};

}  // namespace tellar
