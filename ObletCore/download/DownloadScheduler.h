#pragma once

#include "ObletCore/download/Download.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace oblet::DownloadScheduler {

struct Plan {
    std::vector<size_t> start;          // indices into the list, in starting order
    std::vector<size_t> waitForNetwork; // queued downloads to hold back while offline
};

// Which queued downloads without a job start now: by order, then id, while fewer
// than `maxConcurrent` run or merge; `force` starts even at the limit. Offline,
// every candidate waits for the network instead.
Plan plan(const std::vector<Download>& list, const std::function<bool(std::int64_t)>& hasJob,
          int maxConcurrent, bool online, std::optional<std::int64_t> force);

} // namespace oblet::DownloadScheduler
