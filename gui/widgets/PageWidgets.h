// Small makers of the named controls the server pages are built from.
#pragma once

#include <QStringList>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace tellar {

// The items of a comma text as the engine sends lists.
QStringList CommaTextItems(const std::string& text);

QPushButton* NamedButton(QWidget* owner, const QString& name, const char* caption);
QLabel* NamedLabel(QWidget* owner, const QString& name, const char* text);
QCheckBox* NamedCheckBox(QWidget* owner, const char* name, const char* caption);
// An address edit: digits and "." only.
QLineEdit* AddressEdit(QWidget* owner, const char* name);
// A number edit: at most maxDigits digits.
QLineEdit* DigitEdit(QWidget* owner, const char* name, int maxDigits = 5);
// A connection limit from 1 to 4000, at 128 at first.
QSlider* ConnectionTrackBar(QWidget* owner, const char* name);

}  // namespace tellar
