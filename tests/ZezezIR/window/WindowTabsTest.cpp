/*
 * Checks the rules by which a window orders, selects, splits, drags and closes its tabs, on the
 * bare model without a window or web page. One list holds the tabs of all Spaces, and the visible
 * tabs are derived from it: those of the window's Space, pinned ones first. Tests fill the list
 * with insert, call one operation at a time, and compare both its answer and the list it leaves.
 * Times are passed in rather than read from the clock, so stamps can be compared exactly.
 */
#include "ZezezIR/window/WindowTabs.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zezezir::Tab;
using zezezir::WindowTabs;
using TabRef = std::shared_ptr<Tab>;

// Each call makes a distinct tab. The comparisons are by pointer, so two tabs with the same Space
// and pin are still told apart.
TabRef tabOf(const std::string& space, bool pinned = false) {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->space = space;
    tab->pinned = pinned;
    return tab;
}

// One base time for the whole run; tests add or subtract from it and never wait for time to pass.
const auto kTabsNow = Tab::Clock::now();

TEST(WindowTabsTest, InsertsAfterTheGivenTabElseAtTheEnd) {
    WindowTabs tabs("home");
    auto a = tabOf("home"), b = tabOf("home"), c = tabOf("home"), d = tabOf("home");
    tabs.insert(a, nullptr);
    tabs.insert(b, a.get());
    // Going in right after a, this tab pushes b back, so the list reads a, c, b.
    tabs.insert(c, a.get());
    // Not null, yet not in the list either: an unknown neighbour is treated like none, and d goes
    // to the end.
    Tab stranger(nullptr);
    tabs.insert(d, &stranger);
    EXPECT_EQ(tabs.all(), (std::vector<TabRef>{a, c, b, d}));
}

TEST(WindowTabsTest, VisibleTabsArePinnedFirstThenTheRestOfTheSpace) {
    WindowTabs tabs("home");
    auto a = tabOf("home"), b = tabOf("work"), c = tabOf("home", true), d = tabOf("home"),
         e = tabOf("home", true);
    for (const auto& t : {a, b, c, d, e}) {
        tabs.insert(t, nullptr);
    }
    // Both groups keep the order of the list: c before e among the pinned, a before d among the
    // rest.
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{c, e, a, d}));
    tabs.setSpace("work");
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{b}));
}

TEST(WindowTabsTest, SelectingFollowsTheTabIntoItsSpaceAndRemembersIt) {
    WindowTabs tabs("home");
    auto a = tabOf("home"), b = tabOf("work");
    tabs.insert(a, nullptr);
    tabs.insert(b, nullptr);

    // An empty answer means a refusal. Otherwise it tells whether the Space changed and which tab
    // was current before.
    auto first = tabs.select(a, kTabsNow);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->spaceChanged);
    EXPECT_EQ(first->previous, nullptr);

    const auto later = kTabsNow + std::chrono::seconds(30);
    auto second = tabs.select(b, later);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->spaceChanged);
    EXPECT_EQ(second->previous, a);
    EXPECT_EQ(tabs.space(), "work");
    EXPECT_EQ(tabs.current(), b);
    EXPECT_EQ(a->lastActive, later) << "the tab left is stamped";
    EXPECT_EQ(b->lastActive, later);
    // The memory is kept per Space, so selecting b in "work" does not displace a as the last one
    // shown in "home".
    EXPECT_EQ(tabs.lastShown("home"), a);
    EXPECT_EQ(tabs.lastShown("work"), b);
    EXPECT_EQ(tabs.lastShown("elsewhere"), nullptr);
}

TEST(WindowTabsTest, SelectingATabOfAnotherWindowChangesNothing) {
    WindowTabs tabs("home");
    auto a = tabOf("home");
    tabs.insert(a, nullptr);
    ASSERT_TRUE(tabs.select(a, kTabsNow));
    EXPECT_FALSE(tabs.select(tabOf("work"), kTabsNow));
    EXPECT_FALSE(tabs.select(nullptr, kTabsNow));
    EXPECT_EQ(tabs.current(), a);
    EXPECT_EQ(tabs.space(), "home");
}

TEST(WindowTabsTest, SplitNeedsTwoDifferentTabsOfTheWindowAndPullsTheRightOneIn) {
    WindowTabs tabs("home");
    auto left = tabOf("home"), right = tabOf("work"), outside = tabOf("home");
    tabs.insert(left, nullptr);
    tabs.insert(right, nullptr);

    EXPECT_FALSE(tabs.setSplit(left, left));
    EXPECT_FALSE(tabs.setSplit(left, outside));
    // A refused pair must leave no half-made split behind.
    EXPECT_FALSE(tabs.split());

    ASSERT_TRUE(tabs.setSplit(left, right));
    EXPECT_EQ(right->space, "home") << "the right tab moves into the left tab's Space";
    EXPECT_EQ(tabs.split(), WindowTabs::Pair(left, right));
    // The answer tells whether there was a split to close, so the second call gives false.
    EXPECT_TRUE(tabs.closeSplit());
    EXPECT_FALSE(tabs.closeSplit());
}

TEST(WindowTabsTest, ShowsBothSplitTabsOnlyWhileTheCurrentTabIsOneOfThem) {
    WindowTabs tabs("home");
    auto left = tabOf("home"), right = tabOf("home"), other = tabOf("home");
    for (const auto& t : {left, right, other}) {
        tabs.insert(t, nullptr);
    }
    // Nothing has been selected yet, and inserting tabs does not select one.
    EXPECT_TRUE(tabs.shownTabs().empty());
    tabs.select(other, kTabsNow);
    ASSERT_TRUE(tabs.setSplit(left, right));
    // The split exists but stays hidden while a tab outside it is current.
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{other}));
    tabs.select(right, kTabsNow);
    // Both halves appear from left to right, even though the right one is current.
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{left, right}));
    tabs.closeSplit();
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{right}));
}

TEST(WindowTabsTest, TabsOfADeletedSpaceMoveToTheFirstSpaceAndTheWindowFollows) {
    WindowTabs tabs("work");
    auto home = tabOf("home"), work = tabOf("work", true), play = tabOf("play");
    for (const auto& t : {home, work, play}) {
        tabs.insert(t, nullptr);
    }
    EXPECT_FALSE(tabs.keepToSpaces({})) << "an empty list is no list of Spaces";
    EXPECT_EQ(tabs.space(), "work");

    // The answer is about the window's own Space only: it is false here although the tab of "play"
    // has just been moved to "home".
    EXPECT_FALSE(tabs.keepToSpaces({"home", "work"})) << "the window's Space is still there";
    EXPECT_EQ(tabs.space(), "work");
    EXPECT_EQ(play->space, "home");
    EXPECT_EQ(work->space, "work");

    // Now the window's own Space is gone, so the window and its tab both go to the first Space of
    // the list.
    EXPECT_TRUE(tabs.keepToSpaces({"home"}));
    EXPECT_EQ(tabs.space(), "home");
    EXPECT_EQ(work->space, "home");
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{work, home, play})) << "pinned first";
}

} // namespace

namespace {

struct DropCase {
    const char* name;
    int dragged; // index into the visible tabs p1 p2 u1 u2 u3
    // The gap to drop into, counted with the dragged tab still in place. Dragging 0 to gap 3 puts
    // it between 2 and 3, which gives 1, 2, 0, 3, 4.
    int at;
    // Empty leaves the pin to the position; a value overrides the position.
    std::optional<bool> pinZone;
    // When false the tab ends up unpinned even if dropped in the pinned area, and lands just below
    // the pinned tabs.
    bool canPin;
    std::vector<int> arranged; // the Space's tabs afterwards, as visible indices
    bool pinned;
};

TEST(WindowTabsTest, DropArrangesTheSpaceAndDecidesThePin) {
    // With two pinned tabs the boundary is gap 2. A pinned tab dropped there stays pinned, while
    // at gap 3 it loses its pin. Where the pin and the gap disagree, the tab goes to the nearest
    // place in its own group: in the last case gap 1 becomes place 2, where the tab already was.
    const DropCase cases[] = {
        {"into the pinned area", 4, 0, std::nullopt, true, {4, 0, 1, 2, 3}, true},
        {"the home tab into the pinned area", 4, 0, true, false, {0, 1, 4, 2, 3}, false},
        {"a pinned tab right at the boundary", 0, 2, std::nullopt, true, {1, 0, 2, 3, 4}, true},
        {"a pinned tab below the pinned area", 0, 3, std::nullopt, true, {1, 2, 0, 3, 4}, false},
        {"the strip's pin zone decides", 0, 3, true, true, {1, 0, 2, 3, 4}, true},
        {"past the last tab", 2, 5, std::nullopt, true, {0, 1, 3, 4, 2}, false},
        {"above the pinned end, outside the pin zone", 2, 1, false, true, {0, 1, 2, 3, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowTabs tabs("home");
        // Tabs of other Spaces sit in between, so a visible index differs from the index in the
        // list and mixing them up would fail.
        auto o1 = tabOf("work"), p1 = tabOf("home", true), u1 = tabOf("home"), o2 = tabOf("play"),
             p2 = tabOf("home", true), u2 = tabOf("home"), u3 = tabOf("home");
        for (const auto& t : {o1, p1, u1, o2, p2, u2, u3}) {
            tabs.insert(t, nullptr);
        }
        const std::vector<TabRef> shown = {p1, p2, u1, u2, u3};
        ASSERT_EQ(tabs.visible(), shown);
        const auto pin = tabs.drop(shown[std::size_t(c.dragged)], c.at, c.pinZone, c.canPin);
        ASSERT_TRUE(pin);
        EXPECT_EQ(*pin, c.pinned);
        std::vector<TabRef> expected = {o1, o2}; // the other Spaces keep their order, first
        for (int i : c.arranged) {
            expected.push_back(shown[std::size_t(i)]);
        }
        // For the first case the list becomes o1, o2, u3, p1, p2, u1, u2.
        EXPECT_EQ(tabs.all(), expected);
    }
}

TEST(WindowTabsTest, DropIgnoresATabThatIsNotShown) {
    WindowTabs tabs("home");
    auto a = tabOf("home"), b = tabOf("work"), stranger = tabOf("home");
    tabs.insert(a, nullptr);
    tabs.insert(b, nullptr);
    EXPECT_EQ(tabs.drop(b, 0, std::nullopt, true), std::nullopt) << "another Space's tab";
    EXPECT_EQ(tabs.drop(stranger, 0, std::nullopt, true), std::nullopt) << "another window's";
    // An ignored drop must not regroup the list either.
    EXPECT_EQ(tabs.all(), (std::vector<TabRef>{a, b}));
}

TEST(WindowTabsTest, EnteringASpaceShowsItsLastShownElseItsLatestTab) {
    WindowTabs tabs("home");
    auto h = tabOf("home"), w1 = tabOf("work"), w2 = tabOf("work"), w3 = tabOf("work");
    for (const auto& t : {h, w1, w2, w3}) {
        tabs.insert(t, nullptr);
    }
    tabs.select(h, kTabsNow);
    w1->lastActive = kTabsNow - std::chrono::hours(2);
    // Two tabs share the latest time, so that the tie is tested as well; the first tab is an hour
    // older.
    w2->lastActive = kTabsNow - std::chrono::hours(1);
    w3->lastActive = kTabsNow - std::chrono::hours(1);
    EXPECT_EQ(tabs.enterSpace("work", kTabsNow + std::chrono::seconds(5)), w2)
        << "the latest; the first of equal times";
    EXPECT_EQ(tabs.space(), "work");
    EXPECT_EQ(h->lastActive, kTabsNow + std::chrono::seconds(5)) << "the tab left is stamped";
    // Makes this tab the one last shown in "work", which then counts for more than the order of
    // the list.
    tabs.select(w3, kTabsNow);
    EXPECT_EQ(tabs.enterSpace("empty", kTabsNow), nullptr) << "a Space without tabs";
    EXPECT_EQ(tabs.enterSpace("home", kTabsNow), h);
    EXPECT_EQ(tabs.enterSpace("work", kTabsNow), w3) << "back to the tab last shown there";
}

TEST(WindowTabsTest, ClosingTheCurrentTabPicksByVisiblePositionWithOtherSpacesFirst) {
    // The next tab is chosen among the visible ones, by the tab's place among them, not
    // by its place in the whole list (other Spaces' tabs come first here).
    WindowTabs tabs("home");
    auto o1 = tabOf("work"), o2 = tabOf("work"), a = tabOf("home"), b = tabOf("home"),
         c = tabOf("home");
    for (const auto& t : {o1, o2, a, b, c}) {
        tabs.insert(t, nullptr);
    }
    tabs.select(a, kTabsNow);
    // The closed tab was first among the visible but third in the list; applying the list's place
    // to the two left would run past both.
    EXPECT_EQ(tabs.remove(a), b) << "the tab that followed it";
    tabs.select(c, kTabsNow);
    EXPECT_EQ(tabs.remove(c), b) << "the last one: the one before";
    tabs.select(b, kTabsNow);
    // Tabs of "work" remain, but none is offered, since the choice never leaves the Space.
    EXPECT_EQ(tabs.remove(b), TabRef()) << "nothing left in the Space";
    EXPECT_EQ(tabs.all(), (std::vector<TabRef>{o1, o2}));
}

} // namespace
