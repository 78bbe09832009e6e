#pragma once

#include <chrono>
#include <cstdint>

namespace oblet {

using Date = std::chrono::system_clock::time_point;

// The library's files keep dates as a number of seconds since 2001-01-01 00:00:00 UTC.
namespace LibraryDate {

inline constexpr std::int64_t kReferenceUnixSeconds = 978307200;

double toSeconds(Date date);
// Rounded to the microsecond, the finest step a double of this size keeps exactly, and
// clamped to ClockTime::kEarliest..kLatest; NaN is the reference date itself.
Date fromSeconds(double seconds);
// The clock's time cut to the microsecond, so a stamped record survives a round trip.
Date now();

} // namespace LibraryDate
} // namespace oblet
