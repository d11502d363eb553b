/*
 * Exercises the accounts of a domain: adding, removing and importing users and groups, and the
 * limits that are looked up for a user. Every test starts from a domain loaded out of an empty
 * folder, which already holds the user "Guest" in the group "All Others". A limit of 0 on a user
 * sends the lookup on to the user's group, and connection limits go on to "Guest" when the user or
 * group is not found. Users and groups share one set of names, compared without regard to case.
 * Later tests cover held accounts that were removed and settings read from another thread.
 */
#include "SiteFixture.h"

#include <future>
#include <thread>

using tellar::httpDomainPermissions;

class VirtualDomain : public SiteTest {
protected:
    // The base class must set the program folder first, because loading the domain reads its files
    // from there.
    void SetUp() override {
        SiteTest::SetUp();
        d_ = LoadedDomain("web1", "Default");
    }
    std::shared_ptr<httpDomainPermissions> d_;
};

TEST_F(VirtualDomain, EmptyFilesStillGiveGuestAndAllOthers) {
    EXPECT_EQ(d_->GetUserNames().CommaText(), "Guest");
    EXPECT_EQ(d_->GetGroupNames().CommaText(), "\"All Others\"");
    ASSERT_TRUE(d_->FindUser("guest"));
    EXPECT_EQ(d_->GetUserGroup("Guest"), "All Others");
    EXPECT_TRUE(d_->GroupExists("ALL OTHERS"));
    // An unknown user gives the text "0", not an empty string, so callers must not take an empty
    // result as the sign.
    EXPECT_EQ(d_->GetUserGroup("nobody"), "0");
}

TEST_F(VirtualDomain, NamesAreTakenOnceAcrossUsersAndGroups) {
    ASSERT_TRUE(d_->AddGroup("Staff", ""));
    // The name is refused because a group has it, whatever the case; the next line shows the same
    // the other way round.
    EXPECT_FALSE(d_->AddUser("STAFF", "x", "Staff"));
    EXPECT_FALSE(d_->AddGroup("guest", ""));
    // An unknown group does not refuse the user: bob is added and put into "All Others".
    // SetUserGroup below is stricter and fails for such a group.
    EXPECT_TRUE(d_->AddUser("bob", "pw", "Nowhere"));
    EXPECT_EQ(d_->GetUserGroup("bob"), "All Others");
    // Account names become section names in a settings file, so brackets, "=", control characters
    // and blanks at the ends are refused along with path parts.
    for (const char* bad : {"", "a/b", "..", "x]y", "tab\tname", "a=b", "[x", " pad", "pad "}) EXPECT_FALSE(d_->AddUser(bad, "pw", "Staff")) << bad;
    EXPECT_TRUE(d_->SetUserGroup("bob", "staff"));
    EXPECT_FALSE(d_->SetUserGroup("bob", "nowhere"));
    EXPECT_FALSE(d_->SetUserGroup("ghost", "Staff"));
    // Row 0 is "Guest". Bob's row keeps the spelling that was passed in, "staff", though the group
    // is called "Staff"; compare group names without case.
    EXPECT_EQ(d_->GetUserGroupPairs()[1], "bob,staff");
}

TEST_F(VirtualDomain, UnknownNamesReadAndCountOnGuest) {
    auto guest = d_->FindUser("Guest");
    guest->SetMaxAccountConnections(4);
    guest->SetMaxIPConnections(2);
    EXPECT_EQ(d_->GetMaxAccountConnections("ghost"), 4);
    EXPECT_EQ(d_->GetMaxIPConnections("ghost"), 2);
    // Counting follows the same path as reading: the connection of a name without an account is
    // booked on "Guest".
    d_->IncAccountConnections("ghost");
    EXPECT_EQ(guest->GetAccountConnections(), 1);
    d_->IncIPConnections("ghost", "10.0.0.1");
    EXPECT_EQ(guest->GetIPConnections("10.0.0.1"), 1);
    d_->DecAccountConnections("ghost");
    // One decrement more than there were increments: the count stays at 0 and does not go
    // negative.
    d_->DecAccountConnections("ghost");
    EXPECT_EQ(guest->GetAccountConnections(), 0);
    EXPECT_EQ(d_->GetMaximumQuota("ghost"), 0);
    EXPECT_EQ(d_->GetIdleTimeout("ghost"), 0);
    EXPECT_EQ(d_->GetUDRatio("ghost"), 0.0);
}

TEST_F(VirtualDomain, AccountLimitFallsBackToTheGroup) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("sue", "s", "staff"));
    // Sue's own limit is 0, so the group's 2 applies to her.
    d_->FindGroup("staff")->SetMaxAccountConnections(2);
    // The connection is counted first and checked afterwards, so the count includes the one being
    // judged: 1 and 2 pass against a limit of 2, and the third is refused.
    for (int i = 0; i < 2; ++i) {
        d_->IncAccountConnections("sue");
        EXPECT_TRUE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
    }
    d_->IncAccountConnections("sue");
    EXPECT_FALSE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
    // With 0 on the user, the group and "Guest" there is no limit left, and the same three
    // connections pass.
    d_->FindGroup("staff")->SetMaxAccountConnections(0);
    EXPECT_TRUE(d_->CheckConnectionLimits("sue", "10.0.0.1"));

    // The address limit is separate from the account limit: one connection from the address passes
    // and the second is refused.
    d_->FindUser("sue")->SetMaxIPConnections(1);
    d_->IncIPConnections("sue", "10.0.0.1");
    EXPECT_TRUE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
    d_->IncIPConnections("sue", "10.0.0.1");
    EXPECT_FALSE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
}

TEST_F(VirtualDomain, AUsersNewGroupIsFollowedAtOnce) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddGroup("crew", ""));
    ASSERT_TRUE(d_->AddUser("sue", "s", "staff"));
    d_->FindGroup("staff")->SetMaxAccountConnections(2);
    d_->FindGroup("crew")->SetMaxAccountConnections(5);
    // Read before the change, so that a group remembered from this lookup would show as a wrong 2
    // below.
    EXPECT_EQ(d_->GetMaxAccountConnections("sue"), 2);
    ASSERT_TRUE(d_->SetUserGroup("sue", "crew"));
    EXPECT_EQ(d_->GetMaxAccountConnections("sue"), 5);
    // The same through the account itself.
    ASSERT_TRUE(d_->FindUser("sue")->SetGroup("staff"));
    EXPECT_EQ(d_->GetMaxAccountConnections("sue"), 2);
    // Three connections are over staff's 2 but within crew's 5, so moving the user alone turns the
    // refusal into a pass, with no count changed.
    for (int i = 0; i < 3; ++i) d_->IncAccountConnections("sue");
    EXPECT_FALSE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
    ASSERT_TRUE(d_->SetUserGroup("sue", "crew"));
    EXPECT_TRUE(d_->CheckConnectionLimits("sue", "10.0.0.1"));
}

TEST_F(VirtualDomain, RatioAndQuotaFallBacks) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("sue", "s", "staff"));
    d_->FindGroup("staff")->SetUDRatio(2.0);
    d_->FindGroup("staff")->SetMaximumQuota(1000);
    // A ratio as small as 0.005 counts as none and gives way to the group's 2.0, while -0.01 below
    // is taken as the user's own value.
    d_->SetUDRatio("sue", 0.005);
    EXPECT_EQ(d_->GetUDRatio("sue"), 2.0);
    d_->SetUDRatio("sue", -0.01);
    EXPECT_EQ(d_->GetUDRatio("sue"), -0.01);
    EXPECT_EQ(d_->GetMaximumQuota("sue"), 1000);
    EXPECT_TRUE(d_->HasMaximumQuota("sue"));
    // Against the group's 1000 this leaves 700. The next 900 bring the usage to 1200, and what is
    // left is given as 0, not as -200. AddUsage itself does not stop at the maximum.
    d_->AddUsage("sue", 300);
    EXPECT_EQ(d_->GetQuotaLeft("sue"), 700);
    d_->AddUsage("sue", 900);
    EXPECT_EQ(d_->GetQuotaLeft("sue"), 0);
    d_->FindUser("sue")->SetMaxDownloadRate(0);
    d_->FindGroup("staff")->SetMaxDownloadRate(50);
    // With true the user's 0 gives way to the group's 50; with false the user's own 0 is returned.
    EXPECT_EQ(d_->GetMaxDownloadRate("sue", true), 50);
    EXPECT_EQ(d_->GetMaxDownloadRate("sue", false), 0);
}

TEST_F(VirtualDomain, FallBackWalksEndWhenTheyComeBack) {
    // "Guest" with 0 whose group is gone: a name that no account has leads to
    // "Guest", whose group leads to "Guest" again; the walk ends with 0.
    ASSERT_TRUE(d_->AddUser("ray", "r", "All Others"));
    // Ray and "Guest" keep the name of the deleted group, so their lookups now run into a group
    // that does not exist.
    d_->DeleteGroup("All Others");
    EXPECT_FALSE(d_->GroupExists("All Others"));
    EXPECT_EQ(d_->GetUserGroup("Guest"), "All Others");
    EXPECT_EQ(d_->GetMaxAccountConnections("ghost"), 0);
    EXPECT_EQ(d_->GetMaxIPConnections("ray"), 0);
    EXPECT_TRUE(d_->CheckConnectionLimits("ray", "10.0.0.1"));
    // Ray has 0 and his group is gone, so the walk reaches "Guest" and takes its 3.
    d_->FindUser("Guest")->SetMaxAccountConnections(3);
    EXPECT_EQ(d_->GetMaxAccountConnections("ray"), 3);
    // Without "Guest" at all.
    d_->RemoveUser("Guest", true);
    EXPECT_EQ(d_->GetMaxAccountConnections("ghost"), 0);
    // With no account to count on, this must do nothing and not fail.
    d_->IncAccountConnections("ghost");
    EXPECT_TRUE(d_->CheckConnectionLimits("ghost", "10.0.0.1"));
}

TEST_F(VirtualDomain, DeleteGroupLeavesUsersAlone) {
    ASSERT_TRUE(d_->AddGroup("Staff", ""));
    ASSERT_TRUE(d_->AddUser("ann", "a", "Staff"));
    d_->DeleteGroup("Staff");
    EXPECT_FALSE(d_->GroupExists("Staff"));
    // Members are not moved: ann still names the deleted group, whose name is free again for a
    // user below.
    EXPECT_EQ(d_->GetUserGroup("ann"), "Staff");
    EXPECT_TRUE(d_->AddUser("Staff", "s", "All Others"));
    EXPECT_TRUE(d_->FindUser("Staff"));
}

TEST_F(VirtualDomain, ImportChecksEveryLineBeforeChangingAnything) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddGroup("other", ""));
    ASSERT_TRUE(d_->AddUser("old", "o", "staff"));
    ASSERT_TRUE(d_->AddUser("taken", "t", "other"));
    std::string error;
    struct Case {
        const char* text;
        const char* error;
    } refused[] = {
        {"ann pw\r\nb.ob pw\r\n", "Username cannot include \"-*/. (space)\". Error in line: 2"},
        {"ann pw\nlonely\n", "Password missing for user \"lonely\". Error in line: 2"},
        {"taken pw\n", "Username \"taken\" already exists in another group! Error in line: 1"},
        {"other pw\n", "Username \"other\" already exists in another group! Error in line: 1"},
        {"ann a\nANN b\n", "Username \"ANN\" already exists in another group! Error in line: 2"},
        {"ok pw\na=b pw\n", "Username cannot include \"-*/. (space)\". Error in line: 2"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(d_->ImportUsers(c.text, "staff", error)) << c.text;
        EXPECT_EQ(error, c.error);
        // Some texts begin with a good line, so an import that applied lines while reading would
        // already have added "ann" or "ok" here.
        EXPECT_EQ(d_->ExportGroupUsers("staff"), "old o\r\n") << "nothing changed after " << c.text;
    }
    EXPECT_FALSE(d_->ImportUsers("x y\n", "nogroup", error));

    // The name ends at the first blank and the rest is the password, so "secret word" keeps its
    // blank. Empty lines are skipped, and the last line needs no line break.
    ASSERT_TRUE(d_->ImportUsers("ann secret word\r\n\r\nbob b", "staff", error)) << error;
    EXPECT_EQ(d_->ExportGroupUsers("staff"), "ann secret word\r\nbob b\r\n");
    // Import replaces the members of the group: "old" is not in the text and is removed, while
    // users of other groups stay.
    EXPECT_FALSE(d_->FindUser("old"));
    EXPECT_EQ(d_->ExportGroupUsers("other"), "taken t\r\n");
}

TEST_F(VirtualDomain, ImportMakesTheGroupTheTextAndKeepsGuest) {
    ASSERT_TRUE(d_->AddGroup("staff", ""));
    ASSERT_TRUE(d_->AddUser("ann", "a", "staff"));
    ASSERT_TRUE(d_->AddUser("old", "o", "staff"));
    d_->SetMaximumQuota("ann", 5);
    const std::string text = d_->ExportGroupUsers("staff");
    std::string error;
    ASSERT_TRUE(d_->ImportUsers(text, "staff", error)) << error;
    EXPECT_EQ(d_->ExportGroupUsers("staff"), text);
    // A name without a password is accepted here because ann is already a member: she keeps "a"
    // and her quota of 5. For a new name, like "lonely" in the test before, it is an error.
    ASSERT_TRUE(d_->ImportUsers("ann\r\nnew n\r\n", "staff", error)) << error;
    EXPECT_EQ(d_->ExportGroupUsers("staff"), "ann a\r\nnew n\r\n");
    EXPECT_EQ(d_->GetMaximumQuota("ann"), 5);
    EXPECT_FALSE(d_->FindUser("old"));
    // Guest answers requests without credentials and is never imported away.
    const std::string guestGroup = d_->GetUserGroup("Guest");
    // Empty text removes every member it can, so this would delete "Guest" if it were not exempt.
    ASSERT_TRUE(d_->ImportUsers("", guestGroup, error)) << error;
    EXPECT_TRUE(d_->FindUser("Guest"));
}

TEST_F(VirtualDomain, ReAddedUserBringsBackItsStoredValues) {
    ASSERT_TRUE(d_->AddUser("kim", "k", "All Others"));
    d_->FindUser("kim")->SetMaximumQuota(999);
    d_->RemoveUser("kim", true);
    EXPECT_FALSE(d_->FindUser("kim"));
    // The test never saves the 999 itself, yet it comes back: removing the user this way leaves
    // the stored values in place and adding the name reads them again. The password passed in wins
    // over the stored one.
    ASSERT_TRUE(d_->AddUser("kim", "new", "All Others"));
    EXPECT_EQ(d_->FindUser("kim")->GetMaximumQuota(), 999);
    EXPECT_EQ(d_->FindUser("kim")->GetPassword(), "new");
}

TEST_F(VirtualDomain, RemovedAccountStaysUsableForWhoHoldsIt) {
    ASSERT_TRUE(d_->AddUser("lee", "l", "All Others"));
    // The shared pointer keeps the account alive after the domain has dropped it, as for a request
    // still running during the removal.
    auto held = d_->FindUser("lee");
    d_->RemoveUser("lee", true);
    held->AddDownloadBytes(10);
    EXPECT_EQ(held->GetDownloadBytes(), 10);
    EXPECT_FALSE(d_->FindUser("lee"));
}

// Requests read the home folder and the default pages from their thread's
// copy: a change is seen by a thread that read them before, and two domains
// read on one thread keep their own values.
TEST_F(VirtualDomain, FieldsReadOnOtherThreadsFollowEveryChange) {
    d_->SetHomeFolder("/srv/one/");
    ASSERT_TRUE(d_->SetDefaultPages("a.htm"));
    // The two promises fix the order: the reader reads both fields once, the main thread then
    // changes them, and only after that does the reader read again. Without the first read there
    // would be no old copy to detect.
    std::promise<void> primed, changed;
    std::string before, after, pagesAfter;
    std::thread reader([&] {
        before = d_->GetHomeFolder() + "|" + d_->GetDefaultPages().CommaText();
        primed.set_value();
        changed.get_future().wait();
        after = d_->GetHomeFolder();
        pagesAfter = d_->GetDefaultPages().CommaText();
    });
    primed.get_future().wait();
    d_->SetHomeFolder("/srv/two/");
    ASSERT_TRUE(d_->SetDefaultPages("b.htm,c.htm"));
    d_->SetQuotaChoice(true);
    d_->SetHTTPLogMode(2);
    changed.set_value();
    reader.join();
    EXPECT_EQ(before, "/srv/one/|a.htm");
    EXPECT_EQ(after, "/srv/two/");
    EXPECT_EQ(pagesAfter, "b.htm,c.htm");
    EXPECT_TRUE(d_->GetQuotaChoice());
    EXPECT_EQ(d_->GetHTTPLogMode(), 2);

    auto other = LoadedDomain("web1", "other.example");
    other->SetHomeFolder("/srv/other/");
    // Going round twice switches between the domains on one thread, so a copy kept for one would
    // turn up as the other's value.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d_->GetHomeFolder(), "/srv/two/");
        EXPECT_EQ(other->GetHomeFolder(), "/srv/other/");
    }
}

TEST_F(VirtualDomain, DefaultPagesMustBeFileNames) {
    EXPECT_EQ(d_->GetDefaultPages().CommaText(), "index.htm,index.html,default.htm");
    // One bad name refuses the whole list: "index.php" is not taken either, and the three defaults
    // stay.
    EXPECT_FALSE(d_->SetDefaultPages("index.php,../x"));
    EXPECT_FALSE(d_->SetDefaultPages("a?b"));
    EXPECT_EQ(d_->GetDefaultPages().Count(), 3u);
    // Quotes keep the blank inside one name, as usual in comma text.
    EXPECT_TRUE(d_->SetDefaultPages("\"home page.html\",index.php"));
    EXPECT_EQ(d_->GetDefaultPages()[0], "home page.html");
}

TEST_F(VirtualDomain, DomainNameCheck) {
    for (const char* ok : {"Default", "www.example.com", "*.example.net", "a-b.c"})
        EXPECT_TRUE(tellar::IsValidDomainName(ok)) << ok;
    for (const char* bad : {"", "a/b", "a b", "..", "x_y", "a:80"}) EXPECT_FALSE(tellar::IsValidDomainName(bad)) << bad;
}
