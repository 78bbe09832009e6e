/*
 * Checks how typed text becomes a list of suggestions: open tabs, then bookmarks, then history,
 * without repeated pages. `Fixture` holds the three sources and hands them to `matching`, history
 * through a callback, so a test edits those lists, calls `run` and compares titles. The scoring
 * behind the order within a group is also tested directly.
 */
#include "ZezezIR/commandbar/AddressSuggestions.h"

#include <gtest/gtest.h>

namespace zezezir {
namespace {

using namespace AddressSuggestions;
using CommandSearch::Page;
using CommandSearch::TabInfo;

std::vector<std::string> titles(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        out.push_back(s.title);
    }
    return out;
}

struct Fixture {
    std::vector<TabInfo> tabs = {
        {.label = "Current docs", .url = "https://docs.test/a", .ref = 0},
        {.label = "Docs copy", .url = "https://docs.test/a#x", .ref = 1},
        {.label = "Home page", .url = "zezezir://home", .ref = 2},
        {.label = "Docs blank", .url = std::nullopt, .ref = 3},
    };
    std::vector<Page> bookmarks = {{"Docs index", "https://docs.test/index"},
                                   {"", "https://docs.test/a/"},
                                   {"Dogs", "https://pets.test/dogs"}};
    std::vector<Page> history = {{"Docs index", "https://docs.test/index/"},
                                 {"Docs guide", "https://docs.test/guide"},
                                 {"Docs guide old", "https://docs.test/guide#old"},
                                 {"Broken", "docs test broken"}};
    std::string asked;

    std::vector<Suggestion> run(std::string_view text) {
        // The first tab stands for the current one and is left out here, so `tabs` must never be
        // empty. `ref` keeps the position in the full list: "Docs copy" comes first in the input
        // but still reports 1.
        Input in{.text = text,
                 .currentURL = std::string("https://docs.test/a"),
                 .tabs = {tabs.begin() + 1, tabs.end()},
                 .bookmarks = &bookmarks};
        // Returns all entries whatever the text is, so dropping those that don't match is left to
        // `matching`.
        in.history = [this](std::string_view t, std::size_t limit) {
            EXPECT_EQ(limit, 50u);
            asked = std::string(t);
            return history;
        };
        return matching(in);
    }
};

TEST(AddressSuggestionsTest, BlankOrBareTextGivesNothing) {
    Fixture f;
    for (std::string_view text : {"", "   \t", "www.", "https://", "  https://www.  "}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(f.run(text).empty());
    }
}

TEST(AddressSuggestionsTest, GroupsKeepTheirOrderAndNoPageShowsTwice) {
    Fixture f;
    // Capitals and leading blanks don't hinder the match. "Docs blank" fits by its label but has
    // no address, and "Broken" contains the word only in text that is no address, so neither is
    // listed.
    auto list = f.run("  DOCS");
    // The tab showing the current page is still offered; the bookmark of the current page
    // is not; history of the bookmarked page and a second entry of one page are dropped.
    std::vector<std::string> expected = {"Docs copy", "Docs index", "Docs guide"};
    EXPECT_EQ(titles(list), expected);
    // The history source gets the text exactly as typed, not the cleaned query.
    EXPECT_EQ(f.asked, "  DOCS");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].detail, "Switch to tab · docs.test");
    EXPECT_EQ(list[0].tab, 1u);
    EXPECT_EQ(list[0].symbol, "square.on.square");
    EXPECT_EQ(list[1].detail, "docs.test/index");
    EXPECT_EQ(list[1].symbol, "star");
    EXPECT_EQ(list[2].symbol, "clock");
    EXPECT_FALSE(list[2].tab.has_value());
}

// For this page 3 means the host starts with the query, 2 that a word of the title does, and 1
// that it occurs inside one. A single letter gets no 1: "g" ends "Big" and scores 0, while "og"
// scores 1. "dogs pets" fails because its words are not looked up separately.
TEST(AddressSuggestionsTest, OneCharacterMatchesStartsTwoMatchAnywhere) {
    struct Case {
        std::string_view query;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"d", 2},
                                           {"o", 0},
                                           {"og", 1},
                                           {"pets", 3},
                                           {"https://www.pets", 3},
                                           {"dogs pets", 0},
                                           {"g", 0},
                                           {"b", 2}}) {
        SCOPED_TRACE(c.query);
        std::string lowered(c.query);
        auto at = lowered.find("://");
        std::string q = at == std::string::npos ? lowered : lowered.substr(at + 3);
        if (q.starts_with("www.")) {
            q = q.substr(4);
        }
        EXPECT_EQ(score(q, "Big dogs", "https://www.pets.test/dogs"), c.expected);
    }
}

TEST(AddressSuggestionsTest, CapsAndTiesKeepGivenOrder) {
    Fixture f;
    f.tabs.clear();
    f.bookmarks.clear();
    f.history.clear();
    // Takes the first place, which run() skips; without it "Item tab 0" would be missing.
    f.tabs.push_back({.label = "Current", .url = "https://cur.test/", .ref = 0});
    for (int i = 0; i < 6; ++i) {
        std::string n = std::to_string(i);
        f.tabs.push_back({.label = "Item tab " + n,
                          .url = "https://t" + n + ".test/",
                          .ref = std::size_t(i + 1)});
        f.bookmarks.push_back({"Item mark " + n, "https://b" + n + ".test/"});
        f.history.push_back({"Item seen " + n, "https://h" + n + ".test/"});
    }
    f.bookmarks.push_back({"", "https://item.test/"}); // scores 3: comes first
    auto list = f.run("item");
    // Of 6 tabs, 7 bookmarks and 6 history entries, 3, 5 and 4 remain. The bookmark added last
    // leads its group by its higher score and, having no title, shows its address; equal scores
    // stay in the order given.
    std::vector<std::string> expected = {
        "Item tab 0",  "Item tab 1",  "Item tab 2",  "item.test",   "Item mark 0", "Item mark 1",
        "Item mark 2", "Item mark 3", "Item seen 0", "Item seen 1", "Item seen 2", "Item seen 3"};
    EXPECT_EQ(titles(list), expected);
}

} // namespace
} // namespace zezezir
