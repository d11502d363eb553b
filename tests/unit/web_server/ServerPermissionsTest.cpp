// The web configuration of one server: its domain list, the choice of domain
// by Host, and the order in which the list is stored and read back.
#include <atomic>
#include <thread>

#include "WebServerFixture.h"
#include "engine/web/server/HttpServerPermissions.h"

using namespace tellar;
using tellar_test::WebServerTest;

namespace {

using ServerPermissions = WebServerTest;

// Keeps the list's own order, which the tests below compare as well as the names.
std::vector<std::string> Names(const httpServerPermissions& config) { return config.GetDomainNames().Items(); }

// The constructor reads nothing; even "Default" appears only after LoadAll.
TEST_F(ServerPermissions, NewObjectHasNoDomainsUntilLoaded) {
    httpServerPermissions config("Default");
    EXPECT_TRUE(Names(config).empty());
    EXPECT_FALSE(config.IsLoaded());
}

TEST_F(ServerPermissions, FileWithoutDomainCountGivesOnlyDefault) {
    httpServerPermissions config("Default");
    config.LoadAll();
    EXPECT_TRUE(config.IsLoaded());
    EXPECT_EQ(Names(config), std::vector<std::string>{"Default"});
}

// The other domains keep their stored order and "Default" goes to the end, spelled that way even
// though the file has it in lower case.
TEST_F(ServerPermissions, DefaultIsCreatedLastWhateverItsStoredPlace) {
    WriteFile("HTTP - Shop - PLS.ini",
              "[HTTPServerData-Shop]\r\nDomain Count=3\r\nDomain0=a.example\r\nDomain1=default\r\n"
              "Domain2=b.example\r\n");
    httpServerPermissions config("Shop");
    config.LoadAll();
    EXPECT_EQ(Names(config), (std::vector<std::string>{"a.example", "b.example", "Default"}));
    ASSERT_TRUE(config.GetDomain("DEFAULT"));
    EXPECT_EQ(config.GetDomain("DEFAULT")->DomainName(), "Default");
    // An unknown name gives null and does not fall back to "Default".
    EXPECT_EQ(config.GetDomain("nothing.example"), nullptr);
}

// The server named "Default" uses a section without a suffix, while "Shop" has its name in both
// the section and the file name.
TEST_F(ServerPermissions, DomainListOfTheDefaultServerLivesInHTTPServerData) {
    {
        httpServerPermissions config("Default");
        config.LoadAll();
        ASSERT_TRUE(config.AddDomain("shop.example", true));
        config.SaveAll();
    }
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "Domain Count"), "2");
    // The list is saved in its order in memory, and there the new domain was added behind
    // "Default".
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "Domain0"), "Default");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "Domain1"), "shop.example");
    // Read back, the added domain stands before "Default" again.
    httpServerPermissions again("Default");
    again.LoadAll();
    EXPECT_EQ(Names(again), (std::vector<std::string>{"shop.example", "Default"}));
}

TEST_F(ServerPermissions, AddAndRemoveDomains) {
    httpServerPermissions config("Default");
    config.LoadAll();
    EXPECT_TRUE(config.AddDomain("a.example", false));
    // Names are compared without regard to case, so this is the domain just added.
    EXPECT_FALSE(config.AddDomain("A.EXAMPLE", false));  // one domain per name
    EXPECT_FALSE(config.AddDomain("../up", false));
    EXPECT_FALSE(config.AddDomain("a b", false));
    EXPECT_FALSE(config.AddDomain("", false));
    // Removing an unknown name does nothing, as the unchanged list below shows.
    config.RemoveDomain("nothing.example");
    EXPECT_EQ(Names(config), (std::vector<std::string>{"Default", "a.example"}));
    config.RemoveDomain("A.Example");
    EXPECT_EQ(Names(config), std::vector<std::string>{"Default"});
}

// LoadAll fills the domain list and the IP rules of an object that was loaded before. If anything
// were left from the first time, it would be listed twice.
TEST_F(ServerPermissions, LoadingTwiceListsEverythingOnce) {
    WriteFile("PelliforServer.ini",
              "[HTTPServerData]\r\nDomain Count=1\r\nDomain0=a.example\r\nIPListCount=1\r\n"
              "IPListData0=10.0.0.x\r\n");
    httpServerPermissions config("Default");
    config.LoadAll();
    config.SaveAndClear();
    EXPECT_FALSE(config.IsLoaded());
    config.LoadAll();
    // The file now has "Default" in it, written by SaveAndClear, and loading must not add a second
    // one.
    EXPECT_EQ(Names(config), (std::vector<std::string>{"a.example", "Default"}));
    StringList rules;
    config.GetIPList(rules);
    EXPECT_EQ(rules.CommaText(), "10.0.0.x");
}

TEST_F(ServerPermissions, ARemovedDomainKeepsItsFilesAndComesBackWithThem) {
    httpServerPermissions config("Default");
    config.LoadAll();
    ASSERT_TRUE(config.AddDomain("shop.example", true));
    // This handle keeps the domain object alive after it leaves the list.
    httpServerPermissions::Domain shop = config.GetDomain("shop.example");
    ASSERT_TRUE(shop->AddUser("anna", "pw", "All Others"));
    config.RemoveDomain("shop.example");
    EXPECT_EQ(config.GetDomain("shop.example"), nullptr);
    EXPECT_EQ(shop->DomainName(), "shop.example") << "a request holding it still may use it";
    ASSERT_TRUE(config.AddDomain("shop.example", true));
    // The domain made by the second AddDomain is a new entry, yet it has the user. No save is
    // called in between, so the user must have been stored by then.
    EXPECT_TRUE(config.GetDomain("shop.example")->FindUser("anna"));
}

// The administration side saves a server's configuration while the server
// loads it again, and requests choose domains all the while: nobody waits
// on another for ever, no save writes a part of the list, and no request
// finds the list half loaded.
TEST_F(ServerPermissions, SavesLoadsAndLookupsRunTogether) {
    WriteFile("HTTP - Shop - PLS.ini",
              "[HTTPServerData-Shop]\r\nDomain Count=3\r\nDomain0=a.example\r\nDomain1=Default\r\n"
              "Domain2=b.example\r\n");
    // The order after loading. The file starts with "Default" in the middle, so the first save
    // already rewrites it in this order.
    const std::vector<std::string> all{"a.example", "b.example", "Default"};
    httpServerPermissions config("Shop");
    config.LoadAll();
    constexpr int kRounds = 12;
    // Set before the threads start, so that the saver and the requests do not stop at once. The
    // loader clears it after its last round, and that ends the other two.
    std::atomic<bool> loading{true};
    // The threads only count what went wrong; the checks come after the joins. A deadlock shows as
    // a test that never ends.
    std::atomic<int> partialSaves{0}, partialLists{0};
    std::thread loader([&] {
        for (int i = 0; i < kRounds; ++i) config.LoadAll(false);
        loading = false;
    });
    std::thread saver([&] {
        for (int i = 0; loading; ++i) {
            // Takes turns between the full save and the save of the list alone, as both write the
            // domain count.
            if (i % 2 == 0)
                config.SaveAll();
            else
                config.SaveDomainList();
            IniHandle ini(OpenServerIni("Shop", true, "Default"));
            // A save that ran in the middle of a load would store a count below 3.
            if (ini->ReadString("HTTPServerData-Shop", "Domain Count", "") != "3") ++partialSaves;
        }
    });
    std::thread requests([&] {
        while (loading) {
            // The whole list is compared, so an empty, short or reordered one counts as partial.
            // The lookup after it is a call of its own and may meet a later load, but it too must
            // find a full list.
            if (Names(config) != all) ++partialLists;
            if (!config.FindDomainByHost("b.example")) ++partialLists;
        }
    });
    loader.join();
    saver.join();
    requests.join();
    EXPECT_EQ(partialSaves.load(), 0);
    EXPECT_EQ(partialLists.load(), 0);
    // One more save with no other thread running, to show that the list came through the rounds
    // whole and in order.
    config.SaveAll();
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "HTTPServerData-Shop", "Domain2"), "Default");
    httpServerPermissions again("Shop");
    again.LoadAll();
    EXPECT_EQ(Names(again), all);
}

struct HostCase {
    const char* host;
    const char* domain;  // "" none
};

// Joins the settings fixture with the table of hosts, so each host gets a fresh test object.
class HostChoiceTest : public WebServerTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostChoiceTest, PicksTheFirstMatchingDomain) {
    WriteFile("PelliforServer.ini",
              "[HTTPServerData]\r\nDomain Count=3\r\nDomain0=*.example.net\r\nDomain1=shop.example.net\r\n"
              "Domain2=example.com\r\n");
    httpServerPermissions config("Default");
    config.LoadAll();
    httpServerPermissions::Domain found = config.FindDomainByHost(GetParam().host);
    // No match gives null, which is turned into "" to compare with the table. "Default" is in the
    // list as well but is not chosen for an unknown host.
    EXPECT_EQ(found ? found->DomainName() : std::string(), GetParam().domain) << GetParam().host;
}

// A plain name also matches its subdomains, in any case: SHOP.Example.COM finds example.com. A
// host that still has its port matches nothing. shop.example.net fits two entries and gets the
// wildcard, because that stands first; the exact name has no priority. The wildcard also takes the
// bare example.net.
INSTANTIATE_TEST_SUITE_P(Hosts, HostChoiceTest,
                         ::testing::Values(HostCase{"example.com", "example.com"},
                                           HostCase{"SHOP.Example.COM", "example.com"},
                                           HostCase{"example.org", ""}, HostCase{"example.com:8080", ""},
                                           HostCase{"", ""},
                                           // the list order decides between matching domains
                                           HostCase{"shop.example.net", "*.example.net"},
                                           HostCase{"example.net", "*.example.net"}));

}  // namespace
