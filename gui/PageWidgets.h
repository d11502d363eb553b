// Small makers of the named controls the server pages are built from.
#pragma once

class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace tellar {

QPushButton* NamedButton(QWidget* owner, const QString& name, const char* caption);
QLabel* NamedLabel(QWidget* owner, const QString& name, const char* text);

}  // namespace tellar
