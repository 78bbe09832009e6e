#pragma once

#include "ZezezIR/selftest/SelfTestReport.h"

#include <sigc++/connection.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zezezir {

// One scripted step: `run` once at its start, then `until` polled for at most `wait`
// seconds. A step without `until` is an action whose outcome is only recorded.
struct SelfTestStep {
    std::string name;
    double wait = 0;
    std::function<void()> run;
    std::function<bool()> until;
};

// Runs the steps one after another on the main loop's timers: polls, then the step's check
// (its elapsed seconds as detail) and `record`, then the next step after a gap. A failing
// step never stops the run; after the last one `finished` runs.
class SelfTestRunner final {
public:
    struct Timing {
        std::chrono::milliseconds poll{250};
        std::chrono::milliseconds gap{500};
    };

    SelfTestRunner(std::vector<SelfTestStep> steps, SelfTestReport& report,
                   std::function<void(const std::string&)> record, std::function<void()> finished,
                   Timing timing);
    SelfTestRunner(const SelfTestRunner&) = delete;
    SelfTestRunner& operator=(const SelfTestRunner&) = delete;
    ~SelfTestRunner();

    void start();
    bool done() const { return isDone; }

private:
    using Clock = std::chrono::steady_clock;

    void startStep(std::size_t index);
    void poll();
    void conclude(bool checked, bool ok);
    double elapsed() const;
    // Runs `work` once on the main loop after `delay`; the runner's only timer.
    void after(std::chrono::milliseconds delay, std::function<void()> work);

    std::vector<SelfTestStep> steps;
    SelfTestReport& report;
    std::function<void(const std::string&)> record;
    std::function<void()> finished;
    Timing timing;
    std::size_t current = 0;
    Clock::time_point started;
    sigc::connection timer;
    bool isDone = false;
};

} // namespace zezezir
