/*
 * Lists tab positions in ascending order for closing groups of tabs; a count of zero or less gives
 * an empty list.
 */
#include "ObletCore/library/TabRange.h"

#include <algorithm>

namespace oblet::TabRange {

std::vector<int> others(int index, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        if (i != index) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<int> right(int index, int count) {
    std::vector<int> out;
    // The clamp keeps an index below −1 from yielding negative positions.
    for (int i = std::max(index + 1, 0); i < count; ++i) {
        out.push_back(i);
    }
    return out;
}

} // namespace oblet::TabRange
