#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace oblet::test {

// Ends the test process as a failure when a step that must end does not end within
// `patience` (generous: it tells a step that waits for good from a slow machine). A step
// stuck in a call can't be interrupted, nor its objects released, so ending the process
// is the one way to report it. Disarmed when this goes away.
class Watchdog final {
public:
    explicit Watchdog(std::string step, std::chrono::seconds patience = std::chrono::seconds(60));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false; // guarded by lock
    std::thread watcher;
};

} // namespace oblet::test
