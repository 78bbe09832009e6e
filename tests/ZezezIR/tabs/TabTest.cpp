/*
 * Tests the parts of Tab that work without a web view: label, host, the saved page of a sleeping
 * tab, the check for a recent link click, and ids. Tabs are made with a null constructor argument
 * and, where a page is needed, put to sleep at an address, so nothing is loaded. Calls such as
 * url() and title() then answer from what startAsleep stored.
 */
#include "ZezezIR/tabs/Tab.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using zezezir::Tab;

// A tab listed at a page without loading it: needs no display.
std::shared_ptr<Tab> asleepAt(std::string url, std::string title = "") {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->startAsleep(std::move(url), std::move(title));
    return tab;
}

TEST(TabTest, LabelFollowsHomePageTitleHostAndAddress) {
    struct Case {
        const char* url;
        const char* title;
        const char* label;
    };
    // The home address wins over any title, then a title wins over the host, and the full address
    // is used when there is no host. The label keeps the host's capitals, whereas host() lowers
    // them.
    const Case cases[] = {
        {"zezezir://home", "New Tab", "New Tab"},
        {"zezezir://home", "Something else", "New Tab"},
        {"about:blank", "", "New Tab"},
        {"https://Example.COM/a", "", "Example.COM"},
        {"https://example.com/a", "A Page", "A Page"},
        {"data:text/html,hi", "", "data:text/html,hi"},
        {"file:///tmp/x.html", "", "file:///tmp/x.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(asleepAt(c.url, c.title)->label(), c.label);
    }
    EXPECT_EQ(Tab(nullptr).label(), "New Tab") << "a tab with no address";
}

TEST(TabTest, HostIsLowerCasedAndAbsentForTheAppsOwnPages) {
    EXPECT_EQ(asleepAt("https://Example.COM/a")->host(), "example.com");
    EXPECT_EQ(asleepAt("zezezir://home")->host(), std::nullopt);
    EXPECT_EQ(asleepAt("zezezir://search?q=x")->host(), std::nullopt);
    EXPECT_EQ(asleepAt("about:blank")->host(), std::nullopt);
    EXPECT_EQ(Tab(nullptr).host(), std::nullopt);
}

TEST(TabTest, SleepingTabAnswersFromItsSavedPageAndHoldsNoWebView) {
    auto tab = asleepAt("https://example.com/x", "Saved");
    EXPECT_TRUE(tab->asleep);
    EXPECT_FALSE(tab->hasWebView());
    EXPECT_EQ(tab->url(), "https://example.com/x");
    EXPECT_EQ(tab->title(), "Saved");
    EXPECT_FALSE(tab->busy());
    EXPECT_EQ(tab->pendingHost(), std::nullopt) << "no web view, though host() still answers";
    EXPECT_EQ(tab->host(), "example.com");
    // Sleeping again only repeats the drop: the saved page stays.
    tab->sleep();
    EXPECT_EQ(tab->url(), "https://example.com/x");
    EXPECT_EQ(tab->title(), "Saved");
}

TEST(TabTest, ClickCountsOnlyForTheSamePageWithinTheLimit) {
    Tab tab(nullptr);
    // One fixed time is passed to every call, so a click's age is exact and the limit can be
    // tested to the millisecond: 1499 ms counts, 1500 ms does not.
    const auto now = Tab::Clock::now();
    const auto limit = std::chrono::duration<double>(1.5);
    EXPECT_FALSE(tab.clicked("https://example.com/a", limit, now)) << "no click reported";

    tab.lastClick =
        Tab::LinkClick{"https://example.com/a/#top", true, now - std::chrono::seconds(1)};
    EXPECT_TRUE(tab.clicked("https://example.com/a", limit, now))
        << "fragment and one trailing slash don't matter";
    EXPECT_FALSE(tab.clicked("https://example.com/b", limit, now));

    tab.lastClick->at = now - std::chrono::milliseconds(1500);
    EXPECT_FALSE(tab.clicked("https://example.com/a", limit, now)) << "exactly 1.5 s is too old";
    tab.lastClick->at = now - std::chrono::milliseconds(1499);
    EXPECT_TRUE(tab.clicked("https://example.com/a", limit, now));

    // Both sides are empty and so equal, and the click is still recent, so only a rule against
    // empty links can refuse it.
    tab.lastClick->href = "";
    EXPECT_FALSE(tab.clicked("", limit, now)) << "an empty link never counts";
}

} // namespace

namespace {

TEST(TabIdTest, IdsAreNeverReusedEvenAtAFreedAddress) {
    std::set<std::uint64_t> seen;
    std::set<const Tab*> addresses;
    bool addressReused = false;
    for (int i = 0; i < 50; ++i) {
        auto tab = std::make_unique<Tab>(nullptr);
        // Each tab is destroyed at the end of its round, which frees its address for the next one.
        // A failed insert means that the address was seen before, and one such hit in 50 rounds is
        // enough.
        addressReused = addressReused || !addresses.insert(tab.get()).second;
        EXPECT_TRUE(seen.insert(tab->id).second) << "a fresh id for every tab";
    }
    // The allocator hands freed memory out again: the address alone would name two tabs.
    EXPECT_TRUE(addressReused);
}

} // namespace
