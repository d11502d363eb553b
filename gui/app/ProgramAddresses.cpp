/*
 * Looks up an outside address in the program's settings, trimmed, with an empty string when the
 * settings cannot be opened or the key is absent, and words the message for that case.
 */
#include "gui/app/ProgramAddresses.h"

#include "gui/widgets/WindowServices.h"

namespace tellar {

QString ReadProgramAddress(const char* key) {
    IniHandle ini(OpenGUIIni());
    if (!ini) return QString();
    return QString::fromStdString(ini->ReadString("Addresses", key, "")).trimmed();
}

QString NoAddressText(const QString& what, const char* key) {
    return "No address is configured for " + what + ". Set \"" + key + "\" in the section \"Addresses\" of " +
           QString::fromStdString(GuiIniPath()) + ".";
}

}  // namespace tellar
