/*
 * Routes each request for a remote path to an installed chooser or, when none is set, to the
 * folder dialog.
 */
#include "gui/dialogs/RemoteFolderChoice.h"

#include "gui/dialogs/FolderSelectionForm.h"

namespace tellar {

namespace {

std::function<QString()>& Chooser() {
    static std::function<QString()> chooser;
    return chooser;
}

std::function<QString(bool, bool)>& PathChooser() {
    static std::function<QString(bool, bool)> chooser;
    return chooser;
}

}  // namespace

QString ChooseRemoteFolder(AdminClient& client) {
    if (Chooser()) return Chooser()();
    return SelectRemotePath(client, false, false);
}

// Installing an empty function brings the dialog back.
void SetRemoteFolderChooser(std::function<QString()> chooser) { Chooser() = std::move(chooser); }

QString ChooseRemotePath(AdminClient& client, bool fileMode, bool allowNewFile) {
    if (PathChooser()) return PathChooser()(fileMode, allowNewFile);
    // SelectRemotePath takes the two flags in the opposite order; both are bool, so a swap would
    // compile unnoticed.
    return SelectRemotePath(client, allowNewFile, fileMode);
}

void SetRemotePathChooser(std::function<QString(bool fileMode, bool allowNewFile)> chooser) {
    PathChooser() = std::move(chooser);
}

}  // namespace tellar
