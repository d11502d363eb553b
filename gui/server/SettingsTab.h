// What the settings tabs of a server frame share: the frame they belong to,
// requests that name its server (and, for a web domain's settings, the
// selected domain) and sending them with the frame's lost-connection ending.
#pragma once

#include <QObject>
#include <QString>

#include "common/PLData.h"
#include "gui/client/ConnectionLost.h"
#include "gui/dialogs/RemoteFolderChoice.h"

class QWidget;

namespace tellar {

class AdminClient;
class ServerFrame;

class SettingsTab : public QObject {
    Q_OBJECT
public:
    SettingsTab(ServerFrame* frame, QWidget* sheet);
    QWidget* Sheet() const { return sheet_; }

protected:
    bool Web() const;
    bool Suspended() const;
    // The web frame's selected domain ("" for an FTP frame).
    QString Domain() const;
    // The administration client the frame's requests go through.
    AdminClient& Client() const;
    // A request with serverName only.
    PLData ServerOnly(const char* word) const;
    // A request with serverName and domainName.
    PLData WithDomain(const char* word) const;
    // SendRequest; a failure ends in the frame's ConnectionLost (which throws).
    void Send(const PLData& request, PLData& reply);
    // Sends a change; a refusal (a warning reply, or result "false") is
    // shown with the engine's text, so that nothing looks saved that was not.
    // The engine's answer shows in the status bar under the action's caption.
    void SendChange(const PLData& request, const QString& action);
    // Runs a handler that sends requests: a lost connection ends it quietly.
    template <typename Handler>
    void Run(Handler handler) {
        try {
            handler();
        } catch (const ConnectionLostError&) {
        }
    }

    ServerFrame* frame_;
    QWidget* sheet_;
};

// Comma text of the texts, and the texts of a comma text.
std::string CommaTextOf(const QStringList& texts);
QStringList TextsOf(const std::string& commaText);

}  // namespace tellar
