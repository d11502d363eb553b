// A program folder of its own for each test with the settings cache around
// it, the machine's address table replaced, and the service loop run on the
// test's thread while a test waits for something to happen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "common/PLTypeList.h"
#include "platform/AddressTable.h"
#include "platform/EventLoop.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

// How long the address and update clients wait for an answer: long enough
// that the fake server of a loaded machine answers first, short enough to
// wait out where a server stays silent.
inline constexpr std::chrono::milliseconds kWanReceiveTimeout{2000};

class WanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home.Folder().empty());
        tellar::SetProgramFolder(home.Folder());
        typeList = std::make_unique<tellar::PLTypeList>();
        tellar::SetLocalIPv4Table({"127.0.0.1", "192.168.1.20"});
    }
    void TearDown() override {
        tellar::ResetLocalIPv4Table();
        typeList.reset();
    }

    // The default server's settings file as the objects will read it.
    void WriteSettings(const std::string& text) {
        std::ofstream out(home.Path("PelliforServer.ini"), std::ios::binary);
        out << text;
    }
    // The file as it is on disk.
    std::string OnDisk(const std::string& section, const std::string& key) const {
        tellar::IniFile ini(home.Path("PelliforServer.ini"));
        return ini.ReadString(section, key, "<missing>");
    }

    // Runs the loop here until done() holds or 10 seconds have passed.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            loop.Context().run_one_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Runs what is queued on the loop for a short while.
    void RunFor(std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) loop.Context().run_one_for(std::chrono::milliseconds(10));
    }

    TempFolder home;
    std::unique_ptr<tellar::PLTypeList> typeList;
    tellar::EventLoop loop;
};
