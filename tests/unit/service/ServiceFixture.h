// A program folder of its own for each test, the settings cache brought up and
// freed around it, and the service loop the container lives on (run on the
// test's thread only when a test asks for it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "common/PLTypeList.h"
#include "common/SettingsFiles.h"
#include "platform/EventLoop.h"
#include "platform/AddressTable.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home.Folder().empty());
        tellar::SetProgramFolder(home.Folder());
        // A public address of our own means the container never asks an
        // outside address source, whatever this machine's interfaces are.
        tellar::SetLocalIPv4Table({"127.0.0.1", "198.51.100.7"});
        typeList = std::make_unique<tellar::PLTypeList>();
    }
    void TearDown() override {
        typeList.reset();
        tellar::ResetLocalIPv4Table();
    }

    // Writes the default server's settings file before the container reads it.
    void WriteSettings(const std::string& text) {
        std::ofstream out(home.Path("PelliforServer.ini"), std::ios::binary);
        out << text;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(home.Path(name)); }
    // A fresh read of a file as it is on disk (not the cached copy).
    std::string OnDisk(const std::string& name, const std::string& section, const std::string& key) const {
        tellar::IniFile ini(home.Path(name));
        return ini.ReadString(section, key, "<missing>");
    }

    TempFolder home;
    std::unique_ptr<tellar::PLTypeList> typeList;
    tellar::EventLoop loop;
};
