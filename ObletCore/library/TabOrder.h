#pragma once

#include <vector>

namespace oblet::TabOrder {

struct Drop {
    std::vector<int> order; // tab identifiers in display order after the drop
    bool pinned = false;    // whether the dragged tab is pinned after it

    bool operator==(const Drop&) const = default;
};

// Where a dragged tab lands. `order` lists the window's tabs, pinned first;
// `pinnedCount` of them are pinned; `target` indexes `order` before the move (clamped).
// A tab dropped inside the pinned section is pinned, one dropped right at its end only
// when it came from it, and never when `canPin` is false. An unknown `dragged` leaves
// the order as it is.
Drop drop(const std::vector<int>& order, int pinnedCount, int dragged, int target, bool canPin);

} // namespace oblet::TabOrder
