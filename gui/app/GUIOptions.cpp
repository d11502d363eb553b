/*
 * Ties one load and one save of the window's placement and the first-run flag to the object's
 * lifetime, so whoever holds it decides when the file is written.
 */
#include "gui/app/GUIOptions.h"

#include <QtDebug>

#include "gui/widgets/WindowServices.h"

namespace tellar {

bool GUIOptions::firstRun = true;

namespace {
const char* const kSection = "MainWindow";
}

GUIOptions::GUIOptions() { Load(); }

GUIOptions::~GUIOptions() { Save(); }

void GUIOptions::Load() {
    IniHandle ini(OpenGUIIni());
    // Without a handle the members keep their defaults, a window 760 wide and 478 high.
    if (!ini) return;
    Top = ini->ReadInteger(kSection, "Top", 0);
    Left = ini->ReadInteger(kSection, "Left", 0);
    Height = ini->ReadInteger(kSection, "Height", 478);
    Width = ini->ReadInteger(kSection, "Width", 760);
    firstRun = ini->ReadInteger(kSection, "FirstRun", 1) != 0;
}

void GUIOptions::Save() const {
    IniHandle ini(OpenGUIIni());
    if (!ini) return;
    ini->WriteInteger(kSection, "Top", Top);
    ini->WriteInteger(kSection, "Left", Left);
    ini->WriteInteger(kSection, "Height", Height);
    ini->WriteInteger(kSection, "Width", Width);
    ini->WriteInteger(kSection, "FirstRun", firstRun ? 1 : 0);
    WriteGUIIni(ini.get());
}

}  // namespace tellar
