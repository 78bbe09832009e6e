#pragma once

namespace oblet::test {

// Dates as the stores' files, imports and saved sessions give them back (seconds since
// 2001), far off either way: an age counted from any of them must neither overflow nor
// wrap into a fresh one's.
struct FarDate {
    const char* name;
    double saved;
    bool ahead; // after any clock's now: counts as now, never as long ago
};

inline constexpr FarDate kFarDates[] = {
    {"far back", -1e300, false},
    {"in 1687, which the clock holds", -9.9e9, false},
    {"in 1900", -3.2e9, false},
    {"far ahead", 1e300, true},
    {"in 2254, which the clock holds", 8e9, true},
};

} // namespace oblet::test
