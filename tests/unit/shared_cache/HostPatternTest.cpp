// Host patterns of domains and admission rules, matched label by label from
// the right.
#include <gtest/gtest.h>

#include "engine/shared/AdmissionRules.h"
#include "platform/TextCase.h"

using namespace tellar;

TEST(HostPattern, MatchesLabelByLabelFromTheRight) {
    struct Case { const char* host; const char* pattern; bool match; } cases[] = {
        {"www.example.com", "www.example.com", true},
        {"WWW.Example.COM", "www.example.com", true},
        {"www.example.com", "*.example.com", true},
        {"example.com", "*.example.com", true},  // a missing label meets "*"
        {"a.b.example.com", "*.example.com", true},  // labels left of the pattern do not count
        {"www.example.org", "*.example.com", false},
        {"www.example.com", "w*.example.com", true},
        {"web.example.com", "w*b.example.com", true},
        {"wb.example.com", "w*b.example.com", true},
        {"w.example.com", "w*b.example.com", false},
        {"example.com", "www.example.com", false},
        {"", "", true},
        {"", "*", true},
        {"host", "", false},
        {"host.", "host.", true},
        {"host", "host.", false},
        {"127.0.0.1", "127.0.0.*", true},
        {"127.0.1.1", "127.0.0.*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchHostPattern(c.host, c.pattern), c.match) << c.host << " / " << c.pattern;
}

TEST(HostPattern, SameTextFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(SameText("Keep-Alive", "keep-alive"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("keep-alive", "keep-alive "));
    EXPECT_FALSE(SameText("[", "{"));  // '[' + 32 is '{', but neither is a letter
    EXPECT_FALSE(SameText("\xc3\x89", "\xc3\xa9"));
}
