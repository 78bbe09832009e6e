/*
 * Runs a watcher thread that sleeps until the destructor sets `done` or the patience runs out, and
 * in the latter case prints the running test's name and ends the process.
 */
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace oblet::test {

Watchdog::Watchdog(std::string step, std::chrono::seconds patience)
    : watcher([this, step = std::move(step), patience] {
          std::unique_lock guard(lock);
          if (disarmed.wait_for(guard, patience, [this] { return done; })) {
              return;
          }
          const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
          std::fprintf(stderr, "[  FAILED  ] %s.%s: %s did not end within %lld s\n",
                       test ? test->test_suite_name() : "?", test ? test->name() : "?",
                       step.c_str(), static_cast<long long>(patience.count()));
          std::fflush(stderr);
          // Skips destructors and exit handlers, which could block on the stuck step; hence the
          // explicit flush before it.
          std::_Exit(1);
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard guard(lock);
        done = true;
    }
    // Wakes the watcher at once, so that joining it doesn't last the rest of the patience.
    disarmed.notify_all();
    watcher.join();
}

} // namespace oblet::test
