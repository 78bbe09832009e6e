#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace oblet::test {

// Long enough that only a hang reaches it, whatever the machine's load: a test waits for a
// condition, and this bounds the wait only so that a fault fails instead of hanging.
inline constexpr std::chrono::seconds kHangGuard{120};

// Polls `done` every millisecond until it holds; false when it still does not after
// `guard`. `done` may do work of its own each time, such as turning a main context.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds guard = kHangGuard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace oblet::test
