// A test with a fresh program folder of its own: the settings cache emptied
// afterwards, and small helpers to write and read files in the folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "platform/ProgramFolder.h"

namespace tellar_test {

class ProgramFolderTest : public ::testing::Test {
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

    TempFolder home;
};

}  // namespace tellar_test
