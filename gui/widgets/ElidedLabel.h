// A label that keeps its whole text but shows what fits its width, cut at
// the end with "…"; the whole text is then its tooltip.
#pragma once

#include <QLabel>

namespace tellar {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // The text as drawn at the label's width.
    QString ShownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void UpdateToolTip();
    QString ownToolTip_;
    bool settingToolTip_ = false;
};

}  // namespace tellar
