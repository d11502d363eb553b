// What the pages of the main window (the server frames and the fixed pages
// of a super administrator) ask of it: the administrator's rights, the
// lost-connection ending, the status bar, and for the frames their nodes in
// the server tree and the removal of their page. The main window implements
// it; a page knows no main window class.
#pragma once

#include <QString>

#include "common/PLData.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tellar {

class PageHost {
public:
    // The administrator logged in is a super administrator.
    virtual bool IsSuper() const = 0;
    // The window that owns the pages' question boxes.
    virtual QWidget* Window() = 0;
    // After a failed request: closes the session's windows, then throws
    // ConnectionLostError.
    [[noreturn]] virtual void ConnectionLost() = 0;
    // The engine's answer to a change, in the status bar under the action.
    virtual void ShowEngineAnswer(const QString& action, const PLData& reply) = 0;

    // The server tree the frames put their nodes in.
    virtual QTreeWidget* ServerTree() const = 0;
    // The tree and the pages are being brought in step: a page leaves the
    // tree's selection alone.
    virtual bool TreeSyncBusy() const = 0;
    // Selects the node without the tree's change handler showing a page.
    virtual void SelectNodeQuietly(QTreeWidgetItem* node) = 0;
    // The status round found users on a server (or none).
    virtual void SetSomeServerHasUsers(bool users) = 0;
    // Removes the page of the server, once the handler running now is done.
    virtual void RemoveServerPageLater(bool web, const QString& serverName) = 0;

protected:
    ~PageHost() = default;
};

}  // namespace tellar
