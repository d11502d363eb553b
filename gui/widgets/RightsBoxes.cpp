/*
 * Builds one group box for the file rights and one for the folder rights, and collects their check
 * boxes in a single list. The boxes start disabled, and later users reach them through that list
 * or by object name.
 */
#include "gui/widgets/RightsBoxes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace tellar {

RightsBoxes::RightsBoxes(QWidget* parent, std::initializer_list<Right> fileRights,
                         std::initializer_list<Right> folderRights)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [title, rights] : {std::pair{"File Rights", fileRights}, std::pair{"Folder Rights", folderRights}}) {
        auto* group = new QGroupBox(QString::fromLatin1(title), this);
        auto* grid = new QGridLayout(group);
        grid->setVerticalSpacing(2);
        int at = 0;
        for (const Right& right : rights) {
            auto* box = new QCheckBox(QString::fromLatin1(right.caption), group);
            box->setObjectName(right.name);
            box->setEnabled(false);
            grid->addWidget(box, at / 2, at % 2);
            boxes_ << box;
            ++at;
        }
        layout->addWidget(group);
    }
}

}  // namespace tellar
