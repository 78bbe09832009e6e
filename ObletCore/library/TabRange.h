#pragma once

#include <vector>

namespace oblet::TabRange {

// Every position in 0..<count except `index`, ascending; an index outside the range
// excludes nothing. ("Close Other Tabs")
std::vector<int> others(int index, int count);

// The positions after `index` up to count − 1; `index` may be −1 for all of them.
// ("Close Tabs to the Right")
std::vector<int> right(int index, int count);

} // namespace oblet::TabRange
