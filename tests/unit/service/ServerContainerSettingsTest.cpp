/*
 * Feeds settings files to serverContainer and checks what it reads from them and writes back. Each
 * test puts a PelliforServer.ini in the program folder, or leaves it out, before constructing a
 * container, because the container reads its settings on construction. Save tests let the first
 * container go out of scope, then look at the file itself or at a second container built from it.
 * Containers share the fixture's event loop, and these tests never run it.
 */
#include <vector>

#include "ServiceFixture.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/ServerContainer.h"
#include "engine/web/server/HttpServer.h"

using namespace tellar;

namespace {

std::vector<std::string> Names(const StringList& list) { return list.Items(); }

class ContainerSettings : public ServiceFixture {};

struct ListCase {
    const char* what;
    // The text goes straight in front of the next section header, so a non-empty value must end
    // with a line break.
    const char* section;  // the list's section text, or "" for none
    std::vector<std::string> names;  // expected, first created first
};

}  // namespace

// Each case gives the FTP and HTTP lists the same section text and expects the same names from
// both. With Count=3 and keys 2, 0, 1 the order follows the key numbers, not the file, giving A,
// B, C. Count is an upper limit for key numbers, not a promise: Count=2 with only key 0 gives one
// server. With Count=2000000000 and only key 7, a loop over every index would stall the test.
TEST_F(ContainerSettings, ServerListsFromTheSettingsFile) {
    const std::vector<ListCase> cases = {
        {"no section gives the one server Default", "", {"Default"}},
        {"Count -1 means never saved", "Count=-1\r\n", {"Default"}},
        {"a Count that is no number counts as never saved", "Count=many\r\n", {"Default"}},
        {"Count 0 gives none", "Count=0\r\n0=A\r\n", {}},
        {"names in key order", "Count=3\r\n2=C\r\n0=A\r\n1=B\r\n", {"A", "B", "C"}},
        {"a missing key is skipped, never named \"0\"", "Count=2\r\n0=A\r\n", {"A"}},
        {"an empty key is skipped", "Count=3\r\n0=\r\n1=B\r\n2=C\r\n", {"B", "C"}},
        {"keys at or above Count are not read", "Count=1\r\n0=A\r\n1=B\r\n", {"A"}},
        {"a name repeated in another letter case is refused", "Count=2\r\n0=Web\r\n1=WEB\r\n", {"Web"}},
        {"names that cannot be file names are refused", "Count=4\r\n0=../up\r\n1=a/b\r\n2=ok\r\n3=x\\y\r\n", {"ok"}},
        {"keys that only look like numbers are not list keys", "Count=2\r\n01=A\r\n0x1=B\r\n1=C\r\n", {"C"}},
        {"a huge Count reads only the keys present", "Count=2000000000\r\n7=G\r\n", {"G"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's file out of the next. The container is
        // declared later, so it is destroyed before the folder object.
        TempFolder folder;
        SetProgramFolder(folder.Folder());
        std::string text;
        // An empty section text writes no headers either, so the first case reads an empty file.
        if (*c.section) text += "[FTP Servers]\r\n" + std::string(c.section) + "[HTTP Servers]\r\n" + c.section;
        {
            // The inner block closes the stream, so the text is on disk before the container reads
            // it.
            std::ofstream out(folder.Path("PelliforServer.ini"), std::ios::binary);
            out << text;
        }
        serverContainer container(loop);
        std::vector<std::string> ftp, http;
        for (const auto& s : container.FtpServers()) ftp.push_back(s->Name);
        for (const auto& s : container.HttpServers()) http.push_back(s->Name);
        EXPECT_EQ(ftp, c.names);
        EXPECT_EQ(http, c.names);
        for (const auto& s : container.FtpServers()) EXPECT_FALSE(s->IsRunning()) << "servers wait for the start";
    }
}

// With no settings file the container starts from defaults, and only SaveSettings puts them on
// disk. The saved flag is 0 while the running container still answers true, so first-run handling
// can go on after a save.
TEST_F(ContainerSettings, FirstSaveWritesDefaultListsAndClearsFirstRun) {
    {
        serverContainer container(loop);
        EXPECT_TRUE(container.ServerFirstRun());
        EXPECT_FALSE(Exists("PelliforServer.ini")) << "reading writes nothing";
        container.SaveSettings();
        EXPECT_TRUE(container.ServerFirstRun()) << "the flag keeps the value read at start";
    }
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "ServerFirstRun"), "0");
    for (const char* section : {"FTP Servers", "HTTP Servers"}) {
        EXPECT_EQ(OnDisk("PelliforServer.ini", section, "Count"), "1");
        EXPECT_EQ(OnDisk("PelliforServer.ini", section, "0"), "Default");
    }
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "CacheSize"), "128");
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "FileCacheMode"), "1");
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "IPGetterURLTime"), "0");
}

// Default exists in both lists because there is no file at the start. It is removed only from the
// HTTP list, so a mix-up between the two sections would show. The FTP names are expected with
// Second before Default, although Default was there first.
TEST_F(ContainerSettings, SavedFileReadsBackTheSameLists) {
    {
        serverContainer container(loop);
        ASSERT_TRUE(container.AddFtpServer("Second", false));
        ASSERT_TRUE(container.AddHttpServer("Site", false));
        container.RemoveHttpServer("Default");
        container.SaveSettings();
    }
    serverContainer again(loop);
    EXPECT_FALSE(again.ServerFirstRun());
    EXPECT_EQ(Names(again.GetFtpServerNames()), (std::vector<std::string>{"Second", "Default"}));
    EXPECT_EQ(Names(again.GetHttpServerNames()), (std::vector<std::string>{"Site"}));
}

// CacheSize is in megabytes in the file and in bytes from GetCacheSize. 4096 becomes 4096 << 20 =
// 4294967296, which is 2^32 and would wrap to 0 in 32 bits. Zero is kept as a real size, while
// negative or non-numeric text gives 128. For the switches a nonzero number such as 7 is on, and
// text that is no number leaves the default on. Modes 0 and 3 are kept, and 9 falls back to 1.
TEST_F(ContainerSettings, CacheValuesAreReadIn64BitsWithDefaults) {
    struct CacheCase {
        const char* lines;
        uint64_t size;
        bool dir, file;
        int mode;
    };
    const std::vector<CacheCase> cases = {
        {"", 128ull << 20, true, true, 1},
        {"CacheSize=4096\r\n", 4096ull << 20, true, true, 1},
        {"CacheSize=10000\r\n", 10000ull << 20, true, true, 1},
        {"CacheSize=0\r\n", 0, true, true, 1},
        {"CacheSize=-5\r\n", 128ull << 20, true, true, 1},
        {"CacheSize=lots\r\n", 128ull << 20, true, true, 1},
        {"DirectoryCacheEnabled=0\r\nFileCacheEnabled=7\r\n", 128ull << 20, false, true, 1},
        {"DirectoryCacheEnabled=yes\r\nFileCacheEnabled=0\r\n", 128ull << 20, true, false, 1},
        {"FileCacheMode=3\r\n", 128ull << 20, true, true, 3},
        {"FileCacheMode=0\r\n", 128ull << 20, true, true, 0},
        {"FileCacheMode=9\r\n", 128ull << 20, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        TempFolder folder;
        SetProgramFolder(folder.Folder());
        {
            std::ofstream out(folder.Path("PelliforServer.ini"), std::ios::binary);
            out << "[ServerData]\r\n" << c.lines;
        }
        serverContainer container(loop);
        EXPECT_EQ(container.GetCacheSize(), c.size);
        EXPECT_EQ(container.GetDirectoryCacheEnabled(), c.dir);
        EXPECT_EQ(container.GetFileCacheEnabled(), c.file);
        EXPECT_EQ(container.GetCacheMode(), c.mode);
    }
}

// 6000 << 20 is 6291456000 bytes. Cut to 32 bits it would come back as 1904 megabytes, so both the
// save and the load must stay in 64 bits.
TEST_F(ContainerSettings, LargeCacheSizeSurvivesSaveAndLoad) {
    {
        serverContainer container(loop);
        container.SetCacheSize(6000ull << 20);
        container.SaveSettings();
    }
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "CacheSize"), "6000");
    serverContainer again(loop);
    EXPECT_EQ(again.GetCacheSize(), 6000ull << 20);
}

// A time with a decimal comma is accepted, but it is saved with a point: 46000,25 comes back as
// 46000.25. In the list, an item holding a space is quoted, and the quotes are not part of the
// item.
TEST_F(ContainerSettings, AddressSourceListAndTime) {
    WriteSettings("[ServerData]\r\nIPGetterURLList=http://a/,\"http://b/ x\"\r\nIPGetterURLTime=46000,25\r\n");
    {
        serverContainer container(loop);
        EXPECT_EQ(container.IpGetterUrlList().Items(), (std::vector<std::string>{"http://a/", "http://b/ x"}));
        EXPECT_DOUBLE_EQ(container.IpGetterUrlTime(), 46000.25);
        container.SaveSettings();
    }
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "IPGetterURLTime"), "46000.25");
    EXPECT_EQ(OnDisk("PelliforServer.ini", "ServerData", "IPGetterURLList"), "http://a/,\"http://b/ x\"");

    // The unreadable time gets its own folder, away from the file just saved in the first one. It
    // must read as 0, not fail.
    TempFolder other;
    SetProgramFolder(other.Folder());
    {
        std::ofstream out(other.Path("PelliforServer.ini"), std::ios::binary);
        out << "[ServerData]\r\nIPGetterURLTime=yesterday\r\n";
    }
    serverContainer bad(loop);
    EXPECT_EQ(bad.IpGetterUrlTime(), 0.0);
}
