#pragma once

#include "ObletCore/library/TabFacts.h"

#include <chrono>
#include <vector>

namespace oblet::TabSleep {

// The tabs to put to sleep, newest first: background tabs that are neither busy nor
// asleep (pinned ones too), sparing the `keepAwake` most recently used, and idle for
// at least `idleFor`.
std::vector<int> pick(const std::vector<TabFacts>& facts, int keepAwake,
                      std::chrono::duration<double> idleFor, Date now);

} // namespace oblet::TabSleep
