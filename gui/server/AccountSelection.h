// The account selected last in the FTP frame's Paths or Users tree: both
// tabs show and change the same account.
#pragma once

class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

struct AccountSelection {
    QTreeWidgetItem* node = nullptr;
    // The tree the node is in.
    QTreeWidget* tree = nullptr;
    bool isGroup = false;

    // Before a tree is cleared: a selection in it is dropped.
    void ForgetIn(const QTreeWidget* cleared) {
        if (tree != cleared) return;
        node = nullptr;
        tree = nullptr;
    }
};

}  // namespace tellar
