// What a node of the main window's tree carries: the page (or frame tab) it
// leads to and its image index (0/1 fixed pages, 2 an FTP server, 3 an HTTP
// server, 4 a server's tab).
#pragma once

#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>

namespace tellar {

inline void SetNodePage(QTreeWidgetItem* node, QWidget* page) {
    node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(page)));
}
inline QWidget* NodePage(const QTreeWidgetItem* node) {
    return node ? qobject_cast<QWidget*>(node->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
}
void SetNodeImage(QTreeWidgetItem* node, int image);
inline int NodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, Qt::UserRole + 1).toInt() : -1; }

}  // namespace tellar
