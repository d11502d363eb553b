/*
 * Returns a folder from a replaceable function kept in one static slot, or from the selection
 * dialog while that slot is empty.
 */
#include "gui/RemoteFolderChoice.h"

#include "gui/FolderSelectionForm.h"

namespace tellar {

namespace {

std::function<QString()>& Chooser() {
    static std::function<QString()> chooser;
    return chooser;
}

}  // namespace

QString ChooseRemoteFolder() {
    if (Chooser()) return Chooser()();
    return SelectRemotePath(false, false);
}

void SetRemoteFolderChooser(std::function<QString()> chooser) { Chooser() = std::move(chooser); }

}  // namespace tellar
