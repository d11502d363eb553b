// Who may use a web server: address, country and host-name rules, and where
// the server keeps them.
#include "FakeHostNameResolver.h"
#include "WebServerFixture.h"
#include "engine/web/server/HttpServerPermissions.h"

using namespace tellar;
using tellar_test::WebServerTest;

namespace {

// Each test gets a new settings object for the default server. Nothing is read from the settings
// file until the test calls LoadAll, so a test without that call works on the initial values.
class WebAdmission : public WebServerTest {
protected:
    httpServerPermissions config{"Default"};
};

// Mode 0 admits only addresses that match the rule, mode 1 refuses those that match. The same two
// meanings hold for the country and host lists below.
struct AddressCase {
    int mode;
    const char* rule;
    const char* address;
    bool admitted;
};

class AddressRuleTest : public WebServerTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressRuleTest, Decides) {
    const AddressCase& c = GetParam();
    httpServerPermissions config("Default");
    config.SetIPListMode(c.mode);
    ASSERT_TRUE(config.AddIPEntry(c.rule)) << c.rule;
    EXPECT_EQ(config.IsIPAllowed(c.address), c.admitted) << c.mode << " " << c.rule << " " << c.address;
    // The country and host checks are off on a new object, so the placeholders "-" have no effect
    // and the address rule alone decides the whole admission.
    EXPECT_EQ(config.IsConnectionAllowed(c.address, "-", "-"), c.admitted);
}

// An x stands for one digit: "192.168.1.x" takes .9 but not the two digits of .10, and "xxx" takes
// .200. Ranges compare numbers, so "010-020" is 10 to 20 and holds 15. Text that is no IPv4
// address is refused in mode 1 too, where a mere "no match" would have admitted it. An IPv4
// address in its mapped IPv6 form is compared as IPv4.
INSTANTIATE_TEST_SUITE_P(
    Rules, AddressRuleTest,
    ::testing::Values(AddressCase{0, "192.168.1.x", "192.168.1.9", true},
                      AddressCase{0, "192.168.1.x", "192.168.1.10", false},
                      AddressCase{0, "192.168.1.xxx", "192.168.1.200", true},
                      // ranges are numeric intervals
                      AddressCase{0, "10.0.0.100-199", "10.0.0.150", true},
                      AddressCase{0, "10.0.0.100-199", "10.0.0.200", false},
                      AddressCase{0, "10.0.0.010-020", "10.0.0.15", true},
                      AddressCase{1, "10.0.0.100-199", "10.0.0.150", false},
                      AddressCase{1, "10.0.0.100-199", "10.0.0.99", true},
                      // an address that is no dotted IPv4 text is refused by a non-empty list
                      AddressCase{0, "xxx.xxx.xxx.xxx", "10.0.0.256", false},
                      AddressCase{1, "1.2.3.4", "10.0.0.256", false},
                      AddressCase{1, "1.2.3.4", "2001:db8::1", false},
                      AddressCase{0, "127.0.0.1", "::ffff:127.0.0.1", true}));

TEST_F(WebAdmission, EmptyAddressListAdmitsEveryoneInBothModes) {
    for (int mode : {0, 1}) {
        config.SetIPListMode(mode);
        // With an empty list the address isn't judged at all, so even text that is no address
        // passes, in the permitting mode too.
        EXPECT_TRUE(config.IsIPAllowed("not an address"));
        EXPECT_TRUE(config.IsConnectionAllowed("10.0.0.256", "x", "y"));
    }
}

TEST_F(WebAdmission, EachChangeOfTheAddressListCountsForTheNextConnection) {
    // An empty list is told apart without its lock: every change must move it.
    config.SetIPListMode(0);
    ASSERT_TRUE(config.AddIPEntry("10.0.0.1"));
    EXPECT_FALSE(config.IsIPAllowed("10.0.0.2"));
    // Removing the last entry turns mode 0 from "only those listed" into "everyone", since an
    // empty address list admits all. Code that edits rules one at a time passes through this
    // state.
    ASSERT_TRUE(config.RemoveIPEntry("10.0.0.1"));
    EXPECT_TRUE(config.IsIPAllowed("10.0.0.2"));
    ASSERT_TRUE(config.AddIPEntry("10.0.0.1"));
    EXPECT_FALSE(config.IsIPAllowed("10.0.0.2"));
    config.ClearIPList();
    EXPECT_TRUE(config.IsIPAllowed("10.0.0.2"));
}

TEST_F(WebAdmission, AddressEntriesAreValidatedAndKeptOnce) {
    // In order: too few parts, too many parts, a part above 255, empty text, and a range whose
    // start lies above its end.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "", "1.2.3.20-10"}) EXPECT_FALSE(config.AddIPEntry(bad)) << bad;
    for (const char* good : {"1.2.3.x", "1xx.2.3.4", "1.2.3.010-020", "1.2.3.10-20"})
        EXPECT_TRUE(config.AddIPEntry(good)) << good;
    // A present entry is reported as success without being stored again: the count below stays at
    // the four good ones. AddDomainListEntry answers false in the same situation.
    EXPECT_TRUE(config.AddIPEntry("1.2.3.X"));  // present already, ignoring case
    StringList list;
    config.GetIPList(list);
    EXPECT_EQ(list.Count(), 4u);
}

// The country "-" means that none is known for the address. The address is given as well, because
// the "LAN Subnet" entry is matched against it and not against the country name.
struct CountryCase {
    int mode;
    const char* listed;  // comma text
    const char* country;
    const char* address;
    bool admitted;
};

class CountryRuleTest : public WebServerTest, public ::testing::WithParamInterface<CountryCase> {};

TEST_P(CountryRuleTest, Decides) {
    const CountryCase& c = GetParam();
    httpServerPermissions config("Default");
    // Without this switch the country rules wouldn't be consulted and every case would be
    // admitted.
    config.SetCountryResolutionEnabled(true);
    config.SetCountryListMode(c.mode);
    StringList listed;
    // The quotes keep "LAN Subnet" together as one entry; empty text gives no entries, so the loop
    // adds nothing.
    listed.SetCommaText(c.listed);
    for (const auto& name : listed) EXPECT_TRUE(config.AddCountry(name));
    EXPECT_EQ(config.IsCountryAllowed(c.country, c.address), c.admitted)
        << c.mode << " [" << c.listed << "] " << c.country << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CountryRuleTest,
    ::testing::Values(CountryCase{0, "", "Germany", "1.2.3.4", false},  // permit-only, nothing listed
                      CountryCase{0, "", "-", "192.168.0.1", false},
                      CountryCase{0, "\"LAN Subnet\"", "Germany", "192.168.0.1", true},
                      CountryCase{0, "Germany", "germany", "1.2.3.4", true},
                      CountryCase{0, "Germany", "-", "1.2.3.4", false},
                      CountryCase{1, "-", "-", "1.2.3.4", true},  // "-" always passes the refusing mode
                      CountryCase{1, "France", "France", "1.2.3.4", false},
                      CountryCase{1, "France", "Italy", "1.2.3.4", true},
                      CountryCase{1, "\"LAN Subnet\"", "France", "10.0.0.1", false}));

TEST_F(WebAdmission, CountryLookupGoesThroughTheLookupObject) {
    // The factory is set before LoadAll, and the lookups that follow are answered from its table
    // of one address.
    config.SetCountryLookupFactory([] {
        return std::make_shared<TableCountryLookup>(std::map<std::string, std::string>{{"1.2.3.4", "Germany"}});
    });
    config.LoadAll();
    EXPECT_EQ(config.LookUpCountry("1.2.3.4"), "Germany");
    // An address missing from the table gives "-", which the refusing mode lets pass in the last
    // check.
    EXPECT_EQ(config.LookUpCountry("5.6.7.8"), "-");
    config.SetCountryResolutionEnabled(true);
    config.SetCountryListMode(1);
    config.AddCountry("Germany");
    EXPECT_FALSE(config.IsConnectionAllowed("1.2.3.4", config.LookUpCountry("1.2.3.4"), "-"));
    EXPECT_TRUE(config.IsConnectionAllowed("5.6.7.8", config.LookUpCountry("5.6.7.8"), "-"));
}

struct HostCase {
    int mode;
    const char* host;
    bool admitted;
};

class HostRuleTest : public WebServerTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostRuleTest, Decides) {
    const HostCase& c = GetParam();
    httpServerPermissions config("Default");
    // The host list counts only while this switch is on, so it has to be set before the mode and
    // the entry can have any effect.
    config.SetReverseDNSCheckEnabled(true);
    config.SetDomainListMode(c.mode);
    ASSERT_TRUE(config.AddDomainListEntry("*.example.com"));
    EXPECT_EQ(config.IsHostAllowed(c.host), c.admitted) << c.mode << " " << c.host;
}

// "*.example.com" covers the bare domain as well as names below it, without regard to case. A
// failed lookup arrives as text starting with "Error" and matches no entry: mode 0 therefore
// refuses it, and mode 1 admits it.
INSTANTIATE_TEST_SUITE_P(Rules, HostRuleTest,
                         ::testing::Values(HostCase{0, "shop.example.com", true}, HostCase{0, "example.com", true},
                                           HostCase{0, "example.org", false},
                                           HostCase{0, "Error : no host name for 1.2.3.4", false},
                                           HostCase{1, "Error : no host name for 1.2.3.4", true},
                                           HostCase{1, "SHOP.EXAMPLE.COM", false}, HostCase{1, "example.org", true}));

TEST_F(WebAdmission, HostRulesPermitOnlyWithEmptyListRefuseEveryone) {
    config.SetReverseDNSCheckEnabled(true);
    config.SetDomainListMode(0);
    // An empty host list in mode 0 refuses everyone, as with countries and in contrast to
    // addresses.
    EXPECT_FALSE(config.IsHostAllowed("a.example.com"));
    EXPECT_FALSE(config.IsHostAllowed("Error : lookup failed"));
    // With the switch off the outcome turns round, although the mode is still 0 and the list still
    // empty.
    config.SetReverseDNSCheckEnabled(false);
    EXPECT_TRUE(config.IsHostAllowed("Error : lookup failed"));
    EXPECT_FALSE(config.AddDomainListEntry(""));
    EXPECT_TRUE(config.AddDomainListEntry("a.example"));
    EXPECT_FALSE(config.AddDomainListEntry("A.EXAMPLE"));
}

TEST_F(WebAdmission, ForgedReverseNamesDoNotPassHostRules) {
    config.SetReverseDNSCheckEnabled(true);
    config.SetDomainListMode(0);
    ASSERT_TRUE(config.AddDomainListEntry("*.trusted.net"));
    tellar_test::FakeHostNameResolver resolver;
    resolver.reverse = "www.trusted.net";
    resolver.forward = {"203.0.113.9"};
    EXPECT_TRUE(config.IsConnectionAllowed("203.0.113.9", "-", ResolveConfirmedHostName("203.0.113.9", resolver)));
    EXPECT_FALSE(config.IsConnectionAllowed("198.51.100.1", "-", ResolveConfirmedHostName("198.51.100.1", resolver)));
}

TEST_F(WebAdmission, AllSwitchesOffAdmitAnything) {
    // Empty texts pass as well: with an empty address list and both other checks off, no argument
    // is examined.
    EXPECT_TRUE(config.IsConnectionAllowed("", "", ""));
    EXPECT_TRUE(config.IsConnectionAllowed("x", "-", "Error : failed"));
}

// --- where the rules are kept ---------------------------------------------------

TEST_F(WebAdmission, RulesRoundTripThroughTheServerSection) {
    config.LoadAll();
    config.SetIPListMode(0);
    ASSERT_TRUE(config.AddIPEntry("10.0.0.x"));
    config.SetCountryResolutionEnabled(true);
    config.SetCountryListMode(0);
    config.AddCountry("Germany");
    config.SetReverseDNSCheckEnabled(true);
    config.SetDomainListMode(0);
    config.AddDomainListEntry("*.example.com");
    config.SaveAll();
    // Data keys are numbered from 0, with one entry under each key.
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "IPListData0"), "10.0.0.x");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CountryListData0"), "Germany");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CountryResolutionEnabled"), "1");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "ReverseDNSCheckEnabled"), "1");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "DomainListData0"), "*.example.com");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "DomainListMode"), "0");
    // The default FTP server's rules in "ServerData" are not the web side's.
    EXPECT_EQ(StoredValue("PelliforServer.ini", "ServerData", "DomainListData0"), "<none>");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "ServerData", "IPListCount"), "<none>");

    httpServerPermissions again("Default");
    again.LoadAll();
    EXPECT_EQ(again.GetIPListMode(), 0);
    EXPECT_TRUE(again.GetCountryResolutionEnabled());
    EXPECT_TRUE(again.GetReverseDNSCheckEnabled());
    StringList ip, countries, hosts;
    again.GetIPList(ip);
    again.GetCountryList(countries);
    again.GetDomainList(hosts);
    EXPECT_EQ(ip.CommaText(), "10.0.0.x");
    EXPECT_EQ(countries.CommaText(), "Germany");
    EXPECT_EQ(hosts.CommaText(), "*.example.com");
}

TEST_F(WebAdmission, HostRulesOfTheOldSharedKeysAreReadOnceAndTheFtpKeysStay) {
    // The web section holds no host rule keys here, which is the condition for taking them from
    // "ServerData". The switch for the check is read from the web section itself.
    WriteFile("PelliforServer.ini",
              "[ServerData]\r\nDomainListMode=0\r\nDomainListCount=1\r\nDomainListData0=*.old.example\r\n"
              "[HTTPServerData]\r\nReverseDNSCheckEnabled=1\r\n");
    config.LoadAll();
    StringList hosts;
    config.GetDomainList(hosts);
    EXPECT_EQ(hosts.CommaText(), "*.old.example");
    EXPECT_EQ(config.GetDomainListMode(), 0);
    // The web side now changes its own rules; the FTP server's stay as they were.
    config.ClearDomainList();
    config.SetDomainListMode(1);
    config.AddDomainListEntry("*.new.example");
    config.SaveAll();
    // Saving must leave the shared keys alone, because the FTP server still reads its own rules
    // from them.
    EXPECT_EQ(StoredValue("PelliforServer.ini", "ServerData", "DomainListData0"), "*.old.example");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "ServerData", "DomainListMode"), "0");
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "DomainListData0"), "*.new.example");

    httpServerPermissions again("Default");
    again.LoadAll();
    // The list still holds the entry from the first read and is emptied, so that the comparison
    // sees only what the second object returns.
    hosts.Clear();
    again.GetDomainList(hosts);
    // The old keys are still in the file, but the web section now has its own, and those win.
    EXPECT_EQ(hosts.CommaText(), "*.new.example");
    EXPECT_EQ(again.GetDomainListMode(), 1);
}

TEST_F(WebAdmission, MissingDataKeysAreSkipped) {
    // The address list lacks its second key and the country list its first. A gap is skipped
    // without ending the loop, so France at index 1 is still found.
    WriteFile("HTTP - Shop - PLS.ini",
              "[HTTPServerData]\r\nIPListMode=0\r\nIPListCount=2\r\nIPListData0=10.0.0.1\r\n"
              "CountryListCount=2\r\nCountryListData1=France\r\n");
    // A named server reads its own file, with the name as part of the file name; the default
    // server uses PelliforServer.ini.
    httpServerPermissions shop("Shop");
    shop.LoadAll();
    StringList ip, countries;
    shop.GetIPList(ip);
    shop.GetCountryList(countries);
    EXPECT_EQ(ip.CommaText(), "10.0.0.1");  // no match-all entry for the missing key
    EXPECT_EQ(countries.CommaText(), "France");
    // One real entry in mode 0 refuses all other addresses. Had the missing key become an entry
    // matching everything, this address would be admitted.
    EXPECT_FALSE(shop.IsIPAllowed("10.0.0.2"));
}

TEST_F(WebAdmission, SavingAClearedListRemovesItsOldDataKeys) {
    WriteFile("PelliforServer.ini",
              "[HTTPServerData]\r\nCountryListCount=3\r\nCountryListData0=A\r\nCountryListData1=B\r\n"
              "CountryListData2=C\r\n");
    config.LoadAll();
    // Clearing changes only the list in memory; the three stored keys are still there until the
    // save.
    config.ClearCountryList();
    config.SaveAndClear();
    // Writing the new count alone would leave these keys behind. As the list is now shorter than
    // the stored one, the save has to delete the surplus: here all three.
    for (const char* key : {"CountryListData0", "CountryListData1", "CountryListData2"})
        EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", key), "<none>") << key;
    EXPECT_EQ(StoredValue("PelliforServer.ini", "HTTPServerData", "CountryListCount"), "0");
}

TEST_F(WebAdmission, ValuesThatAreNoNumbersTakeTheDefaults) {
    WriteFile("PelliforServer.ini",
              "[HTTPServerData]\r\nIPListMode=abc\r\nCountryListMode=\r\nCountryResolutionEnabled=x\r\n");
    config.LoadAll();
    // "abc" and the empty value both fall back to 1, the refusing mode. Reading them as 0 would
    // turn the list into "only those listed", and an empty country list would then shut everyone
    // out once that check is on.
    EXPECT_EQ(config.GetIPListMode(), 1);
    EXPECT_EQ(config.GetCountryListMode(), 1);
    EXPECT_FALSE(config.GetCountryResolutionEnabled());
}

}  // namespace
