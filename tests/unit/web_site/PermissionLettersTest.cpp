/*
 * Checks how an entry's seven rights are set, parsed from a row of letters and formatted back. The
 * places stand for upload, delete, download, mkdir, rmdir, inherit and list, in that order, with
 * an eighth place for a home letter that is not a right. Access by number, by named method and by
 * letters works on the same set, and the last test reads that set from several threads while it is
 * being rewritten.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/web/site/HttpPerUserPermissions.h"

using tellar::httpPerUserPermissions;

namespace {

// Cuts off the eighth place, so that comparisons see rights alone.
std::string SevenOf(const httpPerUserPermissions& e) { return e.FormatLetters(false).substr(0, 7); }

void SetAll(httpPerUserPermissions& e, bool v) {
    for (int n = 0; n < 7; ++n) e.SetRight(n, v);
}

}  // namespace

TEST(PermissionLetters, NewEntryFormatsDefaultsWithHomeLetter) {
    httpPerUserPermissions e("bob", false);
    // A new entry can download, inherit and list. The argument decides the eighth place alone.
    EXPECT_EQ(e.FormatLetters(false), "--d--il-");
    EXPECT_EQ(e.FormatLetters(true), "--d--ilh");
    EXPECT_EQ(e.GetName(), "bob");
    EXPECT_FALSE(e.IsGroup());
    EXPECT_TRUE(httpPerUserPermissions("staff", true).IsGroup());
}

TEST(PermissionLetters, ParseTakesEachPositionExactly) {
    // Each place is compared with its own letter, and anything else clears the right. In "udmmril"
    // the first "m" clears Download, while the second, in place 4, sets Mkdir.
    struct Case {
        const char* letters;
        const char* expected;
    } cases[] = {
        {"u-dmril", "u-dmril"},  // Delete cleared
        {"udmmril", "ud-mril"},  // position 3 holds "m": Download cleared
        {"UDDMRIL", "-------"},  // upper case clears everything
        {"uddmrilh", "uddmril"},
        {"ud ----x", "ud-----"},
    };
    for (const auto& c : cases) {
        httpPerUserPermissions e("x", false);
        e.ParseLetters(c.letters);
        EXPECT_EQ(SevenOf(e), c.expected) << c.letters;
    }
}

TEST(PermissionLetters, ShortTextSetsOnlyTheDefaultRights) {
    // Text of 0 or 3 letters is not read letter by letter. It switches the three default rights on
    // and leaves the others alone, so starting from all rights nothing is lost, and starting from
    // none "--d--il" results.
    for (const char* text : {"", "udd"}) {
        httpPerUserPermissions all("x", false);
        SetAll(all, true);
        all.ParseLetters(text);
        EXPECT_EQ(SevenOf(all), "uddmril") << text;

        httpPerUserPermissions none("x", false);
        SetAll(none, false);
        none.ParseLetters(text);
        EXPECT_EQ(SevenOf(none), "--d--il") << text;
    }
}

TEST(PermissionLetters, HomeLetterIsNoRightOfTheEntry) {
    httpPerUserPermissions e("x", false);
    e.ParseLetters("uddmrilh");
    // The parsed "h" is not kept: the eighth place comes from the argument.
    EXPECT_EQ(e.FormatLetters(false), "uddmril-");
}

TEST(PermissionLetters, RightNumbersOutsideTheSevenDoNothing) {
    httpPerUserPermissions e("x", false);
    // 7 is one past the last right, and 255 and -1 would hit a real one if the number were masked
    // or wrapped.
    for (int n : {7, 255, -1}) {
        e.SetRight(n, true);
        EXPECT_FALSE(e.GetRight(n));
    }
    EXPECT_EQ(e.FormatLetters(false), "--d--il-");
    e.SetRight(tellar::kRightMkdir, true);
    EXPECT_TRUE(e.GetMkdir());
    EXPECT_EQ(e.Rights().Mkdir, 1);
    e.SetUpload(true);
    EXPECT_TRUE(e.GetRight(tellar::kRightUpload));
}

// Requests read all seven rights at once while the administration sets them:
// every read is the one set or the other, never a mix.
TEST(PermissionLetters, RightsAreReadAsOneSet) {
    httpPerUserPermissions e("Guest", false);
    // The two sets have no right in common and together cover all seven, so a read that catches
    // half of each equals neither and is counted in mixed.
    e.ParseLetters("udd----");
    tellar::perDirectoryPermissions first = e.Rights();
    e.ParseLetters("---mril");
    tellar::perDirectoryPermissions second = e.Rights();
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const auto rights = e.Rights();
                if (!(rights == first) && !(rights == second)) ++mixed;
            }
        });
    for (int i = 0; i < 20000; ++i) e.ParseLetters(i % 2 ? "udd----" : "---mril");
    // The readers loop until they see this, so it must come before the joins.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(mixed, 0);
    // Proves that the two snapshots really were the three and the four rights, without which the
    // comparison in the readers would mean little.
    EXPECT_EQ(first.Upload + first.Delete + first.Download, 3);
    EXPECT_EQ(second.Mkdir + second.Rmdir + second.Inherit + second.List, 4);
}
