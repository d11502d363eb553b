/*
 * Makes the controls of the server pages, each with an object name by which it can be found, and
 * turns comma text into a list of strings. The makers hand the new control to the given owner
 * widget, which deletes it; the limits on typed text come from validators that belong to their
 * edit.
 */
#include "gui/widgets/PageWidgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStringList>

#include "common/PLData.h"
#include <QPushButton>

namespace tellar {

QStringList CommaTextItems(const std::string& text) {
    QStringList list;
    for (const std::string& item : FromCommaText(text)) list << QString::fromStdString(item);
    return list;
}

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

QCheckBox* NamedCheckBox(QWidget* owner, const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), owner);
    box->setObjectName(name);
    return box;
}

QLineEdit* AddressEdit(QWidget* owner, const char* name) {
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    // Only the kind of character is limited, not the form of an address: "1..2" and "999" pass
    // too.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), edit));
    return edit;
}

QLineEdit* DigitEdit(QWidget* owner, const char* name, int maxDigits) {
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    edit->setMaxLength(maxDigits);
    // With maxDigits 5 the pattern becomes [0-9]{0,5}, so an empty edit is also valid.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), edit));
    return edit;
}

QSlider* ConnectionTrackBar(QWidget* owner, const char* name) {
    auto* bar = new QSlider(Qt::Horizontal, owner);
    bar->setObjectName(name);
    bar->setRange(1, 4000);
    bar->setValue(128);
    return bar;
}

}  // namespace tellar
