#include "ObletCore/library/LibraryDate.h"

#include <cmath>

namespace oblet::LibraryDate {

namespace {
constexpr std::int64_t kReferenceMicros = kReferenceUnixSeconds * 1'000'000;
}

double toSeconds(Date date) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    return static_cast<double>(micros - kReferenceMicros) / 1e6;
}

Date fromSeconds(double seconds) {
    if (!std::isfinite(seconds)) {
        seconds = 0;
    }
    // Dates beyond a few hundred thousand years are nonsense; clamp rather than overflow.
    constexpr double kLimit = 1e13;
    seconds = std::fmax(-kLimit, std::fmin(kLimit, seconds));
    auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6)) + kReferenceMicros;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micros)));
}

Date now() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace oblet::LibraryDate
