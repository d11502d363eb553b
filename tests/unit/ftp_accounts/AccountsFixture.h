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

#include "ProgramFolderTest.h"
#include "common/SettingsFiles.h"
#include "platform/ProgramFolder.h"

namespace tellar_test {

class AccountsTest : public ProgramFolderTest {
protected:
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
};

}  // namespace tellar_test
