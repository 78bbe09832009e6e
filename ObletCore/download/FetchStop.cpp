/*
 * One mutex covers flag and callback, so detach() waits for a wake in progress and none follows
 * it.
 */
#include "ObletCore/download/FetchStop.h"

namespace oblet {

void FetchStop::stop() {
    std::lock_guard lock(mutex);
    requested = true;
    if (wake) {
        wake();
    }
}

bool FetchStop::stopped() const {
    std::lock_guard lock(mutex);
    return requested;
}

// After an earlier stop() the new callback isn't called; only stopped() tells.
void FetchStop::attach(std::function<void()> next) {
    std::lock_guard lock(mutex);
    wake = std::move(next);
}

void FetchStop::detach() {
    std::lock_guard lock(mutex);
    wake = nullptr;
}

} // namespace oblet
