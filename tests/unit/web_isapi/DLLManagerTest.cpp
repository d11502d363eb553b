// The module cache: registrations count per module, two names of one file
// are one module, and a module stays loaded while a request holds it.
#include "engine/web/server/DXDLLManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TempFolder.h"

using namespace tellar;

namespace {

// The path comes from the build and has to be absolute: LoadThisDLL turns down a bare file name,
// as the second test shows.
const std::string kExtension = TELLAR_TEST_EXTENSION;

// A file that cannot be opened gives an empty string, so a missing log fails the comparison that
// uses it.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DLLManager, CountsRegistrationsPerModule) {
    TempFolder folder;
    const std::string link = folder.Path("other-name.so");
    ASSERT_EQ(::symlink(kExtension.c_str(), link.c_str()), 0);
    TDXDLLManager cache;
    EXPECT_TRUE(cache.LoadThisDLL(kExtension));
    EXPECT_TRUE(cache.LoadThisDLL(link));
    EXPECT_EQ(cache.GetDLLsLoaded(), 1);
    EXPECT_EQ(cache.GetTotalInstances(), 2);
    // One load by the module's own path and one through the link make 2, whichever of the names is
    // asked for.
    EXPECT_EQ(cache.GetDLLNameInstances(kExtension), 2u);
    const TDLLModule* handle = cache.GetDLLHandle(link);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, cache.GetDLLHandle(kExtension));
    EXPECT_EQ(cache.GetDLLName(handle), TDXDLLManager::ModuleKey(kExtension));
    EXPECT_TRUE(cache.UnloadThisDLL(kExtension));
    EXPECT_TRUE(cache.UnloadThisDLL(kExtension));
    // Two loads are balanced by two unloads; a third finds no registration left and fails.
    EXPECT_FALSE(cache.UnloadThisDLL(kExtension));
    EXPECT_EQ(cache.GetDLLsLoaded(), 0);
    EXPECT_EQ(cache.GetDLLHandle(kExtension), nullptr);
    // The handle is stale here and serves only as a key to look up; one the cache no longer lists
    // gives an empty name.
    EXPECT_EQ(cache.GetDLLName(handle), "");
}

TEST(DLLManager, RefusesWhatIsNoModulePath) {
    TDXDLLManager cache;
    std::string error;
    EXPECT_FALSE(cache.LoadThisDLL("TellarTestExtension.so", error));
    EXPECT_EQ(error, "not an absolute path");
    // "/" passes the check for an absolute path but is a directory, so it reaches the second
    // refusal.
    EXPECT_FALSE(cache.LoadThisDLL("/", error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(cache.GetDLLsLoaded(), 0);
}

TEST(DLLManager, AModuleEndsOnlyWhenTheLastHoldGoes) {
    TempFolder folder;
    const std::string log = folder.Path("life.log");
    ::setenv("TELLAR_TEST_EXTENSION_LOG", log.c_str(), 1);
    // Declared outside the block so that it outlives the cache.
    TDXDLLManager::Hold hold;
    {
        TDXDLLManager cache;
        ASSERT_TRUE(cache.LoadThisDLL(kExtension));
        std::string error;
        hold = cache.ModuleForRun(kExtension, error);
        ASSERT_TRUE(hold);
        uint32_t version = 0;
        std::string description;
        ASSERT_TRUE(hold->Start(version, description));
        EXPECT_EQ(description, "Tellar test extension");
        EXPECT_EQ(version, 0x00060000u);
        // Unregistered while a request holds it: it stays.
        EXPECT_TRUE(cache.UnloadThisDLL(kExtension));
        EXPECT_EQ(FileText(log), "version\n");
    }
    // The cache itself is gone now, and the hold alone still keeps the module from ending.
    EXPECT_EQ(FileText(log), "version\n");
    hold = TDXDLLManager::Hold();
    ::unsetenv("TELLAR_TEST_EXTENSION_LOG");
    EXPECT_EQ(FileText(log), "version\nterminate\n");
}

}  // namespace
