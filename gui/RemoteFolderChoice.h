// How the account pages pick a folder on the engine's computer: the remote
// folder selection dialog in folder mode. Tests put a scripted chooser in
// its place.
#pragma once

#include <QString>
#include <functional>

namespace tellar {

// The chosen folder; "" when the dialog was cancelled.
QString ChooseRemoteFolder();
// Replaces the dialog (an empty function puts the dialog back).
void SetRemoteFolderChooser(std::function<QString()> chooser);

}  // namespace tellar
