#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace oblet::test {
namespace {

using namespace std::chrono_literals;

// A test that failed already ends its waits soon: its result can't change by waiting.
TEST(WaitDeadline, EndsAtItsGuardOrSoonOnceTheTestHasFailed) {
    const WaitDeadline::Clock::time_point start{};
    const WaitDeadline deadline(120s, start);
    const struct {
        const char* name;
        std::chrono::milliseconds waited;
        bool failed;
        bool passed;
    } cases[] = {
        {"a passing test, early", kAfterFailure, false, false},
        {"a passing test, just before its guard", 120s - 1ms, false, false},
        {"a passing test, at its guard", 120s, false, true},
        {"a failed test, early", kAfterFailure - 1ms, true, false},
        {"a failed test, after a short while", kAfterFailure, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deadline.passed(start + c.waited, c.failed), c.passed);
    }
    // A guard shorter than the time left after a failure still holds.
    EXPECT_TRUE(WaitDeadline(1ms, start).passed(start + 1ms, true));
}

} // namespace
} // namespace oblet::test
