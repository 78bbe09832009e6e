/*
 * Checks the rules behind the settings pop-ups and the clearing dialog: which items a menu offers,
 * which of them is selected for a stored value, and how folders, filter lists, versions and counts
 * are worded. The functions under test get their input as arguments, down to the home folder, the
 * locale and the current time, so nothing here opens a window or stores a preference. Most tests
 * walk a table of cases and name the failing row with SCOPED_TRACE. The tests share no state and
 * may run in any order.
 */
#include "ZezezIR/settings/SettingsChoices.h"

#include "ZezezIR/settings/ClearData.h"

#include <gtest/gtest.h>

namespace {

using namespace zezezir;
using oblet::FilterLists;

// Keeps the menu's order, so comparing the result with a list checks the order of the items as
// well as their wording.
std::vector<std::string> titles(const SettingsChoices::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        out.push_back(item.title);
    }
    return out;
}

// The digit grouping of an English locale, whatever locales the machine has.
struct CommaGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The characters are group sizes, not digits: "\3" is the number three, which turns 12345 into
    // 12,345. The default of std::numpunct is an empty string, which means no grouping, so the
    // separator alone would change nothing.
    std::string do_grouping() const override { return "\3"; }
};

std::locale englishLocale() {
    // The locale owns the facet and deletes it with the last copy of itself, so nothing here may
    // delete it.
    return std::locale(std::locale::classic(), new CommaGrouping);
}

TEST(SettingsChoicesTest, NumberPopUpsShowTheValueInForce) {
    struct Case {
        const char* what;
        SettingsChoices::Menu menu;
        std::string shown;
        nlohmann::json value;
        std::size_t count;
    };
    // The count tells whether an item was added. Connections have five standard items, 1, 2, 4, 8
    // and 16: a stored 64 is held to 16 and a 0 to 1, so both stay at five, while 3 lies within
    // the range and becomes a sixth.
    const Case cases[] = {
        {"64 connections run 16", SettingsChoices::connections(64), "16", 16, 5},
        {"0 connections run 1", SettingsChoices::connections(0), "1", 1, 5},
        {"4 connections", SettingsChoices::connections(4), "4", 4, 5},
        {"3 connections show as their own item", SettingsChoices::connections(3), "3", 3, 6},
        {"a negative speed is no limit", SettingsChoices::speedLimits(-1), "No limit", 0, 7},
        {"1024 KB/s", SettingsChoices::speedLimits(1024), "1 MB/s", 1024, 7},
        {"300 KB/s show as their own item", SettingsChoices::speedLimits(300), "300 KB/s", 300, 8},
        {"a negative delay is never", SettingsChoices::archiveDelays(-5), "Never", 0, 5},
        {"168 hours", SettingsChoices::archiveDelays(168), "7 days", 168, 5},
        {"36 hours show as their own item", SettingsChoices::archiveDelays(36), "36 hours", 36, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fatal, because the next lines index the items with this number.
        ASSERT_LT(c.menu.selected, c.menu.items.size());
        EXPECT_EQ(c.menu.items[c.menu.selected].title, c.shown);
        // The value is in the unit of the preference, not of the title: the item "1 MB/s" carries
        // 1024, as KB/s.
        EXPECT_EQ(c.menu.items[c.menu.selected].value, c.value);
        EXPECT_EQ(c.menu.items.size(), c.count);
    }
    EXPECT_EQ(titles(SettingsChoices::connections(3)),
              (std::vector<std::string>{"1", "2", "3", "4", "8", "16"}))
        << "an extra value takes its place in order";
    EXPECT_EQ(titles(SettingsChoices::speedLimits(0)),
              (std::vector<std::string>{"No limit", "256 KB/s", "512 KB/s", "1 MB/s", "2 MB/s",
                                        "5 MB/s", "10 MB/s"}));
    EXPECT_EQ(titles(SettingsChoices::archiveDelays(12)),
              (std::vector<std::string>{"Never", "12 hours", "24 hours", "7 days", "30 days"}));
}

TEST(SettingsChoicesTest, NamedPopUpsSelectTheStoredOrTheOwnersFallback) {
    struct Case {
        const char* what;
        SettingsChoices::Menu menu;
        std::string value;
    };
    // Missing and unknown are different cases for the search engine: nullopt selects duckduckgo,
    // an id outside the menu selects google. For the layout both end at "top".
    const Case cases[] = {
        {"stored engine", SettingsChoices::searchEngines("brave"), "brave"},
        {"no engine at all", SettingsChoices::searchEngines(std::nullopt), "duckduckgo"},
        {"an unknown engine searches with Google", SettingsChoices::searchEngines("yahoo"),
         "google"},
        {"sidebar", SettingsChoices::tabLayouts("sidebar"), "sidebar"},
        {"no layout", SettingsChoices::tabLayouts(std::nullopt), "top"},
        {"an unknown layout is the top strip", SettingsChoices::tabLayouts("left"), "top"},
        {"smallest", SettingsChoices::qualities("smallest"), "smallest"},
        {"no quality", SettingsChoices::qualities(std::nullopt), "ask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // at() throws on a bad index, which fails the test instead of reading past the items.
        EXPECT_EQ(c.menu.items.at(c.menu.selected).value, c.value);
    }
    EXPECT_EQ(titles(SettingsChoices::searchEngines("google")),
              (std::vector<std::string>{"Google", "DuckDuckGo", "Bing", "Brave Search", "Startpage",
                                        "Ecosia"}));
    EXPECT_EQ(titles(SettingsChoices::tabLayouts("top")),
              (std::vector<std::string>{"Along the top", "In a sidebar, like Arc"}));
}

TEST(SettingsChoicesTest, FolderTitleShortensOnlyALeadingHomeFolder) {
    struct Case {
        const char* path;
        const char* home;
        const char* title;
    };
    // The home folder has to match whole path components: "/home/ab/dl" starts with the characters
    // "/home/a" and still stays as it is. A slash at the end of the home folder makes no
    // difference, and a home of "/" shortens nothing.
    const Case cases[] = {
        {"/home/a/dl", "/home/a", "~/dl"},         {"/home/a", "/home/a", "~"},
        {"/home/a/dl", "/home/a/", "~/dl"},        {"/mnt/home/a/dl", "/home/a", "/mnt/home/a/dl"},
        {"/home/ab/dl", "/home/a", "/home/ab/dl"}, {"/srv/dl", "/", "/srv/dl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SettingsChoices::folderTitle(c.path, c.home), c.title);
    }
}

TEST(SettingsChoicesTest, FilterListTitlesShowGroupedRulesAndErrors) {
    const std::locale english = englishLocale();
    FilterLists::Source list;
    list.name = "Ads";
    list.builtIn = true;
    FilterLists::State counted;
    counted.enabled = false;
    counted.rules = 12345;
    // A copy, so the failed list still has its 12345 rules and its title has to show the count and
    // the error together.
    FilterLists::State failed = counted;
    failed.error = "The server answered 404";
    FilterLists::State empty;
    empty.enabled = true;

    EXPECT_EQ(SettingsChoices::listTitle(list, counted, english), "Ads  (12,345 rules)");
    // U+FE0E after the warning sign asks for its plain text form instead of the coloured emoji.
    EXPECT_EQ(SettingsChoices::listTitle(list, failed, english),
              "Ads  (12,345 rules)  \u26A0\uFE0E The server answered 404");
    // No rule count was set here, so the title is the bare name, just as for a list without a
    // saved state.
    EXPECT_EQ(SettingsChoices::listTitle(list, empty, english), "Ads");
    EXPECT_EQ(SettingsChoices::listTitle(list, std::nullopt, english), "Ads");

    EXPECT_TRUE(SettingsChoices::listOn(list, std::nullopt)) << "built in, never fetched";
    EXPECT_FALSE(SettingsChoices::listOn(list, counted)) << "the saved state decides";
    // From here on the list is not built in. Without a state that flag decides, so the answer
    // turns to off; with a state its enabled flag decides, whatever the list is.
    list.builtIn = false;
    EXPECT_FALSE(SettingsChoices::listOn(list, std::nullopt));
    EXPECT_TRUE(SettingsChoices::listOn(list, empty));
}

TEST(SettingsChoicesTest, VersionTextAddsTheCheckOnlyAfterOne) {
    EXPECT_EQ(SettingsChoices::versionText("1.2.0", 42, std::nullopt), "Version 1.2.0 (build 42)");
    // Counted from 1970 this is the middle of January 2027, far enough from New Year that no time
    // zone moves it into another year. The rest of the date's wording is left open.
    const auto checked = SettingsChoices::versionText(
        "1.2.0", 42, oblet::Date{} + std::chrono::seconds(1'800'000'000));
    EXPECT_TRUE(checked.starts_with("Version 1.2.0 (build 42) · checked ")) << checked;
    EXPECT_NE(checked.find("2027"), std::string::npos) << checked;
}

TEST(ClearDataRulesTest, DialogTextsFollowTheCounts) {
    const std::locale english = englishLocale();
    EXPECT_EQ(ClearData::historyNote(0, english), "No pages saved");
    EXPECT_EQ(ClearData::historyNote(12345, english), "12,345 pages, and closed and archived tabs");
    EXPECT_EQ(ClearData::downloadsNote(0), "No finished downloads in the list");
    // Takes no locale, so 1234 stays ungrouped, unlike the page count above.
    EXPECT_EQ(ClearData::downloadsNote(1234),
              "1234 finished (files stay on your computer), whatever the time range");
}

TEST(ClearDataRulesTest, BoxesGiveTheBitsAndEnableClear) {
    struct Case {
        std::array<bool, 4> boxes;
        unsigned what;
    };
    // Box i adds the bit 1 << i: the first and the last box together give 1 + 8 = 9.
    const Case cases[] = {
        {{false, false, false, false}, 0}, {{true, false, false, false}, 1},
        {{false, true, false, false}, 2},  {{false, false, true, false}, 4},
        {{false, false, false, true}, 8},  {{true, true, true, false}, 7},
        {{true, false, false, true}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClearData::what(c.boxes), c.what);
        EXPECT_EQ(ClearData::clearEnabled(c.boxes), c.what != 0);
    }
}

TEST(ClearDataRulesTest, RangesStartThatLongBeforeNow) {
    // A fixed time instead of the clock, so the distance to each start can be compared exactly.
    const oblet::Date now = oblet::Date{} + std::chrono::seconds(2'000'000'000);
    const std::optional<std::int64_t> seconds[] = {3600, 86400, 604800, std::nullopt};
    const char* titles[] = {"the last hour", "the last 24 hours", "the last 7 days", "all time"};
    // The loop follows kRanges but reads both local arrays with the same index, so a new range
    // needs an entry in each, at the same place.
    for (std::size_t i = 0; i < ClearData::kRanges.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_STREQ(ClearData::kRanges[i].title, titles[i]);
        const auto since = ClearData::since(i, now);
        if (seconds[i]) {
            ASSERT_TRUE(since);
            EXPECT_EQ(now - *since, std::chrono::seconds(*seconds[i]));
        } else {
            EXPECT_FALSE(since) << "all time has no start";
        }
    }
    // An index past the last range gives nullopt, the same answer as "all time".
    EXPECT_FALSE(ClearData::since(9, now));
}

} // namespace
