#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace oblet {

// Caps the combined download speed of the process. Every received chunk books its
// cost on one shared time line, so n connections together get the rate, not n times
// it; the caller then sleeps, outside the lock, until its own bytes are paid for.
class RateLimiter final {
public:
    // Monotonic time in nanoseconds and a sleep in microseconds; tests inject their own.
    struct Clock {
        std::function<std::uint64_t()> now;
        std::function<void(std::uint64_t micros)> sleep;
        static Clock monotonic();
    };

    static constexpr std::uint64_t kSliceNanos = 250'000'000;  // longest single sleep
    static constexpr std::uint64_t kCreditNanos = 250'000'000; // idle credit, at most

    explicit RateLimiter(Clock clock = Clock::monotonic());
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // The one limiter every download goes through.
    static RateLimiter& shared();

    // Bytes per second; 0 means no limit.
    std::int64_t rate() const;
    // Negative values store 0. Sleeps already booked keep their deadline.
    void setRate(std::int64_t bytesPerSecond);

    // Books `bytes` just received and blocks until they are paid for. Returns at once
    // when there is no limit; take(0) still waits for bytes others booked before.
    void take(std::int64_t bytes);

private:
    const Clock clock;
    mutable std::mutex lock;
    std::uint64_t freeAt = 0; // guarded by lock; ns on `clock`: all booked bytes paid for
    // Written under lock; read without it first, so that with no limit set a chunk costs
    // no lock that every connection would share.
    std::atomic<std::int64_t> bytesPerSecond{0};
};

} // namespace oblet
