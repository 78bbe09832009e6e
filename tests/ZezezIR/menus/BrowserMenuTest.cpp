/*
 * Checks the browser's menu as plain data: each test fills in the window's state, has the rows
 * built and compares them, so no window is opened. The main menu is compared as whole lists of
 * text for its order, and then row by row for symbols, keys and actions. The list of closed tabs
 * is followed from the archive to the rows, and from a chosen row back to a position in an archive
 * that has changed since. The last test covers the line of blocking statistics that the menu
 * shows.
 */
#include "ZezezIR/menus/BrowserMenu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace BrowserMenu = zezezir::BrowserMenu;
using oblet::ArchivedTab;
using oblet::FilterLists;
using zezezir::MenuEntry;

// A row as compared: "title", plus " (off)" when disabled, " [x]"/" [ ]" with a check mark;
// "---" for a separator.
std::vector<std::string> titles(const std::vector<MenuEntry>& rows) {
    std::vector<std::string> out;
    for (const MenuEntry& row : rows) {
        if (row.kind == MenuEntry::Kind::Separator) {
            out.push_back("---");
            continue;
        }
        std::string text = row.title;
        if (!row.enabled) {
            text += " (off)";
        }
        // An unset `checked` means that the row has no mark at all, which is different from a mark
        // that is off, so the optional is tested before its value.
        if (row.checked) {
            text += *row.checked ? " [x]" : " [ ]";
        }
        out.push_back(text);
    }
    return out;
}

// The result points into `rows`, so the vector must outlive it and must not be a temporary. Titles
// are compared whole, and a null result is how the tests see that a row is missing.
const MenuEntry* find(const std::vector<MenuEntry>& rows, const std::string& title) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const MenuEntry& row) { return row.title == title; });
    return it == rows.end() ? nullptr : &*it;
}

// The number in the title and address is the position in the archive, which lets a test read from
// a row where it came from. Higher numbers stand for tabs closed later.
std::vector<ArchivedTab> closedTabs(int count) {
    std::vector<ArchivedTab> tabs;
    for (int i = 0; i < count; ++i) {
        ArchivedTab tab;
        tab.url = "https://site" + std::to_string(i) + ".test/";
        tab.title = "Closed " + std::to_string(i);
        tabs.push_back(tab);
    }
    return tabs;
}

// This is the starting state that each case then changes: an ordinary page with nothing loading,
// bookmarked, split or private.
BrowserMenu::MoreInputs webPage() {
    BrowserMenu::MoreInputs in;
    in.hasWeb = true;
    in.page = "https://example.test/a";
    in.stats = "3 ads blocked · 10 rules";
    return in;
}

// These rows are the same in every state compared against them. "Recently Closed" is off because
// the inputs hold no closed tabs, the sidebar mark is empty because `sidebar` is unset, and the
// statistics are a disabled row because they are only there to be read.
const std::vector<std::string> kTail = {"---",
                                        "Add Download Links…",
                                        "Bookmarks",
                                        "History",
                                        "Downloads",
                                        "All Tabs…",
                                        "Tabs in Sidebar [ ]",
                                        "Split View with New Tab",
                                        "New Space…",
                                        "---",
                                        "Recently Closed (off)",
                                        "Archived Tabs",
                                        "---",
                                        "Clear Browsing Data…",
                                        "Settings…",
                                        "---",
                                        "3 ads blocked · 10 rules (off)"};

std::vector<std::string> withTail(std::vector<std::string> head) {
    head.insert(head.end(), kTail.begin(), kTail.end());
    return head;
}

TEST(BrowserMenuTest, MoreMenuRowsFollowTheWindowState) {
    struct Case {
        std::string name;
        std::function<void(BrowserMenu::MoreInputs&)> set;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> top = {"New Tab", "New Private Window", "Command Bar…", "---"};
    // Puts the part that varies between the fixed top and the fixed tail, so a case lists just the
    // rows it is about.
    auto join = [&](std::vector<std::string> middle) {
        std::vector<std::string> rows = top;
        rows.insert(rows.end(), middle.begin(), middle.end());
        return withTail(rows);
    };
    // The separator belongs to the page rows and goes away with them. Otherwise the home page
    // would show two in a row, this one and the first of the tail.
    const std::vector<std::string> pageRows = {
        "---",    "Add Bookmark",      "Share…",          "Find on Page…",
        "Print…", "Copy Page Address", "Boost This Site…"};
    auto onPage = [&](std::vector<std::string> step) {
        step.insert(step.end(), pageRows.begin(), pageRows.end());
        return join(step);
    };
    // "Stop" takes the place of "Reload" while loading, so the number of rows stays the same.
    // Going forward only enables its row.
    const std::vector<Case> cases = {
        {"home page: no page rows, one separator", [](auto& in) { in.page.reset(); },
         join({"Forward (off)", "Reload"})},
        {"web page", [](auto&) {}, onPage({"Forward (off)", "Reload"})},
        {"loading", [](auto& in) { in.loading = true; }, onPage({"Forward (off)", "Stop"})},
        {"can go forward", [](auto& in) { in.canGoForward = true; }, onPage({"Forward", "Reload"})},
        {"no tab",
         [](auto& in) {
             in = BrowserMenu::MoreInputs{};
             // Resetting the inputs also clears the statistics, and the shared tail expects that
             // line, so it is put back.
             in.stats = "3 ads blocked · 10 rules";
             // Without a tab, neither flag may have an effect: "Forward" stays off and "Reload"
             // does not turn into "Stop".
             in.canGoForward = true;
             in.loading = true;
         },
         join({"Forward (off)", "Reload"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = webPage();
        c.set(in);
        EXPECT_EQ(titles(BrowserMenu::main(in)), c.rows);
    }
}

// A toggle must replace its counterpart, so each case looks for one title and for the absence of
// the other. In the private case "New Private Window" is there in either state, and what changes
// is that "New Space…" is gone.
TEST(BrowserMenuTest, MoreMenuSwapsItsTogglesAndDropsNewSpaceWhenPrivate) {
    struct Case {
        std::string name;
        std::function<void(BrowserMenu::MoreInputs&)> set;
        std::string present, symbol, absent;
    };
    const std::vector<Case> cases = {
        {"bookmarked", [](auto& in) { in.bookmarked = true; }, "Remove Bookmark", "star.slash",
         "Add Bookmark"},
        {"split", [](auto& in) { in.split = true; }, "Close Split View", "rectangle",
         "Split View with New Tab"},
        {"boosted", [](auto& in) { in.boosted = true; }, "Edit Boost for This Site…", "paintbrush",
         "Boost This Site…"},
        {"private", [](auto& in) { in.isPrivate = true; }, "New Private Window", "eyeglasses",
         "New Space…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = webPage();
        c.set(in);
        const auto rows = BrowserMenu::main(in);
        const MenuEntry* row = find(rows, c.present);
        // This has to be fatal, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->symbol, c.symbol);
        EXPECT_EQ(find(rows, c.absent), nullptr);
    }
}

TEST(BrowserMenuTest, MoreMenuItemsCarryTheMainMenuKeysAndTheirActions) {
    auto in = webPage();
    in.sidebar = true;
    in.closed = closedTabs(2);
    const auto rows = BrowserMenu::main(in);
    struct Expect {
        std::string title, key, action;
    };
    // A row with an empty action is one that must be missing: the page is not bookmarked, so
    // "Remove Bookmark" is not offered. An empty key alone is valid, as "Share…" shows, which has
    // an action but no shortcut.
    for (const Expect& e : std::vector<Expect>{
             {"New Tab", "<Control>t", "win.newTabAction"},
             {"Forward", "<Control>bracketright", "win.goForward"},
             {"Remove Bookmark", "", ""},
             {"Add Bookmark", "<Control>d", "win.addBookmark"},
             {"Copy Page Address", "<Control><Shift>c", "win.copyPageAddress"},
             {"Tabs in Sidebar", "<Control><Alt>s", "win.toggleTabLayout"},
             {"Clear Browsing Data…", "<Control><Shift>BackSpace", "app.clearBrowsingData"},
             {"Share…", "", "win.sharePage"},
         }) {
        SCOPED_TRACE(e.title);
        const MenuEntry* row = find(rows, e.title);
        if (e.action.empty()) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->key, e.key);
        EXPECT_EQ(row->action, e.action);
    }
    // Comparing with a filled optional checks both that the row has a mark and that the mark is
    // on.
    EXPECT_EQ(find(rows, "Tabs in Sidebar")->checked, std::optional<bool>(true));
    // Two closed tabs are enough to enable the row, which then holds one entry for each of them.
    const MenuEntry* closed = find(rows, "Recently Closed");
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(closed->enabled);
    EXPECT_EQ(closed->kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(closed->submenu.size(), 2u);
}

// What counts is the scheme: http and https are pages, even on a local address with a port, while
// the browser's own scheme, files and about: are not. No address at all gives no page either.
TEST(BrowserMenuTest, PageIsAWebAddressThatIsNotTheAppsOwn) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},
        {"https://example.test/", true},
        {"http://127.0.0.1:8080/x", true},
        {"zezezir://home", false},
        {"file:///tmp/a.html", false},
        {"about:blank", false},
    };
    for (const auto& [url, page] : cases) {
        SCOPED_TRACE(url.value_or("none"));
        EXPECT_EQ(BrowserMenu::pageOf(url).has_value(), page);
    }
}

// The newest tab is the last in the archive, so the rows run backwards. Of the positions 0 to 29,
// the 25 rows take 29 down to 5. `index` is the position in the archive and not the row's place in
// the menu, and the address goes along so that the tab can still be found if positions shift.
TEST(BrowserMenuTest, RecentlyClosedListsTheNewest25WithTheirPositionsAndAddresses) {
    const auto rows = BrowserMenu::recentlyClosed(closedTabs(30));
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows.front().title, "Closed 29");
    EXPECT_EQ(rows.front().index, std::optional<int>(29));
    EXPECT_EQ(rows.front().url, std::optional<std::string>("https://site29.test/"));
    EXPECT_EQ(rows.front().tooltip, "https://site29.test/");
    EXPECT_EQ(rows.front().action, "app.reopenClosedItem");
    EXPECT_EQ(rows.back().index, std::optional<int>(5));

    // An empty archive gives one disabled row that says so, not an empty menu.
    const auto none = BrowserMenu::recentlyClosed({});
    EXPECT_EQ(titles(none), std::vector<std::string>{"No closed tabs (off)"});
}

// The limit counts characters, not bytes. `wide` has 59 letters and two "é", so 61 characters in
// 63 bytes. The cut keeps the first "é" and ends at 61 bytes, while a cut at 60 bytes would split
// it and leave invalid UTF-8. Without a title the host is shown, or the whole text if it has no
// host.
TEST(BrowserMenuTest, ClosedTitlesFallBackToTheHostAndAreCutTo60Characters) {
    const std::string long80(80, 'x');
    const std::string wide = std::string(59, 'a') + "\u00E9\u00E9"; // two-byte characters at 60
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "https://news.example.test/path", "news.example.test"},
        {"", "not an address", "not an address"},
        {long80, "https://a.test/", std::string(60, 'x')},
        {wide, "https://a.test/", std::string(59, 'a') + "\u00E9"},
    };
    for (const auto& [title, url, shown] : cases) {
        SCOPED_TRACE(url);
        ArchivedTab tab;
        tab.title = title;
        tab.url = url;
        EXPECT_EQ(BrowserMenu::recentlyClosed({tab}).front().title, shown);
    }
}

// The menu remembers a position and an address, and the archive can change before the click. The
// address decides and the position is only a hint, because trusting the number alone could reopen
// a different tab.
TEST(BrowserMenuTest, AChosenClosedTabIsFoundByItsAddressAfterTheArchiveChanged) {
    auto archive = closedTabs(5);
    EXPECT_EQ(BrowserMenu::closedPosition(archive, 3, "https://site3.test/"), 3u);
    // Upkeep archived a tab at the front while the menu was open: position 3 moved to 4.
    archive.insert(archive.begin(), closedTabs(1).front());
    // The inserted tab would otherwise repeat the address of site0, which is already in the
    // archive.
    archive.front().url = "https://other.test/";
    EXPECT_EQ(BrowserMenu::closedPosition(archive, 3, "https://site3.test/"), 4u);
    // Reopened meanwhile: nothing holds it.
    EXPECT_EQ(BrowserMenu::closedPosition(archive, 3, "https://gone.test/"), std::nullopt);
    // A position past the end must not be used as an index. The search by address still finds the
    // tab at 4.
    EXPECT_EQ(BrowserMenu::closedPosition(archive, 99, "https://site3.test/"), 4u);
}

// Only enabled lists add their rules: 1 + 20 + 300 gives 321, and with "b" and "c" off just 1 is
// left. A list without a state adds no rules, built in or not. The 7 is passed through as the
// count of blocked ads.
TEST(BrowserMenuTest, StatsLineCountsEnabledListsAndBuiltInListsWithoutAState) {
    std::vector<FilterLists::Source> known = {
        {.id = "a", .builtIn = true}, {.id = "b", .builtIn = false}, {.id = "c", .builtIn = true}};
    struct Case {
        std::string name;
        std::map<std::string, FilterLists::State> states;
        std::string line;
    };
    auto on = [](std::int64_t rules) {
        return FilterLists::State{.enabled = true, .rules = rules};
    };
    auto off = [](std::int64_t rules) {
        return FilterLists::State{.enabled = false, .rules = rules};
    };
    const std::vector<Case> cases = {
        {"all on", {{"a", on(1)}, {"b", on(20)}, {"c", on(300)}}, "7 ads blocked · 321 rules"},
        {"some off", {{"a", on(1)}, {"b", off(20)}, {"c", off(300)}}, "7 ads blocked · 1 rules"},
        {"no states", {}, "7 ads blocked · 0 rules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The states are handed over as a lookup by id, so the line can be tested with a plain map
        // and no stored lists.
        EXPECT_EQ(
            BrowserMenu::statsLine(7, known,
                                   [&](const std::string& id) -> std::optional<FilterLists::State> {
                                       auto it = c.states.find(id);
                                       // A missing id is answered with no value and not with a
                                       // default state, so that "never set" and "switched off"
                                       // stay distinct for the caller.
                                       if (it == c.states.end()) {
                                           return std::nullopt;
                                       }
                                       return it->second;
                                   }),
            c.line);
    }
}

} // namespace
