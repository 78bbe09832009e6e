#pragma once

#include "ObletCore/library/LibraryDate.h"

namespace oblet {

// What tab upkeep knows of one tab of a window.
struct TabFacts {
    int id = 0;      // the tab within its window; the rules return these
    Date lastActive; // when the tab was last shown
    bool shown = false;
    bool pinned = false;
    bool busy = false; // plays media or uses the camera or microphone
    bool asleep = false;

    bool operator==(const TabFacts&) const = default;
};

} // namespace oblet
