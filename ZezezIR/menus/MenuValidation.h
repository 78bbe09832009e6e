#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zezezir::MenuValidation {

// What the main menu's window items depend on, read from the active browser window.
struct WindowState {
    bool hasTab = false;
    bool canGoBack = false;
    bool canGoForward = false;
    bool pinnable = false;      // the current tab's address is a page, not the app's own
    bool bookmarked = false;    // that address is bookmarked
    bool currentPinned = false; // the current tab is pinned
    int visibleTabs = 0;        // tabs of the shown Space
    bool split = false;
    bool sidebar = false;       // "tabLayout" holds "sidebar"
    bool sidebarHidden = false; // "sidebarHidden"
    bool isPrivate = false;
    std::vector<std::string> spaces;         // the names of `Spaces.all`, in order
    std::optional<std::size_t> currentSpace; // index of the window's Space in `spaces`
};

struct Result {
    // By action name without its group ("addBookmark"); actions not named stay enabled.
    std::map<std::string, bool> enabled;
    // Titles of the main menu's toggles, by detailed action ("win.addBookmark").
    std::map<std::string, std::string> titles;
    bool sidebarChecked = false;
    // 1-based number of the current Space (the radio state); none without one.
    std::optional<int> currentSpaceNumber;
    // The Space items 1 to 9: the title each shows, none when hidden.
    std::vector<std::optional<std::string>> spaceItems;

    bool operator==(const Result&) const = default;
};

Result validate(const WindowState& state);

} // namespace zezezir::MenuValidation
