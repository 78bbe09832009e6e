/*
 * Works out from a plain window state which menu actions are enabled, what the switching titles
 * say and which spaces are listed. It only computes a Result; applying it is left to the caller.
 * Enabled states are keyed by bare action name, titles by the name with "win.".
 */
#include "ZezezIR/menus/MenuValidation.h"

namespace zezezir::MenuValidation {

namespace {

constexpr int kSpaceItems = 9;

} // namespace

Result validate(const WindowState& state) {
    Result result;
    result.enabled = {
        {"addBookmark", state.pinnable},
        {"goBack", state.hasTab && state.canGoBack},
        {"goForward", state.hasTab && state.canGoForward},
        {"closeOtherTabs", state.visibleTabs > 1},
        {"closeSplit", state.split},
        {"togglePin", state.pinnable},
        {"switchSpaceItem", !state.isPrivate},
        {"newSpace", !state.isPrivate},
        {"nextSpace", !state.isPrivate},
        {"previousSpace", !state.isPrivate},
    };
    result.titles = {
        {"win.addBookmark", state.bookmarked ? "Remove Bookmark" : "Bookmark This Page"},
        {"win.togglePin", state.currentPinned ? "Unpin Tab" : "Pin Tab"},
        {"win.toggleSidebar",
         state.sidebar && !state.sidebarHidden ? "Hide Sidebar" : "Show Sidebar"},
    };
    // Follows the layout alone: a hidden sidebar stays checked while its title reads "Show
    // Sidebar".
    result.sidebarChecked = state.sidebar;
    if (state.currentSpace && !state.isPrivate) {
        // Numbers start at 1, positions at 0.
        result.currentSpaceNumber = int(*state.currentSpace) + 1;
    }
    // The list has nine slots whatever the state: three spaces fill three and leave six empty.
    for (int i = 0; i < kSpaceItems; ++i) {
        if (state.isPrivate || std::size_t(i) >= state.spaces.size()) {
            result.spaceItems.push_back(std::nullopt);
        } else {
            result.spaceItems.push_back(state.spaces[std::size_t(i)]);
        }
    }
    return result;
}

} // namespace zezezir::MenuValidation
