/*
 * Checks how a launch is planned from three inputs: the saved windows, the addresses from the
 * command line and the ids of the Spaces that exist. The saved() helper builds input tabs, make()
 * turns them into a plan, and urlsOf() reduces a planned window to its addresses for comparison.
 * No window is opened here; the plan is inspected as plain data.
 */
#include "ZezezIR/app/LaunchPlan.h"

#include <gtest/gtest.h>

namespace {

using zezezir::LaunchPlan;

oblet::SavedTab saved(std::string url, std::string space = "home") {
    oblet::SavedTab tab;
    tab.url = std::move(url);
    // Reads tab.url, not url: the parameter has been moved from by now and its content can't be
    // relied on.
    tab.title = "T " + tab.url;
    tab.space = std::move(space);
    return tab;
}

std::vector<std::string> urlsOf(const LaunchPlan::Window& window) {
    std::vector<std::string> urls;
    for (const auto& tab : window.tabs) {
        urls.push_back(tab.url);
    }
    return urls;
}

TEST(LaunchPlanTest, KeepsOnlyArgumentsThatAreUrlsWithAScheme) {
    const std::vector<std::string> args = {
        "--selftest",
        "https://example.org/a?b=c",
        "example.org",
        "not a url",
        "file:///tmp/x.html",
        "",
        "-x",
        "zezezir://home",
        "/usr/share",
    };
    // The survivors keep the order of the arguments. "example.org" and "/usr/share" fall out
    // because neither has a scheme, while the browser's own zezezir: scheme passes like any other.
    const std::vector<std::string> expected = {"https://example.org/a?b=c", "file:///tmp/x.html",
                                               "zezezir://home"};
    EXPECT_EQ(LaunchPlan::urlArguments(args), expected);
}

TEST(LaunchPlanTest, UrlArgumentsKeepTheSavedWindows) {
    oblet::SavedWindow window;
    window.tabs = {saved("https://a.test/"), saved("https://b.test/")};
    window.selected = 1;
    // The same window goes in twice, so a size of 2 also shows that equal windows are not merged.
    const auto plan = LaunchPlan::make({window, window}, {"https://arg.test/"}, {"home"});
    ASSERT_EQ(plan.restore.size(), 2u) << "links handed over on the command line cost no session";
    EXPECT_EQ(plan.urls, std::vector<std::string>{"https://arg.test/"});
    EXPECT_EQ(plan.restore[0].selected, 1u);
}

TEST(LaunchPlanTest, RestoreRules) {
    struct Case {
        const char* name;
        std::vector<oblet::SavedTab> tabs;
        int selected;
        std::vector<std::string> urls;
        std::size_t expectSelected;
    };
    // The saved index is applied to the tabs that are left after filtering. In the "takes no
    // index" case, index 1 means b in {a, b}, though a sits at 1 in the saved list.
    const std::vector<Case> cases = {
        {"in range",
         {saved("https://a.test/"), saved("https://b.test/")},
         1,
         {"https://a.test/", "https://b.test/"},
         1},
        {"out of range selects the first",
         {saved("https://a.test/"), saved("https://b.test/")},
         5,
         {"https://a.test/", "https://b.test/"},
         0},
        {"negative selects the first", {saved("https://a.test/")}, -1, {"https://a.test/"}, 0},
        {"an unparsable tab takes no index",
         {saved("not a url"), saved("https://a.test/"), saved("https://b.test/")},
         1,
         {"https://a.test/", "https://b.test/"},
         1},
        {"a window of unparsable tabs keeps no tab", {saved("nothing"), saved("")}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oblet::SavedWindow window;
        window.tabs = c.tabs;
        window.selected = c.selected;
        const auto plan = LaunchPlan::make({window}, {}, {"home"});
        // Stops here on a wrong size, since restore[0] is read next. The last case yields a window
        // with no tabs and selected 0, so an index of 0 does not promise a tab.
        ASSERT_EQ(plan.restore.size(), 1u) << "an empty window still opens (with a home tab)";
        EXPECT_EQ(urlsOf(plan.restore[0]), c.urls);
        EXPECT_EQ(plan.restore[0].selected, c.expectSelected);
    }
}

TEST(LaunchPlanTest, TabFieldsAndSpacesThatAreGone) {
    oblet::SavedTab pinned = saved("https://a.test/", "work");
    pinned.pinned = true;
    pinned.pinnedURL = "https://a.test/start";
    pinned.lastActive = oblet::LibraryDate::fromSeconds(1000);
    oblet::SavedTab gone = saved("https://b.test/", "deleted-space");
    gone.pinnedURL = "no url";
    oblet::SavedWindow window;
    window.tabs = {pinned, gone};
    // "work" is listed second on purpose: a tab that keeps it can't be mistaken for one that fell
    // back to the first Space.
    const auto plan = LaunchPlan::make({window}, {}, {"first", "work"});
    const auto& tabs = plan.restore.at(0).tabs;
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].space, "work");
    EXPECT_TRUE(tabs[0].pinned);
    EXPECT_EQ(tabs[0].pinnedURL, "https://a.test/start");
    EXPECT_EQ(tabs[0].lastActive, oblet::LibraryDate::fromSeconds(1000));
    EXPECT_EQ(tabs[0].title, "T https://a.test/");
    EXPECT_EQ(tabs[1].space, "first") << "a Space that is gone becomes the first Space";
    EXPECT_EQ(tabs[1].pinnedURL, std::nullopt) << "an unparsable pinned address is dropped";
    EXPECT_EQ(tabs[1].lastActive, std::nullopt);
}

} // namespace
