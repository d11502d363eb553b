// Shared set-up of the account tests: a fresh program folder per test, the
// settings cache emptied afterwards, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "platform/ProgramFolder.h"

namespace tellar_test {

class AccountsTest : public ::testing::Test {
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
    bool FileExists(const std::string& name) const { return std::filesystem::exists(home.Path(name)); }
    // Makes a folder (with parents) under the program folder; answers its
    // path with a trailing "/".
    std::string MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(home.Path(relative));
        std::string path = home.Path(relative);
        if (path.back() != '/') path += '/';
        return path;
    }

    // True when another thread can take the settings lock now (it waits a
    // bounded time; a lock still held leaves that thread waiting detached).
    static bool SettingsLockFree() {
        auto got = std::make_shared<std::atomic<bool>>(false);
        std::thread other([got] {
            tellar::TMemIniFile* ini = tellar::OpenServerIni("Default", false, "Default");
            *got = ini != nullptr;
            tellar::ReleaseIni(ini);
        });
        for (int i = 0; i < 200 && !*got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool free = *got;
        if (free)
            other.join();
        else
            other.detach();
        return free;
    }

    TempFolder home;
};

}  // namespace tellar_test
