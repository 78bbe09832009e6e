#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace oblet {

// What the tab store reads of one open tab. The window code fills these from its live
// tabs each time it asks the store to save; the store keeps none of them.
struct TabSnapshot {
    // A sleeping tab's saved address, an awake tab's web-view URL; none when it has
    // neither (no web view yet, or a view without a URL).
    std::optional<std::string> address;
    std::string title;
    std::string space; // id of its Space
    bool pinned = false;
    std::optional<std::string> pinnedURL; // the pinned page of a pinned tab
    Date lastActive;
};

// What the tab store reads of one open browser window.
struct WindowSnapshot {
    enum class Kind {
        normal,         // persistent website data; saved in "tabs.json"
        privateBrowsing // never saved, and never counted as another open window
    };

    Kind kind = Kind::normal;
    std::vector<TabSnapshot> tabs;      // strip order, tabs of every Space
    std::optional<std::size_t> current; // index into tabs of the selected tab
    std::string space = "home";         // id of the Space the window shows
};

} // namespace oblet
