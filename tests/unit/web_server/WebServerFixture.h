// Shared set-up of the web server tests: a fresh program folder per test, the
// settings cache emptied afterwards, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace tellar_test {

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home.Folder().empty());
        tellar::SetProgramFolder(home.Folder());
    }
    void TearDown() override { tellar::FreeIniCache(); }

    // Starts over as a fresh process would: settings objects re-read from disk.
    void ForgetCachedSettings() { tellar::FreeIniCache(); }

    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(home.Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(home.Path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One value of a settings file as it is on disk now ("<none>" when absent).
    std::string StoredValue(const std::string& file, const std::string& section, const std::string& key) {
        ForgetCachedSettings();
        tellar::IniFile ini(home.Path(file));
        if (!ini.ValueExists(section, key)) return "<none>";
        return ini.ReadString(section, key, "");
    }

    TempFolder home;
};

}  // namespace tellar_test
