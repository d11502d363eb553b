// The CGI and ISAPI tabs of the web server frame (twins): file extensions
// mapped to interpreter programs (or extension modules), extensions mapped to
// folders whose files of those extensions run as programs, and the time-out.
// The engine keeps one such configuration per web server, so the tabs show
// the same data whichever domain is selected.
#pragma once

#include "gui/server/SettingsTab.h"

class QLineEdit;
class QPushButton;

namespace tellar {

class ValueListEditor;

class ScriptTab : public SettingsTab {
    Q_OBJECT
public:
    enum class Kind { Cgi, Isapi };
    ScriptTab(ServerFrame* frame, QWidget* sheet, Kind kind);
    void TabShow();
    void ApplyAndSaveClick();
    void BrowseInterpreterClick();
    void BrowsePathsClick();
    // Both tabs' "Help": how to run PHP scripts, with an offer to download PHP.
    void HelpCGIBitBtnClick();

    ValueListEditor* Interpreters;  // ValueListEditorCGI / ValueListEditorISAPI
    QPushButton* BrowseInterpreterBitBtn;
    ValueListEditor* Paths;  // ValueListEditorCGIPathsAndExtensions / ...ISAPI...
    QPushButton* BrowsePathsBitBtn;
    QLineEdit* MaxTimeoutEdit;
    QPushButton* HelpBitBtn;
    QPushButton* ApplyAndSaveBitBtn;

private:
    Kind kind_;
};

}  // namespace tellar
