#pragma once

#include <optional>
#include <string>

namespace zezezir {

// What a tab row shows for the state of its tab, decided without widgets.
struct TabRowLook {
    enum class Background {
        Selected, // the accent colour at 22%
        Split,    // the accent colour at 10%: the other tab of the split pair
        Hover,    // the label colour at 9%
        Strip,    // the label colour at 4.5%: an idle row of the top strip
        None,     // an idle row of the sidebar
    };

    // The tab's state as the row sees it.
    struct Facts {
        bool selected = false;
        bool inSplit = false;
        bool hover = false;
        bool vertical = false; // in the sidebar
        bool compact = false;  // icon only: a pinned tab of the top strip
        bool asleep = false;
        bool pinned = false;
        bool loading = false; // the page of an awake tab loads
        bool playing = false; // some frame plays sound
        std::string label;
        std::optional<std::string> address; // saved while asleep, the page's while awake
    };

    Background background = Background::None;
    double opacity = 1;
    bool showTitle = true;
    bool showSpinner = false; // in place of the icon
    bool showSpeaker = false;
    bool showClose = false;
    std::string closeTooltip;
    std::string tooltip;

    static TabRowLook of(const Facts& facts);
};

} // namespace zezezir
