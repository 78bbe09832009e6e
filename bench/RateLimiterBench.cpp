// Achieved speed of the shared limiter under 16 receiving threads with the real
// clock. The reference ("peer") is the set rate itself: a perfect limiter scores 1.
#include "ObletCore/download/RateLimiter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 16;
// With 16 threads, up to 262,144 bytes are asked for at once, about a quarter second's worth at 1
// MB/s.
constexpr std::int64_t kChunk = 16 * 1024; // bytes, a typical receive
constexpr auto kRun = std::chrono::seconds(10);

void limiterAccuracy(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    for (auto _ : state) {
        oblet::RateLimiter limiter;
        limiter.setRate(rate);
        std::atomic<std::int64_t> received = 0;
        // Checked only between two takes, so a thread can finish one more chunk after it is set.
        std::atomic<bool> stop = false;
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The threads use the limiter and both atomics by reference, so they must be joined
            // before this iteration's scope ends.
            threads.emplace_back([&] {
                while (!stop) {
                    limiter.take(kChunk);
                    received += kChunk;
                }
            });
        }
        // Bytes let through in each whole second.
        std::vector<double> windows;
        std::int64_t last = 0;
        for (int second = 1; second <= kRun.count(); ++second) {
            // Each wake-up is reckoned from begin, so a late one doesn't push back those after it.
            std::this_thread::sleep_until(begin + std::chrono::seconds(second));
            const std::int64_t now = received.load();
            windows.push_back(static_cast<double>(now - last));
            last = now;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Read while the threads still run, so chunks that finish after stop is set don't count
        // against a time already measured.
        const double achieved = static_cast<double>(received.load()) / elapsed;
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        // The first window holds the quarter second of idle credit; skip it.
        std::vector<double> steady(windows.begin() + 1, windows.end());
        std::sort(steady.begin(), steady.end());
        // Nearest rank: ten seconds leave nine windows, and 0.95 * 8 + 0.5 = 8.1 gives index 8,
        // the fastest window.
        const double p95 = steady[static_cast<std::size_t>(0.95 * (steady.size() - 1) + 0.5)];
        const double set = static_cast<double>(rate);
        // Integer division, so a rate under a million would be named 0MBps.
        const std::string name = std::to_string(rate / 1'000'000) + "MBps";
        std::printf("ratelimit_%s_achieved_Bps ours=%.0f peer=%.0f ratio=%.4f\n", name.c_str(),
                    achieved, set, achieved / set);
        std::printf("ratelimit_%s_p95_window_Bps ours=%.0f peer=%.0f ratio=%.4f\n", name.c_str(),
                    p95, set, p95 / set);
        state.counters["achieved_ratio"] = achieved / set;
        state.counters["p95_window_ratio"] = p95 / set;
    }
}

// One iteration already lasts kRun, so it isn't repeated. Real time is used because the measuring
// thread mostly sleeps and its CPU time would say little.
BENCHMARK(limiterAccuracy)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
