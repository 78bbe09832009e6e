#include "ObletCore/download/RateLimiter.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace oblet {

RateLimiter::Clock RateLimiter::Clock::monotonic() {
    return Clock{
        [] {
            // steady_clock is CLOCK_MONOTONIC here: never the wall clock, which can jump.
            const auto since = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
        },
        [](std::uint64_t micros) {
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
        },
    };
}

RateLimiter::RateLimiter(Clock clock) : clock(std::move(clock)) {}

RateLimiter& RateLimiter::shared() {
    // Never destroyed: transfers may still book bytes while the process exits.
    static RateLimiter& instance = *new RateLimiter;
    return instance;
}

std::int64_t RateLimiter::rate() const {
    return bytesPerSecond.load(std::memory_order_relaxed);
}

void RateLimiter::setRate(std::int64_t value) {
    std::lock_guard guard(lock);
    bytesPerSecond.store(std::max<std::int64_t>(value, 0), std::memory_order_relaxed);
}

void RateLimiter::take(std::int64_t bytes) {
    if (bytesPerSecond.load(std::memory_order_relaxed) < 1) {
        return;
    }
    std::uint64_t deadline = 0;
    {
        std::lock_guard guard(lock);
        const std::int64_t perSecond = bytesPerSecond.load(std::memory_order_relaxed);
        if (perSecond < 1) {
            return;
        }
        const std::uint64_t now = clock.now();
        // Idle credit is back-dated at most a quarter second, never more.
        const std::uint64_t earliest = now > kCreditNanos ? now - kCreditNanos : 0;
        const std::uint64_t start = std::max(earliest, freeAt);
        const double cost = static_cast<double>(std::max<std::int64_t>(bytes, 0)) * 1e9 /
                            static_cast<double>(perSecond);
        // A huge chunk at a tiny rate must not overflow the time line.
        constexpr double kMaxCost =
            static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2);
        const std::uint64_t costNanos = static_cast<std::uint64_t>(std::min(cost, kMaxCost));
        freeAt = start + std::min(costNanos, std::numeric_limits<std::uint64_t>::max() - start);
        deadline = freeAt;
    }
    for (std::uint64_t now = clock.now(); now < deadline; now = clock.now()) {
        // Rounded up so a remainder under a microsecond can't spin.
        clock.sleep((std::min(deadline - now, kSliceNanos) + 999) / 1000);
    }
}

} // namespace oblet
