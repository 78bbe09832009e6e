/*
 * Drives SelfTestRunner with real timers on the default GLib main context and compares its report
 * with what each step should leave there. runSteps() owns the report, starts the runner and turns
 * the main loop until the finish callback sets a flag, then returns the parsed JSON. A step with
 * an until leaves a check entry and then its state entry, a step without one leaves the state
 * entry alone, and the failures entry closes the list.
 */
#include "ZezezIR/selftest/SelfTestRunner.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zezezir {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Short timers so the run takes a fraction of a second; the order of events is what counts.
constexpr SelfTestRunner::Timing kQuick{10ms, 10ms};

// How a step's until behaves: true at once, false for good, left empty, or true only when the
// step's wait has run out.
enum class Until { firstPoll, never, none, afterWait };

// The wait is in seconds. checked tells whether a check entry is expected; ok is its result and is
// not looked at when checked is false.
struct Case {
    const char* name;
    Until until;
    double wait;
    bool checked;
    bool ok;
};

// Runs the steps to the end on the default main context; the report as JSON.
nlohmann::json runSteps(std::vector<SelfTestStep> steps, std::vector<std::string>& recorded) {
    SelfTestReport report;
    bool finished = false;
    // The callbacks hold references to report, recorded and finished, all of which outlive the
    // runner because they are declared before it.
    SelfTestRunner runner(
        std::move(steps), report,
        [&](const std::string& name) {
            recorded.push_back(name);
            // The state entry is written here, not by the runner, so its place in the log shows
            // when the runner called back relative to its own check.
            report.state(name, {"tab"}, "", 0);
        },
        [&] { finished = true; }, kQuick);
    runner.start();
    const auto deadline = Clock::now() + 30s;
    while (!finished && Clock::now() < deadline) {
        // TRUE makes the call sleep until an event is ready instead of spinning; the flag and the
        // deadline are looked at between events.
        g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(runner.done());
    return nlohmann::json::parse(report.text());
}

TEST(SelfTestRunner, ChecksEachStepByItsUntilAndRecordsEveryStepInOrder) {
    const std::vector<Case> cases = {
        {"true at the first poll", Until::firstPoll, 5.0, true, true},
        {"never true", Until::never, 0.1, true, false},
        {"no until", Until::none, 0.1, false, false},
        {"true only at the last evaluation", Until::afterWait, 0.1, true, true},
    };
    struct Seen {
        int runs = 0;
        int polls = 0;
        Clock::time_point started;
    };
    std::vector<std::shared_ptr<Seen>> seen;
    std::vector<SelfTestStep> steps;
    for (const Case& c : cases) {
        // Shared because the lambdas move into the runner, which is gone when runSteps() returns,
        // while the counters are read after that.
        auto s = std::make_shared<Seen>();
        seen.push_back(s);
        SelfTestStep step{c.name, c.wait, [s] {
                              ++s->runs;
                              s->started = Clock::now();
                          }};
        const double wait = c.wait;
        switch (c.until) {
        case Until::firstPoll:
            step.until = [s] { return ++s->polls > 0; };
            break;
        case Until::never:
            // A count rising from 0 is never below 0, so this stays false and still records the
            // polls.
            step.until = [s] { return ++s->polls < 0; };
            break;
        case Until::afterWait:
            // Measured from the step's own start, so it is false during the whole 0.1 s. It passes
            // only if the runner evaluates until once more after the wait is over.
            step.until = [s, wait] {
                ++s->polls;
                return std::chrono::duration<double>(Clock::now() - s->started).count() > wait;
            };
            break;
        case Until::none:
            break;
        }
        steps.push_back(std::move(step));
    }
    std::vector<std::string> recorded;
    const nlohmann::json log = runSteps(std::move(steps), recorded);

    std::vector<std::string> names, failures;
    // Next log entry to read. A checked step uses two and an unchecked one uses one, so these four
    // cases end at 7, and the failures entry makes the size 8.
    std::size_t at = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        names.push_back(c.name);
        EXPECT_EQ(seen[i]->runs, 1);
        if (c.checked) {
            ASSERT_LT(at, log.size());
            const auto& entry = log[at++];
            EXPECT_EQ(entry.value("check", ""), c.name);
            // The default is the opposite of the expected value, so a missing "ok" fails instead
            // of passing. The "-1" below does the same for a missing detail.
            EXPECT_EQ(entry.value("ok", !c.ok), c.ok);
            const double detail = std::stod(entry.value("detail", "-1"));
            EXPECT_GT(detail, 0.0);
            if (!c.ok) {
                failures.push_back(c.name);
                // A failed check gave up only after its whole wait.
                EXPECT_GT(detail, c.wait);
                EXPECT_GT(seen[i]->polls, 1);
            }
        }
        // Once until is true the step must not be polled again.
        if (c.until == Until::firstPoll) {
            EXPECT_EQ(seen[i]->polls, 1);
        }
        ASSERT_LT(at, log.size());
        const auto& stateEntry = log[at++];
        EXPECT_EQ(stateEntry.value("step", ""), c.name);
        EXPECT_FALSE(stateEntry.contains("check"));
    }
    EXPECT_EQ(recorded, names);
    ASSERT_EQ(at + 1, log.size());
    EXPECT_EQ(log.back().at("failures").get<std::vector<std::string>>(), failures);
}

TEST(SelfTestRunner, AStepWithoutUntilWaitsItsWholeWaitBeforeTheNextStarts) {
    Clock::time_point first{}, second{};
    std::vector<SelfTestStep> steps = {
        {"action", 0.2, [&] { first = Clock::now(); }, {}},
        {"next", 0.0, [&] { second = Clock::now(); }, {}},
    };
    std::vector<std::string> recorded;
    const nlohmann::json log = runSteps(std::move(steps), recorded);
    // Only the lower bound is tested: a busy machine may stretch the wait, but nothing may shorten
    // it.
    EXPECT_GE(std::chrono::duration<double>(second - first).count(), 0.2);
    EXPECT_EQ(recorded, (std::vector<std::string>{"action", "next"}));
    ASSERT_EQ(log.size(), 3u); // two state entries and "failures"
    EXPECT_TRUE(log.back().at("failures").empty());
}

TEST(SelfTestRunner, AnEmptyListFinishesAtOnceWithNoFailures) {
    std::vector<std::string> recorded;
    // The finish callback has to come for an empty list too. It may come from within start(),
    // since runSteps() tests the flag before its first loop iteration.
    const nlohmann::json log = runSteps({}, recorded);
    EXPECT_TRUE(recorded.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].at("failures").empty());
}

} // namespace
} // namespace zezezir
