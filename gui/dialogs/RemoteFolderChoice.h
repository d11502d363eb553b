// How the account pages pick a folder on the engine's computer: the remote
// folder selection dialog in folder mode. Tests put a scripted chooser in
// its place.
#pragma once

#include <QString>
#include <functional>

namespace tellar {

class AdminClient;

// The chosen folder; "" when the dialog was cancelled.
QString ChooseRemoteFolder(AdminClient& client);
// Replaces the dialog (an empty function puts the dialog back).
void SetRemoteFolderChooser(std::function<QString()> chooser);

// The settings tabs' paths: a file (fileMode) or a folder on the engine's
// computer, with the dialog's new-file panel when allowNewFile; "" when the
// dialog was cancelled.
QString ChooseRemotePath(AdminClient& client, bool fileMode, bool allowNewFile = false);
// Replaces the dialog for ChooseRemotePath (an empty function puts it back).
void SetRemotePathChooser(std::function<QString(bool fileMode, bool allowNewFile)> chooser);

}  // namespace tellar
