#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace oblet::test {

// Long enough that only a hang reaches it, whatever the machine's load: a test waits for a
// condition, and this bounds the wait only so that a fault fails instead of hanging.
inline constexpr std::chrono::seconds kHangGuard{120};

// How long a wait still lasts once the current test has failed. Its result can't change
// by then, so waiting out the whole guard would only delay the report; what is left is
// room for the test's own cleaning up (a window closing, a callback landing).
inline constexpr std::chrono::seconds kAfterFailure{3};

// The end of one wait: `guard` from its start, or kAfterFailure from its start once the
// current test has failed (also when it fails while this waits).
class WaitDeadline final {
public:
    using Clock = std::chrono::steady_clock;

    explicit WaitDeadline(std::chrono::milliseconds guard = kHangGuard,
                          Clock::time_point start = Clock::now())
        : start(start), guard(guard) {}

    bool passed() const { return passed(Clock::now(), ::testing::Test::HasFailure()); }
    bool passed(Clock::time_point now, bool testFailed) const {
        return now - start >= guard || (testFailed && now - start >= kAfterFailure);
    }

private:
    Clock::time_point start;
    std::chrono::milliseconds guard;
};

// Polls `done` every `every` until it holds; false when it still does not by the
// WaitDeadline of `guard`. `done` may do work of its own each time, such as turning a
// main context.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds guard = kHangGuard,
                      std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const WaitDeadline deadline(guard);
    while (!done()) {
        if (deadline.passed()) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace oblet::test
