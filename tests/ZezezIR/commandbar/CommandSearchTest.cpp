#include "ZezezIR/commandbar/CommandSearch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zezezir {
namespace {

using namespace CommandSearch;
using Clock = std::chrono::system_clock;

// A larger age means used longer ago, in hours before a fixed moment. With the default age tabs
// tie on time. The ref is the caller's own number for the tab, and a row hands it back.
TabInfo tab(std::string label, std::optional<std::string> url, std::size_t ref, int age = 0) {
    return {.label = std::move(label),
            .url = std::move(url),
            .lastActive = Clock::time_point{} + std::chrono::hours(1000 - age),
            .ref = ref};
}

// The query is a view and the bookmarks are a pointer, so the caller must keep both alive until
// the search is done; null means no bookmarks.
CommandSearch::Input input(std::string_view query, std::vector<TabInfo> tabs = {},
                           const std::vector<Page>* bookmarks = nullptr,
                           std::vector<Page> history = {}) {
    CommandSearch::Input in{.query = query, .tabs = std::move(tabs), .bookmarks = bookmarks};
    in.commands = commands(false, false, {}, "home");
    // Returns the given pages whatever the query is, so any filtering seen in the results is done
    // by search itself. It also checks that search asks for no more than 40 entries.
    in.history = [history](std::string_view, std::size_t limit) {
        EXPECT_EQ(limit, 40u);
        return history;
    };
    in.searchUrl = [](std::string_view q) { return "https://search.test/?q=" + std::string(q); };
    // Captures a copy of the input as it is now, so searchUrl has to be set before this line;
    // otherwise the copy would hold an empty function and calling it would throw. A copy, unlike a
    // reference, also stays valid after this function returns.
    in.address = [in](std::string_view q) -> std::optional<std::string> {
        if (q.find('.') != std::string_view::npos && q.find(' ') == std::string_view::npos) {
            return "https://" + std::string(q);
        }
        return in.searchUrl(q);
    };
    return in;
}

std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) {
        out.push_back(item.title);
    }
    return out;
}

TEST(CommandSearchTest, CommandsLeadOnlyWhenEveryWordBeginsAWordOfTheirTitle) {
    struct Case {
        std::string query;
        bool newTabLeads;
    };
    // "ne ta" leads because "ne" begins New and "ta" begins Tab. The order of words and their case
    // do not matter. "ew" and "ab" occur inside the words but begin neither.
    for (const Case& c : std::vector<Case>{{"new tab", true},
                                           {"ne ta", true},
                                           {"NEW", true},
                                           {"ew", false},
                                           {"tab new", true},
                                           {"ab", false}}) {
        SCOPED_TRACE(c.query);
        auto items = search(input(c.query));
        auto at = std::find_if(items.begin(), items.end(),
                               [](const Item& i) { return i.title == "New Tab"; });
        auto address = std::find_if(items.begin(), items.end(),
                                    [](const Item& i) { return i.kind == Kind::address; });
        // Must hold before the comparison below, where a missing address row would make the
        // positions meaningless.
        ASSERT_NE(address, items.end());
        if (c.newTabLeads) {
            ASSERT_EQ(at, items.begin());
        } else {
            // A command that does not lead may be missing or may come further down, but never
            // above the address row.
            EXPECT_TRUE(at == items.end() || at > address);
        }
    }
}

TEST(CommandSearchTest, RowsComeInKindOrderWithTheirTextsAndCaps) {
    std::vector<Page> bookmarks;
    std::vector<Page> history;
    std::vector<TabInfo> tabs;
    // Eight of each kind are more than any cap allows, so the counts expected below are the caps
    // themselves. The history entries have no title, which forces the fallback to the address.
    for (int i = 0; i < 8; ++i) {
        std::string n = std::to_string(i);
        tabs.push_back(tab("Page tab " + n, "https://tab" + n + ".test/", i));
        bookmarks.push_back({"Page mark " + n, "https://www.mark" + n + ".test/"});
        history.push_back({"", "https://hist" + n + ".test/page"});
    }
    auto items = search(input("age", tabs, &bookmarks, history));
    std::vector<Kind> kinds;
    for (const Item& item : items) {
        kinds.push_back(item.kind);
    }
    // Built in two steps: address, tabs, bookmarks and history first, then the commands at index
    // 6, after one address and five tabs. The rows are then address 0, tabs 1 to 5, commands 6 to
    // 9, bookmarks 10 to 13 and history 14 to 17, which explains the indices read further down.
    std::vector<Kind> expected = {Kind::address};
    expected.insert(expected.end(), 5, Kind::tab);
    expected.insert(expected.end(), 4, Kind::bookmark);
    expected.insert(expected.end(), 4, Kind::history);
    // Four commands hold "age" inside a word, so none of them leads.
    expected.insert(expected.begin() + 6, 4, Kind::command);
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(items[0].title, "Search for “age”");
    EXPECT_EQ(items[0].symbol, "magnifyingglass");
    EXPECT_EQ(items[0].detail, "In a new tab");
    EXPECT_EQ(items[1].detail, "Switch to tab");
    EXPECT_EQ(items[1].symbol, "square.on.square");
    EXPECT_EQ(items[7].title, "Find on Page");
    EXPECT_EQ(items[7].detail, "Command");
    EXPECT_EQ(items[7].action, "win.showFind");
    EXPECT_EQ(items[10].title, "Page mark 0");
    EXPECT_EQ(items[10].detail, "Bookmark · mark0.test/");
    EXPECT_EQ(items[10].symbol, "star");
    // A page with an empty title is listed under its shortened address.
    EXPECT_EQ(items[14].title, "hist0.test/page");
    EXPECT_EQ(items[14].detail, "History · hist0.test/page");
    EXPECT_EQ(items[14].symbol, "clock");
}

TEST(CommandSearchTest, AnAddressOpensWithItsBareFormAndAtMostFiveCommandsShow) {
    auto items = search(input("www.example.test"));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].title, "Open example.test");
    EXPECT_EQ(items[0].symbol, "arrow.up.forward.app");
    EXPECT_EQ(items[0].url, "https://www.example.test");
    // A single letter matches many commands. They are counted wherever they stand, since some may
    // lead and others follow the address row.
    auto many = search(input("o"));
    EXPECT_EQ(std::count_if(many.begin(), many.end(),
                            [](const Item& i) { return i.kind == Kind::command; }),
              5);
}

// Two addresses count as the same page when they differ only in a fragment or a final slash. The
// first source to list a page keeps it, in the order tabs, bookmarks, history. So the docs page
// stays a tab, the blog a bookmark, and the two news entries in history become one row. The
// bookmark without a valid address is dropped although its title matches.
TEST(CommandSearchTest, APageIsListedOnceAcrossTabsBookmarksAndHistory) {
    std::vector<Page> bookmarks = {{"Alpha docs", "https://alpha.test/docs/#intro"},
                                   {"Alpha blog", "https://alpha.test/blog"},
                                   {"Alpha bad", "not a url"}};
    std::vector<Page> history = {{"Alpha docs again", "https://alpha.test/docs"},
                                 {"Alpha blog", "https://alpha.test/blog/"},
                                 {"Alpha news", "https://alpha.test/news#top"},
                                 {"Alpha news", "https://alpha.test/news/"}};
    auto items = search(
        input("alpha", {tab("Alpha docs", "https://alpha.test/docs/", 0)}, &bookmarks, history));
    std::vector<std::string> expected = {"Search for “alpha”", "Alpha docs", "Alpha blog",
                                         "Alpha news"};
    EXPECT_EQ(titles(items), expected);
    // Bookmark and history give the blog the same title, so the kind is what shows which of them
    // was kept.
    EXPECT_EQ(items[2].kind, Kind::bookmark);
    EXPECT_EQ(items[3].kind, Kind::history);
}

TEST(CommandSearchTest, ABlankQueryListsTheEightMostRecentTabs) {
    std::vector<TabInfo> tabs;
    for (int i = 0; i < 10; ++i) {
        // The ages repeat 0 to 4, so T0 and T5 tie, then T1 and T6, and so on. Ties keep the order
        // of the input, and the cap of eight cuts off T4 and T9, the oldest pair. Having no
        // address does not keep a tab out of the list.
        tabs.push_back(tab("T" + std::to_string(i), std::nullopt, i, i % 5));
    }
    tabs[3].asleep = true;
    tabs[3].pinned = true;
    tabs[3].spaceName = "Work";
    // Spaces and tabs alone count as blank, so there is no address row.
    auto items = search(input(" \t ", tabs));
    std::vector<std::string> expected = {"T0", "T5", "T1", "T6", "T2", "T7", "T3", "T8"};
    EXPECT_EQ(titles(items), expected);
    // The changed tab T3 is at row 6. The space's name and the sleeping state go into the detail,
    // while being pinned shows in the symbol.
    EXPECT_EQ(items[6].detail, "Switch to tab · Work · asleep");
    EXPECT_EQ(items[6].symbol, "pin.fill");
    EXPECT_EQ(items[6].tab, 3u);
    // With nothing typed and no tabs there is no row at all.
    EXPECT_TRUE(search(input("", {})).empty());
}

TEST(CommandSearchTest, TheCommandTableFollowsPrivacySplitAndSpaces) {
    std::vector<SpaceInfo> spaces = {
        {"home", "Home", "house"}, {"b", "Work", "briefcase"}, {"c", "Play", "gamecontroller"}};
    struct Case {
        bool privateWindow;
        bool split;
        // The commands expected after the 28 fixed ones, in order.
        std::vector<std::string> tail;
    };
    // The current space "b" gets no switch command, and a private window gets no space commands.
    // Closing the split view depends on the split alone and comes before the space commands.
    std::vector<Case> cases = {
        {false, false, {"New Space", "Switch to Space: Home", "Switch to Space: Play"}},
        {false,
         true,
         {"Close Split View", "New Space", "Switch to Space: Home", "Switch to Space: Play"}},
        {true, false, {}},
        {true, true, {"Close Split View"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.privateWindow << c.split);
        auto list = commands(c.privateWindow, c.split, spaces, "b");
        // Has to stop the test on a mismatch, because the lines below index into the list.
        ASSERT_EQ(list.size(), 28 + c.tail.size());
        EXPECT_EQ(list[0].title, "New Tab");
        EXPECT_EQ(list[27].title, "Import from Arc or Chrome");
        for (std::size_t i = 0; i < c.tail.size(); ++i) {
            EXPECT_EQ(list[28 + i].title, c.tail[i]);
        }
    }
    auto list = commands(false, false, spaces, "b");
    // The number is the space's place in the full list counted from 1. Play is third, although the
    // current space before it has no command of its own.
    EXPECT_EQ(list.back().action, "win.switchSpaceItem(3)");
    EXPECT_EQ(list.back().symbol, "gamecontroller");
}

} // namespace
} // namespace zezezir
