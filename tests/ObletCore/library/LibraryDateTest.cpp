#include "ObletCore/library/LibraryDate.h"
#include "ObletCore/base/ClockTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace oblet {
namespace {

using std::chrono::microseconds;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
const Date kReference = Date(std::chrono::seconds(LibraryDate::kReferenceUnixSeconds));

TEST(LibraryDate, FarNegativeAndNonFiniteSecondsStayWithinWhatTheClockHolds) {
    struct Case {
        const char* name;
        double seconds; // since 2001
        Date date;
    } cases[] = {
        {"a plain date", 787000000.25, kReference + microseconds(787'000'000'250'000)},
        {"before 2001", -5.25, kReference - microseconds(5'250'000)},
        {"rounded to the microsecond", 1.0000006, kReference + microseconds(1'000'001)},
        {"1970", -978307200, Date{}},
        {"zero", 0, kReference},
        {"minus zero", -0.0, kReference},
        {"the smallest double", std::numeric_limits<double>::denorm_min(), kReference},
        {"inside the span", 3.5e9, Date(std::chrono::seconds(4'478'307'200))},
        {"inside the span, early", -5.4e9, Date(std::chrono::seconds(-4'421'692'800))},
        // Past the span, though the clock's nanoseconds would still hold it.
        {"just past the span", 3.6e9, ClockTime::kLatest},
        {"just before the span", -5.5e9, ClockTime::kEarliest},
        // Such a date held, but now minus it overflowed the clock.
        {"in the year 2254", 8e9, ClockTime::kLatest},
        {"in the year 1687", -9.9e9, ClockTime::kEarliest},
        {"one changed byte: 787000000.25 to 787000000925", 787000000925, ClockTime::kLatest},
        {"far back", -787000000925, ClockTime::kEarliest},
        {"the old clamp", 1e13, ClockTime::kLatest},
        {"the old clamp, negative", -1e13, ClockTime::kEarliest},
        {"huge", 1e300, ClockTime::kLatest},
        {"the largest double", kMax, ClockTime::kLatest},
        {"the lowest double", -kMax, ClockTime::kEarliest},
        {"infinity", kInf, ClockTime::kLatest},
        {"minus infinity", -kInf, ClockTime::kEarliest},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), kReference},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Date date = LibraryDate::fromSeconds(c.seconds);
        EXPECT_EQ(date, c.date);
        // What is saved back reads back the same: a clamped date stays where it was put.
        EXPECT_EQ(LibraryDate::fromSeconds(LibraryDate::toSeconds(date)), date);
    }
}

} // namespace
} // namespace oblet
