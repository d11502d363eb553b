// Shared set-up of the web server tests: a fresh program folder per test and
// a look at the settings files as they are on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ProgramFolderTest.h"
#include "common/SettingsFiles.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace tellar_test {

class WebServerTest : public ProgramFolderTest {
protected:
    // One value of a settings file as it is on disk now ("<none>" when absent).
    std::string StoredValue(const std::string& file, const std::string& section, const std::string& key) {
        ForgetCachedSettings();
        tellar::IniFile ini(home.Path(file));
        if (!ini.ValueExists(section, key)) return "<none>";
        return ini.ReadString(section, key, "");
    }
};

}  // namespace tellar_test
