// A modal dialog of the program registers with the main window while it is
// open: the main window shows it again when it comes back from the tray, and
// the tray's "Close Connection" is disabled meanwhile.
#pragma once

class QWidget;

namespace tellar {

void RegisterModalDialog(QWidget* dialog);
void UnregisterModalDialog(QWidget* dialog);

}  // namespace tellar
