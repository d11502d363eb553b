// A program folder of its own for each test, and a domain built in it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/ProgramFolder.h"

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override { tellar::SetProgramFolder(home_.Folder()); }
    void TearDown() override { tellar::FreeIniCache(); }

    std::string Home() const { return home_.Folder(); }

    // Forgets the cached settings files, so the next open reads the disk.
    static void ReloadFiles() { tellar::FreeIniCache(); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteFile(const std::string& path, const std::string& data) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }

    std::shared_ptr<tellar::httpDomainPermissions> LoadedDomain(const std::string& server, const std::string& domain,
                                                                bool firstRun = false) {
        auto d = std::make_shared<tellar::httpDomainPermissions>(server, domain);
        d->LoadAll(firstRun);
        return d;
    }

    TempFolder home_;
};
