/*
 * Checks the rules behind tab and Space commands without opening a window: which Space or tab a
 * command picks, which tabs it closes, where a peek is placed and what it is called. Most cases
 * are tables of inputs and results passed to plain functions. The move tests instead build a
 * WindowTabs, insert and select tabs, and read both the returned move and the state left behind.
 */
#include "ZezezIR/window/TabCommands.h"
#include "ZezezIR/window/SpaceEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zezezir::Tab;
using zezezir::WindowTabs;
using TabRef = std::shared_ptr<Tab>;
namespace TabCommands = zezezir::TabCommands;
namespace SpaceEditor = zezezir::SpaceEditor;

// Each call makes a separate tab that belongs to no window until it is inserted. Comparisons go by
// pointer, so two tabs made with the same arguments still differ.
TabRef tabIn(const std::string& space, bool pinned = false) {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->space = space;
    tab->pinned = pinned;
    return tab;
}

// From "play", the last of three, a step of +1 comes round to "home", and from "home" a step of -1
// goes to "play". With one Space or none there is nowhere to go, so the result is empty rather
// than the current Space.
TEST(TabCommandsTest, StepsThroughSpacesWrappingBothWays) {
    const std::vector<std::string> three = {"home", "work", "play"};
    struct Case {
        std::vector<std::string> spaces;
        std::string current;
        int step;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {three, "home", +1, "work"},          {three, "play", +1, "home"},
        {three, "home", -1, "play"},          {three, "work", -1, "home"},
        {three, "gone", +1, "work"}, // an unknown Space counts as the first
        {{"home"}, "home", +1, std::nullopt}, {{"home"}, "home", -1, std::nullopt},
        {{}, "home", +1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current + " step " + std::to_string(c.step));
        EXPECT_EQ(TabCommands::stepSpace(c.spaces, c.current, c.step), c.expected);
    }
}

// Numbers count from 1 and results from 0, so 3 of 3 gives index 2. Nine means the last tab
// however many there are: index 11 of 12, not 8. With no tabs even nine gives nothing.
TEST(TabCommandsTest, TabNumberNineIsTheLastAndOthersMustExist) {
    struct Case {
        int n;
        std::size_t count;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {9, 3, 2}, {9, 12, 11},          {5, 3, std::nullopt}, {1, 3, 0},
        {3, 3, 2}, {0, 3, std::nullopt}, {9, 0, std::nullopt}, {1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.count));
        EXPECT_EQ(TabCommands::tabNumber(c.n, c.count), c.expected);
    }
}

// To the right of p1 lie p2, a, b and c, yet p2 is spared because it is pinned. A kept tab that is
// null or not in the visible list gives no victims, so a stale choice cannot close everything.
TEST(TabCommandsTest, ClosingManyKeepsPinnedTabsAndTheKeptOne) {
    auto p1 = tabIn("home", true), p2 = tabIn("home", true), a = tabIn("home"), b = tabIn("home"),
         c = tabIn("home");
    const std::vector<TabRef> visible = {p1, p2, a, b, c};
    struct Case {
        const char* name;
        TabRef kept;
        bool toRight;
        std::vector<TabRef> expected;
    };
    const std::vector<Case> cases = {
        {"others of a pinned tab", p1, false, {a, b, c}},
        {"others of an unpinned tab", b, false, {a, c}},
        {"right of a pinned tab", p1, true, {a, b, c}},
        {"right of the middle", a, true, {b, c}},
        {"right of the last", c, true, {}},
        {"a tab not visible", tabIn("home"), false, {}},
        {"no tab", nullptr, true, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(TabCommands::closeVictims(visible, k.kept, k.toRight), k.expected);
    }
}

TEST(TabCommandsTest, MenuTabIsATabOfThisWindowElseTheCurrentWhenAllowed) {
    WindowTabs tabs("home");
    auto a = tabIn("home"), b = tabIn("work");
    tabs.insert(a, nullptr);
    tabs.insert(b, nullptr);
    // The current tab is in "home" while b is in "work", so finding b by its id shows that the
    // lookup is not limited to the Space on show.
    ASSERT_TRUE(tabs.select(a, Tab::Clock::now()));
    auto stranger = tabIn("home");

    EXPECT_EQ(TabCommands::menuTab(tabs, b->id, false), b);
    EXPECT_EQ(TabCommands::menuTab(tabs, b->id, true), b);
    // An id of 0 names no tab, and only then does the last argument matter: true falls back to the
    // current tab, false gives none.
    EXPECT_EQ(TabCommands::menuTab(tabs, 0, true), a);
    EXPECT_EQ(TabCommands::menuTab(tabs, 0, false), nullptr);
    EXPECT_EQ(TabCommands::menuTab(tabs, stranger->id, true), nullptr)
        << "another window's tab is never taken for the current one";
}

// For 1280 x 840 the width is 0.72 * 1280 = 921.6 and the left edge (1280 - 921.6) / 2 = 179.2.
// The height is 0.76 * 840 = 638.4 and the top (840 - 638.4) / 2 = 100.8. Such fractions are not
// exact in a double, hence the small tolerance.
TEST(TabCommandsTest, PeekFloatsCentredAtSeventyTwoBySeventySixPercent) {
    struct Case {
        double width, height;
        TabCommands::Frame expected;
    };
    const std::vector<Case> cases = {
        {1280, 840, {179.2, 100.8, 921.6, 638.4}},
        {1000, 500, {140, 60, 720, 380}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto frame = TabCommands::peekFrame(c.width, c.height);
        EXPECT_NEAR(frame.x, c.expected.x, 1e-9);
        EXPECT_NEAR(frame.y, c.expected.y, 1e-9);
        EXPECT_NEAR(frame.width, c.expected.width, 1e-9);
        EXPECT_NEAR(frame.height, c.expected.height, 1e-9);
    }
}

// The blank page and the file address have no host to fall back on, so an empty title stays empty,
// as it does for a tab with no address at all.
TEST(TabCommandsTest, PeekTitleIsThePageTitleElseTheHostElseNothing) {
    struct Case {
        std::optional<std::string> url;
        std::string title, expected;
    };
    const std::vector<Case> cases = {
        {"https://Example.com/a", "A page", "A page"},
        {"https://Example.com/a", "", "Example.com"}, // the host as written
        {"about:blank", "", ""},
        {"file:///tmp/a.html", "", ""},
        {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("no address") + " / " + c.title);
        Tab tab(nullptr);
        if (c.url) {
            tab.startAsleep(*c.url, c.title);
        }
        EXPECT_EQ(TabCommands::peekTitle(tab), c.expected);
    }
}

TEST(WindowTabsMoveTest, MovingTabsBetweenSpaces) {
    const auto now = Tab::Clock::now();
    {
        SCOPED_TRACE("the only tab of the Space leaves nothing to show");
        WindowTabs tabs("home");
        auto only = tabIn("home"), other = tabIn("work");
        tabs.insert(only, nullptr);
        tabs.insert(other, nullptr);
        ASSERT_TRUE(tabs.select(only, now));
        // The result is empty when nothing moved. Otherwise it tells whether the tab was current,
        // which tab to show next and whether a split ended.
        auto move = tabs.moveToSpace(only, "work");
        ASSERT_TRUE(move);
        EXPECT_TRUE(move->wasCurrent);
        EXPECT_EQ(move->next, nullptr) << "the window opens a home tab itself";
        EXPECT_EQ(tabs.current(), nullptr);
        EXPECT_EQ(tabs.space(), "home") << "the window stays in its Space";
        EXPECT_EQ(only->space, "work");
        // Only tabs of the window's own Space are visible, so the two now in "work" do not appear.
        EXPECT_TRUE(tabs.visible().empty());
    }
    {
        SCOPED_TRACE("a current tab leaves its neighbour to show; a split holding it ends");
        WindowTabs tabs("home");
        auto a = tabIn("home"), b = tabIn("home"), c = tabIn("home");
        for (const auto& t : {a, b, c}) {
            tabs.insert(t, nullptr);
        }
        ASSERT_TRUE(tabs.select(b, now));
        ASSERT_TRUE(tabs.setSplit(b, c));
        auto move = tabs.moveToSpace(b, "work");
        ASSERT_TRUE(move);
        EXPECT_TRUE(move->splitEnded);
        // Here c is both the tab after b and its partner in the split, so it is the one left to
        // show.
        EXPECT_EQ(move->next, c);
        EXPECT_FALSE(tabs.split());
    }
    {
        SCOPED_TRACE("a background tab, a tab already there and a stranger");
        WindowTabs tabs("home");
        auto a = tabIn("home"), b = tabIn("home");
        tabs.insert(a, nullptr);
        tabs.insert(b, nullptr);
        ASSERT_TRUE(tabs.select(a, now));
        auto move = tabs.moveToSpace(b, "work");
        ASSERT_TRUE(move);
        EXPECT_FALSE(move->wasCurrent);
        EXPECT_FALSE(move->splitEnded);
        EXPECT_EQ(tabs.current(), a);
        // The first move already put b in "work", so repeating it changes nothing and returns
        // empty. The tab in the next check was never inserted here, so it is refused too.
        EXPECT_FALSE(tabs.moveToSpace(b, "work"));
        EXPECT_FALSE(tabs.moveToSpace(tabIn("home"), "work"));
    }
}

TEST(SpaceEditorRulesTest, NamesSymbolsAndDeleteText) {
    // The number is the count of existing Spaces, so a blank name with 2 of them becomes "Space
    // 3". A typed name only loses the blanks around it.
    EXPECT_EQ(SpaceEditor::newName("", 2), "Space 3");
    EXPECT_EQ(SpaceEditor::newName(" \t ", 2), "Space 3");
    EXPECT_EQ(SpaceEditor::newName("  Work\t", 2), "Work");
    EXPECT_EQ(SpaceEditor::symbolIndex(std::nullopt, 2), 2u) << "star.fill";
    EXPECT_EQ(SpaceEditor::symbolIndex(std::nullopt, 14), 2u);
    // A known symbol gives its own index, 11, whatever the second argument says. An unknown one
    // falls back to that argument, here 5.
    EXPECT_EQ(SpaceEditor::symbolIndex(std::string("moon.fill"), 2), 11u);
    EXPECT_EQ(SpaceEditor::symbolIndex(std::string("nothing.like.it"), 5), 5u);
    EXPECT_EQ(SpaceEditor::deleteDetail(0), "It has no tabs.");
    EXPECT_EQ(SpaceEditor::deleteDetail(4),
              "Its 4 tabs will close. You can find them in History › Archive.");
}

} // namespace
