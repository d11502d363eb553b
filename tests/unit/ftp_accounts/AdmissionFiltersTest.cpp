// Address patterns, countries and host names deciding who may connect, and
// their keys in the server's settings file.
#include "FakeHostNameResolver.h"
#include "AccountsFixture.h"
#include "engine/ftp/accounts/FtpPermissions.h"

using namespace tellar;
using tellar_test::AccountsTest;

namespace {

// Checks who may connect, first by single address patterns, then by the address, country and host
// lists of an ftpPermissions store, and last by all three together. In mode 0 a list admits only
// what it covers, in mode 1 it refuses what it covers. The country and host lists count only once
// their switches are on, so the tests turn these on first. Countries and host names come from
// injected lookups or plain text, apart from one test that needs installed country data. Further
// tests follow the lists through the settings file and back.
struct CoverCase {
    const char* entry;
    const char* address;
    bool covered;
};

// Needs no program folder, since the function under test takes two texts and no store.
class IPFilterCoverTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(IPFilterCoverTest, EntryCoversAddress) {
    const CoverCase& c = GetParam();
    EXPECT_EQ(IPFilterEntryCovers(c.entry, c.address), c.covered) << c.entry << " / " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, IPFilterCoverTest,
    ::testing::Values(CoverCase{"192.168.1.xxx", "192.168.1.77", true}, CoverCase{"192.168.1.xxx", "192.168.2.1", false},
                      CoverCase{"10.0.0.5", "10.0.0.5", true}, CoverCase{"10.0.0.5", "10.0.0.50", false},
                      CoverCase{"141.x.x.x", "141.9.9.9", true}, CoverCase{"141.x.x.x", "141.10.0.0", false},
                      CoverCase{"1.2.3.xx", "1.2.3.99", true}, CoverCase{"1.2.3.xx", "1.2.3.100", false},
                      CoverCase{"123.251.12x-14x.xxx", "123.251.135.1", true},
                      CoverCase{"123.251.12x-14x.xxx", "123.251.149.1", true},
                      CoverCase{"123.251.12x-14x.xxx", "123.251.150.1", false},
                      CoverCase{"10.0.0.10-20", "10.0.0.15", true}, CoverCase{"10.0.0.10-20", "10.0.0.21", false},
                      CoverCase{"10.0.0.010-020", "10.0.0.9", false}, CoverCase{"10.0.0", "10.0.0.0", true},
                      CoverCase{"10.0.0", "10.0.0.1", false}, CoverCase{"10.0.0.1", "::ffff:10.0.0.1", true},
                      CoverCase{"10.0.0.1", "10.0.0.1.5", false}, CoverCase{"xxx.xxx.xxx.xxx", "::1", false},
                      CoverCase{"10.0.0.a", "10.0.0.1", false}, CoverCase{"xxx.xxx.xxx.xxx", "256.1.1.1", false},
                      // A wildcard inside a single pattern is one digit, not a span of numbers.
                      CoverCase{"10.0.0.1x5", "10.0.0.115", true}, CoverCase{"10.0.0.1x5", "10.0.0.110", false},
                      CoverCase{"10.0.0.x1", "10.0.0.91", true}, CoverCase{"10.0.0.x1", "10.0.0.5", false},
                      CoverCase{"10.x0.0.1", "10.90.0.1", true}, CoverCase{"10.x0.0.1", "10.45.0.1", false}));

// A filter entry and whether it may be added to the list.
struct EntryCase {
    const char* entry;
    bool valid;
};

class IPEntryValidationTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(IPEntryValidationTest, Validates) {
    EXPECT_EQ(IsValidIPFilterEntry(GetParam().entry), GetParam().valid) << GetParam().entry;
}

// An entry needs exactly four parts, numbers up to 255, at most one dash in a part and a range
// that does not run backwards. Leading zeros and a capital X are fine. "1.2.3" is invalid as an
// entry, although the cover check would read such a text as ending in 0.
INSTANTIATE_TEST_SUITE_P(Entries, IPEntryValidationTest,
                         ::testing::Values(EntryCase{"256.1.1.1", false}, EntryCase{"1.2.3", false},
                                           EntryCase{"a.b.c.d", false}, EntryCase{"", false},
                                           EntryCase{"1.2.3.4.5", false}, EntryCase{"1.2.3.1-2-3", false},
                                           EntryCase{"1.2.3.20-10", false}, EntryCase{"1.2.3.100-", false},
                                           EntryCase{"1.2.3.1000", false}, EntryCase{"1.2.3.xxx", true},
                                           EntryCase{"10.0.0.001-100", true}, EntryCase{"10.0.0.1-100", true},
                                           EntryCase{"123.251.12x-14x.xxx", true}, EntryCase{"X.x.X.x", true}));

// The store is built but not loaded here, so the tests begin with its built-in modes and empty
// lists. Tests that depend on files or on the country lookup call LoadAll themselves.
class AdmissionTest : public AccountsTest {
protected:
    ftpPermissions store{"Default"};
};

TEST_F(AdmissionTest, AddressListModes) {
    EXPECT_TRUE(store.IsAddressAllowed("1.2.3.4"));  // empty list admits everyone ...
    store.SetIPListMode(0);
    // With nothing listed the address is not even parsed, so malformed text is admitted.
    EXPECT_TRUE(store.IsAddressAllowed("not an address"));  // ... in either mode
    ASSERT_TRUE(store.AddIPEntry("192.168.1.xxx"));
    EXPECT_TRUE(store.IsAddressAllowed("192.168.1.77"));
    EXPECT_FALSE(store.IsAddressAllowed("192.168.2.1"));
    // An address that is not dotted IPv4 cannot be compared with the patterns. It is refused in
    // both modes once the list has an entry, even in mode 1, where an unlisted IPv4 address gets
    // in.
    EXPECT_FALSE(store.IsAddressAllowed("2001:db8::1"));
    store.ClearIPList();
    store.SetIPListMode(1);
    ASSERT_TRUE(store.AddIPEntry("10.0.0.5"));
    EXPECT_FALSE(store.IsAddressAllowed("10.0.0.5"));
    EXPECT_TRUE(store.IsAddressAllowed("10.0.0.50"));
    EXPECT_FALSE(store.IsAddressAllowed("2001:db8::1"));  // not dotted IPv4: refused by a non-empty list
}

TEST_F(AdmissionTest, AddIPEntryRefusesInvalidAndKeepsOneCopy) {
    EXPECT_FALSE(store.AddIPEntry("256.1.1.1"));
    EXPECT_TRUE(store.AddIPEntry("1.2.3.xxx"));
    // A repeated entry answers true without being added, and the first spelling stays. AddDomain
    // differs: it answers false for a repeat.
    EXPECT_TRUE(store.AddIPEntry("1.2.3.XXX"));  // equal ignoring case: already present
    StringList list;
    store.GetIPList(list);
    EXPECT_EQ(list.CommaText(), "1.2.3.xxx");
}

struct CountryCase {
    int mode;
    const char* listed;   // comma text
    const char* country;  // what the lookup said
    const char* address;
    bool admitted;
};

class CountryMatrixTest : public AccountsTest, public ::testing::WithParamInterface<CountryCase> {};

// The switch has to be turned on first, or the store would admit everyone and the mode would not
// matter. The listed countries are comma text, so "LAN Subnet" needs its quotes to stay one name.
TEST_P(CountryMatrixTest, Decides) {
    const CountryCase& c = GetParam();
    ftpPermissions store("Default");
    store.SetCountryResolutionEnabled(true);
    store.SetCountryListMode(c.mode);
    StringList listed;
    listed.SetCommaText(c.listed);
    for (const auto& name : listed) store.AddCountry(name);
    EXPECT_EQ(store.IsCountryAllowed(c.country, c.address), c.admitted)
        << c.mode << " [" << c.listed << "] " << c.country << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, CountryMatrixTest,
    ::testing::Values(CountryCase{1, "\"LAN Subnet\"", "Germany", "192.168.0.10", false},
                      CountryCase{1, "Germany", "Germany", "192.168.0.10", true},
                      CountryCase{1, "Germany", "Germany", "1.2.3.4", false},
                      CountryCase{1, "Germany", "-", "1.2.3.4", true}, CountryCase{1, "-", "-", "1.2.3.4", true},
                      CountryCase{0, "Germany", "GERMANY", "1.2.3.4", true},
                      CountryCase{0, "Germany", "-", "1.2.3.4", false},
                      CountryCase{0, "Germany", "France", "1.2.3.4", false},
                      CountryCase{0, "\"LAN Subnet\"", "France", "10.1.1.1", true},
                      CountryCase{0, "\"LAN Subnet\"", "France", "::ffff:10.1.1.1", true},
                      CountryCase{0, "France", "France", "127.0.0.1", false}));

TEST_F(AdmissionTest, CountrySwitchOffAdmitsEveryone) {
    // Mode 0 would admit only listed countries, which shows that the switch is looked at before
    // the list.
    store.SetCountryListMode(0);
    EXPECT_TRUE(store.IsCountryAllowed("-", "1.2.3.4"));
}

struct HostCase {
    int mode;
    const char* host;
    bool admitted;
};

class HostMatrixTest : public AccountsTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostMatrixTest, Decides) {
    const HostCase& c = GetParam();
    ftpPermissions store("Default");
    store.SetReverseDNSCheckEnabled(true);
    store.SetDomainListMode(c.mode);
    ASSERT_TRUE(store.AddDomain("*.example.com"));
    EXPECT_EQ(store.IsHostAllowed(c.host), c.admitted) << c.mode << " " << c.host;
}

// A text beginning with "Error :" is a failed lookup and matches no mask, so mode 1 admits it and
// mode 0 refuses it. Masks ignore case, as FTP.Example.COM shows.
INSTANTIATE_TEST_SUITE_P(Matrix, HostMatrixTest,
                         ::testing::Values(HostCase{1, "Error : lookup failed", true},
                                           HostCase{0, "Error : lookup failed", false},
                                           HostCase{1, "ftp.example.com", false}, HostCase{1, "FTP.Example.COM", false},
                                           HostCase{1, "example.org", true}, HostCase{0, "ftp.example.com", true},
                                           HostCase{0, "example.org", false}));

TEST_F(AdmissionTest, DomainListRefusesEmptyAndRepeatedMasks) {
    EXPECT_FALSE(store.AddDomain(""));
    EXPECT_TRUE(store.AddDomain("*.example.com"));
    EXPECT_FALSE(store.AddDomain("*.EXAMPLE.com"));
    // A line break would split the entry in the settings file.
    EXPECT_FALSE(store.AddDomain("bad\r\nline"));
}

TEST_F(AdmissionTest, HostNameCountsOnlyWhenItResolvesBackToThePeer) {
    store.SetReverseDNSCheckEnabled(true);
    store.SetDomainListMode(0);
    ASSERT_TRUE(store.AddDomain("*.trusted.net"));
    tellar_test::FakeHostNameResolver resolver;
    resolver.reverse = "host.trusted.net";
    // "2001:db8::0:7" and the peer "2001:db8::7" are two spellings of one address, so the
    // addresses have to be compared by value and not as text.
    resolver.forward = {"203.0.113.9", "2001:db8::0:7"};
    EXPECT_EQ(ResolveConfirmedHostName("2001:db8::7", resolver), "host.trusted.net");
    EXPECT_EQ(ResolveConfirmedHostName("::ffff:203.0.113.9", resolver), "host.trusted.net");
    // The list sees only the confirmed name. In mode 0 a name that merely claims to match the mask
    // must not open the door, as the forged case below shows.
    EXPECT_TRUE(store.IsHostAllowed(ResolveConfirmedHostName("203.0.113.9", resolver)));
    // A forged reverse name that does not resolve back is a failed lookup.
    std::string forged = ResolveConfirmedHostName("198.51.100.1", resolver);
    // Only the seven characters of the prefix are compared, since IsHostAllowed recognises a
    // failed lookup by them and the rest is free text.
    EXPECT_EQ(forged.compare(0, 7, "Error :"), 0);
    EXPECT_FALSE(store.IsHostAllowed(forged));
    // A peer without a reverse name is a failed lookup too, even though its address is among the
    // forward results.
    resolver.reverse.clear();
    EXPECT_EQ(ResolveConfirmedHostName("203.0.113.9", resolver).compare(0, 7, "Error :"), 0);
}

TEST_F(AdmissionTest, ConnectionNeedsAllThree) {
    ASSERT_TRUE(store.AddIPEntry("10.0.0.1"));  // mode 1: refused
    store.SetCountryResolutionEnabled(true);
    store.AddCountry("France");
    store.SetReverseDNSCheckEnabled(true);
    ASSERT_TRUE(store.AddDomain("*.bad.org"));
    // The first call passes all three checks. Each call after it changes one argument to a listed
    // value, so a refusal can be put down to that one check.
    EXPECT_TRUE(store.IsConnectionAllowed("1.2.3.4", "Germany", "a.good.org"));
    EXPECT_FALSE(store.IsConnectionAllowed("10.0.0.1", "Germany", "a.good.org"));
    EXPECT_FALSE(store.IsConnectionAllowed("1.2.3.4", "France", "a.good.org"));
    EXPECT_FALSE(store.IsConnectionAllowed("1.2.3.4", "Germany", "x.bad.org"));
}

TEST_F(AdmissionTest, CountryComesFromTheInjectedLookup) {
    EXPECT_EQ(store.LookUpCountry("1.2.3.4"), "-");  // none made yet
    // The factory only says how to make a lookup; LoadAll makes it. It must therefore be set
    // before loading, and until then the answer is "-".
    store.SetCountryLookupFactory([] {
        return std::make_shared<TableCountryLookup>(std::map<std::string, std::string>{{"1.2.3.4", "Germany"}});
    });
    store.LoadAll();
    EXPECT_EQ(store.LookUpCountry("1.2.3.4"), "Germany");
    // The table holds only the plain IPv4 form, so the "::ffff:" prefix has to be taken off before
    // the lookup.
    EXPECT_EQ(store.LookUpCountry("::ffff:1.2.3.4"), "Germany");
    EXPECT_EQ(store.LookUpCountry("5.6.7.8"), "-");
}

TEST_F(AdmissionTest, ListsAndSwitchesSurviveSaveAndLoad) {
    store.LoadAll();
    store.SetIPListMode(0);
    ASSERT_TRUE(store.AddIPEntry("10.0.0.x"));
    ASSERT_TRUE(store.AddIPEntry("192.168.1.1-50"));
    ASSERT_TRUE(store.AddIPEntry("172.16.0.1"));
    store.SetCountryResolutionEnabled(true);
    store.SetCountryListMode(0);
    store.AddCountry("Germany");
    store.AddCountry("LAN Subnet");
    store.SetReverseDNSCheckEnabled(true);
    ASSERT_TRUE(store.AddDomain("*.example.com"));
    store.SetQuotaChoice(true);
    store.SaveAll();
    // Shortened and saved twice: only the current entries stay on file.
    store.ClearIPList();
    ASSERT_TRUE(store.AddIPEntry("1.1.1.1"));
    store.SaveAll();
    store.SaveAll();
    // Saves once more and empties the store before the file is read directly below.
    store.SaveAndClear();

    TMemIniFile ini(home.Path("PelliforServer.ini"));
    EXPECT_EQ(ini.ReadString("ServerData", "IPListCount", ""), "1");
    // The first save wrote three addresses, keys 0 to 2. After the list was cut to one, keys 1 and
    // 2 must be gone and not merely lie beyond the count.
    EXPECT_EQ(ini.ReadString("ServerData", "IPListData0", ""), "1.1.1.1");
    EXPECT_FALSE(ini.ValueExists("ServerData", "IPListData1"));
    EXPECT_FALSE(ini.ValueExists("ServerData", "IPListData2"));
    EXPECT_EQ(ini.ReadString("ServerData", "quotaChoice", ""), "1");

    // Makes the second store read what is on disk, not settings still cached from the first.
    ForgetCachedSettings();
    ftpPermissions again("Default");
    again.LoadAll();
    StringList ips, countries, domains;
    again.GetIPList(ips);
    again.GetCountryList(countries);
    again.GetDomainList(domains);
    EXPECT_EQ(ips.CommaText(), "1.1.1.1");
    EXPECT_EQ(countries.CommaText(), "Germany,\"LAN Subnet\"");
    EXPECT_EQ(domains.CommaText(), "*.example.com");
    EXPECT_EQ(again.GetIPListMode(), 0);
    EXPECT_EQ(again.GetCountryListMode(), 0);
    // The domain mode was never set, so its default of 1 has to come back, next to the two modes
    // that were changed to 0.
    EXPECT_EQ(again.GetDomainListMode(), 1);
    EXPECT_TRUE(again.GetCountryResolutionEnabled());
    EXPECT_TRUE(again.GetReverseDNSCheckEnabled());
    EXPECT_TRUE(again.GetQuotaChoice());
}

TEST_F(AdmissionTest, MissingDataKeyIsSkippedNotReadAsEveryone) {
    // IPListCount=3 covers keys 0 to 2. Key 1 is missing and is skipped, key 2 is still read, and
    // key 5 lies beyond the count and is ignored.
    WriteFile("FTP - s1 - PLS.ini", "[ServerData]\r\nIPListMode=0\r\nIPListCount=3\r\nIPListData0=10.0.0.1\r\n"
                                    "IPListData2=10.0.0.3\r\nIPListData5=9.9.9.9\r\n");
    ftpPermissions s1("s1");
    s1.LoadAll();
    StringList ips;
    s1.GetIPList(ips);
    EXPECT_EQ(ips.CommaText(), "10.0.0.1,10.0.0.3");
    // If the missing key became an entry that covers everything, this unlisted address would be
    // admitted.
    EXPECT_FALSE(s1.IsAddressAllowed("8.8.8.8"));
    EXPECT_TRUE(s1.IsAddressAllowed("10.0.0.3"));
    s1.SaveAll();
    ForgetCachedSettings();
    TMemIniFile ini(home.Path("FTP - s1 - PLS.ini"));
    EXPECT_EQ(ini.ReadString("ServerData", "IPListCount", ""), "2");
    EXPECT_EQ(ini.ReadString("ServerData", "IPListData1", ""), "10.0.0.3");
    EXPECT_FALSE(ini.ValueExists("ServerData", "IPListData2"));
}

TEST(CountryLookupTest, GeoIpDataGivesCountriesAndDashForPrivate) {
    // The data belongs to the machine and not to the tests, so the test is skipped where it is not
    // installed.
    if (!CountryDataAvailable(kDefaultCountryDataFolder)) GTEST_SKIP() << "no GeoIP country data installed";
    auto lookup = MakeCountryLookup(kDefaultCountryDataFolder);
    EXPECT_EQ(lookup->LookUpFullName("192.168.1.1"), "-");
    EXPECT_EQ(lookup->LookUpFullName("not-an-address.example"), "-");
    std::string google = lookup->LookUpFullName("8.8.8.8");
    // Which country is named depends on the installed data, so the test asks only for some name
    // other than "-".
    EXPECT_NE(google, "-");
    EXPECT_FALSE(google.empty());
}

TEST(CountryLookupTest, MissingDataGivesDash) {
    // A missing data folder still gives a usable lookup object, one that answers "-", so callers
    // need no special case.
    auto lookup = MakeCountryLookup("/nonexistent-geoip-folder/");
    EXPECT_EQ(lookup->LookUpFullName("8.8.8.8"), "-");
    EXPECT_FALSE(CountryDataAvailable("/nonexistent-geoip-folder/"));
}

}  // namespace

TEST_F(AdmissionTest, RemoveIPEntryTakesEveryEqualEntryAndRefusesInvalid) {
    store.SetIPListMode(0);
    ASSERT_TRUE(store.AddIPEntry("10.0.0.5"));
    ASSERT_TRUE(store.AddIPEntry("10.0.0.6"));
    EXPECT_FALSE(store.RemoveIPEntry("10.0.0"));
    EXPECT_TRUE(store.IsAddressAllowed("10.0.0.5"));
    EXPECT_TRUE(store.RemoveIPEntry("10.0.0.5"));
    // The result tells whether the entry was valid, not whether something was removed.
    EXPECT_TRUE(store.RemoveIPEntry("10.0.0.7"));  // valid but not listed: nothing to take
    StringList list;
    store.GetIPList(list);
    EXPECT_EQ(list.CommaText(), "10.0.0.6");
    EXPECT_FALSE(store.IsAddressAllowed("10.0.0.5"));
}
