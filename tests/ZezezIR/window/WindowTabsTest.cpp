#include "ZezezIR/window/WindowTabs.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zezezir::Tab;
using zezezir::WindowTabs;
using TabRef = std::shared_ptr<Tab>;

TabRef tabIn(const std::string& space, bool pinned = false) {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->space = space;
    tab->pinned = pinned;
    return tab;
}

const auto kNow = Tab::Clock::now();

TEST(WindowTabsTest, InsertsAfterTheGivenTabElseAtTheEnd) {
    WindowTabs tabs("home");
    auto a = tabIn("home"), b = tabIn("home"), c = tabIn("home"), d = tabIn("home");
    tabs.insert(a, nullptr);
    tabs.insert(b, a.get());
    tabs.insert(c, a.get());
    Tab stranger(nullptr);
    tabs.insert(d, &stranger);
    EXPECT_EQ(tabs.all(), (std::vector<TabRef>{a, c, b, d}));
}

TEST(WindowTabsTest, VisibleTabsArePinnedFirstThenTheRestOfTheSpace) {
    WindowTabs tabs("home");
    auto a = tabIn("home"), b = tabIn("work"), c = tabIn("home", true), d = tabIn("home"),
         e = tabIn("home", true);
    for (const auto& t : {a, b, c, d, e}) {
        tabs.insert(t, nullptr);
    }
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{c, e, a, d}));
    tabs.setSpace("work");
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{b}));
}

TEST(WindowTabsTest, SelectingFollowsTheTabIntoItsSpaceAndRemembersIt) {
    WindowTabs tabs("home");
    auto a = tabIn("home"), b = tabIn("work");
    tabs.insert(a, nullptr);
    tabs.insert(b, nullptr);

    auto first = tabs.select(a, kNow);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->spaceChanged);
    EXPECT_EQ(first->previous, nullptr);

    const auto later = kNow + std::chrono::seconds(30);
    auto second = tabs.select(b, later);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->spaceChanged);
    EXPECT_EQ(second->previous, a);
    EXPECT_EQ(tabs.space(), "work");
    EXPECT_EQ(tabs.current(), b);
    EXPECT_EQ(a->lastActive, later) << "the tab left is stamped";
    EXPECT_EQ(b->lastActive, later);
    EXPECT_EQ(tabs.lastShown("home"), a);
    EXPECT_EQ(tabs.lastShown("work"), b);
    EXPECT_EQ(tabs.lastShown("elsewhere"), nullptr);
}

TEST(WindowTabsTest, SelectingATabOfAnotherWindowChangesNothing) {
    WindowTabs tabs("home");
    auto a = tabIn("home");
    tabs.insert(a, nullptr);
    ASSERT_TRUE(tabs.select(a, kNow));
    EXPECT_FALSE(tabs.select(tabIn("work"), kNow));
    EXPECT_FALSE(tabs.select(nullptr, kNow));
    EXPECT_EQ(tabs.current(), a);
    EXPECT_EQ(tabs.space(), "home");
}

TEST(WindowTabsTest, SplitNeedsTwoDifferentTabsOfTheWindowAndPullsTheRightOneIn) {
    WindowTabs tabs("home");
    auto left = tabIn("home"), right = tabIn("work"), outside = tabIn("home");
    tabs.insert(left, nullptr);
    tabs.insert(right, nullptr);

    EXPECT_FALSE(tabs.setSplit(left, left));
    EXPECT_FALSE(tabs.setSplit(left, outside));
    EXPECT_FALSE(tabs.split());

    ASSERT_TRUE(tabs.setSplit(left, right));
    EXPECT_EQ(right->space, "home") << "the right tab moves into the left tab's Space";
    EXPECT_EQ(tabs.split(), WindowTabs::Pair(left, right));
    EXPECT_TRUE(tabs.closeSplit());
    EXPECT_FALSE(tabs.closeSplit());
}

TEST(WindowTabsTest, ShowsBothSplitTabsOnlyWhileTheCurrentTabIsOneOfThem) {
    WindowTabs tabs("home");
    auto left = tabIn("home"), right = tabIn("home"), other = tabIn("home");
    for (const auto& t : {left, right, other}) {
        tabs.insert(t, nullptr);
    }
    EXPECT_TRUE(tabs.shownTabs().empty());
    tabs.select(other, kNow);
    ASSERT_TRUE(tabs.setSplit(left, right));
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{other}));
    tabs.select(right, kNow);
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{left, right}));
    tabs.closeSplit();
    EXPECT_EQ(tabs.shownTabs(), (std::vector<TabRef>{right}));
}

TEST(WindowTabsTest, TabsOfADeletedSpaceMoveToTheFirstSpaceAndTheWindowFollows) {
    WindowTabs tabs("work");
    auto home = tabIn("home"), work = tabIn("work", true), play = tabIn("play");
    for (const auto& t : {home, work, play}) {
        tabs.insert(t, nullptr);
    }
    EXPECT_FALSE(tabs.keepToSpaces({})) << "an empty list is no list of Spaces";
    EXPECT_EQ(tabs.space(), "work");

    EXPECT_FALSE(tabs.keepToSpaces({"home", "work"})) << "the window's Space is still there";
    EXPECT_EQ(tabs.space(), "work");
    EXPECT_EQ(play->space, "home");
    EXPECT_EQ(work->space, "work");

    EXPECT_TRUE(tabs.keepToSpaces({"home"}));
    EXPECT_EQ(tabs.space(), "home");
    EXPECT_EQ(work->space, "home");
    EXPECT_EQ(tabs.visible(), (std::vector<TabRef>{work, home, play})) << "pinned first";
}

} // namespace
