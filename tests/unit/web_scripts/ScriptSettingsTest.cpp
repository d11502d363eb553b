// The script settings of a web server: the built-in rows, the interpreter
// and folder lookups, replacing rows, and their keys in the settings file.
#include <filesystem>

#include "../web_server/WebServerFixture.h"
#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/FileSystem.h"

using namespace tellar;
using tellar_test::WebServerTest;

namespace {

using ScriptSettings = WebServerTest;

StringList List(std::initializer_list<const char*> items) {
    StringList list;
    for (const char* item : items) list.Add(item);
    return list;
}

// Loads and unloads go into one list, so a test can compare their order across both kinds of call.
// The timeout keeps just the last value received, in milliseconds.
struct RecordingModuleHost : extensionModuleHost {
    std::vector<std::string> events;
    uint32_t timeout = 0;
    void RegisterDLL(const std::string& path) override { events.push_back("load " + path); }
    void UnRegisterDLL(const std::string& path) override { events.push_back("unload " + path); }
    void SetReadSocketTimeout(uint32_t ms) override { timeout = ms; }
};

TEST_F(ScriptSettings, AFileWithoutKeysGivesTheBuiltInRows) {
    // Only PLRoot is made by hand. The cgi-bin and isapi folders checked further down come into
    // being during the load.
    ASSERT_EQ(MakeFolder(home.Folder() + "PLRoot"), 0);
    httpServerPermissions config("Default");
    config.LoadCGIISAPISettings();
    EXPECT_EQ(config.GetCGITimeout(), 15);
    EXPECT_EQ(config.GetISAPITimeout(), 15);
    // One row serves several extensions, and their case is ignored: "PHP3" finds the php row.
    for (const char* ext : {"php", "PHP3", "php4"}) EXPECT_EQ(config.GetCGIInterpreter(ext), "/usr/bin/php-cgi");
    EXPECT_EQ(config.GetCGIInterpreter("pl"), "/usr/bin/perl");
    // An extension without an interpreter row gives an empty string. Such a file can still run,
    // because the folder rows below decide that on their own.
    EXPECT_EQ(config.GetCGIInterpreter("cgi"), "");
    const std::string cgiBin = home.Folder() + "PLRoot/cgi-bin";
    EXPECT_TRUE(PathExists(cgiBin));
    EXPECT_TRUE(PathExists(home.Folder() + "PLRoot/isapi"));
    EXPECT_TRUE(config.IsCGIExecutable(cgiBin + "/", "cgi"));
    // A folder row covers its subfolders as well, and the extension is compared without regard to
    // case.
    EXPECT_TRUE(config.IsCGIExecutable(cgiBin + "/sub/", "SH"));
    EXPECT_FALSE(config.IsCGIExecutable(cgiBin + "/", "bat"));
    EXPECT_FALSE(config.IsCGIExecutable(cgiBin + "/", ""));
    // Whole path components: a folder beside it with a longer name is not inside.
    EXPECT_FALSE(config.IsCGIExecutable(cgiBin + "2/", "cgi"));
    EXPECT_TRUE(config.IsISAPIExecutable(home.Folder() + "PLRoot/isapi/", "so"));
    // CGI and module folders are separate lists: a module extension counts for nothing inside
    // cgi-bin.
    EXPECT_FALSE(config.IsISAPIExecutable(cgiBin + "/", "so"));
}

TEST_F(ScriptSettings, OneSaveTurnsTheDefaultsIntoStoredRows) {
    {
        httpServerPermissions config("Default");
        config.LoadCGIISAPISettings();
        config.SaveCGIISAPISettings();
    }
    // The value 0 says that the stored rows now apply in place of the built-in ones.
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CGI/ISAPI Standard"), "0");
    // The count is one more than the last index: 2 means the keys "CGI Path 0" and "CGI Path 1".
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CGI Path Count"), "2");
    // A stored row is the extension list, a star, then the program. A row lacking the star can't
    // be split and is skipped on reading.
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CGI Path 1"), "pl*/usr/bin/perl");
    // Drops what is cached, so that the second object has to work from what the first one saved.
    ForgetCachedSettings();
    httpServerPermissions again("Default");
    again.LoadCGIISAPISettings();
    StringList ext, programs, folders, folderExt;
    again.GetCGISettings(ext, programs, folders, folderExt);
    EXPECT_EQ(ext.Items(), (std::vector<std::string>{"php php3 php4", "pl"}));
    EXPECT_EQ(programs.Items(), (std::vector<std::string>{"/usr/bin/php-cgi", "/usr/bin/perl"}));
    EXPECT_EQ(folders.Items(), std::vector<std::string>{home.Folder() + "PLRoot/cgi-bin"});
}

TEST_F(ScriptSettings, StoredRowsAndTimeoutsAreReadBack) {
    // The rows are uneven on purpose: the count says 3 but two keys exist, one of them without a
    // star, and both folder rows name /srv/a. The file name carries the server name, "Shop".
    WriteFile("HTTP - Shop - PLS.ini",
              "[HTTPServerData]\r\nCGI/ISAPI Standard=0\r\nCGI Timeout=7\r\nISAPI Timeout=x\r\n"
              "CGI Path Count=3\r\nCGI Path 0=py*/usr/bin/python3\r\nCGI Path 1=no star row\r\n"
              "CGIExecutable Path Count=2\r\nCGIExecutable Path 0=cgi*/srv/a\r\nCGIExecutable Path 1=pl*/srv/a\r\n"
              "ISAPI Filters=one,two\r\n");
    httpServerPermissions config("Shop");
    config.LoadCGIISAPISettings();
    EXPECT_EQ(config.GetCGITimeout(), 7);
    // "x" is no number, so the built-in 15 seconds stay in force.
    EXPECT_EQ(config.GetISAPITimeout(), 15);
    EXPECT_EQ(config.GetCGIInterpreter("PY"), "/usr/bin/python3");
    // The later row for the same folder decides, without the earlier one's extensions.
    EXPECT_FALSE(config.IsCGIExecutable("/srv/a/", "cgi"));
    EXPECT_TRUE(config.IsCGIExecutable("/srv/a/", "pl"));
    EXPECT_EQ(config.GetISAPIFilters().Items(), (std::vector<std::string>{"one", "two"}));
    StringList ext, programs, folders, folderExt;
    config.GetCGISettings(ext, programs, folders, folderExt);
    // The missing third row and the row without "*" are left out.
    EXPECT_EQ(ext.Items(), std::vector<std::string>{"py"});
}

TEST_F(ScriptSettings, SetRowsTakesThePairsBothListsHave) {
    httpServerPermissions config("Default");
    // Rows are built by index up to the shorter list. Three extensions against two programs give
    // two rows, so "rb" gets none; one folder against two extension lists gives one row, and "x"
    // is dropped.
    config.SetCGISettings(List({"php", "pl", "rb"}), List({"/usr/bin/php-cgi", "/usr/bin/perl"}), List({"/srv/cgi"}),
                          List({"cgi sh", "x"}));
    StringList ext, programs, folders, folderExt;
    config.GetCGISettings(ext, programs, folders, folderExt);
    EXPECT_EQ(ext.Count(), 2u);
    EXPECT_EQ(folders.Items(), std::vector<std::string>{"/srv/cgi"});
    EXPECT_EQ(folderExt.Items(), std::vector<std::string>{"cgi sh"});
    EXPECT_EQ(config.GetCGIInterpreter("rb"), "");
}

TEST_F(ScriptSettings, AFolderRowGivenThroughALinkHoldsItsTarget) {
    namespace fs = std::filesystem;
    const std::string real = home.Folder() + "scripts-real";
    const std::string link = home.Folder() + "scripts";
    fs::create_directories(real + "/sub");
    fs::create_directory_symlink(real, link);
    // The expected path is made canonical because the home folder itself may lie behind a link,
    // and then the plain text of "real" would differ from the resolved path.
    const std::string canonical = fs::canonical(real).string();
    httpServerPermissions config("Default");
    config.SetCGISettings(List({}), List({}), List({link.c_str()}), List({"cgi"}));
    // Documents come canonical: the target's path counts, and the row's own.
    EXPECT_TRUE(config.IsCGIExecutable(canonical + "/sub/", "cgi"));
    EXPECT_TRUE(config.IsCGIExecutable(link + "/", "cgi"));
    // The resolved target is also compared by whole components, so a neighbour that merely starts
    // with the same text stays outside.
    EXPECT_FALSE(config.IsCGIExecutable(canonical + "2/", "cgi"));
    std::string interpreter, module;
    // There are no interpreter rows here: kind 2 follows from the folder and the extension alone.
    // A .txt file in the same folder is no script and gives 0.
    EXPECT_EQ(config.ScriptKindOf(canonical + "/sub/run.cgi", interpreter, module), 2);
    EXPECT_EQ(config.ScriptKindOf(canonical + "/sub/run.txt", interpreter, module), 0);
    // Rows set again are resolved again.
    config.SetCGISettings(List({}), List({}), List({"/srv/elsewhere"}), List({"cgi"}));
    // The resolved target belongs to its row and must go with it; a leftover would keep the old
    // folder executable after its row was replaced.
    EXPECT_FALSE(config.IsCGIExecutable(canonical + "/sub/", "cgi"));
}

TEST_F(ScriptSettings, ModuleHostsFollowTheModuleRowsAndTimeout) {
    httpServerPermissions config("Default");
    // The host is declared after the settings object and so is destroyed before it. The detach
    // near the end makes the settings let go of the pointer while it is still valid.
    RecordingModuleHost host;
    config.AttachISAPIHost(&host);
    // Attaching hands over the current timeout at once, 15 seconds as 15000 ms, without waiting
    // for a change.
    EXPECT_EQ(host.timeout, 15000u);
    config.SetISAPISettings(List({"xyz", "abc"}), List({"/m/one.so", "/m/two.so"}), List({}), List({}));
    // Modules are loaded in row order, not sorted by extension: "xyz" comes before "abc".
    EXPECT_EQ(host.events, (std::vector<std::string>{"load /m/one.so", "load /m/two.so"}));
    host.events.clear();
    config.SetISAPISettings(List({}), List({}), List({}), List({}));
    // Modules that lost their row are unloaded in the reverse of their load order.
    EXPECT_EQ(host.events, (std::vector<std::string>{"unload /m/two.so", "unload /m/one.so"}));
    EXPECT_EQ(config.GetISAPIInterpreter("xyz"), "");
    config.SetISAPITimeout(3);
    EXPECT_EQ(host.timeout, 3000u);
    config.DetachISAPIHost(&host);
    config.SetISAPITimeout(9);
    EXPECT_EQ(host.timeout, 3000u);
}

TEST_F(ScriptSettings, TheCgiTimeoutReachesEveryAttachedRunner) {
    httpServerPermissions config("Default");
    TICSCGI plain, secure;
    config.AttachCGIHost(&plain);
    config.AttachCGIHost(&secure);
    config.SetCGITimeout(4);
    // Settings count in seconds and runners in milliseconds, so 4 becomes 4000. The value is read
    // through an atomic load.
    EXPECT_EQ(plain.MaxCGIWait.load(), 4000u);
    EXPECT_EQ(secure.MaxCGIWait.load(), 4000u);
    // One listener ending leaves the other's runner attached.
    config.DetachCGIHost(&plain);
    config.SetCGITimeout(6);
    // A detached runner keeps the last value it was given; it isn't reset.
    EXPECT_EQ(plain.MaxCGIWait.load(), 4000u);
    EXPECT_EQ(secure.MaxCGIWait.load(), 6000u);
}

}  // namespace
