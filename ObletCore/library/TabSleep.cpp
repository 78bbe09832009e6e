/*
 * Chooses background tabs to put to sleep by filtering them, sorting by last use and testing idle
 * time.
 */
#include "ObletCore/library/TabSleep.h"

#include <algorithm>

namespace oblet::TabSleep {

std::vector<int> pick(const std::vector<TabFacts>& facts, int keepAwake,
                      std::chrono::duration<double> idleFor, Date now) {
    std::vector<const TabFacts*> candidates;
    for (const auto& f : facts) {
        if (!f.shown && !f.busy && !f.asleep) {
            candidates.push_back(&f);
        }
    }
    // Newest first, so the tabs to spare come at the front; equal dates keep their input order.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const TabFacts* a, const TabFacts* b) { return a->lastActive > b->lastActive; });
    std::vector<int> out;
    // Shown, busy and sleeping tabs use up none of `keepAwake`. With 2 and five candidates,
    // indexes 2 to 4 are tested; a negative value counts as 0.
    for (std::size_t i = static_cast<std::size_t>(std::max(keepAwake, 0)); i < candidates.size();
         ++i) {
        std::chrono::duration<double> idle = now - candidates[i]->lastActive;
        if (idle >= idleFor) {
            out.push_back(candidates[i]->id);
        }
    }
    return out;
}

} // namespace oblet::TabSleep
