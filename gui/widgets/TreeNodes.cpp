/*
 * Stores an image index in column 0 of a tree node, where NodeImage() reads it back, and shows a
 * matching icon of the application's style; indexes without a case get the file icon.
 */
#include "gui/widgets/TreeNodes.h"

#include <QApplication>
#include <QStyle>

namespace tellar {

void SetNodeImage(QTreeWidgetItem* node, int image) {
    node->setData(0, Qt::UserRole + 1, image);
    QStyle* style = QApplication::style();
    QStyle::StandardPixmap pixmap = QStyle::SP_FileIcon;
    switch (image) {
        case 0: pixmap = QStyle::SP_DirIcon; break;
        case 2: pixmap = QStyle::SP_DriveNetIcon; break;
        case 3: pixmap = QStyle::SP_DriveHDIcon; break;
        default: break;
    }
    node->setIcon(0, style->standardIcon(pixmap));
}

}  // namespace tellar
