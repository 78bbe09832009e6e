/*
 * Ranks the queued downloads that have no job and deals out the free slots, changing nothing
 * itself; the plan's indices hold only while the caller's list stays as it was.
 */
#include "ObletCore/download/DownloadScheduler.h"

#include <algorithm>

namespace oblet::DownloadScheduler {

Plan plan(const std::vector<Download>& list, const std::function<bool(std::int64_t)>& hasJob,
          int maxConcurrent, bool online, std::optional<std::int64_t> force) {
    Plan out;
    int active = 0;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < list.size(); ++i) {
        const Download& d = list[i];
        if (d.status == DlStatus::running || d.status == DlStatus::merging) {
            ++active;
        } else if (d.status == DlStatus::queued && !hasJob(d.id)) {
            candidates.push_back(i);
        }
    }
    // The id breaks ties, so downloads of equal order start in the same sequence on each call.
    std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        if (list[a].order != list[b].order) {
            return list[a].order < list[b].order;
        }
        return list[a].id < list[b].id;
    });
    // Three active under a limit of 1 would give -2; it counts as no free slot.
    int free = std::max(0, maxConcurrent - active);
    for (size_t i : candidates) {
        if (!online) {
            out.waitForNetwork.push_back(i);
        } else if (free > 0) {
            out.start.push_back(i);
            --free;
        } else if (force && *force == list[i].id) {
            out.start.push_back(i);
        }
    }
    return out;
}

} // namespace oblet::DownloadScheduler
