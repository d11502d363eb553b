/*
 * Draws a label's text shortened to the current width and offers the whole text as a tooltip while
 * it is cut. A tooltip set from outside takes precedence, so it is remembered apart from the one
 * the label sets itself.
 */
#include "gui/widgets/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace tellar {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Ignoring the width hint keeps a long text from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::ShownText() const {
    const QRect area = contentsRect().adjusted(margin() + indent(), 0, -margin(), 0);
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, area.width()));
}

// QLabel would ask for room for the text; four ellipses let the label shrink much further.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString shown = ShownText();
    // Cut text starts at the left edge, so its beginning is read.
    const Qt::Alignment align = shown == text() ? alignment() : (Qt::AlignLeft | Qt::AlignVCenter);
    style()->drawItemText(&painter, contentsRect(), int(align), palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

bool ElidedLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::ToolTipChange && !settingToolTip_) {
        ownToolTip_ = toolTip();
        UpdateToolTip();
    }
    if (event->type() == QEvent::FontChange) UpdateToolTip();
    return handled;
}

void ElidedLabel::UpdateToolTip() {
    const QString wanted = ShownText() != text() && ownToolTip_.isEmpty() ? text() : ownToolTip_;
    if (toolTip() == wanted) return;
    // setToolTip sends ToolTipChange at once. Without the flag, event() would store the label's
    // own text as one set from outside, and it would remain after the label grew wide enough.
    settingToolTip_ = true;
    setToolTip(wanted);
    settingToolTip_ = false;
}

}  // namespace tellar
