// The account trees of the FTP and web Paths and Users tabs: groups as
// top-level nodes (image 0), each user under its group (image 1), names
// sorted ignoring case, a user of an unknown group under the first group.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

class PLData;

struct AccountLists {
    QStringList groups;
    // User name and group name; an item that held no value has an empty name.
    QList<QPair<QString, QString>> users;
};

// groupNameList and userNameList of a GET_FTP_GROUP_LIST or
// GET_HTTP_USER_GROUP_LIST reply, each sorted ignoring case.
AccountLists ReadAccountLists(const PLData& reply);
// Clears the tree and adds the accounts; users without a name are skipped.
void FillAccountTree(QTreeWidget* tree, const AccountLists& lists);
// The first top-level node named so (ignoring case); the first top-level
// node when none is; null for an empty tree.
QTreeWidgetItem* FindGroupNode(QTreeWidget* tree, const QString& groupName);
// The first node in tree order named so (ignoring case), or null.
QTreeWidgetItem* FindAccountNode(QTreeWidget* tree, const QString& name);
bool IsGroupNode(const QTreeWidgetItem* node);
// A group node itself, a user node's group; null for none.
QTreeWidgetItem* GroupOfNode(QTreeWidgetItem* node);

}  // namespace tellar
