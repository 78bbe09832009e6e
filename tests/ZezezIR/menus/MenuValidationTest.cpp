/*
 * Checks how a window's state becomes menu state: which actions are enabled, how the toggles are
 * titled and which Space names are listed. Each test starts from the plain state of homePage(),
 * changes the fields it is about, hands the state to validate() and looks up the result by action.
 * Enabled flags are keyed by the bare action name, such as "goBack", while titles carry the "win."
 * prefix.
 */
#include "ZezezIR/menus/MenuValidation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace MenuValidation = zezezir::MenuValidation;
using MenuValidation::WindowState;

// The baseline the cases change: one visible tab in a single Space. Fields not set here keep their
// defaults, and the cases lean on them, for example on a window that is neither split nor private.
WindowState homePage() {
    WindowState state;
    state.hasTab = true;
    state.visibleTabs = 1;
    state.spaces = {"Home"};
    state.currentSpace = 0;
    return state;
}

TEST(MenuValidationTest, EnabledStatesAndTitlesFollowTheActiveWindow) {
    struct Case {
        std::string name;
        std::function<void(WindowState&)> set;
        std::string action;
        bool enabled;
        std::string title; // of "win.addBookmark" unless the action names another
    };
    const std::vector<Case> cases = {
        {"home page", [](auto&) {}, "addBookmark", false, "Bookmark This Page"},
        {"bookmarked page",
         [](auto& s) {
             s.pinnable = true;
             s.bookmarked = true;
         },
         "addBookmark", true, "Remove Bookmark"},
        {"one tab in the Space", [](auto&) {}, "closeOtherTabs", false, ""},
        {"two tabs", [](auto& s) { s.visibleTabs = 2; }, "closeOtherTabs", true, ""},
        {"no split", [](auto&) {}, "closeSplit", false, ""},
        {"split", [](auto& s) { s.split = true; }, "closeSplit", true, ""},
        {"back without a tab",
         [](auto& s) {
             // canGoBack is set as well, so the missing tab alone has to disable the action; the
             // next case has the same flag with a tab and expects it enabled.
             s.hasTab = false;
             s.canGoBack = true;
         },
         "goBack", false, ""},
        {"back", [](auto& s) { s.canGoBack = true; }, "goBack", true, ""},
        {"private new Space", [](auto& s) { s.isPrivate = true; }, "newSpace", false, ""},
        {"private next Space", [](auto& s) { s.isPrivate = true; }, "nextSpace", false, ""},
        {"private previous Space", [](auto& s) { s.isPrivate = true; }, "previousSpace", false, ""},
        {"normal next Space", [](auto&) {}, "nextSpace", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state = homePage();
        c.set(state);
        const auto result = MenuValidation::validate(state);
        // at() throws on an unknown key, so an action missing from the result fails the test
        // rather than reading as disabled.
        EXPECT_EQ(result.enabled.at(c.action), c.enabled);
        // An empty title means the case says nothing about titles.
        if (!c.title.empty()) {
            EXPECT_EQ(result.titles.at("win.addBookmark"), c.title);
        }
    }
}

TEST(MenuValidationTest, TogglesAreRetitledForBothDirections) {
    struct Case {
        bool sidebar, hidden, pinned;
        std::string sidebarTitle, pinTitle;
    };
    // "Hide Sidebar" needs the sidebar layout on and not hidden: with both flags true, as in the
    // last row, the title is "Show Sidebar" again.
    for (const Case& c : std::vector<Case>{{false, false, false, "Show Sidebar", "Pin Tab"},
                                           {true, false, true, "Hide Sidebar", "Unpin Tab"},
                                           {true, true, false, "Show Sidebar", "Pin Tab"}}) {
        SCOPED_TRACE(c.sidebarTitle + c.pinTitle);
        WindowState state = homePage();
        state.sidebar = c.sidebar;
        state.sidebarHidden = c.hidden;
        state.currentPinned = c.pinned;
        const auto result = MenuValidation::validate(state);
        EXPECT_EQ(result.titles.at("win.toggleSidebar"), c.sidebarTitle);
        EXPECT_EQ(result.titles.at("win.togglePin"), c.pinTitle);
        // The check mark follows the layout alone, so it stays on while the sidebar is hidden.
        EXPECT_EQ(result.sidebarChecked, c.sidebar);
    }
}

TEST(MenuValidationTest, SpaceItemsAreNamedUpToTheSpacesAndHiddenInPrivateWindows) {
    WindowState state = homePage();
    state.spaces = {"Home", "Work", "Play"};
    state.currentSpace = 1;
    auto result = MenuValidation::validate(state);
    // There are nine slots however many Spaces exist: here slots 0 to 2 are named and 3 to 8 are
    // empty.
    ASSERT_EQ(result.spaceItems.size(), 9u);
    EXPECT_EQ(result.spaceItems[0], std::optional<std::string>("Home"));
    EXPECT_EQ(result.spaceItems[2], std::optional<std::string>("Play"));
    for (std::size_t i = 3; i < 9; ++i) {
        EXPECT_EQ(result.spaceItems[i], std::nullopt) << i;
    }
    // currentSpace counts from 0 and the item number from 1, so index 1 gives 2.
    EXPECT_EQ(result.currentSpaceNumber, std::optional<int>(2));
    EXPECT_TRUE(result.enabled.at("switchSpaceItem"));

    // The three Spaces stay in the state, so the private flag alone must empty the slots.
    state.isPrivate = true;
    result = MenuValidation::validate(state);
    for (const auto& item : result.spaceItems) {
        EXPECT_EQ(item, std::nullopt);
    }
    EXPECT_FALSE(result.enabled.at("switchSpaceItem"));
    EXPECT_EQ(result.currentSpaceNumber, std::nullopt);
}

} // namespace
