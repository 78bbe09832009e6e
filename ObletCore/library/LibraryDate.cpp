#include "ObletCore/library/LibraryDate.h"

#include "ObletCore/base/ClockTime.h"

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
    if (std::isnan(seconds)) {
        seconds = 0; // no date at all: the reference date
    }
    // Whole microseconds since 1970, exact in a double across the span ClockTime keeps;
    // a far date is clamped to that span, since the clock's nanoseconds would overflow.
    const double micros = std::round(seconds * 1e6) + static_cast<double>(kReferenceMicros);
    return *ClockTime::fromCount<std::micro>(micros);
}

Date now() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace oblet::LibraryDate
