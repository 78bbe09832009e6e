#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace oblet {

// A stream job's stop request: set once from any thread, read between steps, and it
// cuts short any wait in progress.
class HlsStop final {
public:
    void stop() {
        {
            std::lock_guard guard(lock);
            flag = true;
        }
        woken.notify_all();
    }
    bool stopped() const { return flag.load(); }

    // Waits `duration`; false when stopped before or during the wait.
    bool wait(std::chrono::milliseconds duration) {
        std::unique_lock guard(lock);
        return !woken.wait_for(guard, duration, [this] { return flag.load(); });
    }

private:
    std::mutex lock;
    std::condition_variable woken;
    std::atomic<bool> flag{false};
};

} // namespace oblet
