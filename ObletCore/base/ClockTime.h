#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ratio>

// Times read back from files as numbers, turned into clock times that can't overflow.
namespace oblet::ClockTime {

using Time = std::chrono::system_clock::time_point;

// The span a read time may stand for, about the years 1827 to 2112. The clock counts
// nanoseconds in 64 bits, about 292 years either side of 1970; half of that lets the app
// take any time of the span from any other, now among them until about 2119 (an age, an
// idle time), and add a few years to the result or to either edge, without overflow.
inline constexpr std::chrono::seconds kLimit{4'500'000'000};
inline constexpr Time kEarliest{-kLimit};
inline constexpr Time kLatest{kLimit};

// The time `count` ticks of `Period` (std::milli: milliseconds) after 1970-01-01 00:00:00
// UTC, to the nanosecond as far as the double holds it, clamped to kEarliest..kLatest
// (infinities too); none for NaN.
template <typename Period = std::ratio<1>> std::optional<Time> fromCount(double count) {
    static_assert(std::ratio_less_equal_v<std::nano, Period>, "no finer than nanoseconds");
    if (std::isnan(count)) {
        return std::nullopt;
    }
    using Ticks = std::chrono::duration<double, Period>;
    const double limit = std::chrono::duration_cast<Ticks>(kLimit).count();
    count = std::clamp(count, -limit, limit);
    // Whole ticks apart from the fraction: a double can't hold nanoseconds since 1970 exactly.
    const double whole = std::floor(count);
    const auto ticks =
        std::chrono::duration<std::int64_t, Period>(static_cast<std::int64_t>(whole));
    const auto fraction = std::chrono::round<Time::duration>(Ticks(count - whole));
    return Time(std::chrono::duration_cast<Time::duration>(ticks) + fraction);
}

} // namespace oblet::ClockTime
