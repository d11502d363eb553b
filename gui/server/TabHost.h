// What a tab of a server frame asks of the frame that holds it: requests
// that name the frame's server (and the web frame's selected domain), the
// lost-connection ending, the main window's status bar, and whether the tab
// is the one shown. The frames implement it; a tab knows no frame class.
#pragma once

#include <QString>

#include "common/PLData.h"
#include "gui/client/ConnectionLost.h"

class QWidget;

namespace tellar {

class TabHost {
public:
    // The frame sends nothing (closing, or not yet shown).
    virtual bool Suspended() const = 0;
    // The selected domain of a web frame ("" for FTP).
    virtual QString RequestDomain() const = 0;
    // A request of the word with serverName (and domainName on the web).
    virtual PLData ServerRequest(const char* word) const = 0;
    // SendRequest; a failure ends in ConnectionLost (which throws).
    virtual void SendOrLose(const PLData& request, PLData& reply) = 0;
    // After a failed request: as the main window's.
    [[noreturn]] virtual void ConnectionLost() = 0;
    // The engine's answer to a change, in the status bar under the action.
    virtual void ShowEngineAnswer(const QString& action, const PLData& reply) = 0;
    // The tab is the one the frame shows.
    virtual bool IsShown(const QWidget* tab) const = 0;
    // Asks, then removes the server at the engine and its page here.
    virtual void DeleteServer() = 0;
    // The status refresh (also the poll's status round).
    virtual void RefreshStatusBitBtnClick() = 0;

    // Runs a handler that sends requests: ConnectionLost ends it quietly.
    template <typename Handler>
    void RunHandler(Handler handler) {
        try {
            handler();
        } catch (const ConnectionLostError&) {
        }
    }

protected:
    ~TabHost() = default;
};

}  // namespace tellar
