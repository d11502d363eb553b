#include "common/PLTypeList.h"

#include "common/SettingsFiles.h"

namespace tellar {

PLTypeList::PLTypeList() {
    // The settings lock and cache exist from the first use on; entering and
    // leaving the lock once makes sure both are built before any thread runs.
    IniEnter();
    IniLeave();
}

PLTypeList::~PLTypeList() {
    IniEnter();
    FreeIniCache();
    IniLeave();
}

}  // namespace tellar
