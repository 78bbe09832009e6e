#pragma once

#include "ObletCore/library/TabFacts.h"

#include <array>
#include <chrono>
#include <vector>

namespace oblet::AutoArchive {

// The delays the settings offer for "archiveAfterHours", in hours; 0 means never.
inline constexpr std::array<int, 5> kChoices = {0, 12, 24, 168, 720};

// The tabs to close into the archive, in the given order: not shown, not pinned, not
// busy (asleep is fine), idle for at least `after`. Nothing when `after` is not
// positive.
std::vector<int> due(const std::vector<TabFacts>& facts, std::chrono::duration<double> after,
                     Date now);

} // namespace oblet::AutoArchive
