#pragma once

#include "ObletCore/library/LibraryDate.h"
#include "ObletCore/library/StoreFile.h"
#include "tests/support/WaitUntil.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace oblet::test {

// Time that moves only when the test says so: delayed saves and timers run on the
// advancing thread when their time comes. `now()` is the wall time the stores read.
class StoreClock final {
public:
    explicit StoreClock(Date start = LibraryDate::fromSeconds(800'000'000)) : wall(start) {}

    StoreFile::Scheduler scheduler() {
        return [this](std::chrono::nanoseconds delay, std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.emplace(std::make_pair(elapsed + delay, order++), std::move(task));
        };
    }

    std::function<Date()> clock() {
        return [this] {
            std::lock_guard lock(mutex);
            return wall;
        };
    }

    Date now() {
        std::lock_guard lock(mutex);
        return wall;
    }

    void advance(std::chrono::nanoseconds by) {
        std::chrono::nanoseconds until;
        {
            std::lock_guard lock(mutex);
            until = elapsed + by;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty() || tasks.begin()->first.first > until) {
                    wall += std::chrono::duration_cast<Date::duration>(until - elapsed);
                    elapsed = until;
                    return;
                }
                auto due = tasks.begin()->first.first;
                wall += std::chrono::duration_cast<Date::duration>(due - elapsed);
                elapsed = due;
                task = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
            }
            task();
        }
    }

    std::size_t waiting() {
        std::lock_guard lock(mutex);
        return tasks.size();
    }

private:
    std::mutex mutex;
    Date wall;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t order = 0;
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> tasks;
};

// Runs everything already posted to the default main context.
inline void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Turns the main context until `done` holds or `limit` (a guard against a hang) passes;
// returns `done()`.
inline bool runMainContextUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit = kHangGuard) {
    return waitUntil(
        [&] {
            while (!done() && g_main_context_iteration(nullptr, FALSE)) {
            }
            return done();
        },
        limit);
}

} // namespace oblet::test
