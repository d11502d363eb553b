/*
 * Makes buttons and labels with an object name, owned by their Qt parent; captions are read as
 * Latin-1, so keep them within that range.
 */
#include "gui/PageWidgets.h"

#include <QLabel>
#include <QPushButton>

namespace tellar {

QPushButton* NamedButton(QWidget* owner, const QString& name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), owner);
    button->setObjectName(name);
    return button;
}

QLabel* NamedLabel(QWidget* owner, const QString& name, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), owner);
    label->setObjectName(name);
    return label;
}

}  // namespace tellar
