// The rights of one folder assignment as the FTP and web Paths tabs show
// them: a "File Rights" and a "Folder Rights" box, their check boxes two to
// a line, off until an assignment is chosen.
#pragma once

#include <QList>
#include <QWidget>
#include <initializer_list>

class QCheckBox;

namespace tellar {

class RightsBoxes : public QWidget {
    Q_OBJECT
public:
    struct Right {
        const char* name;     // the check box's object name
        const char* caption;  // its text
    };
    RightsBoxes(QWidget* parent, std::initializer_list<Right> fileRights, std::initializer_list<Right> folderRights);

    // The file rights' boxes, then the folder rights', in the order given.
    const QList<QCheckBox*>& Boxes() const { return boxes_; }

private:
    QList<QCheckBox*> boxes_;
};

}  // namespace tellar
