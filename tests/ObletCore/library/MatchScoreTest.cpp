#include "ObletCore/library/MatchScore.h"
#include "ObletCore/library/TabOrder.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

TEST(MatchScore, BareDropsSchemeAndLowercaseWww) {
    struct Case {
        std::string text, bare;
    } cases[] = {
        {"https://www.shop.example/path/", "shop.example/path/"},
        {"WWW.shop.example", "WWW.shop.example"},
        {"shop.example", "shop.example"},
        {"https://", ""},
        {"a://b://www.c", "b://www.c"},
        {"www.www.x", "www.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MatchScore::bare(c.text), c.bare);
    }
}

TEST(MatchScore, ScoresFromPrefixToWordsAnywhere) {
    const std::string url = "https://www.shop.example/team";
    struct Case {
        std::string query, title, url;
        int score;
    } cases[] = {
        {"", "Team docs", url, 0},
        {" \t ", "Team docs", url, 0},
        {"https://", "Team docs", url, 0},
        {"Sho", "Team docs", url, 3},
        {"www.sho", "Team docs", url, 3},
        {"  HTTPS://WWW.SHOP  ", "Team docs", url, 3},
        {"doc", "Team docs", url, 2},
        {"tea", "Team docs", url, 2},
        {"eam", "Team docs", "https://x.example", 1},
        {"e", "Team", "https://x.example", 0},
        {"e", "Team", "https://e.example", 3},
        {"d", "Team docs", "https://x.example", 2},
        {"shop team", "Team", url, 1},
        {"shop nowhere", "Team", url, 0},
        {"x", "", "", 0},
        {"a\n", "a\nb", "", 2}, // line breaks aren't trimmed
        {"team", "Team docs", "", 2},
        // Non-ASCII: Unicode lowercasing and user-perceived characters.
        {"ÄRGER", "Ärger im Büro", "https://x.example", 2},
        {"büro", "Ärger im Büro", "https://x.example", 2},
        {"ÜRO", "Ärger im Büro", "https://x.example", 1},
        {"Σοφία", "σοφία και γνώση", "https://x.example", 2},
        {"é", "café", "https://x.example", 0},             // one character: no substring score
        {"e\u0301", "cafe\u0301", "https://x.example", 0}, // one grapheme of two code points
        {"fé", "café", "https://x.example", 1},
        {"日本", "東京と日本語", "https://x.example", 1},
        {"\u00a0tea\u3000", "Team", "https://x.example", 2}, // Unicode spaces are trimmed
        {"İstanbul", "i\u0307stanbul guide", "https://x.example", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.query + "' vs '" + c.title + "' / " + c.url);
        EXPECT_EQ(MatchScore::score(c.query, c.title, c.url), c.score);
    }
}

TEST(MatchScore, AnEmptyBareURLNeverScoresThree) {
    EXPECT_EQ(MatchScore::score("a", "", "https://"), 0);
    EXPECT_EQ(MatchScore::score("ab", "", "https://www."), 0);
}

TEST(TabOrder, DropsLandAndPinAsTheTableSays) {
    using V = std::vector<int>;
    struct Case {
        V order;
        int pinnedCount, dragged, target;
        V result;
        bool pinned;
    } cases[] = {
        {{1, 2, 3, 4}, 1, 3, 0, {3, 1, 2, 4}, true},
        {{1, 2, 3, 4}, 1, 1, 3, {2, 3, 1, 4}, false},
        {{1, 2, 3, 4}, 2, 1, 2, {2, 1, 3, 4}, true},
        {{1, 2, 3, 4}, 2, 3, 2, {1, 2, 3, 4}, false},
        {{1, 2, 3, 4}, 0, 2, 99, {1, 3, 4, 2}, false},
        {{1, 2, 3, 4}, 0, 3, -5, {3, 1, 2, 4}, false},
        {{1, 2, 3, 4}, 1, 9, 0, {1, 2, 3, 4}, false},
        {{1, 2, 3, 4}, 0, 4, 4, {1, 2, 3, 4}, false},
        {{}, 0, 1, 0, {}, false},
    };
    for (const auto& c : cases) {
        for (bool canPin : {true, false}) {
            SCOPED_TRACE("dragged " + std::to_string(c.dragged) + " to " +
                         std::to_string(c.target) + (canPin ? " canPin" : " noPin"));
            auto drop = TabOrder::drop(c.order, c.pinnedCount, c.dragged, c.target, canPin);
            EXPECT_EQ(drop.order, c.result);
            EXPECT_EQ(drop.pinned, c.pinned && canPin);
        }
    }
}

} // namespace
} // namespace oblet
