/*
 * Drives the step list on the main loop with one timer at a time. startStep() runs a step's
 * action, poll() repeats its condition until it holds or the wait is over, and conclude() reports
 * the outcome and schedules the next step. Reaching the index past the last step ends the run.
 */
#include "ZezezIR/selftest/SelfTestRunner.h"

#include <glibmm/main.h>

#include <sstream>

namespace zezezir {

SelfTestRunner::SelfTestRunner(std::vector<SelfTestStep> steps, SelfTestReport& report,
                               std::function<void(const std::string&)> record,
                               std::function<void()> finished, Timing timing)
    : steps(std::move(steps)), report(report), record(std::move(record)),
      finished(std::move(finished)), timing(timing) {}

SelfTestRunner::~SelfTestRunner() {
    // The pending callback captures `this`, so it must not outlive the runner.
    timer.disconnect();
}

void SelfTestRunner::start() {
    startStep(0);
}

void SelfTestRunner::startStep(std::size_t index) {
    current = index;
    if (current >= steps.size()) {
        // Set first, so that `finished` already sees done() as true.
        isDone = true;
        if (finished) {
            finished();
        }
        return;
    }
    if (steps[current].run) {
        steps[current].run();
    }
    // Taken after `run` returns, so time spent in the action itself doesn't use up the wait.
    started = Clock::now();
    after(timing.poll, [this] { poll(); });
}

void SelfTestRunner::after(std::chrono::milliseconds delay, std::function<void()> work) {
    // Returning false ends the timer after one call; `work` sets up the next one itself.
    timer = Glib::signal_timeout().connect(
        [work = std::move(work)] {
            work();
            return false;
        },
        unsigned(delay.count()));
}

double SelfTestRunner::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void SelfTestRunner::poll() {
    const SelfTestStep& step = steps[current];
    if (step.until && step.until()) {
        conclude(true, true);
        return;
    }
    if (elapsed() <= step.wait) {
        after(timing.poll, [this] { poll(); });
        return;
    }
    // Past the wait: a check gets one last evaluation, an action is only recorded.
    if (step.until) {
        conclude(true, step.until());
    } else {
        conclude(false, false);
    }
}

void SelfTestRunner::conclude(bool checked, bool ok) {
    const std::string name = steps[current].name;
    if (checked) {
        std::ostringstream seconds;
        seconds << elapsed();
        report.check(name, ok, seconds.str());
    }
    if (record) {
        record(name);
    }
    const std::size_t next = current + 1;
    after(timing.gap, [this, next] { startStep(next); });
}

} // namespace zezezir
