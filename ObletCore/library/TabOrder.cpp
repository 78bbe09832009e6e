/*
 * Computes the tab order and pinned state that a drag ends in, working on a copy so the caller's
 * list stays untouched.
 */
#include "ObletCore/library/TabOrder.h"

#include <algorithm>

namespace oblet::TabOrder {

Drop drop(const std::vector<int>& order, int pinnedCount, int dragged, int target, bool canPin) {
    auto found = std::find(order.begin(), order.end(), dragged);
    if (found == order.end()) {
        return {order, false};
    }
    int old = static_cast<int>(found - order.begin());
    int count = static_cast<int>(order.size());
    int t = std::clamp(target, 0, count);
    bool pinned = canPin && (t < pinnedCount || (t == pinnedCount && old < pinnedCount));

    std::vector<int> out = order;
    out.erase(out.begin() + old);
    // Removing the dragged tab moves later ones down by one: dragging 1 to target 2 in {1, 2, 3}
    // inserts at 1 and gives {2, 1, 3}.
    int insertAt = old < t ? t - 1 : t;
    insertAt = std::min(insertAt, static_cast<int>(out.size()));
    out.insert(out.begin() + insertAt, dragged);
    return {std::move(out), pinned};
}

} // namespace oblet::TabOrder
