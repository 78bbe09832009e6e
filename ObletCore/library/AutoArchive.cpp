/*
 * Selects idle tabs by id and leaves closing them to the caller.
 */
#include "ObletCore/library/AutoArchive.h"

namespace oblet::AutoArchive {

std::vector<int> due(const std::vector<TabFacts>& facts, std::chrono::duration<double> after,
                     Date now) {
    std::vector<int> out;
    // Negated so that a NaN delay also selects nothing.
    if (!(after.count() > 0)) {
        return out;
    }
    for (const auto& f : facts) {
        // Negative when lastActive is later than now, so never due.
        std::chrono::duration<double> idle = now - f.lastActive;
        if (!f.shown && !f.pinned && !f.busy && idle >= after) {
            out.push_back(f.id);
        }
    }
    return out;
}

} // namespace oblet::AutoArchive
