/*
 * Turns an engine reply into sorted group and user lists, shows them as a tree, and finds nodes in
 * it again. The node image does more than decorate: it is the mark by which a group is later told
 * from a user. Nodes are found by their text, ignoring case, so no map from names to nodes is
 * kept.
 */
#include "gui/widgets/AccountTree.h"

#include <QTreeWidget>
#include <algorithm>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/widgets/TreeNodes.h"

namespace tellar {

namespace {

bool LessIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }

}  // namespace

AccountLists ReadAccountLists(const PLData& reply) {
    AccountLists lists;
    for (const std::string& group : FromCommaText(reply.GetValue(PLTypeList::groupNameList)))
        lists.groups << QString::fromStdString(group);
    QStringList items;
    for (const std::string& item : FromCommaText(reply.GetValue(PLTypeList::userNameList)))
        items << QString::fromStdString(item);
    std::sort(lists.groups.begin(), lists.groups.end(), LessIgnoringCase);
    // Sorts the unsplit items, so the group decides the order between users of the same name.
    std::sort(items.begin(), items.end(), LessIgnoringCase);
    for (const QString& item : items) {
        // Each item is itself a comma text: bob,Staff gives the user bob in the group Staff.
        // Missing parts become empty strings, so an item without a group is still kept.
        const std::vector<std::string> pair = FromCommaText(item.toStdString());
        lists.users.append({pair.empty() ? QString() : QString::fromStdString(pair[0]),
                            pair.size() < 2 ? QString() : QString::fromStdString(pair[1])});
    }
    return lists;
}

void FillAccountTree(QTreeWidget* tree, const AccountLists& lists) {
    tree->clear();
    // Groups must be added first, because placing a user searches the nodes already in the tree.
    for (const QString& group : lists.groups) {
        auto* node = new QTreeWidgetItem(tree, QStringList{group});
        SetNodeImage(node, 0);
    }
    for (const auto& [user, group] : lists.users) {
        if (user.isEmpty()) continue;
        QTreeWidgetItem* parent = FindGroupNode(tree, group);
        auto* node = parent ? new QTreeWidgetItem(parent, QStringList{user}) : new QTreeWidgetItem(tree, QStringList{user});
        SetNodeImage(node, 1);
    }
    tree->expandAll();
}

QTreeWidgetItem* FindGroupNode(QTreeWidget* tree, const QString& groupName) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0).compare(groupName, Qt::CaseInsensitive) == 0) return tree->topLevelItem(i);
    return tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
}

// Searches groups as well as users, so a group of that name is returned if it comes first.
QTreeWidgetItem* FindAccountNode(QTreeWidget* tree, const QString& name) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).compare(name, Qt::CaseInsensitive) == 0) return *it;
    return nullptr;
}

bool IsGroupNode(const QTreeWidgetItem* node) { return node && NodeImage(node) == 0; }

QTreeWidgetItem* GroupOfNode(QTreeWidgetItem* node) {
    if (!node) return nullptr;
    // A user node at the top level has no parent, so the result can be null for an existing node
    // too.
    return IsGroupNode(node) ? node : node->parent();
}

}  // namespace tellar
