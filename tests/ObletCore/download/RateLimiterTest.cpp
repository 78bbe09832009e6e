/*
 * Tests RateLimiter in virtual time, so waits of seconds or hours cost none. The limiter reads the
 * time and sleeps through the two callbacks of FakeClock, which logs each sleep as a slice and
 * adds it to the calling thread's own time; the time gone by after take() is therefore the wait it
 * imposed. The expected waits come from one sum: bytes divided by rate, less a quarter second of
 * credit after an idle spell.
 */
#include "ObletCore/download/RateLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace oblet {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kStart = 1000 * kSecond; // long after any booking: the line is idle

// Virtual time: every thread has its own, starting at kStart, and a sleep only moves
// the sleeping thread's time on. Two threads that call at once see the same "now".
class FakeClock {
public:
    RateLimiter::Clock clock() {
        // Both callbacks keep a pointer to this FakeClock, so it must outlive the limiter that
        // receives them.
        return RateLimiter::Clock{
            [this] { return kStart + elapsed(); },
            [this](std::uint64_t micros) {
                {
                    std::lock_guard guard(lock);
                    slices.push_back(micros);
                }
                // Called with the lock released, so the callback may ask for the slices itself,
                // and before the time moves on, so it still sees the moment the sleep began.
                if (onSleep) {
                    onSleep();
                }
                elapsed() += micros * 1000;
            },
        };
    }
    // Nanoseconds passed on the calling thread. The count belongs to the thread and not to one
    // FakeClock, so it carries over from test to test until resetThread().
    static std::uint64_t& elapsed() {
        thread_local std::uint64_t nanos = 0;
        return nanos;
    }
    static void resetThread() { elapsed() = 0; }
    std::uint64_t longestSlice() {
        std::lock_guard guard(lock);
        return slices.empty() ? 0 : *std::max_element(slices.begin(), slices.end());
    }
    std::size_t sliceCount() {
        std::lock_guard guard(lock);
        return slices.size();
    }

    std::function<void()> onSleep;

private:
    std::mutex lock;
    std::vector<std::uint64_t> slices; // microseconds
};

class RateLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { FakeClock::resetThread(); }
    // Must stay ahead of limiter, which is built from its callbacks and destroyed before it.
    FakeClock fake;
    RateLimiter limiter{fake.clock()};
};

TEST_F(RateLimiterTest, NoLimitNeverSleeps) {
    limiter.take(1'000'000'000);
    limiter.take(0);
    EXPECT_EQ(fake.sliceCount(), 0u);
    // A negative rate reads back as 0, which means no limit.
    limiter.setRate(-5);
    EXPECT_EQ(limiter.rate(), 0);
    limiter.take(1'000'000'000);
    EXPECT_EQ(fake.sliceCount(), 0u);
}

TEST_F(RateLimiterTest, IdleCreditCoversAQuarterSecondOnly) {
    limiter.setRate(1'000'000);
    limiter.take(250'000);
    EXPECT_EQ(FakeClock::elapsed(), 0u) << "fits the back-dated quarter second";
    limiter.take(250'000);
    EXPECT_EQ(FakeClock::elapsed(), kSecond / 4);
}

TEST_F(RateLimiterTest, LongIdleBuildsNoMoreCredit) {
    limiter.setRate(1'000'000);
    FakeClock::elapsed() += 3600 * kSecond;
    const auto before = FakeClock::elapsed();
    // 1,000,000 bytes at 1,000,000 bytes/s take 1 s; less the 0.25 s of credit that leaves 0.75 s,
    // the same as after a short idle spell.
    limiter.take(1'000'000);
    EXPECT_EQ(FakeClock::elapsed() - before, kSecond * 3 / 4);
}

TEST_F(RateLimiterTest, LongRunRateMatchesTheLimitInShortSlices) {
    for (const std::int64_t rate : {1'000'000LL, 10'000'000LL, 333'333LL, 1000LL}) {
        SCOPED_TRACE(rate);
        FakeClock::resetThread();
        RateLimiter local(fake.clock());
        local.setRate(rate);
        FakeClock::elapsed() += 10 * kSecond; // idle first, like a new download
        const std::uint64_t begin = FakeClock::elapsed();
        std::int64_t bytes = 0;
        // Uneven chunks, some larger than a quarter second's worth.
        const std::int64_t chunks[] = {16384, 1, 700'000, 65536, 3000};
        // Ends on virtual time, not on a number of chunks: at 1000 bytes/s the third chunk alone
        // books 700 s and the loop stops there.
        for (int i = 0; FakeClock::elapsed() - begin < 100 * kSecond; ++i) {
            const std::int64_t chunk = chunks[i % 5];
            local.take(chunk);
            bytes += chunk;
        }
        const double seconds = static_cast<double>(FakeClock::elapsed() - begin) / kSecond;
        const double achieved = static_cast<double>(bytes) / seconds;
        // The idle credit lets through a quarter second's worth of extra bytes, at most 0.25% over
        // 100 s or more, so 1% leaves room for it.
        EXPECT_NEAR(achieved / static_cast<double>(rate), 1.0, 0.01);
        EXPECT_LE(fake.longestSlice(), 250'000u);
    }
}

TEST_F(RateLimiterTest, ConcurrentCallersShareOneTimeLine) {
    limiter.setRate(1'000'000);
    std::uint64_t finished[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            FakeClock::resetThread(); // both start at the same moment
            limiter.take(1'000'000);
            finished[i] = FakeClock::elapsed();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Either thread may book first, so only the sorted times are fixed: 1 s less the credit is
    // 0.75 s, and the other's 1 s is queued behind it, ending at 1.75 s.
    std::sort(std::begin(finished), std::end(finished));
    EXPECT_EQ(finished[0], kSecond * 3 / 4);
    EXPECT_EQ(finished[1], kSecond * 7 / 4);
    EXPECT_LE(fake.longestSlice(), 250'000u);
}

TEST_F(RateLimiterTest, RateChangeKeepsTheBookedSleep) {
    for (const std::int64_t newRate : {1'000LL, 100'000'000LL}) {
        SCOPED_TRACE(newRate);
        RateLimiter local(fake.clock());
        local.setRate(1'000'000);
        FakeClock::resetThread();
        local.take(250'000); // spends the idle credit
        const auto before = FakeClock::elapsed();
        // Changes the rate on the same thread from inside take()'s sleep. The 500,000 bytes were
        // booked at 1,000,000 bytes/s, so the wait stays 0.5 s whether the new rate is far lower
        // or far higher.
        fake.onSleep = [&] { local.setRate(newRate); };
        local.take(500'000);
        // The callback refers to local and newRate, which end with this round, while fake lives
        // on.
        fake.onSleep = nullptr;
        EXPECT_EQ(FakeClock::elapsed() - before, kSecond / 2);
    }
}

TEST_F(RateLimiterTest, TakeZeroWaitsForEarlierBookings) {
    limiter.setRate(1'000'000);
    limiter.take(1'250'000);  // 1 s of debt after the credit
    FakeClock::resetThread(); // another caller arriving at the first one's start
    limiter.take(0);
    EXPECT_EQ(FakeClock::elapsed(), kSecond);
}

TEST_F(RateLimiterTest, HugeChunkAtTinyRateDoesNotWrapTheTimeLine) {
    limiter.setRate(1);
    std::atomic<int> sleeps = 0;
    // Stop after a few slices by lifting the clock past any deadline.
    fake.onSleep = [&] {
        if (++sleeps == 3) {
            FakeClock::elapsed() = std::numeric_limits<std::uint64_t>::max() / 2;
        }
    };
    // About 9.2e18 bytes at 1 byte/s would end some 9.2e27 ns away, while 64 bits hold only about
    // 1.8e19.
    limiter.take(std::numeric_limits<std::int64_t>::max());
    EXPECT_GE(sleeps.load(), 3) << "a wrapped deadline would not sleep at all";
}

TEST(RateLimiterSharedTest, OneInstanceForTheProcess) {
    EXPECT_EQ(&RateLimiter::shared(), &RateLimiter::shared());
    // The instance outlives this test, so its rate is put back for whatever runs next in the
    // process.
    const auto saved = RateLimiter::shared().rate();
    RateLimiter::shared().setRate(0);
    RateLimiter::shared().take(1'000'000'000); // no limit: returns at once
    RateLimiter::shared().setRate(saved);
}

} // namespace
} // namespace oblet
